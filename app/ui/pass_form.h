// TPassForm: the dialog that changes the exit password, and the masked
// password prompt that guards closing the program and opening the dialog.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "app/core/settings/password.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace pagorix::ui {

class TPassForm : public QDialog {
  Q_OBJECT

 public:
  // `password` must outlive the dialog.
  TPassForm(app::TExitPassword& password, QWidget* parent = nullptr);

  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* Edit1 = nullptr;  // the new password; starts with the current one
  QLineEdit* Edit2 = nullptr;  // the new password again
  QPushButton* SaveBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

  // Different entries: the mismatch box, the dialog stays open. Equal
  // entries: stored, the dialog closes accepted. A settings file that cannot
  // be written: the standard error box, the dialog stays open and the
  // password is unchanged.
  void SaveBtnClick();
  // Closes the dialog rejected; nothing is stored.
  void CancelBtnClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();

  app::TExitPassword& password_;
};

// The masked single-line input box, caption "Пароль", with `prompt` (UTF-8)
// and an empty initial text. Returns the entry in the program's code page,
// "" when cancelled.
std::string AskPassword(QWidget* parent, const char* prompt);
// The "Пароль неверный!" box owned by `parent`: caption "Информация",
// warning icon, OK.
void ShowWrongPassword(QWidget* parent);
// The two above as the prompts of the password questions.
app::TPasswordPrompts PasswordPrompts(QWidget* parent);

}  // namespace pagorix::ui
