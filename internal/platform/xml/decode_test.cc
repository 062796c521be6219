// Decoding elements into records: self-decoding records, field bindings,
// Decode/Unmarshal entry points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/format.h"
#include "internal/platform/xml/test_util.h"
#include "internal/platform/xml/xml.h"

namespace platform::xml {
namespace {

using testing::ChunkReader;

// A record in the style of the document model: first unprefixed attribute
// wins, children by local name, other children skipped.
struct Item {
  std::string id;
  std::string text;
  std::vector<Item> kids;
  Error UnmarshalXML(Decoder& d, const StartElement& start) {
    if (const Attr* a = start.Find("ID")) id = a->value;
    return d.Children(
        [&](const StartElement& child) -> Error {
          if (child.name.local == "Item") {
            kids.emplace_back();
            return d.DecodeElement(kids.back(), child);
          }
          return d.Skip();
        },
        [&](std::string_view t) { text += t; });
  }
};

TEST(DecodeTest, SelfDecodingRecords) {
  const std::string doc =
      "<?xml version=\"1.0\"?><!--lead--><ofd:Item xmlns:ofd=\"u\" ofd:ID=\"ns\" ID=\"1\" ID=\"2\">a"
      "<ofd:Item ID=\"1.1\">x&amp;y</ofd:Item><Other><Item ID=\"hidden\"/></Other>b"
      "<Item ID=\"1.2\"><Item ID=\"1.2.1\"/></Item></ofd:Item><ofd:Item ID=\"second\"/>";
  Item root;
  Error e = Unmarshal(doc, root);
  ASSERT_FALSE(e) << e.Text();
  EXPECT_EQ(root.id, "1");  // prefixed attribute ignored, first occurrence wins
  EXPECT_EQ(root.text, "ab");
  ASSERT_EQ(root.kids.size(), 2u);
  EXPECT_EQ(root.kids[0].id, "1.1");
  EXPECT_EQ(root.kids[0].text, "x&y");
  EXPECT_EQ(root.kids[1].id, "1.2");
  ASSERT_EQ(root.kids[1].kids.size(), 1u);
  EXPECT_EQ(root.kids[1].kids[0].id, "1.2.1");

  // The decoder stops after the first element; the next Decode takes the next.
  Decoder d(doc);
  Item first, second;
  ASSERT_FALSE(d.Decode(first));
  ASSERT_FALSE(d.Decode(second));
  EXPECT_EQ(second.id, "second");
  Item none;
  EXPECT_TRUE(Is(d.Decode(none), Eof()));
}

TEST(DecodeTest, EntryPointErrors) {
  Item v;
  // No element at all: the end of input, as Go's Unmarshal reports it.
  Error e = Unmarshal("<!-- only a comment -->", v);
  EXPECT_EQ(e.Text(), "EOF");
  EXPECT_TRUE(Is(e, Eof()));
  // Malformed content surfaces as the tokenizer's error.
  EXPECT_EQ(Unmarshal("<Item><Item></Item>", v).Text(), "XML syntax error on line 1: unexpected EOF");
  // A record's own error is returned unchanged.
  struct Failing {
    Error UnmarshalXML(Decoder&, const StartElement& s) { return Errorf("bad %s", s.name.local); }
  } f;
  EXPECT_EQ(Unmarshal("<x/>", f).Text(), "bad x");
}

// A record with only field bindings, matched as Go's struct tags match.
struct Font {
  std::string name, family, file, text, inner;
  bool bold = false;
  std::vector<std::string> aliases;
  std::vector<Item> items;
  void XMLFields(Fields& f) {
    f.Attr("FontName", &name)
        .Attr("FamilyName", &family)
        .Attr("Bold",
              [this](std::string_view v) -> Error {
                if (v == "true") {
                  bold = true;
                } else if (v != "false") {
                  return Errorf("bad bool %q", v);
                }
                return {};
              })
        .Child("FontFile", &file)
        .Children("Alias", &aliases)
        .Children("Item", &items)
        .CharData(&text)
        .InnerXML(&inner);
  }
};

TEST(DecodeTest, FieldBindings) {
  const std::string doc =
      "<Font xmlns:x=\"u\" FontName=\"A\" x:FontName=\"B\" FamilyName=\"F\" Bold=\"true\">t1"
      "<FontFile>one</FontFile><x:FontFile>two<b>skip</b>&lt;</x:FontFile>"
      "<Alias>a1</Alias><Unknown><Alias>no</Alias></Unknown><Alias>a2</Alias>"
      "<Item ID=\"i\"/>t2</Font>";
  Font f;
  ASSERT_FALSE(Unmarshal(doc, f));
  EXPECT_EQ(f.name, "B");  // any namespace, the last one wins
  EXPECT_EQ(f.family, "F");
  EXPECT_TRUE(f.bold);
  EXPECT_EQ(f.file, "two<");  // the last child, its direct text only
  EXPECT_EQ(f.aliases, (std::vector<std::string>{"a1", "a2"}));
  ASSERT_EQ(f.items.size(), 1u);
  EXPECT_EQ(f.items[0].id, "i");
  EXPECT_EQ(f.text, "t1t2");
  EXPECT_EQ(f.inner, doc.substr(doc.find(">t1") + 1, doc.rfind("</Font>") - doc.find(">t1") - 1));

  Font bad;
  EXPECT_EQ(Unmarshal("<Font Bold=\"yes\"/>", bad).Text(), "bad bool \"yes\"");

  // Two bindings of one child name: the first takes every such child.
  struct Twice {
    std::string first, second;
    void XMLFields(Fields& f) { f.Child("N", &first).Child("N", &second); }
  } twice;
  ASSERT_FALSE(Unmarshal("<T><N>1</N><N>2</N></T>", twice));
  EXPECT_EQ(twice.first, "2");
  EXPECT_EQ(twice.second, "");

  // Inner markup from a stream: kept whole across refills.
  const std::string big = "<Font>" + std::string(100000, 'q') + "<Alias>z</Alias></Font>";
  ChunkReader r(big, 100);
  Options o;
  o.read_size = 512;
  Decoder d(r, o);
  Font streamed;
  ASSERT_FALSE(d.Decode(streamed));
  EXPECT_EQ(streamed.inner, std::string(100000, 'q') + "<Alias>z</Alias>");
  EXPECT_EQ(streamed.aliases, (std::vector<std::string>{"z"}));
}

TEST(DecodeTest, TextElementsAndCopies) {
  // A string target receives the element's direct text.
  Decoder d(std::string_view("<r><Title>a<i>b</i>&#x4E2D;</Title><Next k=\"v\"/></r>"));
  ASSERT_TRUE(d.Next().ok());
  auto t = d.Next();
  ASSERT_TRUE(t.ok());
  std::string title = "stale";
  ASSERT_FALSE(d.DecodeElement(title, (*t)->start()));
  EXPECT_EQ(title, "a\xE4\xB8\xAD");

  // A copied start element outlives the tokens after it.
  auto next = d.Next();
  ASSERT_TRUE(next.ok());
  StartElementCopy copy((*next)->start());
  ASSERT_FALSE(d.Skip());
  ASSERT_TRUE(d.Next().ok());
  StartElementCopy moved = std::move(copy);
  StartElementCopy copied = moved;
  for (const StartElementCopy* c : {&moved, &copied}) {
    EXPECT_EQ(c->name().local, "Next");
    ASSERT_EQ(c->view().attr.size(), 1u);
    EXPECT_EQ(c->view().attr[0].value, "v");
    EXPECT_EQ(c->view().Find("k"), &c->view().attr[0]);
  }
}

}  // namespace
}  // namespace platform::xml
