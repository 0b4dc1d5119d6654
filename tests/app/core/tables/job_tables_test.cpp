// The engine's tests and benchmarks declare the program's two tables on
// their own (tests/support/job_log_table.h): the declarations are the
// program's, field for field, so those tests exercise the tables the
// program writes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/core/tables/job_tables.h"
#include "support/job_log_table.h"

namespace pagorix::app {
namespace {

// What a declaration gives a table dataset, in one line per field and index.
std::string Layout(const std::function<void(dbf::TDbf&)>& declare) {
  dbf::TDbf table;
  declare(table);
  std::string text = table.UseFloatFields() ? "float fields\n" : "no float fields\n";
  for (int i = 0; i < table.FieldCount(); ++i) {
    const dataset::TField& field = table.Fields()[i];
    text += field.FieldName() + " " + std::to_string(static_cast<int>(field.DataType())) + " " +
            std::to_string(field.Size()) + " " + field.DisplayLabel() + "\n";
  }
  for (int i = 0; i < table.Indexes().Count(); ++i) {
    const dbf::TDbfIndexDef& index = table.Indexes()[i];
    text += "index " + index.IndexFile() + " on " + index.SortField() + " " +
            std::to_string(static_cast<int>(index.Options())) + "\n";
  }
  return text;
}

TEST(JobTables, TheEngineTestsDeclareThemAsTheProgramDoes) {
  EXPECT_EQ(Layout(testing::DeclareJobLog), Layout(DeclareJobLog));
  EXPECT_EQ(Layout(testing::DeclareReport), Layout(DeclareReport));
  EXPECT_NE(Layout(DeclareJobLog), Layout(DeclareReport));
}

}  // namespace
}  // namespace pagorix::app
