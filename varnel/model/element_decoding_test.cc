// The shared child walk, its list forms and the value helpers.
#include "varnel/model/element_decoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/xml/xml.h"
#include "varnel/model/action.h"
#include "varnel/model/document_lists.h"

namespace varnel {
namespace {

namespace xml = platform::xml;
using platform::Error;

// Records every child that the walk hands on, as "local{attr=value,...}",
// and leaves the child unconsumed so that the walk has to skip it.
struct Probe {
  std::vector<std::string> seen;

  Error UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
    return decodeOFDChildren(d, start, [this](xml::Decoder&, const xml::StartElement& c) -> Error {
      std::string s(c.name.local);
      s += "{";
      for (const xml::Attr& a : c.attr) {
        if (!a.name.space.empty()) s += std::string(a.name.space) + ":";
        s += std::string(a.name.local) + "=" + std::string(a.value) + ",";
      }
      seen.push_back(s + "}");
      return {};
    });
  }
};

std::vector<std::string> Walk(const std::string& doc) {
  Probe p;
  Error err = xml::Unmarshal(doc, p);
  EXPECT_FALSE(err) << err.Text() << " in " << doc;
  return p.seen;
}

TEST(DecodeOFDChildren, NamespaceRule) {
  struct Case {
    const char* name;
    std::string doc;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"foreign child of an OFD parent is skipped with its content",
       R"(<ofd:R xmlns:ofd="http://www.ofdspec.org/2016" xmlns:x="urn:x"><x:E><ofd:Inner/></x:E><ofd:A/></ofd:R>)",
       {"A{}"}},
      {"foreign child of a parent in that namespace is handed on",
       R"(<x:R xmlns:x="urn:x"><x:E/><y:F xmlns:y="urn:y"/></x:R>)", {"E{}"}},
      {"legacy child in a 2016 parent",
       R"(<a:R xmlns:a="http://www.ofdspec.org/2016" xmlns:b="http://www.ofdspec.org"><b:E/></a:R>)", {"E{}"}},
      {"2016 child in a legacy parent",
       R"(<b:R xmlns:a="http://www.ofdspec.org/2016" xmlns:b="http://www.ofdspec.org"><a:E/></b:R>)", {"E{}"}},
      {"unprefixed child without default namespace in a prefixed OFD parent",
       R"(<ofd:R xmlns:ofd="http://www.ofdspec.org/2016"><E/></ofd:R>)", {"E{}"}},
      {"namespace URI compared exactly",
       R"(<R><E xmlns="http://www.ofdspec.org/2016/"/><F xmlns="HTTP://www.ofdspec.org"/><G/></R>)", {"G{}"}},
      {"text, comments, instructions and directives change nothing",
       "<R>text<!-- c --><?pi x?><A/>more<![CDATA[cd]]><B/></R>", {"A{}", "B{}"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Walk(c.doc), c.want) << c.name;
}

TEST(DecodeOFDChildren, DropsNamespacedAttributes) {
  // A prefixed attribute never stands in for the plain one, and a prefixed
  // namespace declaration never reaches the child's decoding; a default
  // declaration is unprefixed and stays.
  EXPECT_EQ(Walk(R"(<R xmlns:x="urn:x"><A x:ID="p" ID="q" Name="n"/></R>)"),
            (std::vector<std::string>{"A{ID=q,Name=n,}"}));
  EXPECT_EQ(Walk(R"(<R><A xmlns:p="urn:p" ID="1"/></R>)"), (std::vector<std::string>{"A{ID=1,}"}));
  EXPECT_EQ(Walk(R"(<R><A xmlns="" ID="1"/></R>)"), (std::vector<std::string>{"A{xmlns=,ID=1,}"}));
}

TEST(DecodeOFDChildren, StopsAtParentEndAndPassesErrorsUnchanged) {
  // Nested elements of the parent's own name do not end the walk early, and
  // nothing after the parent's end tag is read.
  {
    xml::Decoder d(std::string_view("<R><R><X/></R><A/></R><After/>"));
    auto t = d.Next();
    ASSERT_TRUE(t.ok());
    std::vector<std::string> seen;
    Error err = decodeOFDChildren(d, (*t)->start(), [&](xml::Decoder&, const xml::StartElement& c) -> Error {
      seen.emplace_back(c.name.local);
      return {};
    });
    EXPECT_FALSE(err);
    EXPECT_EQ(seen, (std::vector<std::string>{"R", "A"}));
    auto next = d.Next();
    ASSERT_TRUE(next.ok());
    EXPECT_EQ((*next)->name.local, "After");
  }
  // A callback's error is returned as the same error value.
  {
    const Error mine = Error::New("mine");
    xml::Decoder d(std::string_view("<R><A/><B/></R>"));
    auto t = d.Next();
    ASSERT_TRUE(t.ok());
    int calls = 0;
    Error err = decodeOFDChildren(d, (*t)->start(), [&](xml::Decoder&, const xml::StartElement&) -> Error {
      ++calls;
      return mine;
    });
    EXPECT_TRUE(err.SameAs(mine));
    EXPECT_EQ(calls, 1);
  }
  // Malformed XML and input that ends inside the element fail with the
  // decoder's own error.
  Probe p;
  EXPECT_EQ(xml::Unmarshal("<R><A></B></R>", p).Text(), "XML syntax error on line 1: element <A> closed by </B>");
  EXPECT_EQ(xml::Unmarshal("<R><A/>", p).Text(), "XML syntax error on line 1: unexpected EOF");
}

// A parent holding a list of like children, through decodeOFDCollection.
struct TextList {
  std::vector<std::string> items;
  Error UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
    return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
      if (c.name.local == "L") return decodeOFDCollection(dd, c, "CV", items);
      return {};
    });
  }
};

TEST(DecodeOFDCollection, AccumulatesTextEntriesAcrossContainers) {
  TextList l;
  ASSERT_FALSE(xml::Unmarshal(
      "<R><L><CV> a </CV><cv>no</cv><CV>b<i>x</i>c</CV></L><X><CV>no</CV></X><L><CV/></L></R>", l));
  EXPECT_EQ(l.items, (std::vector<std::string>{" a ", "bc", ""}));
}

// An entry record whose decoding fails on demand.
struct Picky {
  std::string v;
  Error UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
    v = std::string(firstAttr(start, "v"));
    if (v == "bad") return Error::New("bad entry");
    return d.Skip();
  }
};

struct PickyList {
  std::vector<Picky> items;
  Error UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
    return decodeOFDCollection(d, start, "E", items);
  }
};

TEST(DecodeOFDCollection, FailedEntryIsNotAppendedAndEndsTheWalk) {
  PickyList l;
  Error err = xml::Unmarshal(R"(<R><E v="1"/><E v="bad"/><E v="3"/></R>)", l);
  EXPECT_EQ(err.Text(), "bad entry");
  ASSERT_EQ(l.items.size(), 1u);
  EXPECT_EQ(l.items[0].v, "1");
}

struct ActionsHolder {
  std::vector<Action> actions;
  Error UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
    return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
      if (c.name.local == "Actions") return decodeOFDActions(dd, c, actions);
      return {};
    });
  }
};

