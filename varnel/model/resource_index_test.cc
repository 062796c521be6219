// Canonical identifiers, the resource index and plain-map lookups.
#include "varnel/model/resource_index.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "varnel/model/res.h"
#include "varnel/model/resource_id.h"

namespace varnel {
namespace {

TEST(CanonicalID, Forms) {
  struct Case {
    std::string id;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"7", "7"},
      {"07", "7"},
      {"007", "7"},
      {" 7 ", "7"},
      {"\t\r\n7\n", "7"},
      {"000000000000000000042", "42"},  // leading zeros beyond 32 bits of text
      {"4294967295", "4294967295"},
      {"04294967295", "4294967295"},
      {"4294967296", ""},
      {"99999999999", ""},
      {"0", ""},
      {"00", ""},
      {"", ""},
      {"   ", ""},
      {"+7", ""},
      {"-7", ""},
      {"7a", ""},
      {"7 7", ""},
      {"\v7", ""},          // only blank, tab, CR and LF are trimmed
      {"\xef\xbc\x97", ""},  // a full-width digit is no ASCII digit
  };
  for (const Case& c : cases) EXPECT_EQ(editorResourceID(c.id), c.want) << "[" << c.id << "]";
}

TEST(SameResourceID, Pairs) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const std::vector<Case> cases = {
      {"07", "7", true},   {" 7", "7", true},      {"7", " 07 ", true}, {"0", "00", false},
      {"", "", true},      {"4294967296", "0", false}, {"A", "A", true}, {"A", "a", false},
      {"x", " x", false},  {"7", "8", false},      {"0", "0", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameResourceID(c.a, c.b), c.want) << "[" << c.a << "] [" << c.b << "]";
    EXPECT_EQ(sameResourceID(c.b, c.a), c.want) << "[" << c.b << "] [" << c.a << "]";
  }
}

// The value a lookup found, or "-" for none.
template <class V>
std::string Found(const resourceIndex<V>& ix, std::string_view id) {
  const V* v = ix.get(id);
  return v == nullptr ? "-" : *v;
}

TEST(ResourceIndex, ExactThenCanonicalThenAmbiguity) {
  struct Step {
    std::string id, value;
  };
  struct Case {
    const char* name;
    std::vector<Step> puts;
    std::vector<std::pair<std::string, std::string>> lookups;  // id -> value or "-"
  };
  const std::vector<Case> cases = {
      {"exact entry of the canonical text wins before ambiguity",
       {{"7", "A"}, {"07", "B"}},
       {{"7", "A"}, {"07", "B"}, {"007", "A"}, {" 7 ", "A"}}},
      {"two spellings of one number, none canonical: ambiguous",
       {{"07", "A"}, {"007", "B"}},
       {{"7", "-"}, {"07", "A"}, {"007", "B"}, {"0007", "-"}}},
      {"one spelling found by every other",
       {{"007", "A"}},
       {{"7", "A"}, {" 07", "A"}, {"007", "A"}, {"8", "-"}}},
      {"same text stored twice with different values",
       {{"07", "A"}, {"07", "B"}},
       {{"07", "B"}, {"7", "-"}}},
      {"equal values under two spellings stay unambiguous",
       {{"07", "A"}, {"007", "A"}},
       {{"7", "A"}}},
      {"ambiguity is for good",
       {{"07", "A"}, {"007", "B"}, {"0007", "A"}},
       {{"7", "-"}, {"0007", "A"}}},
      {"empty and zero identifiers",
       {{"", "E"}, {"0", "Z"}},
       {{"", "-"}, {"0", "Z"}, {"00", "-"}}},
      {"non-numeric identifiers match only exactly",
       {{"img1", "A"}, {" img1", "B"}},
       {{"img1", "A"}, {" img1", "B"}, {"img1 ", "-"}}},
  };
  for (const Case& c : cases) {
    resourceIndex<std::string> ix;
    for (const Step& s : c.puts) ix.put(s.id, s.value);
    for (const auto& [id, want] : c.lookups) EXPECT_EQ(Found(ix, id), want) << c.name << ": [" << id << "]";
  }
  EXPECT_EQ(indexGet<std::string>(nullptr, "7"), nullptr);
}

TEST(ResourceIndex, ReferencesCompareByIdentityAndMediaByContent) {
  auto a = std::make_shared<Font>();
  auto twin = std::make_shared<Font>(*a);  // equal content, another record
  resourceIndex<std::shared_ptr<Font>> fonts;
  fonts.put("07", a);
  fonts.put("007", a);
  ASSERT_NE(fonts.get("7"), nullptr);
  EXPECT_EQ(fonts.get("7")->get(), a.get());
  fonts.put("0007", twin);
  EXPECT_EQ(fonts.get("7"), nullptr);

  MultiMedia m{"1", "Image", "PNG", "Res/a.png"};
  resourceIndex<MultiMedia> media;
  media.put("01", m);
  media.put("001", m);
  ASSERT_NE(media.get("1"), nullptr);
  m.MediaFile = "Res/b.png";
  media.put("0001", m);
  EXPECT_EQ(media.get("1"), nullptr);
}

