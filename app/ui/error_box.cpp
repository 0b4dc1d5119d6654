/*
 * Carries an exception from a failing handler to the operator. Guarded catches whatever the
 * handler throws and hands it to ShowException, which rethrows it in MessageOf to read its text
 * and then picks one route: standard error while boxes are suppressed, else the replacement
 * presenter, else a modal message box. Suppression is tested first, so it also silences a
 * presenter.
 */
#include "app/ui/error_box.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "app/core/error_text.h"
#include "app/ui/ansi_text.h"
#include "app/ui/message_box.h"

namespace pagorix::ui {
namespace {

// Built on the first call; it starts empty, and an empty presenter means the real message box.
TErrorBoxPresenter& Presenter() {
  static TErrorBoxPresenter presenter;
  return presenter;
}

QString MessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // A full disk and the like in the operator's words.
    return MessageToQString(app::OperatorErrorText(e));
  } catch (...) {
    // Reached by a thrown value not derived from std::exception, which has no what() to read.
    return QStringLiteral("Неизвестная ошибка");
  }
}

}  // namespace

QString ErrorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
  return message;
}

namespace {
bool g_suppressed = false;
}  // namespace

void SetErrorBoxesSuppressed(bool suppressed) { g_suppressed = suppressed; }
bool ErrorBoxesSuppressed() { return g_suppressed; }

void SetErrorBoxPresenter(TErrorBoxPresenter presenter) { Presenter() = std::move(presenter); }

void ShowException(std::exception_ptr error) {
  const QString caption = QStringLiteral("Pagorix");
  const QString text = ErrorBoxText(MessageOf(error));
  if (g_suppressed) {
    std::fprintf(stderr, "pagorix: %s\n", text.toLocal8Bit().constData());
    return;
  }
  if (Presenter()) {
    Presenter()(caption, text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, QApplication::activeWindow());
  FitToCaption(box);
  box.exec();
}

void Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    ShowException(std::current_exception());
  }
}

}  // namespace pagorix::ui
