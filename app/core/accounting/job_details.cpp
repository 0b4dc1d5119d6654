/*
 * Holds the fixed list of accounting columns, each with its field, its title and whether it is a
 * number, and hands it out as a read-only view.
 */
#include "app/core/accounting/job_details.h"

#include <array>

namespace pagorix::app {
namespace {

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

}  // namespace

// The view points at a constant that lasts as long as the program, so callers may keep it.
std::span<const TDetailColumn> DetailColumns() { return kColumns; }

}  // namespace pagorix::app
