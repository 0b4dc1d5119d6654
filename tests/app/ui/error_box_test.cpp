// The standard error box: the full-stop rule, its caption, and that an
// exception leaving a menu command or an event handler is shown while the
// program goes on.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "app/ui/application.h"
#include "app/ui/error_box.h"
#include "platform/stream.h"

using namespace pagorix;

namespace {

// Puts a recorder in place of the error box and checks what would have been shown. init() installs
// a presenter that appends each caption and text to shown_, and cleanup() takes it away. In
// between, tests throw inside ui::Guarded or out of an event handler, then count and read the
// records. The full-stop table and the translation test call their functions directly and record
// nothing.
struct Shown {
  QString caption, text;
};

class ThrowingObject : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) throw std::runtime_error("Record locked");
    return QObject::event(event);
  }
};

class ErrorBoxTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test function and each data row, so the counts the tests expect start from
  // zero.
  void init() {
    shown_.clear();
    ui::SetErrorBoxPresenter([this](const QString& caption, const QString& text) { shown_.push_back({caption, text}); });
  }
  // The presenter holds this, so it must not outlive the test object. QtTest calls cleanup() after
  // a failed test too.
  void cleanup() { ui::SetErrorBoxPresenter({}); }

  void fullStopRule_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // The last character decides: one that sorts after the full stop (U+002E) gains a full stop,
    // the others stay as they are. So the hyphen (U+002D) is left alone, while the slash (U+002F)
    // and the question mark (U+003F) get one.
    QTest::newRow("letter") << "Record locked" << "Record locked.";
    QTest::newRow("full stop") << "Invalid DBF file." << "Invalid DBF file.";
    QTest::newRow("exclamation") << "Готово!" << "Готово!";
    QTest::newRow("question mark sorts after") << "Что?" << "Что?.";
    QTest::newRow("closing parenthesis") << "(x)" << "(x)";
    QTest::newRow("comma") << "a," << "a,";
    QTest::newRow("hyphen") << "a-" << "a-";
    QTest::newRow("slash sorts after") << "/tmp/" << "/tmp/.";
    QTest::newRow("digit") << "Unable to write to /x/pagorix1" << "Unable to write to /x/pagorix1.";
    QTest::newRow("colon") << "Error:" << "Error:.";
    QTest::newRow("Cyrillic letter") << "Ошибка" << "Ошибка.";
    QTest::newRow("blank") << "text " << "text ";
    QTest::newRow("line break") << "text\n" << "text\n";
    QTest::newRow("empty") << "" << "";
  }
  void fullStopRule() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ui::ErrorBoxText(message), shown);
  }

  void guardedHandlerShowsTheBoxAndGoesOn() {
    bool after = false;
    ui::Guarded([] { throw std::runtime_error("Unable to write to /nowhere/pagorix.ini"); });
    // Reached only if Guarded returns normally instead of letting the exception through.
    after = true;
    QVERIFY(after);
    QCOMPARE(shown_.size(), size_t{1});
    QCOMPARE(shown_[0].caption, QString("Pagorix"));
    QCOMPARE(shown_[0].text, QString("Unable to write to /nowhere/pagorix.ini."));
  }

  void menuCommandThatThrows() {
    QAction action;
    QObject::connect(&action, &QAction::triggered, [] {
      ui::Guarded([] { throw std::runtime_error("Поле не найдено"); });
    });
    action.trigger();
    action.trigger();  // still works after the first failure
    QCOMPARE(shown_.size(), size_t{2});
    QCOMPARE(shown_[1].text, QString("Поле не найдено."));
  }

  // A full disk, in the operator's words, naming the file.
  void aFullDiskIsSaidInRussian() {
    ui::Guarded([] {
      // The path is given only inside the English message, so the Russian text has to take it from
      // there; ENOSPC tells the full disk from other write failures.
      throw platform::EFileError("Write failure in file \"/srv/reports/a.xls\": No space left on device", ENOSPC);
    });
    QCOMPARE(shown_.size(), size_t{1});
    QCOMPARE(shown_[0].text,
             QString("На диске не хватает места: файл «/srv/reports/a.xls» не записан. Освободите место на диске."));
  }

  // The toolkit's own buttons and menus speak Russian too.
  void theToolkitsOwnButtonsAreRussian() {
    // The cast is unchecked and holds only because main() builds a TApplication. Loading comes
    // before the widgets are made, so that they get Russian texts.
    static_cast<ui::TApplication*>(qApp)->LoadTranslations();
    QMessageBox box(QMessageBox::Question, "Pagorix", "?", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString("Отмена"));
    // The & marks the keyboard mnemonic; without it the test does not depend on which letter has
    // one.
    QCOMPARE(box.button(QMessageBox::Yes)->text().remove('&'), QString("Да"));
    QCOMPARE(box.button(QMessageBox::No)->text().remove('&'), QString("Нет"));
    QLineEdit edit;
    // The caller owns this menu. Declared after edit, it is deleted before it.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList entries;
    for (const QAction* action : menu->actions()) entries << action->text().remove('&');
    QVERIFY2(entries.join('|').contains("Вставить"), qPrintable(entries.join('|')));
  }

  void eventHandlerThatThrowsReachesTheApplication() {
    ThrowingObject target;
    QEvent event(QEvent::User);
    QApplication::sendEvent(&target, &event);
    QCOMPARE(shown_.size(), size_t{1});
    QCOMPARE(shown_[0].caption, QString("Pagorix"));
    QCOMPARE(shown_[0].text, QString("Record locked."));
    // The queue owns a posted event and deletes it, so this one is on the heap, unlike the sent
    // one. It throws inside processEvents().
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    QCOMPARE(shown_.size(), size_t{2});
  }

 private:
  std::vector<Shown> shown_;
};

}  // namespace

int main(int argc, char** argv) {
  // Not QTEST_MAIN, which would make a plain QApplication: that does not turn an exception leaving
  // an event handler into a box.
  ui::TApplication application(argc, argv);
  ErrorBoxTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "error_box_test.moc"
