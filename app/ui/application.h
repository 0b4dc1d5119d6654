// TApplication: the program's application object. An exception that
// leaves an event handler without being caught there is shown in the
// standard error box, and the program goes on.
#pragma once

#include <QApplication>

namespace pagorix::ui {

class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // Russian captions for the toolkit's stock buttons and dialogs.
  void LoadTranslations();
};

}  // namespace pagorix::ui