TEST(ResourceIndex, EraseCanonicalLetsALaterPartOverride) {
  resourceIndex<std::string> doc;
  doc.put("07", "A");
  doc.put("007", "B");  // ambiguous
  doc.put(" 7", "C");
  doc.put("8", "D");
  doc.eraseCanonical("7");
  EXPECT_EQ(Found(doc, "07"), "-");
  EXPECT_EQ(Found(doc, " 7"), "-");
  EXPECT_EQ(Found(doc, "8"), "D");
  EXPECT_TRUE(doc.ambiguous().empty());
  doc.put("7", "E");
  EXPECT_EQ(Found(doc, "007"), "E");
  EXPECT_EQ(doc.exact().size(), 2u);
}

TEST(ResourceIndex, CloneIsIndependent) {
  resourceIndex<std::string> ix;
  ix.put("07", "A");
  resourceIndex<std::string> copy = ix.clone();
  copy.put("007", "B");
  EXPECT_EQ(Found(ix, "7"), "A");
  EXPECT_EQ(Found(copy, "7"), "-");
  EXPECT_TRUE(indexClone<std::string>(nullptr).empty());
}

TEST(CloneResourceIndexPtr, OneCopyPerRecordAcrossIndexes) {
  auto shared = std::make_shared<Font>();
  shared->ID = "1";
  shared->FontName = "SimSun";
  auto other = std::make_shared<Font>();
  other->ID = "2";

  resourceIndex<std::shared_ptr<Font>> part, doc;
  part.put("1", shared);
  part.put("2", other);
  part.put("3", nullptr);
  doc.put("01", shared);  // exact and canonical entries of one record

  resourceCloneMemo<Font> memo;
  auto partCopy = cloneResourceIndexPtr(&part, memo, cloneFontPtr);
  auto docCopy = cloneResourceIndexPtr(&doc, memo, cloneFontPtr);

  const std::shared_ptr<Font>& fromPart = *partCopy.get("1");
  const std::shared_ptr<Font>& fromDocExact = *docCopy.get("01");
  const std::shared_ptr<Font>& fromDocCanonical = *docCopy.get("1");
  EXPECT_NE(fromPart.get(), shared.get());
  EXPECT_EQ(fromPart.get(), fromDocExact.get());
  EXPECT_EQ(fromPart.get(), fromDocCanonical.get());
  EXPECT_EQ(fromPart->FontName, "SimSun");
  EXPECT_NE(partCopy.get("2")->get(), other.get());
  ASSERT_NE(partCopy.get("3"), nullptr);
  EXPECT_EQ(*partCopy.get("3"), nullptr);  // a null entry stays null
  EXPECT_EQ(memo.size(), 2u);

  fromPart->FontName = "changed";
  EXPECT_EQ(shared->FontName, "SimSun");  // the copy shares nothing with the source

  EXPECT_TRUE(cloneResourceIndexPtr<Font>(nullptr, memo, cloneFontPtr).empty());
}

TEST(CloneResourceIndexPtr, KeepsAmbiguity) {
  resourceIndex<std::shared_ptr<ColorSpace>> ix;
  ix.put("07", std::make_shared<ColorSpace>());
  ix.put("007", std::make_shared<ColorSpace>());
  resourceCloneMemo<ColorSpace> memo;
  auto copy = cloneResourceIndexPtr(&ix, memo, cloneColorSpacePtr);
  EXPECT_EQ(copy.get("7"), nullptr);
  EXPECT_NE(copy.get("07"), nullptr);
  EXPECT_EQ(copy.ambiguous().count("7"), 1u);
}

TEST(ResourceValue, PlainMaps) {
  std::unordered_map<std::string, int> same = {{"07", 5}, {"007", 5}};
  ASSERT_NE(resourceValue(same, "7"), nullptr);
  EXPECT_EQ(*resourceValue(same, "7"), 5);

  std::unordered_map<std::string, int> differ = {{"07", 5}, {"007", 6}};
  EXPECT_EQ(resourceValue(differ, "7"), nullptr);
  EXPECT_EQ(*resourceValue(differ, "007"), 6);

  // A key with blanks around it is found only by its exact text.
  std::map<std::string, std::string> blanks = {{" 7 ", "x"}};
  EXPECT_EQ(resourceValue(blanks, "7"), nullptr);
  EXPECT_EQ(*resourceValue(blanks, " 7 "), "x");

  std::map<std::string, std::string> direct = {{"7", "d"}, {"07", "e"}};
  EXPECT_EQ(*resourceValue(direct, " 007"), "d");
  EXPECT_EQ(resourceValue(direct, "x"), nullptr);
  EXPECT_EQ(resourceValue(direct, "0"), nullptr);

  auto rec = std::make_shared<Font>();
  std::unordered_map<std::string, std::shared_ptr<Font>> refs = {{"01", rec}, {"001", std::make_shared<Font>(*rec)}};
  EXPECT_EQ(resourceValue(refs, "1"), nullptr);  // equal content, different records
}

}  // namespace
}  // namespace varnel
