/*
 * Shows the dialogs in which the exit password is entered, repeated and refused. The change dialog
 * is filled from the password object handed to it, and its save handler gives both entries to the
 * core; a save closes the dialog only if no mismatch is reported and nothing is thrown. Text is
 * converted between Qt strings and the program's code page at the edge of each dialog.
 * PasswordPrompts packs the two free functions into callbacks, so their caller needs no widget of
 * its own.
 */
#include "app/ui/pass_form.h"

#include <QFont>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "app/ui/ansi_text.h"
#include "app/ui/error_box.h"
#include "app/ui/message_box.h"

namespace pagorix::ui {
namespace {

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// Typed characters are shown as "*", whatever the style's own mask is.
void MaskWithStars(QLineEdit* edit) {
  edit->setEchoMode(QLineEdit::Password);
  // 42 is the character code of "*". The property acts only in the Password echo mode set above,
  // so both calls are needed.
  edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
}

QLineEdit* MaskedEdit(QWidget* parent, const QRect& bounds, const char* hint) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(bounds);
  MaskWithStars(edit);
  edit->setToolTip(Utf8(hint));
  return edit;
}

// A label placed at its top-left corner and sized to its caption, so that a
// wider substitute font does not clip it.
QLabel* Label(QWidget* parent, const QRect& bounds, const char* caption) {
  auto* label = new QLabel(Utf8(caption), parent);
  label->setGeometry(bounds);
  // Must follow setGeometry: only the corner of bounds survives, and a size such as 38 by 13 is
  // replaced by what the caption needs.
  label->adjustSize();
  return label;
}

}  // namespace

// CustomizeWindowHint drops the default title bar controls, so just those listed after it remain.
// The widgets take the dialog as parent and are deleted with it.
TPassForm::TPassForm(app::TExitPassword& password, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      password_(password) {
  setWindowTitle(Utf8("Пароль программы"));
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  setFixedSize(236, 158);

  Label1 = Label(this, QRect(8, 32, 38, 13), "Пароль");
  Label2 = Label(this, QRect(8, 64, 38, 13), "Пароль");
  Edit1 = MaskedEdit(this, QRect(56, 24, 161, 21), "Пароль");
  Edit2 = MaskedEdit(this, QRect(56, 56, 161, 21), "Повторный ввод пароля");
  SaveBtn = new QPushButton(Utf8("Принять"), this);
  SaveBtn->setGeometry(24, 120, 75, 25);
  CancelBtn = new QPushButton(Utf8("Отменить"), this);
  CancelBtn->setGeometry(144, 120, 75, 25);
  connect(SaveBtn, &QPushButton::clicked, this, &TPassForm::SaveBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &TPassForm::CancelBtnClick);

  // Comes last because it writes to Edit1 and Edit2, which are null until created above.
  FormCreate();
}

void TPassForm::FormCreate() {
  // A damaged stored value has no text to show; the field stays empty.
  Edit1->setText(AnsiToQString(password_.LoadPassword().value_or(std::string())));
  // With this field empty, saving at once counts as a mismatch unless the first field is empty
  // too; a kept password must be typed again.
  Edit2->clear();
}

void TPassForm::showEvent(QShowEvent* event) {
  // Centred on the screen, not over the owner.
  if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    // frameGeometry and move both count the window's frame, so the whole window is centred, not
    // just its contents.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  QDialog::showEvent(event);
}

// All exceptions end here, as none may escape a slot into Qt's event loop. Both early returns skip
// done(), which keeps the dialog open with its entries.
void TPassForm::SaveBtnClick() {
  try {
    const app::TPasswordSave result =
        app::SaveNewPassword(password_, QStringToAnsi(Edit1->text()), QStringToAnsi(Edit2->text()));
    if (result == app::TPasswordSave::psMismatch) {
      // The text's line feed and carriage return make one line break.
      QString text = Utf8(app::password_msg::kMismatchText);
      text.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
      QMessageBox box(QMessageBox::Critical, Utf8(app::password_msg::kMismatchCaption), text, QMessageBox::Ok, this);
      FitToCaption(box);
      box.exec();
      return;
    }
  } catch (...) {
    ShowException(std::current_exception());
    return;
  }
  done(QDialog::Accepted);
}

void TPassForm::CancelBtnClick() { done(QDialog::Rejected); }

// An accepted empty entry and a cancelled box give the same result, so a caller cannot tell them
// apart.
std::string AskPassword(QWidget* parent, const char* prompt) {
  QInputDialog box(parent);
  box.setWindowTitle(Utf8(app::password_msg::kPromptCaption));
  box.setLabelText(Utf8(prompt));
  box.setInputMode(QInputDialog::TextInput);
  box.setTextEchoMode(QLineEdit::Password);
  box.setTextValue(QString());
  // QInputDialog has no accessor for its line edit, hence the search among its children. If none
  // is found, the entry is still masked, with the style's own character.
  if (auto* edit = box.findChild<QLineEdit*>()) MaskWithStars(edit);
  if (box.exec() != QDialog::Accepted) return {};
  return QStringToAnsi(box.textValue());
}

void ShowWrongPassword(QWidget* parent) {
  QMessageBox box(QMessageBox::Warning, Utf8(app::password_msg::kWrongCaption),
                  Utf8(app::password_msg::kWrongText), QMessageBox::Ok, parent);
  FitToCaption(box);
  box.exec();
}

// Both callbacks hold parent as a plain pointer, so they must not be called once that widget is
// gone.
app::TPasswordPrompts PasswordPrompts(QWidget* parent) {
  return app::TPasswordPrompts{[parent](const char* prompt) { return AskPassword(parent, prompt); },
                               [parent] { ShowWrongPassword(parent); }};
}

}  // namespace pagorix::ui
