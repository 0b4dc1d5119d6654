// The master/detail link: a detail ordered by a tag shows the records whose
// key equals the master fields' value on the master's current record,
// follows the master as it moves, shows nothing for a master without
// details, and shows everything again when the link goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dataset/DataSource.h"
#include "dataset/FormatSettings.h"
#include "dbf/Dbf.h"
#include "support/temp_dir.h"

namespace pagorix::dbf {
namespace {

using dataset::TDataSource;
using dataset::TIntegerField;
using dataset::TStringField;

class MasterDetail : public ::testing::Test {
 protected:
  MasterDetail() {
    dataset::SetFormatSettings(dataset::FormatSettingsForLocale("C"));
    master_.SetUseFloatFields(false);
    detail_.SetUseFloatFields(false);
    master_.AddField<TStringField>("CUST", 4);
    master_.AddField<TIntegerField>("REGION");
    master_.SetFilePath(dir_.path());
    master_.SetTableName("cust.dbf");
    master_.SetExclusive(true);

    detail_.AddField<TStringField>("CUST", 4);
    detail_.AddField<TIntegerField>("REGION");
    detail_.AddField<TStringField>("ITEM", 10);
    detail_.Indexes().Add("CUST", "CUST");
    detail_.Indexes().Add("REGION", "REGION");
    detail_.SetFilePath(dir_.path());
    detail_.SetTableName("orders.dbf");
    detail_.SetExclusive(true);

    master_.Open();
    for (const auto& [cust, region] : std::vector<std::pair<const char*, int>>{{"ann", 1}, {"bob", 2}, {"cid", 3}, {"dan", 1}}) {
      master_.Append();
      master_.FieldByName("CUST").SetAsString(cust);
      master_.FieldByName("REGION").SetAsInteger(region);
      master_.Post();
    }
    detail_.Open();
    const struct {
      const char* cust;
      int region;
      const char* item;
    } orders[] = {{"bob", 2, "pen"}, {"ann", 1, "ink"}, {"bob", 2, "cap"}, {"dan", 1, "pad"},
                  {"ann", 1, "nib"}, {"bob", 2, "box"}, {"eve", 5, "mug"}};
    for (const auto& o : orders) {
      detail_.Append();
      detail_.FieldByName("CUST").SetAsString(o.cust);
      detail_.FieldByName("REGION").SetAsInteger(o.region);
      detail_.FieldByName("ITEM").SetAsString(o.item);
      detail_.Post();
    }
    source_.SetDataSet(&master_);
  }

  // The detail's items, sorted (equal keys keep no particular order).
  std::vector<std::string> Items() {
    std::vector<std::string> items;
    for (detail_.First(); !detail_.Eof(); detail_.Next()) items.push_back(detail_.FieldByName("ITEM").AsString());
    std::sort(items.begin(), items.end());
    return items;
  }

  void GoToCustomer(const char* cust) { ASSERT_TRUE(master_.Locate("CUST", dataset::Variant(cust), 0)); }

  testing::TempDir dir_;
  TDbf master_;
  TDbf detail_;
  TDataSource source_;
};

TEST_F(MasterDetail, TheDetailFollowsTheMastersCurrentRecord) {
  detail_.SetIndexName("CUST");
  detail_.SetMasterSource(&source_);
  detail_.SetMasterFields("CUST");
  master_.First();
  EXPECT_EQ(Items(), (std::vector<std::string>{"ink", "nib"}));
  master_.Next();
  EXPECT_EQ(Items(), (std::vector<std::string>{"box", "cap", "pen"}));
  EXPECT_EQ(detail_.FieldByName("CUST").AsString(), "bob");
  // A master record without details: the detail is empty.
  GoToCustomer("cid");
  EXPECT_EQ(Items(), (std::vector<std::string>{}));
  EXPECT_TRUE(detail_.Eof());
  GoToCustomer("dan");
  EXPECT_EQ(Items(), (std::vector<std::string>{"pad"}));
  // The last key of the tag and a key past every detail key.
  master_.Append();
  master_.FieldByName("CUST").SetAsString("zed");
  master_.Post();
  EXPECT_EQ(Items(), (std::vector<std::string>{}));
  GoToCustomer("ann");
  EXPECT_EQ(Items(), (std::vector<std::string>{"ink", "nib"}));

  // Without the link the detail shows all its records again.
  detail_.SetMasterSource(nullptr);
  EXPECT_EQ(Items().size(), 7u);
}

TEST_F(MasterDetail, ANumericKeyExpressionRangesANumericTag) {
  detail_.SetIndexName("REGION");
  detail_.SetMasterSource(&source_);
  detail_.SetMasterFields("REGION");
  GoToCustomer("ann");
  EXPECT_EQ(Items(), (std::vector<std::string>{"ink", "nib", "pad"}));
  GoToCustomer("cid");
  EXPECT_EQ(Items(), (std::vector<std::string>{}));
  GoToCustomer("bob");
  EXPECT_EQ(Items(), (std::vector<std::string>{"box", "cap", "pen"}));
}

TEST_F(MasterDetail, SelectingTheTagAfterTheLinkAppliesTheRange) {
  detail_.SetMasterSource(&source_);
  detail_.SetMasterFields("CUST");
  // In physical order the link has no tag to range.
  EXPECT_EQ(Items().size(), 7u);
  GoToCustomer("bob");
  detail_.SetIndexName("CUST");
  EXPECT_EQ(Items(), (std::vector<std::string>{"box", "cap", "pen"}));
  // Closing the master lifts the range.
  master_.Close();
  EXPECT_EQ(Items().size(), 7u);
}

TEST_F(MasterDetail, CircularLinksAreRefused) {
  TDataSource detail_source;
  detail_source.SetDataSet(&detail_);
  detail_.SetMasterSource(&source_);
  EXPECT_THROW(master_.SetMasterSource(&detail_source), dataset::EDatabaseError);
  detail_.SetMasterSource(nullptr);
}

}  // namespace
}  // namespace pagorix::dbf
