// The OFD.xml records: root variants, versions, metadata and the keyword
// writer.
#include "varnel/model/ofd_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/xml/encoder.h"

namespace varnel {
namespace {

namespace xml = platform::xml;

OFD MustDecode(const std::string& doc) {
  auto r = decodeOFDXML(doc);
  EXPECT_TRUE(r.ok()) << r.error().Text() << " in " << doc;
  return r.ok() ? *r : OFD{};
}

std::string ErrorOf(const std::string& doc) {
  auto r = decodeOFDXML(doc);
  return r.ok() ? "<no error>" : r.error().Text();
}

const char* const kBody =
    "<DocBody><DocInfo><DocID>id1</DocID><Title>T</Title></DocInfo><DocRoot>Doc_0/Document.xml</DocRoot></DocBody>";

TEST(OFDXML, RootVariantsDecodeAlike) {
  const std::vector<std::string> docs = {
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- lead --><OFD Version=\"1.1\" DocType=\"OFD\">") +
          kBody + "</OFD>",
      std::string(R"(<ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016" Version="1.1" DocType="OFD">)") +
          "<ofd:DocBody><ofd:DocInfo><ofd:DocID>id1</ofd:DocID><ofd:Title>T</ofd:Title></ofd:DocInfo>"
          "<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>",
      std::string(R"(<OFD xmlns="http://www.ofdspec.org" Version="1.1" DocType="OFD">)") + kBody + "</OFD>",
      // A producer's private namespace throughout still reads.
      std::string(R"(<OFD xmlns="urn:private" Version="1.1" DocType="OFD">)") + kBody + "</OFD>",
  };
  for (const std::string& doc : docs) {
    OFD o = MustDecode(doc);
    EXPECT_EQ(o.XMLName.Local, "OFD");
    EXPECT_EQ(o.Version, "1.1");
    EXPECT_EQ(o.DocType, "OFD");
    ASSERT_EQ(o.DocBody.size(), 1u) << doc;
    EXPECT_EQ(o.DocBody[0].DocRoot, "Doc_0/Document.xml");
    EXPECT_EQ(o.DocBody[0].DocInfo.DocID, "id1");
    EXPECT_EQ(o.DocBody[0].DocInfo.Title, "T");
    EXPECT_FALSE(o.DocBody[0].versioned);
    EXPECT_FALSE(o.DocBody[0].Versions.has_value());
  }
  EXPECT_EQ(MustDecode(docs[1]).XMLName.Space, "http://www.ofdspec.org/2016");
}

TEST(OFDXML, Failures) {
  struct Case {
    std::string doc;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"<ofd/>", "expected OFD root, got ofd"},
      {R"(<x:Document xmlns:x="urn:x"/>)", "expected OFD root, got Document"},
      {R"(<OFD><DocBody><Versions><Version Index="2147483648"/></Versions></DocBody></OFD>)",
       R"(invalid version Index "2147483648": strconv.ParseInt: parsing "2147483648": value out of range)"},
      {R"(<OFD><DocBody><Versions><Version Index="1.5"/></Versions></DocBody></OFD>)",
       R"(invalid version Index "1.5": strconv.ParseInt: parsing "1.5": invalid syntax)"},
      {R"(<OFD><DocBody><Versions><Version Current=" True "/></Versions></DocBody></OFD>)",
       R"(invalid version Current "True")"},
      {R"(<OFD><DocBody><Versions><Version Current="t"/></Versions></DocBody></OFD>)",
       R"(invalid version Current "t")"},
      {"<?xml version=\"1.0\" encoding=\"GBK\"?><OFD/>",
       R"(xml: encoding "GBK" declared but Decoder.CharsetReader is nil)"},
      {"<OFD><DocBody><DocRoot>&nbsp;</DocRoot></DocBody></OFD>",
       "XML syntax error on line 1: invalid character entity &nbsp;"},
      {"<OFD><DocBody>", "XML syntax error on line 1: unexpected EOF"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.doc), c.want) << c.doc;
}

TEST(OFDXML, ForeignDocBodyIsSkippedAndNothingAfterTheRootIsRead) {
  OFD o = MustDecode(R"(<ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016" xmlns:x="urn:x">)"
                     R"(<x:DocBody><DocRoot>a</DocRoot></x:DocBody></ofd:OFD><not closed)");
  EXPECT_TRUE(o.DocBody.empty());
}