TEST(DecodeOFDActions, ContainersAccumulateAndOthersAreSkipped) {
  ActionsHolder h;
  h.actions.emplace_back().Event = "kept";
  ASSERT_FALSE(xml::Unmarshal("<R><Actions><Other/></Actions></R>", h));
  ASSERT_EQ(h.actions.size(), 1u);  // an empty container leaves the list as it was

  h.actions.clear();
  ASSERT_FALSE(xml::Unmarshal(R"(<R xmlns:x="urn:x"><Actions><Action Event="A"/><x:Action Event="foreign"/></Actions>)"
                              R"(<Actions><Action x:Event="P" Event="B"/></Actions></R>)",
                              h));
  ASSERT_EQ(h.actions.size(), 2u);
  EXPECT_EQ(h.actions[0].Event, "A");
  EXPECT_EQ(h.actions[1].Event, "B");
}

TEST(DecodeDocumentIndex, LocationTextAndInlineEntries) {
  // Text between entries is part of the location, white space included; the
  // text inside entries is not.
  Attachments a;
  ASSERT_FALSE(xml::Unmarshal(
      "<Attachments>\n Doc_0/<Attachment ID=\"1\"><FileLoc>f.bin</FileLoc></Attachment>Attachs.xml </Attachments>", a));
  EXPECT_EQ(a.Path, "\n Doc_0/Attachs.xml ");
  ASSERT_EQ(a.Attachment.size(), 1u);
  EXPECT_EQ(a.Attachment[0].FileLoc, "f.bin");

  // Entries in a foreign namespace are skipped; an error leaves the
  // location unset.
  CustomTags t;
  t.Path = "before";
  Error err = xml::Unmarshal(R"(<CustomTags xmlns:x="urn:x">loc<x:CustomTag TypeID="1"/><CustomTag>)", t);
  EXPECT_TRUE(err);
  EXPECT_EQ(t.Path, "");  // reset by the record, never set by the failed walk
  ASSERT_FALSE(xml::Unmarshal(R"(<CustomTags xmlns:x="urn:x">loc<x:CustomTag TypeID="1"/></CustomTags>)", t));
  EXPECT_EQ(t.Path, "loc");
  EXPECT_TRUE(t.CustomTag.empty());
}

