#include "app/ui/job_log_columns.h"

namespace pagorix::ui {

QFont WindowFont() {
  QFont font(QStringLiteral("MS Sans Serif"), 8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

std::vector<TGridColumn> JobLogColumns() {
  QFont pages_font = WindowFont();
  pages_font.setBold(true);
  return {
      {"DDATE", QStringLiteral("Дата"), 65, {}, {}},
      {"TTIME", QStringLiteral("Время"), 54, {}, {}},
      {"PRINTER", QStringLiteral("Принтер"), 152, {}, {}},
      {"COMPNAME", QStringLiteral("Компьютер"), 121, {}, {}},
      {"USERNAME", QStringLiteral("Пользователь"), 104, {}, {}},
      {"TOTALPGS", QStringLiteral("Страниц"), 49, QColor(128, 0, 0), pages_font},
  };
}

}  // namespace pagorix::ui
