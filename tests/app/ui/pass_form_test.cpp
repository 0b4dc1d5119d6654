// The password dialog and the masked prompt, on the offscreen platform, with
// every modal box answered by the test: layout, the close and change
// questions, saving, mismatches, cancelling and a settings file that cannot
// be written.
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <deque>
#include <functional>

#include "app/core/settings/install_settings.h"
#include "app/ui/error_box.h"
#include "app/ui/main_form.h"
#include "app/ui/pass_form.h"
#include "spooler/simulated_spooler.h"
#include "support/file_size_limit.h"

using namespace pagorix;

namespace {

// The key that Setup gives to TCryptLib and that the main window test puts in its InstallSettings.
// The Cyrillic test writes the same three values into its installation file as text, so both
// places must change together.
const app::CipherKey kInstallKey{"7305186", 2749, 6131};
// The password that is accepted while the settings file holds no stored one. It is plain ASCII, so
// the tests can turn it into a QString with fromLatin1 without loss.
const char* const kInitial = "482915";

// Answers the modal widgets that appear, in order, one handler each, from
// the event loop that the modal widget runs.
class ModalScript : public QObject {
 public:
  using Handler = std::function<void(QWidget*)>;

  // A modal box runs its own event loop inside the call that opened it, so the test function is
  // blocked until the box closes. The timer fires within that loop and answers from there.
  // Handlers must therefore be queued with Then before the call that opens the box.
  ModalScript() {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &ModalScript::Poll);
    timer_.start();
  }
  void Then(Handler handler) { handlers_.push_back(std::move(handler)); }
  // Zero after a call means that every expected box did appear. Tests check it because a box that
  // never opens would otherwise go unnoticed.
  int Unanswered() const { return static_cast<int>(handlers_.size()); }
  // Drops the handlers not used.
  void Forget() { handlers_.clear(); }
  // Counts a box as soon as its handler is taken from the queue, even if a check inside that
  // handler then fails.
  int Answered() const { return answered_; }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // A box is answered once: until a different modal widget shows, `last_` makes further ticks
    // skip it. With no handler queued the box is left alone and keeps its caller waiting, so queue
    // one handler for each box that is expected.
    if (!modal || !modal->isVisible() || modal == last_.data() || handlers_.empty()) return;
    last_ = modal;
    // The handler leaves the queue before it runs, so Unanswered and Answered already count this
    // box while its checks are made.
    Handler handler = std::move(handlers_.front());
    handlers_.pop_front();
    ++answered_;
    // Becomes null if the handler's action leads to the widget's destruction, so the check after
    // the call never touches a deleted widget.
    QPointer<QWidget> answered = modal;
    handler(modal);
    // A handler that stopped at a failed check leaves its box open: close
    // it, so that the test goes on to report the failure instead of hanging.
    if (answered && answered->isVisible()) {
      // A failed QVERIFY or QCOMPARE returns only from the handler, not from the test function.
      // Rejecting ends the dialog's own loop with the cancelled result; a modal widget that is no
      // dialog can only be closed.
      if (auto* dialog = qobject_cast<QDialog*>(answered.data())) {
        dialog->reject();
      } else {
        answered->close();
      }
    }
  }

  QTimer timer_;
  std::deque<Handler> handlers_;
  // A QPointer rather than a plain pointer: it clears itself when the box is destroyed, so a later
  // box created at the same address still counts as new.
  QPointer<QWidget> last_;
  int answered_ = 0;
};

