// A model-based test of key maintenance through the table file: thousands
// of random appends, edits and deletion marks on a table with character,
// numeric (decimal keys of a multiple-index file, doubles of a single-index
// file), descending, first-only and primary tags. After every step each tag
// must hold exactly the entries an ordered multiset model predicts, in
// order, and pass the tree checker. A failure names its seed and step;
// PAGORIX_INDEX_MODEL_SEED=N (and PAGORIX_INDEX_MODEL_STEPS) rerun one seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_IdxCur.h"
#include "index_cursor_support.h"

namespace pagorix::dbf {
namespace {

using namespace dataset;

struct Values {
  std::string name;  // NAME C 6
  int32_t num = 0;   // NUM N 5
  double val = 0;    // VAL N 9 2
  std::string code;  // CODE C 4
  bool deleted = false;
};

std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

enum TagKind { kName, kNameDescending, kNum, kNumFirstOnly, kCodePrimary, kValDouble };

struct TagSpec {
  const char* name;  // tag name, or the .ndx file name
  const char* expression;
  TIndexOptions options;
  TagKind kind;
};

const TagSpec kTags[] = {
    {"NAME", "NAME", 0, kName},
    {"NAMED", "NAME", ixDescending, kNameDescending},
    {"NUMK", "NUM", 0, kNum},
    {"NUMU", "NUM", ixUnique, kNumFirstOnly},
    {"CODEP", "CODE", ixPrimary, kCodePrimary},
    {"val.ndx", "VAL", 0, kValDouble},
};

// What the tags should hold: every record for the tags without a
// uniqueness rule, the listed record of each key for the other two (a
// first-only tag lists the lowest-numbered record that has the key, marked
// deleted or not).
class Model {
 public:
  std::vector<Values> records;          // record n at n - 1
  std::map<std::string, int32_t> codes;  // CODE -> the record CODEP lists

  // NUM -> the record NUMU lists.
  std::map<int32_t, int32_t> NumFirst() const {
    std::map<int32_t, int32_t> first;
    for (size_t i = 0; i < records.size(); ++i) first.emplace(records[i].num, static_cast<int32_t>(i + 1));
    return first;
  }

  // False when the append must be refused (its code is taken).
  bool Append(const Values& v) {
    if (codes.count(v.code)) return false;
    records.push_back(v);
    const int32_t rec_no = static_cast<int32_t>(records.size());
    codes[v.code] = rec_no;
    return true;
  }

  bool Edit(int32_t rec_no, const Values& v) {
    Values& old = records[static_cast<size_t>(rec_no - 1)];
    if (v.code != old.code && codes.count(v.code)) return false;
    if (v.code != old.code) {
      codes.erase(old.code);
      codes[v.code] = rec_no;
    }
    old = v;
    return true;
  }

  void MarkDeleted(int32_t rec_no) {
    Values& v = records[static_cast<size_t>(rec_no - 1)];
    v.deleted = true;
    codes.erase(v.code);
  }

  // The record numbers tag `kind` lists, sorted.
  std::vector<int32_t> Listed(TagKind kind) const {
    std::vector<int32_t> listed;
    if (kind == kNumFirstOnly) {
      for (const auto& [num, rec_no] : NumFirst()) listed.push_back(rec_no);
    } else if (kind == kCodePrimary) {
      for (const auto& [code, rec_no] : codes) listed.push_back(rec_no);
    } else {
      for (size_t i = 0; i < records.size(); ++i) listed.push_back(static_cast<int32_t>(i + 1));
    }
    std::sort(listed.begin(), listed.end());
    return listed;
  }

  // The key bytes tag `kind` holds for record `rec_no`.
  std::string Key(TagKind kind, int32_t rec_no) const {
    const Values& v = records[static_cast<size_t>(rec_no - 1)];
    switch (kind) {
      case kName:
      case kNameDescending: return Padded(v.name, 6);
      case kNum:
      case kNumFirstOnly: {
        std::array<uint8_t, 12> key{};
        MakeDecimalKey(static_cast<int64_t>(v.num), key);
        return std::string(reinterpret_cast<const char*>(key.data()), key.size());
      }
      case kCodePrimary: return Padded(v.code, 4);
      case kValDouble: return std::string(reinterpret_cast<const char*>(&v.val), sizeof v.val);
    }
    return {};
  }

