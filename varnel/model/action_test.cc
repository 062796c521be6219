// Destinations of Goto actions, URI resolution and the written form of
// action lists.
#include "varnel/model/action.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/xml/encoder.h"
#include "internal/platform/xml/xml.h"

namespace varnel {
namespace {

TEST(GotoDest, OwnDestThenBookmark) {
  Dest page3;
  page3.Type = "Fit";
  page3.PageID = "3";
  Dest named;
  named.Type = "XYZ";
  named.PageID = "7";
  named.Left = 10;
  const bookmarkDests marks = {{"chapter", named}};

  Goto both;
  both.Dest = page3;
  both.Bookmark = GotoBookmark{"chapter"};
  EXPECT_EQ(gotoDest(both, marks), page3);

  Goto byName;
  byName.Bookmark = GotoBookmark{"chapter"};
  auto d = gotoDest(byName, marks);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, named);
  byName.Bookmark->Name = "Chapter";  // names are compared exactly
  EXPECT_FALSE(gotoDest(byName, marks).has_value());
  EXPECT_FALSE(gotoDest(Goto{}, marks).has_value());
}

TEST(ResolveActionURI, ReferenceResolution) {
  struct Case {
    const char* base;
    const char* uri;
    const char* want;
  };
  // The normal and abnormal examples of RFC 3986 section 5.4, and the
  // fallbacks.
  const Case cases[] = {
      {"http://a/b/c/d;p?q", "g:h", "g:h"},
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
      {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y#s"},
      {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
      {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "../..", "http://a/"},
      {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
      {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
      {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
      {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
      {"http://example.com/docs/index.html", "report.pdf", "http://example.com/docs/report.pdf"},
      {"", "report.pdf", "report.pdf"},
      // A base or URI that is no URI reference leaves the URI as written.
      {"http://example.com/%zz/", "report.pdf", "report.pdf"},
      {"http://example.com:port/", "a", "a"},
      {"http://example.com/", "a\x01", "a\x01"},
      {":no-scheme", "a", "a"},
      {"http://example.com/", "a:b/c:d", "a:b/c:d"},
  };
  for (const Case& c : cases) {
    URI u;
    u.Base = c.base;
    u.URI = c.uri;
    u.Target = "_blank";
    EXPECT_EQ(resolveActionURI(u), c.want) << c.base << " + " << c.uri;
  }
}

std::string Write(const std::vector<Action>& list, platform::Error* err = nullptr) {
  std::string out;
  platform::xml::Encoder e(&out);
  platform::Error werr = writeOFDActions(e, "", list);
  if (err != nullptr) *err = werr;
  if (platform::Error ferr = e.Flush(); ferr && err != nullptr && !*err) *err = ferr;
  return out;
}

RegionCommand Command(std::string type, std::string point1 = "") {
  RegionCommand c;
  c.Type = std::move(type);
  c.Point1 = std::move(point1);
  return c;
}

TEST(WriteOFDActions, WrittenFormReadsBack) {
  std::vector<Action> list(2);
  list[0].Event = "CLICK";
  list[0].Region.emplace();
  RegionArea& area = list[0].Region->Area.emplace_back();
  area.Start = "0 0";
  area.Command.push_back(Command("Line", "10 0"));
  RegionCommand arc;
  arc.Type = "Arc";
  arc.RotationAngle = "0";
  arc.EndPoint = "5 5";
  area.Command.push_back(arc);
  area.Command.push_back(Command("Close"));
  list[0].Goto.emplace();
  list[0].Goto->Dest = Dest{"XYZ", "1", 5.5, std::nullopt, 2.0, std::nullopt, 1.0};
  list[0].Goto->Bookmark = GotoBookmark{""};
  list[1].URI.emplace();
  list[1].URI->URI = "a&b.html";
  list[1].URI->Target = "frame";
  list[1].GotoA = GotoA{"4", false};
  list[1].Sound = Sound{"9", -3, true, false};
  list[1].Movie = Movie{"8", ""};

  const std::string xml = Write(list);
  EXPECT_EQ(xml,
            "<Actions><Action Event=\"CLICK\"><Region><Area Start=\"0 0\"><Line Point1=\"10 0\"></Line>"
            "<Arc EllipseSize=\"\" RotationAngle=\"0\" EndPoint=\"5 5\"></Arc><Close></Close></Area></Region>"
            "<Goto><Dest Type=\"XYZ\" PageID=\"1\" Zoom=\"1\" Left=\"5.5\" Top=\"2\"></Dest><Bookmark Name=\"\">"
            "</Bookmark></Goto></Action><Action><URI URI=\"a&amp;b.html\" Target=\"frame\"></URI>"
            "<GotoA AttachID=\"4\" NewWindow=\"false\"></GotoA><Sound ResourceID=\"9\" Volume=\"-3\" "
            "Repeat=\"true\"></Sound><Movie ResourceID=\"8\"></Movie></Action></Actions>");

  // Read back, the list is the same, but for the empty Operator: it is not
  // written, and an absent one reads as "Play".
  platform::xml::Decoder d(xml);
  auto tok = d.Next();
  ASSERT_TRUE(tok.ok());
  std::vector<Action> back;
  ASSERT_FALSE(decodeOFDActions(d, (*tok)->start(), back));
  ASSERT_EQ(back.size(), 2u);
  ASSERT_TRUE(back[1].Movie.has_value());
  EXPECT_EQ(back[1].Movie->Operator, "Play");
  back[1].Movie->Operator.clear();
  EXPECT_TRUE(back == list);

  EXPECT_EQ(Write({}), "");
}

TEST(WriteOFDActions, FailuresWriteNothing) {
  std::vector<Action> list(2);
  list[0].URI.emplace().URI = "x";
  list[1].Region.emplace();
  list[1].Region->Area.emplace_back().Command.push_back(Command("Bezier"));
  platform::Error err;
  EXPECT_EQ(Write(list, &err), "");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "invalid region command type: \"Bezier\"");

  list[1].Region.reset();
  list[1].Goto.emplace();
  list[1].Goto->Dest.emplace();
  list[1].Goto->Dest->Type = "FitR";
  list[1].Goto->Dest->PageID = "2";
  list[1].Goto->Dest->Left = 10;
  list[1].Goto->Dest->Right = 10;
  EXPECT_EQ(Write(list, &err), "");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "empty destination rectangle");
}

}  // namespace
}  // namespace varnel
