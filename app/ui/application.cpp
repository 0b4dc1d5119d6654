#include "app/ui/application.h"

#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

#include "app/ui/error_box.h"

namespace pagorix::ui {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("pagorix"));
  setApplicationVersion(QStringLiteral("1.0"));
  setDesktopFileName(QStringLiteral("pagorix"));
  // The window hides to the tray and message boxes come and go while it
  // is hidden: only the close query ends the program.
  setQuitOnLastWindowClosed(false);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException(std::current_exception());
    return false;
  }
}

void TApplication::LoadTranslations() {
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return;
  translator->setParent(this);
  installTranslator(translator.release());
}

}  // namespace pagorix::ui
