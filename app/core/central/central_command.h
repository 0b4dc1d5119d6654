// The central log from the command line:
//
//   pagorix central import FILE --installation ID [--host NAME] [--code-page N]
//
// loads FILE (a main.dbf, with the jobs_detail.dbf beside it, or an archive
// file of "Архивация и очистка", with the NAME jobs_detail.dbf beside it:
// central_import.h) into the central log that CentralLog= in
// pagorix-install.ini names, as the records of installation ID (the id in
// data/central.ini of the program whose log it was, or a new one). A
// second import of the same file, or of records already delivered, adds no
// row. --host names the installation's computer (by default the name the
// server knows for ID, else this computer's); --code-page the code page of
// an archive's texts and of a table that names none (by default
// JobLogCodePage of pagorix-install.ini, else the locale's). The file is
// read whole before anything is sent, so a damaged one sends nothing.
// Options take their value as the next word or after "="; --help or -h
// prints the usage on `out`.
//
// Exit status: 0 with what was imported on `out`; 1 with a message on `err`
// for a file that cannot be read, settings without a central log, or a
// server that cannot be reached or refuses (what was sent stays; an import
// run again completes it); 2 for a usage error.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace pagorix::app {

std::string_view CentralCommandUsage();

// `args` are the words after "central"; the installation settings are
// pagorix-install.ini beside `executable_path`.
int RunCentralCommand(std::span<const std::string> args, const std::string& executable_path, std::ostream& out,
                      std::ostream& err);

}  // namespace pagorix::app