  // Negative, 0 or positive as record a's key sorts before, with or after
  // record b's in tag `kind`, by the values themselves.
  int Order(TagKind kind, int32_t a, int32_t b) const {
    const Values& x = records[static_cast<size_t>(a - 1)];
    const Values& y = records[static_cast<size_t>(b - 1)];
    const auto cmp = [](const auto& p, const auto& q) { return p < q ? -1 : q < p ? 1 : 0; };
    switch (kind) {
      case kName: return cmp(Padded(x.name, 6), Padded(y.name, 6));
      case kNameDescending: return -cmp(Padded(x.name, 6), Padded(y.name, 6));
      case kNum:
      case kNumFirstOnly: return cmp(x.num, y.num);
      case kCodePrimary: return cmp(Padded(x.code, 4), Padded(y.code, 4));
      case kValDouble: return cmp(x.val, y.val);
    }
    return 0;
  }
};

struct ModelCase {
  uint32_t seed;
  bool shared;
};

class IndexModel : public ::testing::TestWithParam<ModelCase> {
 protected:
  void SetUp() override {
    // The model checks every tag after every step; the folder's check at
    // the end agrees with it (a first-only tag lists the lowest-numbered
    // record of each key, whatever the order of the steps).
    path_ = dir_.File("m.dbf");
    testing::CreateTable(path_, dlBase4,
                         {testing::FieldSpec{"NAME", ftString, 6, 0}, testing::FieldSpec{"NUM", ftInteger, 5, 0},
                          testing::FieldSpec{"VAL", ftFloat, 9, 2}, testing::FieldSpec{"CODE", ftString, 4, 0}});
    // Tags are made with exclusive access; the steps run in the mode of
    // the case.
    {
      TDbfFile table(path_);
      table.SetMode(pmExclusiveOpen);
      table.Open();
      for (const TagSpec& tag : kTags) table.OpenIndex(TagFileName(tag), tag.expression, tag.options, true);
      table.Close();
    }
    table_ = std::make_unique<TDbfFile>(path_);
    table_->SetMode(GetParam().shared ? pmReadWriteOpen : pmExclusiveOpen);
    table_->Open();
    ASSERT_NE(table_->MdxFile(), nullptr);
    ndx_ = table_->OpenIndex(TagFileName(kTags[5]), "", 0, false);
    ASSERT_NE(ndx_, nullptr);
  }

  std::string TagFileName(const TagSpec& tag) const {
    return std::strchr(tag.name, '.') ? dir_.File(tag.name) : std::string(tag.name);
  }

  std::vector<uint8_t> Image(const Values& v) {
    std::vector<uint8_t> image(static_cast<size_t>(table_->RecordSize()));
    table_->BlankRecord(image);
    const auto text = [&](const char* field, const std::string& value) {
      std::string z = value + '\0';
      table_->EncodeField(table_->FindField(field)->Index(), ftString, image,
                          std::span(reinterpret_cast<const uint8_t*>(z.data()), z.size()));
    };
    text("NAME", v.name);
    text("CODE", v.code);
    table_->EncodeField(table_->FindField("NUM")->Index(), ftInteger, image,
                        std::span(reinterpret_cast<const uint8_t*>(&v.num), sizeof v.num));
    table_->EncodeField(table_->FindField("VAL")->Index(), ftFloat, image,
                        std::span(reinterpret_cast<const uint8_t*>(&v.val), sizeof v.val));
    if (v.deleted) image[0] = '*';
    return image;
  }

