/*
 * Builds the column descriptions the grid works from: titles, widths, samples and display
 * functions. GridColumns starts with the fixed log columns and adds the chosen accounting columns,
 * which are marked from_detail so that their texts come through the model's lookup. Stored
 * keywords, times and amounts pass through display functions on the way to the screen; the stored
 * text itself is not changed.
 */
#include "app/ui/job_log_columns.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/core/accounting/job_detail.h"
#include "app/core/accounting/job_detail_words.h"
#include "app/core/costs/money.h"
#include "app/ui/ansi_text.h"
#include "dataset/FormatSettings.h"

namespace pagorix::ui {

QFont WindowFont() {
  QFont font(QStringLiteral("MS Sans Serif"), 8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

std::vector<TGridColumn> JobLogColumns() {
  QFont pages_font = WindowFont();
  pages_font.setBold(true);
  // The widest date and time the columns show, in the user's formats.
  platform::TDateTime widest = 0;
  // Day and month both have two digits, so a format without leading zeros also gives its full
  // length.
  platform::TryEncodeDate(2028, 12, 28, widest);
  const QString date = AnsiToQString(dataset::DateToStr(widest));
  // The values fill TGridColumn's members in their declared order, up to the display function; a
  // member added in between would shift them.
  return {
      {"DDATE", QStringLiteral("Дата UTC"), 65, {}, {}, date, false, {}},
      {"TTIME", QStringLiteral("Время UTC"), 54, {}, {}, QStringLiteral("00:00:00"), false, {}},
      {"PRINTER", QStringLiteral("Принтер"), 152, {}, {}, {}, false, {}},
      {"COMPNAME", QStringLiteral("Компьютер"), 121, {}, {}, {}, false, {}},
      {"USERNAME", QStringLiteral("Пользователь"), 104, {}, {}, {}, false, {}},
      {"TOTALPGS", QStringLiteral("Страниц"), 49, QColor(128, 0, 0), pages_font, QStringLiteral("0000"), false, {}},
  };
}

namespace {

// The operator's reading of the field's values (app/core/accounting/job_detail_words.h).
std::function<QString(const QString&)> Words(const char* field) {
  // Keeps the pointer, not a copy of the name, so the name must outlive the column; the callers
  // pass string literals.
  return [field](const QString& value) {
    return QString::fromStdString(app::DetailDisplayText(field, value.toStdString()));
  };
}

// An amount as the table stores it (12.5, or 12,50 under a decimal comma)
// with two decimals, the locale's decimal separator and grouped thousands.
QString MoneyDisplay(const QString& stored) {
  const std::optional<int64_t> amount = app::ParseDecimal(stored.trimmed().toStdString(), 2);
  // Text that does not parse as an amount is shown as stored.
  if (!amount) return stored;
  return QString::fromStdString(app::MoneyText(*amount, dataset::FormatSettings().decimal_separator, true));
}

}  // namespace

QString CostText(const QString& stored) { return MoneyDisplay(stored); }

std::vector<TGridColumn> JobDetailColumns() {
  const auto column = [](const char* field, const char* title, int width, const char* sample,
                         std::function<QString(const QString&)> display = {}) {
    // The true marks the text as coming from the accounting record. align_right stays false here,
    // which is why the cost column below is spelled out in full.
    return TGridColumn{field, QString::fromUtf8(title), width, {}, {}, QString::fromUtf8(sample), true,
                       std::move(display)};
  };
  return {
      column("OUTCOME", "Состояние", 80, "", Words("OUTCOME")),
      column("SUBMITTED", "Отправлено", 150, "2028-12-28 00:00:00 +00:00", Words("SUBMITTED")),
      column("ENDED", "Завершено", 150, "2028-12-28 00:00:00 +00:00", Words("ENDED")),
      column("COPIES", "Копий", 40, "000"),
      column("DOC_PAGES", "Стр. документа", 60, "0000"),
      column("IMPRESSED", "Отпечатано стр.", 60, "0000"),
      column("SHEETS", "Листов", 45, "0000"),
      column("SIDES", "Стороны", 110, "двусторонняя (короткий край)", Words("SIDES")),
      column("COLOR_MODE", "Цвет", 80, "", Words("COLOR_MODE")),
      column("MEDIA", "Бумага", 120, "", Words("MEDIA")),
      column("NUMBER_UP", "Стр. на листе", 50, "00"),
      column("DOC_NAME", "Документ", 160, ""),
      TGridColumn{app::kCostField, QStringLiteral("Стоимость"), 70, {}, {}, QStringLiteral("000 000,00"), true,
                  MoneyDisplay, true},
  };
}

std::vector<TGridColumn> GridColumns(const std::vector<std::string>& shown_detail_fields) {
  std::vector<TGridColumn> columns = JobLogColumns();
  // Walking the table's columns rather than the requested names sets the order: {"SHEETS",
  // "COPIES"} yields COPIES before SHEETS. Unknown names add nothing, and a repeated one adds its
  // column once.
  for (TGridColumn& column : JobDetailColumns())
    if (std::find(shown_detail_fields.begin(), shown_detail_fields.end(), column.field_name) !=
        shown_detail_fields.end())
      columns.push_back(std::move(column));
  return columns;
}

}  // namespace pagorix::ui