// A handler for the password prompt: checks the box, enters `answer` and
// accepts (or cancels when `cancel`).
ModalScript::Handler EnterPassword(QString answer, QString expected_prompt, bool cancel = false) {
  // Captures by copy because the handler runs from a timer tick, after EnterPassword has returned
  // and its parameters are gone. The same holds for ExpectBox.
  return [=](QWidget* widget) {
    auto* box = qobject_cast<QInputDialog*>(widget);
    QVERIFY2(box, "the prompt is not an input box");
    QCOMPARE(box->windowTitle(), QString::fromUtf8("Пароль"));
    QCOMPARE(box->labelText(), expected_prompt);
    QCOMPARE(box->textEchoMode(), QLineEdit::Password);
    auto* edit = box->findChild<QLineEdit*>();
    QVERIFY(edit);
    // The mask character comes from the style, which is asked with the edit itself as the widget
    // so that a style set for this prompt is the one that answers.
    QCOMPARE(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit), int('*'));
    QCOMPARE(box->textValue(), QString());
    // The text is entered even when the prompt is about to be cancelled, which shows that a
    // cancelled prompt drops what was typed.
    box->setTextValue(answer);
    if (cancel) {
      box->reject();
    } else {
      box->accept();
    }
  };
}

// A handler for a message box: checks it and presses OK.
ModalScript::Handler ExpectBox(QString caption, QString text, QMessageBox::Icon icon, QString* seen = nullptr) {
  return [=](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (seen) *seen = widget ? widget->windowTitle() : QString();
    QVERIFY2(box, "no message box");
    QCOMPARE(box->windowTitle(), caption);
    QCOMPARE(box->text(), text);
    QCOMPARE(box->icon(), icon);
    QVERIFY(box->button(QMessageBox::Ok));
    // The click ends the message box's loop, and the call that opened the box goes on.
    box->button(QMessageBox::Ok)->click();
  };
}

const QString kExitPrompt = QString::fromUtf8("Введите пароль для выхода из программы");
const QString kChangePrompt = QString::fromUtf8("Введите пароль для доступа к смене пароля");
const QString kWrongCaption = QString::fromUtf8("Информация");
const QString kWrongText = QString::fromUtf8("Пароль неверный!");
// The line feed and carriage return of the text show as one line break.
const QString kMismatchText = QString::fromUtf8("Пароли не совпадают.\nВведите еще раз. Внимательно!");


// Types the two entries of the form.
void Enter(ui::TPassForm& form, const QString& first, const QString& second) {
  // setText replaces the whole content, so nothing remains of the current password that the form
  // puts in Edit1.
  form.Edit1->setText(first);
  form.Edit2->setText(second);
}

}  // namespace

class PassFormTest : public QObject {
  Q_OBJECT

 private:
  // The order of the members matters: `ini` needs the path of `dir`, and `password` is built from
  // `ini` and `crypt`. They are destroyed in reverse, so the directory goes last. Each test makes
  // its own Setup and so starts without a stored password.
  struct Setup {
    QTemporaryDir dir;
    platform::TIniFile ini{dir.filePath(QStringLiteral("pagorix.ini")).toStdString()};
    app::TCryptLib crypt{kInstallKey};
    app::TExitPassword password{ini, crypt, kInitial};
    std::string Stored() const { return ini.ReadString("Main", "Pass", "<none>"); }
  };

 private slots:
  // Russian text in the program's code page (1251), as on the operators'
  // desktops.
  void initTestCase() { qputenv("LC_ALL", "ru_RU.UTF-8"); }

