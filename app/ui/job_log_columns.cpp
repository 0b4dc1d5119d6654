#include "app/ui/job_log_columns.h"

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
  platform::TryEncodeDate(2028, 12, 28, widest);
  const QString date = AnsiToQString(dataset::DateToStr(widest));
  return {
      {"DDATE", QStringLiteral("Дата"), 65, {}, {}, date},
      {"TTIME", QStringLiteral("Время"), 54, {}, {}, QStringLiteral("00:00:00")},
      {"PRINTER", QStringLiteral("Принтер"), 152, {}, {}, {}},
      {"COMPNAME", QStringLiteral("Компьютер"), 121, {}, {}, {}},
      {"USERNAME", QStringLiteral("Пользователь"), 104, {}, {}, {}},
      {"TOTALPGS", QStringLiteral("Страниц"), 49, QColor(128, 0, 0), pages_font, QStringLiteral("0000")},
  };
}

}  // namespace pagorix::ui