TEST(OFDXMLIDValid, Names) {
  struct Case {
    std::string s;
    bool want;
  };
  const std::vector<Case> cases = {
      {"", false},          {"1abc", false},         {"-a", false},         {".a", false},
      {"a:b", false},       {"a b", false},          {"\xff" "a", false},   {"a\xc3", false},
      {"\xed\xa0\x80", false},  // an encoded surrogate is not UTF-8
      {"a", true},          {"_x", true},            {"a1-b.c_d", true},    {"标签", true},
      {"Ä·", true},         {"x\xcc\x80", true},     {"·x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ofdXMLIDValid(c.s), c.want) << c.s;
}

// One child's text through a value helper.
template <class T, class Fn>
Error DecodeValue(const std::string& doc, T* out, Fn fn) {
  xml::Decoder d(doc);
  auto t = d.Next();
  if (!t.ok()) return t.error();
  return fn(d, (*t)->start(), out);
}

TEST(TrimmedValues, ParseOrFailWithTheParserText) {
  bool b = false;
  EXPECT_FALSE(DecodeValue("<E> TRUE\n</E>", &b, decodeOFDTrimmedBool));
  EXPECT_TRUE(b);
  EXPECT_EQ(DecodeValue("<E>  </E>", &b, decodeOFDTrimmedBool).Text(), R"(strconv.ParseBool: parsing "": invalid syntax)");
  EXPECT_EQ(DecodeValue("<E>yes</E>", &b, decodeOFDTrimmedBool).Text(),
            R"(strconv.ParseBool: parsing "yes": invalid syntax)");
  EXPECT_TRUE(b);  // unchanged by the failures

  uint64_t u = 9;
  EXPECT_FALSE(DecodeValue("<E>\n42\n</E>", &u, decodeOFDTrimmedUint64));
  EXPECT_EQ(u, 42u);
  EXPECT_FALSE(DecodeValue("<E> </E>", &u, decodeOFDTrimmedUint64));
  EXPECT_EQ(u, 0u);
  EXPECT_EQ(DecodeValue("<E>-1</E>", &u, decodeOFDTrimmedUint64).Text(),
            R"(strconv.ParseUint: parsing "-1": invalid syntax)");
  EXPECT_EQ(DecodeValue("<E>18446744073709551616</E>", &u, decodeOFDTrimmedUint64).Text(),
            R"(strconv.ParseUint: parsing "18446744073709551616": value out of range)");

  double f = 7;
  EXPECT_EQ(DecodeValue("<E></E>", &f, decodeOFDTrimmedFloat).Text(),
            R"(strconv.ParseFloat: parsing "": invalid syntax)");
  EXPECT_EQ(f, 7);
  EXPECT_FALSE(DecodeValue("<E> 1.5 </E>", &f, decodeOFDTrimmedFloat));
  EXPECT_EQ(f, 1.5);

  std::string s = "default";
  EXPECT_FALSE(DecodeValue("<E> \t</E>", &s, decodeOFDTrimmedString));
  EXPECT_EQ(s, "default");
  EXPECT_FALSE(DecodeValue("<E> v <x>y</x></E>", &s, decodeOFDTrimmedString));
  EXPECT_EQ(s, "v");
}

TEST(XMLFieldValues, EmptyIsZeroOtherwiseTrimmed) {
  EXPECT_EQ(*xmlBoolValue(""), false);
  EXPECT_EQ(*xmlBoolValue(" 1 "), true);
  EXPECT_EQ(xmlBoolValue(" ").error().Text(), R"(strconv.ParseBool: parsing "": invalid syntax)");
  EXPECT_EQ(*xmlIntValue(""), 0);
  EXPECT_EQ(*xmlIntValue(" -3\n"), -3);
  EXPECT_EQ(xmlIntValue("3.5").error().Text(), R"(strconv.ParseInt: parsing "3.5": invalid syntax)");
  EXPECT_EQ(*xmlFloatValue(""), 0);
  EXPECT_EQ(*xmlFloatValue(" 2.5 "), 2.5);
}

}  // namespace
}  // namespace varnel
