// The code page of the program's 8-bit text: the job log's texts as they
// are stored, what the grid shows and takes, what reports, the archive and
// the report command read. One per process, the engine's ANSI code page
// (dbf::DbfGlobals().AnsiCodePage()), so that every part of the program
// converts with the same one. An installation chooses it (JobLogCodePage in
// pagorix-install.ini); without a choice it is the one of the user's
// locale. Every process that opens the job log (the window's, and
// `pagorix report` run later from cron) applies the same choice before it
// opens a table, so it reads the texts as they were written.
#pragma once

namespace pagorix::app {

int ProgramCodePage();
// 0 keeps the locale's. Call before any table is opened.
void UseProgramCodePage(int code_page);

}  // namespace pagorix::app