  void layout() {
    Setup s;
    ui::TPassForm form(s.password);
    QCOMPARE(form.windowTitle(), QString::fromUtf8("Пароль программы"));
    QCOMPARE(form.size(), QSize(236, 158));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().pointSize(), 8);
    // Labels keep their corner and grow to their caption.
    for (QLabel* label : {form.Label1, form.Label2}) {
      QVERIFY(label->width() >= label->sizeHint().width());
      // With a label at x = 8 and Edit1 at x = 56, the label may be at most 48 pixels wide: its
      // right edge is then 8 + 48 - 1 = 55.
      QVERIFY(label->geometry().right() < form.Edit1->x());
    }
    QCOMPARE(form.Label1->pos(), QPoint(8, 32));
    QCOMPARE(form.Label2->pos(), QPoint(8, 64));
    QCOMPARE(form.Label1->text(), QString::fromUtf8("Пароль"));
    QCOMPARE(form.Label2->text(), QString::fromUtf8("Пароль"));
    QCOMPARE(form.Edit1->geometry(), QRect(56, 24, 161, 21));
    QCOMPARE(form.Edit2->geometry(), QRect(56, 56, 161, 21));
    for (QLineEdit* edit : {form.Edit1, form.Edit2}) {
      QCOMPARE(edit->echoMode(), QLineEdit::Password);
      QCOMPARE(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit), int('*'));
    }
    QCOMPARE(form.Edit1->toolTip(), QString::fromUtf8("Пароль"));
    QCOMPARE(form.Edit2->toolTip(), QString::fromUtf8("Повторный ввод пароля"));
    QCOMPARE(form.SaveBtn->geometry(), QRect(24, 120, 75, 25));
    QCOMPARE(form.CancelBtn->geometry(), QRect(144, 120, 75, 25));
    QCOMPARE(form.SaveBtn->text(), QString::fromUtf8("Принять"));
    QCOMPARE(form.CancelBtn->text(), QString::fromUtf8("Отменить"));
    // The current password, masked, in the first field.
    QCOMPARE(form.Edit1->text(), QString::fromLatin1(kInitial));
    // The second field starts empty, so pressing SaveBtn straight away is a mismatch unless the
    // current password is empty.
    QCOMPARE(form.Edit2->text(), QString());
  }

  void centredOnTheScreen() {
    Setup s;
    QWidget owner;
    // The small owner sits in the top left corner, so a dialog centred on its owner instead of the
    // screen would miss the expected point.
    owner.setGeometry(0, 0, 300, 200);
    owner.show();
    ui::TPassForm form(s.password, &owner);
    form.show();
    const QPoint screen_centre = form.screen()->availableGeometry().center();
    // The frame counts as part of the window. The distance is the sum of the horizontal and
    // vertical offsets, so rounding may cost one pixel in each direction.
    QVERIFY2((form.frameGeometry().center() - screen_centre).manhattanLength() <= 2, "not centred");
    form.close();
  }

  void promptReturnsTheEntryOrNothing() {
    ModalScript script;
    script.Then(EnterPassword(QStringLiteral("abc"), QStringLiteral("prompt")));
    QCOMPARE(ui::AskPassword(nullptr, "prompt"), std::string("abc"));
    script.Then(EnterPassword(QStringLiteral("typed, then cancelled"), QStringLiteral("prompt"), true));
    // The caller gets the same empty string for a cancelled prompt and for an empty entry, and
    // cannot tell them apart.
    QCOMPARE(ui::AskPassword(nullptr, "prompt"), std::string());
    QCOMPARE(script.Unanswered(), 0);
  }

  void freshInstallationAcceptsOnlyTheInitialPassword() {
    Setup s;
    QWidget window;
    ModalScript script;
    script.Then(EnterPassword(QString::fromLatin1(kInitial), kExitPrompt));
    QVERIFY(app::ExitCloseQuery(s.password, ui::PasswordPrompts(&window)));
    QCOMPARE(script.Answered(), 1);  // no box after a right password

    // The initial password without its last digit: a matching beginning is not enough.
    script.Then(EnterPassword(QStringLiteral("48291"), kExitPrompt));
    script.Then(ExpectBox(kWrongCaption, kWrongText, QMessageBox::Warning));
    QVERIFY(!app::ExitCloseQuery(s.password, ui::PasswordPrompts(&window)));
    QCOMPARE(script.Unanswered(), 0);
  }

  void wrongPasswordLeavesTheWindowAsItWas() {
    Setup s;
    for (const bool visible : {false, true}) {
      QWidget window;
      window.setVisible(visible);
      ModalScript script;
      script.Then(EnterPassword(QStringLiteral("nope"), kExitPrompt));
      script.Then(ExpectBox(kWrongCaption, kWrongText, QMessageBox::Warning));
      QVERIFY(!app::ExitCloseQuery(s.password, ui::PasswordPrompts(&window)));
      // The refusal must neither show a hidden window nor hide a visible one, hence the loop over
      // both states.
      QCOMPARE(window.isVisible(), visible);
      QCOMPARE(script.Unanswered(), 0);
    }
    // A cancelled prompt is the empty entry, and "" is not the password.
    ModalScript script;
    script.Then(EnterPassword(QString(), kChangePrompt, true));
    script.Then(ExpectBox(kWrongCaption, kWrongText, QMessageBox::Warning));
    QVERIFY(!app::PasswordChangeQuery(s.password, ui::PasswordPrompts(nullptr)));
    QCOMPARE(s.Stored(), std::string("<none>"));
  }

  void savingStoresTheNewPassword() {
    Setup s;
    ui::TPassForm form(s.password);
    form.show();
    Enter(form, QStringLiteral("s3cret"), QStringLiteral("s3cret"));
    form.SaveBtn->click();
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Accepted));
    const std::string stored = s.Stored();
    // The stored text has two hexadecimal digits for each character of these ASCII passwords, plus
    // two more: 6 characters give 14 digits, 7 give 16, and an empty password gives 2.
    QCOMPARE(stored.size(), size_t{2 * (6 + 1)});
    QVERIFY(stored.find_first_not_of("0123456789ABCDEF") == std::string::npos);

    ModalScript script;
    // Once a password is stored, the initial one is no longer accepted.
    script.Then(EnterPassword(QString::fromLatin1(kInitial), kExitPrompt));
    script.Then(ExpectBox(kWrongCaption, kWrongText, QMessageBox::Warning));
    QVERIFY(!app::ExitCloseQuery(s.password, ui::PasswordPrompts(nullptr)));
    script.Then(EnterPassword(QStringLiteral("s3cret"), kExitPrompt));
    QVERIFY(app::ExitCloseQuery(s.password, ui::PasswordPrompts(nullptr)));
    QCOMPARE(script.Unanswered(), 0);
  }

  void mismatchStoresNothingAndStaysOpen() {
    Setup s;
    ui::TPassForm form(s.password);
    form.show();
    // The entries differ only in the case of one letter, so the comparison must be case sensitive.
    Enter(form, QStringLiteral("one"), QStringLiteral("One"));
    ModalScript script;
    script.Then(ExpectBox(QString::fromUtf8("Ошибка"), kMismatchText,
                          QMessageBox::Critical));
    form.SaveBtn->click();
    QCOMPARE(script.Unanswered(), 0);
    QVERIFY(form.isVisible());
    QCOMPARE(s.Stored(), std::string("<none>"));
    // The first field keeps the current password until it is replaced:
    // an empty second entry is a mismatch too.
    Enter(form, QString::fromLatin1(kInitial), QString());
    script.Then(ExpectBox(QString::fromUtf8("Ошибка"), kMismatchText,
                          QMessageBox::Critical));
    form.SaveBtn->click();
    QVERIFY(form.isVisible());
    QCOMPARE(s.Stored(), std::string("<none>"));
    form.close();
  }

  void cancelStoresNothing() {
    Setup s;
    ui::TPassForm form(s.password);
    form.show();
    // The entries match, so SaveBtn would have stored them; only the choice of CancelBtn keeps the
    // file unchanged.
    Enter(form, QStringLiteral("x"), QStringLiteral("x"));
    form.CancelBtn->click();
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Rejected));
    QCOMPARE(s.Stored(), std::string("<none>"));
  }

  void emptyPasswordIsMatchedByACancelledPrompt() {
    Setup s;
    ui::TPassForm form(s.password);
    form.show();
    Enter(form, QString(), QString());
    form.SaveBtn->click();
    QCOMPARE(form.result(), int(QDialog::Accepted));
    // An empty password is still stored as a value of two digits. It therefore counts as set, and
    // the empty result of a cancelled prompt then matches it.
    QCOMPARE(s.Stored().size(), size_t{2});
    ModalScript script;
    script.Then(EnterPassword(QStringLiteral("ignored"), kExitPrompt, true));
    QVERIFY(app::ExitCloseQuery(s.password, ui::PasswordPrompts(nullptr)));
    QCOMPARE(script.Unanswered(), 0);
  }

  void damagedValueRefusesEveryEntry() {
    Setup s;
    s.ini.WriteString("Main", "Pass", "NOT-HEX");
    // The three entries rule out three shortcuts: treating an unreadable value as an empty
    // password, falling back to the initial password, and comparing the entry with the raw stored
    // text.
    for (const QString& entry : {QString(), QString::fromLatin1(kInitial), QStringLiteral("NOT-HEX")}) {
      ModalScript script;
      script.Then(EnterPassword(entry, kExitPrompt));
      script.Then(ExpectBox(kWrongCaption, kWrongText, QMessageBox::Warning));
      QVERIFY(!app::ExitCloseQuery(s.password, ui::PasswordPrompts(nullptr)));
      QCOMPARE(script.Unanswered(), 0);
    }
    ui::TPassForm form(s.password);  // nothing to show
    QCOMPARE(form.Edit1->text(), QString());
  }

  void unwritableFileKeepsTheDialogOpenAndThePassword() {
    Setup s;
    // Stores a password while writing still works, so that there is an old value which the failed
    // save must preserve.
    s.password.StorePassword("before");
    QStringList shown;
    // The presenter receives the caption and text in place of a modal box, so this test needs no
    // ModalScript. It refers to the local `shown` and must be replaced before that list goes out
    // of scope.
    ui::SetErrorBoxPresenter([&](const QString& caption, const QString& text) { shown << caption << text; });
    ui::TPassForm form(s.password);
    form.show();
    QCOMPARE(form.Edit1->text(), QStringLiteral("before"));
    Enter(form, QStringLiteral("after"), QStringLiteral("after"));
    {
      // The inner block limits the guard to the click, so the checks that follow run without it.
      pagorix::testing::FileSizeLimit guard(1);  // every settings file write fails
      form.SaveBtn->click();
    }
    ui::SetErrorBoxPresenter(nullptr);
    // Comparing the whole list also proves that the error was reported exactly once, as one
    // caption and one text.
    QCOMPARE(shown, (QStringList{QStringLiteral("Pagorix"), QStringLiteral("Файл «") +
                                                                QString::fromStdString(s.ini.FileName()) +
                                                                QStringLiteral("» достиг наибольшего допустимого "
                                                                               "размера и не может быть дописан.")}));
    QVERIFY(form.isVisible());
    QVERIFY(s.password.CheckPassword("before"));
    QVERIFY(!s.password.CheckPassword("after"));
    form.close();
  }

  // The installation file is UTF-8; a password beyond ASCII in it is typed
  // like any other, shown in the dialog as it is, and ends the program.
  void aCyrillicInitialPasswordCanBeEntered() {
    QTemporaryDir dir;
    const QString install = dir.filePath(QStringLiteral("pagorix-install.ini"));
    QFile file(install);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QString::fromUtf8("[Install]\nInitialExitPassword=Пароль-ЁЖ\nCipherPassword=7305186\nCipherAddKey=2749\n"
                                 "CipherMultKey=6131\nDefaultCipherPassword=593017\nDefaultCipherAddKey=3761\n"
                                 "DefaultCipherMultKey=8423\n")
                   .toUtf8());
    file.close();
    const QString typed = QString::fromUtf8("Пароль-ЁЖ");
    spooler::SimulatedSpooler spooler;
    spooler.AddPrinter("Office-Laser");
    ui::TMainForm form(spooler, dir.filePath(QStringLiteral("pagorix")).toStdString());
    form.UseInstallSettings(app::LoadInstallSettings(install.toStdString()));
    if (form.HideTimer) form.HideTimer->stop();
    form.show();
    ModalScript script;
    // One trigger opens first the prompt and then the dialog, so both handlers are queued
    // beforehand.
    script.Then(EnterPassword(typed, kChangePrompt));
    script.Then([&](QWidget* widget) {
      auto* dialog = qobject_cast<ui::TPassForm*>(widget);
      QVERIFY2(dialog, "the password dialog did not open");
      QCOMPARE(dialog->Edit1->text(), typed);
      dialog->CancelBtn->click();
    });
    form.PasswordMnu->trigger();
    QCOMPARE(script.Unanswered(), 0);
    script.Then(EnterPassword(typed, kExitPrompt));
    // This handler is expected to stay unused. If the password is refused, the warning box takes
    // it and the test fails instead of hanging; otherwise one handler is left, which is what the
    // check after the close expects.
    script.Then([](QWidget*) { QFAIL("the exit password was refused"); });
    // The result is kept and checked only after the spare handler has been dropped, so that no
    // later box can take it.
    const bool closed = form.close();
    QCOMPARE(script.Unanswered(), 1);
    script.Forget();
    QVERIFY(closed);
    QCoreApplication::processEvents();
  }

  // Last: the accepted close asks the application to quit, which is
  // consumed here while no event loop runs.
  void mainWindowGuardsItsCloseAndThePasswordChange() {
    QTemporaryDir dir;
    spooler::SimulatedSpooler spooler;
    spooler.AddPrinter("Office-Laser");
    ui::TMainForm form(spooler, dir.filePath(QStringLiteral("pagorix")).toStdString());
    app::InstallSettings install;
    install.initial_exit_password = kInitial;
    install.cipher_key = kInstallKey;
    install.default_cipher_key = app::CipherKey{"593017", 3761, 8423};
    form.UseInstallSettings(install);
    if (form.HideTimer) form.HideTimer->stop();
    form.show();
    // A second reader on the form's own settings file, so the test sees what was really written
    // there.
    const platform::TIniFile settings(form.Core().SettingsFileName());
    ModalScript script;

    // The menu's close with a wrong password: the box, and the window stays.
    script.Then(EnterPassword(QStringLiteral("wrong"), kExitPrompt));
    script.Then(ExpectBox(kWrongCaption, kWrongText, QMessageBox::Warning));
    form.CloseMnu->trigger();
    QCOMPARE(script.Unanswered(), 0);
    QVERIFY(form.isVisible());

    // The change: the prompt, then the dialog with the current password.
    script.Then(EnterPassword(QString::fromLatin1(kInitial), kChangePrompt));
    script.Then([](QWidget* widget) {
      auto* dialog = qobject_cast<ui::TPassForm*>(widget);
      QVERIFY2(dialog, "the password dialog did not open");
      QCOMPARE(dialog->Edit1->text(), QString::fromLatin1(kInitial));
      Enter(*dialog, QStringLiteral("fresh-1"), QStringLiteral("fresh-1"));
      // The click saves and closes the dialog, which lets the menu action that opened it return.
      dialog->SaveBtn->click();
    });
    form.PasswordMnu->trigger();
    QCOMPARE(script.Unanswered(), 0);
    QCOMPARE(settings.ReadString("Main", "Pass", "").size(), size_t{2 * (7 + 1)});

    // A wrong password for the change opens no dialog.
    script.Then(EnterPassword(QString::fromLatin1(kInitial), kChangePrompt));
    script.Then(ExpectBox(kWrongCaption, kWrongText, QMessageBox::Warning));
    form.PasswordMnu->trigger();
    QCOMPARE(script.Unanswered(), 0);

    // The window manager's close: the old password no longer ends it, the
    // new one does.
    script.Then(EnterPassword(QString::fromLatin1(kInitial), kExitPrompt));
    script.Then(ExpectBox(kWrongCaption, kWrongText, QMessageBox::Warning));
    // close() returns false when the window refuses its close event, and the window then stays
    // visible.
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    script.Then(EnterPassword(QStringLiteral("fresh-1"), kExitPrompt));
    QVERIFY(form.close());
    QCOMPARE(script.Unanswered(), 0);
    QVERIFY(!form.isVisible());
    QCoreApplication::processEvents();
  }
};

// Creates the application object and runs the private slots in the order of their declaration,
// initTestCase first. The test that must come last therefore has to stay last in the class.
QTEST_MAIN(PassFormTest)
#include "pass_form_test.moc"
