// Random appends, edits (of records marked deleted too), deletion marks and
// cancelled changes through the table dataset on a table with a plain, a
// primary and a descending tag in its production index and a single-index
// file, by one handle or by two handles sharing the table; after every step
// the whole-table check must find every tag in step with the records. A
// failure names its seed and step.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbf/Dbf.h"
#include "dbf/Dbf_TableCheck.h"
#include "support/temp_dir.h"

namespace pagorix::dbf {
namespace {

struct RandomCase {
  const char* label;
  bool shared;
  uint32_t seed;
};

class IndexDatasetRandom : public ::testing::TestWithParam<RandomCase> {
 protected:
  // The first handle creates the table with its indexes; the others open
  // it with the fields it has.
  std::unique_ptr<TDbf> OpenHandle(bool create) {
    auto table = std::make_unique<TDbf>();
    table->SetUseFloatFields(false);
    if (create) {
      table->AddField<dataset::TStringField>("NAME", 6);
      table->AddField<dataset::TStringField>("CODE", 3);
      table->AddField<dataset::TIntegerField>("NUM");
      table->Indexes().Add("NAME", "NAME");
      table->Indexes().Add("CODE", "CODE", ixPrimary);
      table->Indexes().Add("NUMD", "NUM", ixDescending);
    }
    table->Indexes().Add("names.ndx", "UPPER(NAME)");
    table->SetFilePath(dir_.path());
    table->SetTableName("r.dbf");
    if (create) {
      table->SetExclusive(true);
      table->Open();
      table->Close();
      table = std::make_unique<TDbf>();
      table->SetUseFloatFields(false);
      table->Indexes().Add("names.ndx", "UPPER(NAME)");
      table->SetFilePath(dir_.path());
      table->SetTableName("r.dbf");
    }
    table->SetExclusive(!GetParam().shared);
    // Records marked deleted stay in reach, so that they are edited too.
    table->SetShowDeleted(true);
    table->Open();
    return table;
  }

  std::string Pick(const char* const* words, size_t count) { return words[random_() % count]; }

  // Changes some fields of the record being edited or appended, then posts
  // it, or now and then cancels it instead.
  void FillAndFinish(TDbf& table) {
    SetFields(table);
    if (random_() % 8 == 0)
      table.Cancel();
    else
      table.Post();
  }

  void SetFields(TDbf& table) {
    static const char* const kNames[] = {"ann", "bob", "cid", "dan", "eve", "Ann", "BOB", ""};
    const int changes = 1 + static_cast<int>(random_() % 3);
    for (int i = 0; i < changes; ++i) {
      switch (random_() % 3) {
        case 0: table.FieldByName("NAME").SetAsString(Pick(kNames, std::size(kNames))); break;
        case 1: table.FieldByName("CODE").SetAsString("c" + std::to_string(random_() % 40)); break;
        default: table.FieldByName("NUM").SetAsInteger(static_cast<int32_t>(random_() % 20) - 5); break;
      }
    }
  }

  // One random step on `table`; errors (key violations) cancel the change.
  void Step(TDbf& table) {
    const uint32_t op = random_() % 8;
    if (op >= 2 && table.RecordCount() > 0) {
      table.Refresh();
      table.SetRecNo(1 + static_cast<int32_t>(random_() % static_cast<uint32_t>(table.DbfFile()->RecordCount())));
    }
    try {
      switch (op) {
        case 0:
        case 1:
          table.Append();
          FillAndFinish(table);
          break;
        case 2:
        case 3:
        case 4:
          if (table.Eof() && table.Bof()) break;
          table.Edit();
          FillAndFinish(table);
          break;
        case 5:
          if (!(table.Eof() && table.Bof())) table.Delete();
          break;
        default: {
          static const char* const kOrders[] = {"", "NAME", "CODE", "NUMD", "names.ndx"};
          table.SetIndexName(Pick(kOrders, std::size(kOrders)));
          for (table.First(); !table.Eof(); table.Next()) {
          }
          break;
        }
      }
    } catch (const EDbfError&) {
      if (table.State() != dataset::dsBrowse) table.Cancel();
    }
  }

  testing::TempDir dir_;
  std::mt19937 random_{GetParam().seed};
};

TEST_P(IndexDatasetRandom, EveryTagStaysInStepWithTheRecords) {
  std::vector<std::unique_ptr<TDbf>> handles;
  handles.push_back(OpenHandle(true));
  if (GetParam().shared) handles.push_back(OpenHandle(false));
  constexpr int kSteps = 1500;
  for (int step = 0; step < kSteps; ++step) {
    TDbf& table = *handles[random_() % handles.size()];
    Step(table);
    const std::string difference = CheckTableIndexes(*table.DbfFile());
    ASSERT_EQ(difference, "") << "seed " << GetParam().seed << ", step " << step;
  }
  for (auto& handle : handles) handle->Close();
}

INSTANTIATE_TEST_SUITE_P(Seeds, IndexDatasetRandom,
                         ::testing::Values(RandomCase{"Exclusive", false, 20261219}, RandomCase{"Exclusive2", false, 7},
                                           RandomCase{"Shared", true, 31337}, RandomCase{"Shared2", true, 5}),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

}  // namespace
}  // namespace pagorix::dbf