  Values RandomValues(std::mt19937& random) {
    static const char* const names[] = {"ant", "bee", "cat", "dog", "eel", "fox", "gnu", "hen", "ibis", "jay",
                                        "kiwi", "lark", "mole", "newt", "owl", "pig", "quail", "rat"};
    Values v;
    v.name = names[random() % std::size(names)];
    v.num = static_cast<int32_t>(random() % 201) - 100;
    v.val = static_cast<double>(static_cast<int32_t>(random() % 200001) - 100000) / 100.0;
    char code[8];
    std::snprintf(code, sizeof code, "%c%03u", 'a' + static_cast<char>(random() % 3), static_cast<unsigned>(random() % 400));
    v.code = code;
    return v;
  }

  TIndexFile& FileOf(const TagSpec& tag) { return std::strchr(tag.name, '.') ? *ndx_ : *table_->MdxFile(); }
  int PositionOf(const TagSpec& tag) {
    return std::strchr(tag.name, '.') ? 0 : table_->MdxFile()->TagPosition(tag.name);
  }

  // Every tag against the model; the first difference as text.
  std::string Compare() {
    if (table_->RecordCount() != static_cast<int32_t>(model_.records.size()))
      return "table holds " + std::to_string(table_->RecordCount()) + " records, the model " +
             std::to_string(model_.records.size());
    for (const TagSpec& tag : kTags) {
      TIndexFile& file = FileOf(tag);
      const int position = PositionOf(tag);
      std::vector<testing::TagEntry> entries;
      const TTagCheckResult check = testing::CheckTagSelected(file, position, [&](int32_t rec_no, std::span<const uint8_t> key) {
        entries.push_back({rec_no, std::string(reinterpret_cast<const char*>(key.data()), key.size())});
      });
      if (!check.ok) return std::string(tag.name) + ": " + check.problem;
      std::vector<int32_t> listed;
      for (size_t i = 0; i < entries.size(); ++i) {
        const int32_t rec_no = entries[i].rec_no;
        if (rec_no < 1 || rec_no > static_cast<int32_t>(model_.records.size()))
          return std::string(tag.name) + " lists record " + std::to_string(rec_no);
        if (entries[i].key != model_.Key(tag.kind, rec_no))
          return std::string(tag.name) + ": the key of record " + std::to_string(rec_no) + " is not its values'";
        // Equal keys stand in ascending record-number order.
        const int order = i > 0 ? model_.Order(tag.kind, entries[i - 1].rec_no, rec_no) : -1;
        if (order > 0 || (order == 0 && entries[i - 1].rec_no > rec_no))
          return std::string(tag.name) + ": record " + std::to_string(entries[i - 1].rec_no) + " stands before " +
                 std::to_string(rec_no);
        listed.push_back(rec_no);
      }
      std::sort(listed.begin(), listed.end());
      if (listed != model_.Listed(tag.kind))
        return std::string(tag.name) + " lists " + std::to_string(listed.size()) + " records, the model " +
               std::to_string(model_.Listed(tag.kind).size());
    }
    return {};
  }

  // The cursor over the NAME tag visits what the tree holds, and a seek
  // finds every listed code.
  void CheckCursor(std::mt19937& random) {
    TIndexFile& mdx = *table_->MdxFile();
    const int selected = mdx.SelectedTag();
    mdx.SelectTagByName("NAME");
    {
      TIndexCursor cursor(mdx);
      std::vector<int32_t> walked;
      cursor.MoveFirst();
      while (cursor.MoveNext()) walked.push_back(cursor.GetRecordNumber());
      EXPECT_EQ(walked, testing::TagRecNos(mdx, mdx.TagPosition("NAME")));
    }
    mdx.SelectTagByName("CODEP");
    {
      TIndexCursor cursor(mdx);
      std::array<uint8_t, 16> number{};
      std::array<uint8_t, kMaxIndexKeyLength + 1> text{};
      for (int i = 0; i < 20 && !model_.codes.empty(); ++i) {
        auto it = model_.codes.begin();
        std::advance(it, static_cast<long>(random() % model_.codes.size()));
        ASSERT_TRUE(cursor.SeekKey(cursor.KeyFromValue(Variant(it->first), number, text), smExact)) << it->first;
        EXPECT_EQ(cursor.GetRecordNumber(), it->second);
      }
    }
    mdx.SelectTag(selected);
  }