TEST(OFDXML, DocBodyFields) {
  OFD o = MustDecode(
      "<OFD><DocBody><DocRoot> Doc_0/Document.xml </DocRoot><Signatures>Doc_0/Signs/Signatures.xml</Signatures>"
      "<Versions/></DocBody>"
      "<DocBody><Versions><Version ID=\"v1\" Index=\"1\"/></Versions>"
      "<Versions><Version ID=\"a\" ID=\"b\" Index=\" 7 \" Current=\" true \" BaseLoc=\"Vs/v.xml\"/>"
      "<Version Index=\"+3\" Index=\"\" Current=\"\"/><Version Index=\"-2\" Current=\"0\"><Junk/></Version></Versions>"
      "</DocBody></OFD>");
  ASSERT_EQ(o.DocBody.size(), 2u);
  // An empty Versions is present and makes the document versioned; the
  // DocRoot keeps its blanks.
  const DocBody& b0 = o.DocBody[0];
  EXPECT_EQ(b0.DocRoot, " Doc_0/Document.xml ");
  EXPECT_EQ(b0.Signatures, "Doc_0/Signs/Signatures.xml");
  EXPECT_TRUE(b0.versioned);
  ASSERT_TRUE(b0.Versions.has_value());
  EXPECT_TRUE(b0.Versions->Version.empty());
  // The last Versions wins whole.
  const DocBody& b1 = o.DocBody[1];
  ASSERT_TRUE(b1.Versions.has_value());
  const std::vector<DocVersion> want = {
      {"a", 7, true, "Vs/v.xml"},
      {"", 3, false, ""},  // an empty Index or Current leaves the default
      {"", -2, false, ""},
  };
  EXPECT_EQ(b1.Versions->Version, want);
}

TEST(OFDXML, DocInfoTexts) {
  OFD o = MustDecode(
      "<OFD xmlns:x=\"urn:x\"><DocBody><DocInfo>"
      "<Title>a<Nested>x</Nested>c</Title><Author>first</Author><Author>second</Author>"
      "<Subject><![CDATA[<s>]]> &amp; t</Subject><Creator>R&amp;W</Creator><x:Cover>no</x:Cover>"
      "<Keywords><Keyword>one</Keyword></Keywords><Keywords><Keyword>two</Keyword><Keyword/><Keyword> three </Keyword>"
      "</Keywords>"
      "<CustomDatas><CustomData Name=\"n1\" Name=\"n2\" x:Name=\"n3\">v\r\n1</CustomData></CustomDatas>"
      "</DocInfo></DocBody></OFD>");
  ASSERT_EQ(o.DocBody.size(), 1u);
  const DocInfo& info = o.DocBody[0].DocInfo;
  EXPECT_EQ(info.Title, "ac");
  EXPECT_EQ(info.Author, "second");
  EXPECT_EQ(info.Subject, "<s> & t");
  EXPECT_EQ(info.Creator, "R&W");
  EXPECT_EQ(info.Cover, "");
  EXPECT_EQ(info.Keywords.Keyword, (std::vector<std::string>{"two", "", " three "}));
  ASSERT_TRUE(info.CustomDatas.has_value());
  ASSERT_EQ(info.CustomDatas->CustomData.size(), 1u);
  EXPECT_EQ(info.CustomDatas->CustomData[0].Name, "n2");
  EXPECT_EQ(info.CustomDatas->CustomData[0].Value, "v\n1");
  EXPECT_EQ(info.CustomDatas->CustomData[0].sourceIndex, 0);
  EXPECT_FALSE(MustDecode(std::string("<OFD>") + kBody + "</OFD>").DocBody[0].DocInfo.CustomDatas.has_value());
}

TEST(Keywords, Writer) {
  std::string out;
  {
    xml::Encoder e(&out);
    Keywords none;
    ASSERT_FALSE(e.EncodeElement(none, {{"", "Keywords"}, {}}));
  }
  EXPECT_EQ(out, "");
  {
    xml::Encoder e(&out);
    Keywords k{{"a<b", "c"}};
    ASSERT_FALSE(e.EncodeElement(k, {{"http://www.ofdspec.org/2016", "Keywords"}, {}}));
  }
  EXPECT_EQ(out,
            "<Keywords xmlns=\"http://www.ofdspec.org/2016\">"
            "<Keyword xmlns=\"http://www.ofdspec.org/2016\">a&lt;b</Keyword>"
            "<Keyword xmlns=\"http://www.ofdspec.org/2016\">c</Keyword></Keywords>");
  // What is written reads back.
  Keywords back;
  ASSERT_FALSE(xml::Unmarshal(out, back));
  EXPECT_EQ(back.Keyword, (std::vector<std::string>{"a<b", "c"}));
}

}  // namespace
}  // namespace varnel
