#include "app/core/accounting/job_details.h"

#include <array>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/core/tables/stored_text.h"
#include "dbf/Dbf.h"
#include "dbf/Dbf_RecordScan.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;

// The titles are those of the grid's accounting columns.
constexpr std::array<TDetailColumn, 12> kColumns = {{
    {"OUTCOME", "Состояние", false},
    {"SUBMITTED", "Отправлено", false},
    {"ENDED", "Завершено", false},
    {"COPIES", "Копий", true},
    {"DOC_PAGES", "Стр. документа", true},
    {"IMPRESSED", "Отпечатано стр.", true},
    {"SHEETS", "Листов", true},
    {"SIDES", "Стороны", false},
    {"COLOR_MODE", "Цвет", false},
    {"MEDIA", "Бумага", false},
    {"NUMBER_UP", "Стр. на листе", true},
    {"DOC_NAME", "Документ", false},
}};

constexpr std::string_view kKeyField = "NUM_DATE";

std::string Problem(const std::string& path, std::string_view why) {
  return "Сведения учета из " + path + " не прочитаны: " + std::string(why);
}

}  // namespace

std::span<const TDetailColumn> DetailColumns() { return kColumns; }

TJobDetails ReadJobDetails(const std::string& table_path, const std::vector<std::string>& keys) {
  TJobDetails details;
  std::error_code error;
  if (!fs::exists(table_path, error)) return details;

  dbf::TDbf table;
  table.SetTableName(fs::absolute(table_path).string());
  table.SetReadOnly(true);
  try {
    table.Open();
  } catch (const dataset::EAbort&) {
  } catch (const std::exception& failure) {
    details.problem = Problem(table_path, failure.what());
    return details;
  }
  if (!table.Active()) {
    details.problem = Problem(table_path, "это не таблица dBase");
    return details;
  }

  dbf::TDbfFile& file = *table.DbfFile();
  dbf::TScanField key(file, kKeyField);
  if (!key.Present()) {
    details.problem = Problem(table_path, "в таблице нет поля NUM_DATE");
    return details;
  }
  std::vector<dbf::TScanField> fields;
  for (const TDetailColumn& column : kColumns) {
    dbf::TScanField field(file, column.field);
    if (!field.Present()) continue;
    details.columns.push_back(&column);
    fields.push_back(std::move(field));
  }
  details.values.assign(keys.size(), std::vector<TDetailValue>(details.columns.size()));
  if (details.columns.empty()) return details;

  std::unordered_map<std::string_view, std::vector<size_t>> jobs_of_key;
  for (size_t i = 0; i < keys.size(); ++i) jobs_of_key[keys[i]].push_back(i);
  try {
    dbf::TRecordScan scan(file);
    while (scan.Next()) {
      if (scan.Deleted()) continue;
      const auto jobs = jobs_of_key.find(key.Text(scan.Image()));
      if (jobs == jobs_of_key.end()) continue;
      std::vector<TDetailValue> values(details.columns.size());
      for (size_t c = 0; c < fields.size(); ++c) {
        if (details.columns[c]->number) {
          int64_t number = 0;
          if (fields[c].Integer(scan.Image(), number)) values[c] = number;
        } else if (const std::string_view text = fields[c].Text(scan.Image()); !text.empty()) {
          values[c] = StoredTextToUtf8(table, text);
        }
      }
      for (const size_t job : jobs->second) details.values[job] = values;
    }
  } catch (const std::exception& failure) {
    details.columns.clear();
    details.values.assign(keys.size(), {});
    details.problem = Problem(table_path, failure.what());
  }
  return details;
}

}  // namespace pagorix::app