  testing::TempDir dir_;
  std::string path_;
  std::unique_ptr<TDbfFile> table_;
  TIndexFile* ndx_ = nullptr;
  Model model_;
};

TEST_P(IndexModel, RandomStepsKeepEveryTagInStep) {
  const char* seed_text = std::getenv("PAGORIX_INDEX_MODEL_SEED");
  const char* steps_text = std::getenv("PAGORIX_INDEX_MODEL_STEPS");
  const uint32_t seed = seed_text ? static_cast<uint32_t>(std::strtoul(seed_text, nullptr, 10)) : GetParam().seed;
  const int steps = steps_text ? std::atoi(steps_text) : 2500;
  std::mt19937 random(seed);
  std::vector<uint8_t> buffer(static_cast<size_t>(table_->RecordSize()));
  int violations = 0;
  for (int step = 1; step <= steps; ++step) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(step));
    const uint32_t dice = static_cast<uint32_t>(random() % 100);
    std::vector<int32_t> live;
    for (size_t i = 0; i < model_.records.size(); ++i)
      if (!model_.records[i].deleted) live.push_back(static_cast<int32_t>(i + 1));
    if (dice < 50 || live.empty()) {
      const Values v = RandomValues(random);
      std::vector<uint8_t> image = Image(v);
      if (model_.Append(v)) {
        ASSERT_NO_THROW(table_->AppendRecord(image));
      } else {
        ++violations;
        EXPECT_THROW(table_->AppendRecord(image), EDbfError);
      }
    } else if (dice < 85) {
      const int32_t rec_no = live[random() % live.size()];
      Values v = model_.records[static_cast<size_t>(rec_no - 1)];
      const Values fresh = RandomValues(random);
      const uint32_t which = random() % 16;  // any mix of the four fields
      if (which & 1) v.name = fresh.name;
      if (which & 2) v.num = fresh.num;
      if (which & 4) v.val = fresh.val;
      if (which & 8) v.code = fresh.code;
      table_->LockRecordForEdit(rec_no, buffer);
      std::vector<uint8_t> image = Image(v);
      if (model_.Edit(rec_no, v)) {
        ASSERT_NO_THROW(table_->PostEdit(rec_no, image));
      } else {
        ++violations;
        EXPECT_THROW(table_->PostEdit(rec_no, image), EDbfError);
        table_->UnlockPage(rec_no);  // the dataset's cancel
      }
    } else {
      const int32_t rec_no = live[random() % live.size()];
      table_->LockRecordForEdit(rec_no, buffer);
      buffer[0] = '*';
      table_->NotifyRecordDeleted(rec_no, buffer);
      table_->PostEdit(rec_no, buffer);
      model_.MarkDeleted(rec_no);
    }
    const std::string difference = Compare();
    ASSERT_EQ(difference, "");
    if (step % 250 == 0) CheckCursor(random);
  }
  EXPECT_GT(violations, 0) << "the steps never met a key violation";
  // The files as written agree with the model too.
  table_->Close();
  table_->SetMode(pmExclusiveOpen);
  table_->Open();
  ndx_ = table_->OpenIndex(TagFileName(kTags[5]), "", 0, false);
  EXPECT_EQ(Compare(), "");
}

INSTANTIATE_TEST_SUITE_P(Seeds, IndexModel,
                         ::testing::Values(ModelCase{20261219, false}, ModelCase{7, false}, ModelCase{31337, true}),
                         [](const ::testing::TestParamInfo<ModelCase>& param_info) {
                           return std::string(param_info.param.shared ? "Shared" : "Exclusive") + "Seed" +
                                  std::to_string(param_info.param.seed);
                         });

}  // namespace
}  // namespace pagorix::dbf
