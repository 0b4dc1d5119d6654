/*
 * Turns the size limit of a table file into a record count, grades a log's record count against
 * it, and words the grade for the operator. The grade passes from JobLogFillOf to the two text
 * functions, which give an empty string for kRoomy. No state is kept between calls.
 */
#include "app/core/tables/job_log_capacity.h"

#include "app/core/plural.h"
#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_PgFile.h"

namespace pagorix::app {
namespace {

constexpr const char* kRemedy =
    "Сохраните журнал в архив и очистите его: «Сервис» → «Архивация и очистка».";

}  // namespace

int32_t TableCapacity(dbf::TDbf& table) {
  const dbf::TDbfFile* file = table.DbfFile();
  // Keeps the division below from a zero record size; JobLogFillOf grades the resulting capacity
  // of 0 as kFull.
  if (!file || file->RecordSize() <= 0) return 0;
  // The end-of-file mark follows the last record.
  const int64_t room = dbf::kMaxFilePosition - file->HeaderSize() - 1;
  // Rounds down, as part of a record cannot be stored: 2 147 483 357 / 837 gives 2 565 690, with
  // 827 bytes left over.
  return static_cast<int32_t>(room / file->RecordSize());
}

TJobLogFill JobLogFillOf(int64_t records, int64_t capacity) {
  // The fullest grade is tested first, since a full log also meets the lower thresholds.
  if (capacity <= 0 || records >= capacity) return TJobLogFill::kFull;
  // Multiplying both sides avoids rounding: of 2 565 690 records, 95 % is 2 437 405.5, so kPast95
  // starts at 2 437 406.
  if (records * 100 >= capacity * 95) return TJobLogFill::kPast95;
  if (records * 100 >= capacity * 80) return TJobLogFill::kPast80;
  return TJobLogFill::kRoomy;
}

std::string JobLogFillStatus(TJobLogFill fill) {
  switch (fill) {
    case TJobLogFill::kRoomy: break;
    case TJobLogFill::kPast80: return "Журнал заполнен на 80 %";
    case TJobLogFill::kPast95: return "Журнал заполнен на 95 %";
    case TJobLogFill::kFull: return "Журнал заполнен: задания не записываются";
  }
  return {};
}

std::string JobLogFillNotice(TJobLogFill fill, int64_t records, int64_t capacity) {
  const std::string held = GroupedNumber(records) + " " + std::string(NounAfter(records, kRecordNoun)) + " из " +
                           GroupedNumber(capacity) + " возможных";
  switch (fill) {
    case TJobLogFill::kRoomy: break;
    case TJobLogFill::kPast80:
    case TJobLogFill::kPast95:
      // The percentage is the threshold passed, not the exact fill: at 90 % the text says 80,
      // while `held` gives the real counts.
      return std::string("Журнал заданий заполнен на ") + (fill == TJobLogFill::kPast80 ? "80" : "95") +
             " % (" + held + ": файл main.dbf не может превысить 2 ГиБ). Когда он заполнится, задания перестанут "
             "записываться. " + kRemedy;
    case TJobLogFill::kFull:
      return "Журнал заданий заполнен (" + held +
             ": файл main.dbf не может превысить 2 ГиБ). Новые задания не записываются. " + kRemedy +
             " Задания, напечатанные тем временем, будут записаны после этого.";
  }
  return {};
}

}  // namespace pagorix::app
