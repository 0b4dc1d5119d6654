// The job log grid: its model is a data link with a window of the rows on
// screen, so it reads only those rows of a table of thousands, follows the
// dataset's current record, stands still while controls are disabled, and
// posts edits, appends and (after the question) deletions.
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>

#include "app/core/tables/job_tables.h"
#include "app/ui/ansi_text.h"
#include "app/ui/db_grid.h"
#include "app/ui/error_box.h"
#include "app/ui/job_log_columns.h"

using namespace pagorix;

namespace {

constexpr int kRecords = 3000;

class GridModelTest : public QObject {
  Q_OBJECT

 private slots:
  // Russian text needs a Russian ANSI code page (1251), as on the
  // operators' desktops.
  void initTestCase() { qputenv("LC_ALL", "ru_RU.UTF-8"); }
  void init();
  void cleanup();
  void columnsAsTheLogShowsThem();
  void readsOnlyTheRowsOnScreen();
  void passesTheModelTesterWhileScrolling();
  void followsTheCurrentRecord();
  void standsStillWhileControlsAreDisabled();
  void editingACellPostsIt();
  void aRefusedValueLeavesTheRecord();
  void aTextTheCodePageLacksIsRefusedAndNamed();
  void appendsANewRow();
  void deletesOnlyAfterTheQuestion();

 private:
  QString Cell(int row, int column) { return grid_->Model().index(row, column).data().toString(); }
  std::string StoredUser() { return table_->FieldByName("USERNAME").AsString(); }

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<dbf::TDbf> table_;
  std::unique_ptr<dataset::TDataSource> source_;
  std::unique_ptr<ui::TDBGrid> grid_;
  int fetches_ = 0;
};

void GridModelTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  table_ = std::make_unique<dbf::TDbf>();
  app::DeclareJobLog(*table_);
  table_->SetTableName(dir_->filePath("main.dbf").toStdString());
  table_->SetExclusive(true);
  table_->Open();
  for (int i = 1; i <= kRecords; ++i) {
    table_->Append();
    table_->FieldByName("JOB_ID").SetAsInteger(i);
    table_->FieldByName("TTIME").SetAsString("10:00:00");
    table_->FieldByName("PRINTER").SetAsString("Office");
    table_->FieldByName("USERNAME").SetAsString("user" + std::to_string(i));
    table_->FieldByName("TOTALPGS").SetAsInteger(i % 7);
    table_->Post();
  }
  table_->First();
  // Every record the dataset fetches into a buffer passes here.
  table_->OnCalcFields = [this](dataset::TDataSet&) { ++fetches_; };
  source_ = std::make_unique<dataset::TDataSource>();
  source_->SetDataSet(table_.get());
  grid_ = std::make_unique<ui::TDBGrid>();
  grid_->resize(589, 305);
  grid_->setFont(ui::WindowFont());  // as in the main window
  grid_->horizontalHeader()->setFont(ui::WindowFont());
  grid_->SetColumns(ui::JobLogColumns());
  fetches_ = 0;
  grid_->SetDataSource(source_.get());
  grid_->show();
  QVERIFY(QTest::qWaitForWindowExposed(grid_.get()));
}

void GridModelTest::cleanup() {
  grid_.reset();
  source_.reset();
  table_.reset();
  dir_.reset();
}

void GridModelTest::columnsAsTheLogShowsThem() {
  const QStringList titles{"Дата UTC", "Время UTC", "Принтер", "Компьютер", "Пользователь", "Страниц"};
  const QList<int> widths{65, 54, 152, 121, 104, 49};
  QCOMPARE(grid_->Model().columnCount(), 6);
  for (int column = 0; column < 6; ++column) {
    QCOMPARE(grid_->Model().headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), titles[column]);
    // The designed width, wider only where the font in use needs room for
    // the title or a date or time.
    QVERIFY(grid_->columnWidth(column) >= widths[column]);
    QVERIFY(grid_->columnWidth(column) >= QFontMetrics(grid_->horizontalHeader()->font()).horizontalAdvance(titles[column]));
    if (column >= 2 && column <= 4) QCOMPARE(grid_->columnWidth(column), widths[column]);
  }
  const int date_width = QFontMetrics(grid_->font()).horizontalAdvance(ui::JobLogColumns()[0].sample);
  QVERIFY(ui::JobLogColumns()[0].sample.size() == 10);
  QVERIFY(grid_->columnWidth(0) > date_width);
  int total = 0;
  for (int column = 0; column < 6; ++column) total += grid_->columnWidth(column);
  QVERIFY2(total + grid_->RecordScrollBar().width() <= 589, qPrintable(QString::number(total)));
  const QModelIndex pages = grid_->Model().index(0, 5);
  QCOMPARE(pages.data(Qt::ForegroundRole).value<QColor>(), QColor(128, 0, 0));
  QVERIFY(pages.data(Qt::FontRole).value<QFont>().bold());
  QVERIFY(!grid_->Model().index(0, 4).data(Qt::FontRole).isValid());
  QCOMPARE(Cell(0, 4), QString("user1"));
  QCOMPARE(Cell(0, 5), QString("1"));
  QVERIFY(grid_->verticalHeader()->isHidden());  // no row indicator
}

