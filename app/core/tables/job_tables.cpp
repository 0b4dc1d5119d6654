/*
 * Declares the fields of the two tables and wraps creating, opening and closing them. A
 * declaration has to be applied to a dataset before its file is created, as CreateJobLogTable
 * does. Opening and closing differ in how they report errors: opening throws, while closing
 * collects the first error and carries on.
 */
#include "app/core/tables/job_tables.h"

namespace pagorix::app {

using dataset::TDateField;
using dataset::TLargeintField;
using dataset::TStringField;

void DeclareJobLog(dbf::TDbf& table) {
  table.SetUseFloatFields(false);
  table.AddField<TStringField>("JOB_ID");
  table.AddField<TStringField>("NUM_DATE");
  table.AddField<TDateField>("DDATE").SetDisplayLabel("Дата UTC");
  table.AddField<TStringField>("TTIME", 8).SetDisplayLabel("Время UTC");
  table.AddField<TStringField>("PRINTER", 254).SetDisplayLabel("Принтер");
  table.AddField<TStringField>("COMPNAME", 254).SetDisplayLabel("Компьютер");
  table.AddField<TStringField>("USERNAME", 254).SetDisplayLabel("Пользователь");
  table.AddField<TLargeintField>("TOTALPGS").SetDisplayLabel("Страниц");
  // FindJob seeks by this tag name, so the two must stay the same.
  table.Indexes().Add("NUM_DATE", "NUM_DATE");
}

void DeclareReport(dbf::TDbf& table) {
  table.SetUseFloatFields(false);
  table.AddField<TStringField>("PRINTER", 254).SetDisplayLabel("Принтер");
  table.AddField<TDateField>("DDATE").SetDisplayLabel("Дата UTC");
  table.AddField<TStringField>("TTIME", 8).SetDisplayLabel("Время UTC");
  table.AddField<TStringField>("COMPNAME", 254).SetDisplayLabel("Компьютер");
  table.AddField<TStringField>("USERNAME", 254).SetDisplayLabel("Пользователь");
  table.AddField<TLargeintField>("TOTALPGS").SetDisplayLabel("Страниц");
}

void OpenNamingTheFile(dbf::TDbf& table) {
  try {
    table.Open();
  } catch (const dataset::EAbort&) {
    // Handled ahead of the general case, so that an abort leaves with its own type and gains no
    // message.
    throw;
  } catch (const std::exception& error) {
    const std::string path = table.FullTableName();
    const std::string message = error.what();
    // The message already names the file; a bare throw keeps the original exception type.
    if (message.find(path) != std::string::npos) throw;
    throw dbf::EDbfError("Table file \"" + path + "\" cannot be opened: " + message);
  }
}

void CreateJobLogTable(const std::string& path) {
  dbf::TDbf table;
  DeclareJobLog(table);
  table.SetTableName(path);
  table.CreateTableFile();
}

void CloseTable(dbf::TDbf& table, std::exception_ptr& first_error) {
  // A table that is not open is left alone, and `first_error` stays as it was, so one pointer can
  // be passed through the closing of several tables.
  if (!table.Active()) return;
  try {
    table.CheckBrowseMode();
  } catch (...) {
    if (!first_error) first_error = std::current_exception();
    try {
      // The edit could not be ended, so it is dropped; a failure here is swallowed because the
      // close below must still be tried.
      table.Cancel();
    } catch (...) {
    }
  }
  try {
    table.Close();
  } catch (...) {
    if (!first_error) first_error = std::current_exception();
  }
}

}  // namespace pagorix::app
