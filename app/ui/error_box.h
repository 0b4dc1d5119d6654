// The program's standard error box: an exception that leaves a menu command
// or a window event is shown with the application title "Pagorix" as
// caption and the error icon, and the program goes on.
#pragma once

#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace pagorix::ui {

// The message as the box shows it: a full stop is appended when the last
// character sorts after "." (so "Record locked." and "Готово!" stay as
// they are, while "Unable to write to /x.ini" gains one).
QString ErrorBoxText(const QString& message);

// How the box is shown; tests replace it to see what would be shown.
using TErrorBoxPresenter = std::function<void(const QString& caption, const QString& text)>;
void SetErrorBoxPresenter(TErrorBoxPresenter presenter);

// While the program ends on a termination signal nobody may be there to
// dismiss a box: errors are then written to standard error instead.
void SetErrorBoxesSuppressed(bool suppressed);
bool ErrorBoxesSuppressed();

// Shows the standard error box for the exception.
void ShowException(std::exception_ptr error);

// Runs a handler; an exception leaving it goes to the error box. Used for
// every menu command, timer, tray and window event, so no exception ever
// unwinds through the toolkit's own frames.
void Guarded(const std::function<void()>& handler);

}  // namespace pagorix::ui