void GridModelTest::readsOnlyTheRowsOnScreen() {
  const int rows = grid_->VisibleRowCount();
  QVERIFY(rows > 5 && rows < 40);
  QCOMPARE(grid_->Model().rowCount(), rows);
  // Opening reads the window (the dataset may re-read it a few times),
  // nowhere near the whole table.
  QVERIFY2(fetches_ <= 4 * (rows + 1), qPrintable(QString::number(fetches_)));
  fetches_ = 0;
  grid_->RecordScrollBar().triggerAction(QAbstractSlider::SliderToMaximum);
  QCOMPARE(Cell(rows - 1, 4), QString("user%1").arg(kRecords));
  QVERIFY2(fetches_ <= 4 * (rows + 1), qPrintable(QString::number(fetches_)));
  fetches_ = 0;
  grid_->viewport()->repaint();
  QCOMPARE(fetches_, 0);  // painting reads the copy, not the table
}

void GridModelTest::passesTheModelTesterWhileScrolling() {
  QAbstractItemModelTester tester(&grid_->Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
  for (int step : {1, 5, 40, -3, 1000, -2000, 5000, -1}) {
    grid_->Model().MoveBy(step);
    QVERIFY(grid_->Model().CurrentRow() >= 0);
  }
  grid_->resize(589, 150);
  QCOMPARE(grid_->Model().rowCount(), grid_->VisibleRowCount());
  grid_->resize(589, 500);
  QCOMPARE(grid_->Model().rowCount(), grid_->VisibleRowCount());
  QTest::keyClick(grid_.get(), Qt::Key_PageDown);
  QTest::keyClick(grid_.get(), Qt::Key_End, Qt::ControlModifier);
  QCOMPARE(table_->FieldByName("USERNAME").AsString(), "user" + std::to_string(kRecords));
}

void GridModelTest::followsTheCurrentRecord() {
  table_->Last();
  const int last = grid_->Model().rowCount() - 1;
  QCOMPARE(grid_->Model().CurrentRow(), last);
  QCOMPARE(grid_->currentIndex().row(), last);
  QCOMPARE(Cell(last, 4), QString("user%1").arg(kRecords));
  QCOMPARE(grid_->RecordScrollBar().value(), kRecords - 1);
  // A search elsewhere brings its record into view as the current row.
  QVERIFY(table_->Locate("USERNAME", dataset::Variant(std::string("user1500")), 0));
  QCOMPARE(Cell(grid_->Model().CurrentRow(), 4), QString("user1500"));
  // Clicking a row makes its record the dataset's current one.
  const int row = grid_->Model().CurrentRow() == 0 ? 1 : 0;
  const QString clicked = Cell(row, 4);
  grid_->setCurrentIndex(grid_->Model().index(row, 2));
  QCOMPARE(QString::fromStdString(StoredUser()), clicked);
  QTest::keyClick(grid_.get(), Qt::Key_Down);
  QCOMPARE(QString::fromStdString(StoredUser()), Cell(row + 1, 4));
}

void GridModelTest::standsStillWhileControlsAreDisabled() {
  const QString before = Cell(0, 4);
  table_->DisableControls();
  table_->Last();
  table_->Edit();
  table_->FieldByName("USERNAME").SetAsString("changed");
  table_->Post();
  table_->First();
  grid_->viewport()->repaint();
  QCOMPARE(Cell(0, 4), before);
  QCOMPARE(grid_->Model().CurrentRow(), 0);
  table_->Last();
  table_->EnableControls();
  QCOMPARE(Cell(grid_->Model().CurrentRow(), 4), QString("changed"));
}

void GridModelTest::editingACellPostsIt() {
  const QModelIndex cell = grid_->Model().index(2, 4);
  QVERIFY(grid_->Model().flags(cell) & Qt::ItemIsEditable);
  QVERIFY(grid_->Model().setData(cell, QString("Оператор"), Qt::EditRole));
  QCOMPARE(table_->State(), dataset::dsBrowse);
  QCOMPARE(Cell(2, 4), QString("Оператор"));
  // The record on disk holds it: read back through a second dataset.
  table_->Close();
  table_->Open();
  table_->SetRecNo(3);
  QCOMPARE(StoredUser(), ui::QStringToAnsi(QString("Оператор")));
}

void GridModelTest::aRefusedValueLeavesTheRecord() {
  QStringList shown;
  ui::SetErrorBoxPresenter([&](const QString&, const QString& text) { shown << text; });
  const QString before = Cell(1, 0);
  QVERIFY(!grid_->Model().setData(grid_->Model().index(1, 0), QString("not a date"), Qt::EditRole));
  ui::SetErrorBoxPresenter({});
  QCOMPARE(shown.size(), 1);
  QVERIFY(shown[0].endsWith('.'));
  QCOMPARE(table_->State(), dataset::dsBrowse);
  QCOMPARE(Cell(1, 0), before);
}

// Under 1251 a Polish or Chinese name cannot be stored whole: the edit is
// refused with a message naming the text and the code page, and the stored
// name stays (never "??kasz" in its place).
void GridModelTest::aTextTheCodePageLacksIsRefusedAndNamed() {
  QCOMPARE(ui::AnsiCodePage(), 1251);
  QStringList shown;
  ui::SetErrorBoxPresenter([&](const QString&, const QString& text) { shown << text; });
  const QString typed = QString::fromUtf8("Łukasz 李");
  QVERIFY(!grid_->Model().setData(grid_->Model().index(2, 4), typed, Qt::EditRole));
  ui::SetErrorBoxPresenter({});
  QCOMPARE(shown.size(), 1);
  QVERIFY2(shown[0].contains(typed) && shown[0].contains("1251") && shown[0].contains("Пользователь"),
           qPrintable(shown[0]));
  QCOMPARE(table_->State(), dataset::dsBrowse);
  QCOMPARE(Cell(2, 4), QString("user3"));
  table_->Close();
  table_->Open();
  table_->SetRecNo(3);
  QCOMPARE(StoredUser(), std::string("user3"));
}

void GridModelTest::appendsANewRow() {
  QTest::keyClick(grid_.get(), Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(grid_.get(), Qt::Key_Down);  // past the last record
  QCOMPARE(table_->State(), dataset::dsInsert);
  const int row = grid_->Model().CurrentRow();
  QCOMPARE(Cell(row, 4), QString());
  QVERIFY(grid_->Model().setData(grid_->Model().index(row, 4), QString("new"), Qt::EditRole));
  QCOMPARE(table_->RecordCount(), kRecords + 1);
  table_->Last();
  QCOMPARE(StoredUser(), std::string("new"));
  // A new row left untouched is given up when the operator moves away.
  QTest::keyClick(grid_.get(), Qt::Key_Insert);
  QCOMPARE(table_->State(), dataset::dsInsert);
  QTest::keyClick(grid_.get(), Qt::Key_Up);
  QCOMPARE(table_->State(), dataset::dsBrowse);
  QCOMPARE(table_->RecordCount(), kRecords + 1);
  // ... and when the grid loses the focus.
  QTest::keyClick(grid_.get(), Qt::Key_Insert);
  QCOMPARE(table_->State(), dataset::dsInsert);
  QFocusEvent focus_out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(grid_.get(), &focus_out);
  QCOMPARE(table_->State(), dataset::dsBrowse);
  QCOMPARE(table_->RecordCount(), kRecords + 1);
}

void GridModelTest::deletesOnlyAfterTheQuestion() {
  int asked = 0;
  bool answer = false;
  grid_->ConfirmDelete = [&] {
    ++asked;
    return answer;
  };
  grid_->setCurrentIndex(grid_->Model().index(0, 0));
  QTest::keyClick(grid_.get(), Qt::Key_Delete, Qt::ControlModifier);
  QCOMPARE(asked, 1);
  QCOMPARE(StoredUser(), std::string("user1"));
  answer = true;
  QTest::keyClick(grid_.get(), Qt::Key_Delete, Qt::ControlModifier);
  QCOMPARE(asked, 2);
  QCOMPARE(StoredUser(), std::string("user2"));
  QCOMPARE(Cell(0, 4), QString("user2"));
}

}  // namespace

QTEST_MAIN(GridModelTest)
#include "grid_model_test.moc"
