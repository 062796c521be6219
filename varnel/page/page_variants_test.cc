// The fast decoder against the general one on generated parts: rewritten
// corpus pages (other namespace forms, comments and instructions between
// elements, CR LF line ends, wrapping page blocks, foreign elements) and
// random pages built from every construct the decoders read, valid or not.
#include <gtest/gtest.h>

#include <random>

#include "varnel/page/page_decode.h"
#include "varnel/page/page_fast.h"
#include "varnel/page/page_test_corpus.h"
#include "varnel/page/page_testing.h"

namespace varnel {
namespace {

const platform::Context& bg() {
  static const platform::Context c = platform::Context::Background();
  return c;
}

struct Tally {
  int handled = 0;
  int declined = 0;
  int declinedValid = 0;  // declines of parts the general decoder takes
  int errors = 0;
};

// Runs both decoders in every mode. Where the fast decoder answers, its
// records equal the general decoder's (normalised for the mode); where it
// fails, the general decoder fails with the same error; in full mode it
// never accepts a (well-formed) part the general decoder rejects. With
// `mustHandle` it may not decline either.
void compareDecoders(const std::string& xml, Tally* tally, bool mustHandle) {
  auto general = decodePageContentGeneral(bg(), xml);
  for (bool textOnly : {false, true}) {
    for (bool typed : {true, false}) {
      auto fast = decodePageContentFast(bg(), xml, textOnly, typed);
      if (!fast.ok()) {
        ++tally->errors;
        ASSERT_FALSE(general.ok()) << "fast: " << fast.error().Text() << "\n" << xml;
        // In text-only mode the general decoder may stop earlier, at an
        // attribute the fast decoder does not read.
        if (!textOnly) {
          EXPECT_EQ(fast.error().Text(), general.error().Text()) << xml;
        }
        continue;
      }
      if (!fast->has_value()) {
        ++tally->declined;
        if (general.ok()) ++tally->declinedValid;
        EXPECT_FALSE(mustHandle) << "declined:\n" << xml;
        continue;
      }
      ++tally->handled;
      // Text-only decoding does not read what text extraction does not need
      // (path and image objects, stroke attributes), so it may take a part
      // whose unread parts would fail a full decoding.
      if (textOnly && !general.ok()) continue;
      ASSERT_TRUE(general.ok()) << "fast accepted what the general decoder rejects: " << general.error().Text()
                                << "\n"
                                << xml;
      PageContent want = *general;
      if (textOnly) testing::toTextOnlyForm(&want);
      if (!typed) testing::toLeanForm(&want);
      ASSERT_EQ(testing::dumpPage(**fast), testing::dumpPage(want)) << "textOnly " << textOnly << " typed " << typed
                                                                     << "\n"
                                                                     << xml;
      ASSERT_TRUE(**fast == want);
    }
  }
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Inserts `open` after every start tag of the layer elements and `close`
// before their end tags.
std::string aroundLayerContent(std::string s, const std::string& open, const std::string& close) {
  for (size_t at = s.find("<ofd:Layer"); at != std::string::npos; at = s.find("<ofd:Layer", at + 1)) {
    const size_t gt = s.find('>', at);
    if (gt == std::string::npos || s[gt - 1] == '/') continue;
    s.insert(gt + 1, open);
  }
  return replaceAll(s, "</ofd:Layer>", close + "</ofd:Layer>");
}

std::string withNoise(const std::string& s) {
  static const char* kNoise[] = {"<!-- note -->", "<?app data?>", "\r\n  ", "<!--<ofd:TextObject/>-->", "\t"};
  std::string out;
  int n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    out.push_back(s[i]);
    if (s[i] == '>' && i + 1 < s.size() && s[i + 1] == '<' && s.compare(i + 1, 2, "</") != 0) {
      out += kNoise[n++ % 5];
    }
  }
  return out;
}

TEST(PageVariantsTest, RewrittenCorpusPages) {
  const auto corpus = testing::loadCorpusPages();
  if (corpus.pages.empty()) GTEST_SKIP() << corpus.why;
  const std::string ns = "http://www.ofdspec.org/2016";
  using Rewrite = std::function<std::string(const std::string&)>;
  const std::vector<std::pair<std::string, Rewrite>> rewrites = {
      {"default namespace",
       [](const std::string& s) {
         return replaceAll(replaceAll(replaceAll(s, "xmlns:ofd=", "xmlns="), "<ofd:", "<"), "</ofd:", "</");
       }},
      {"no namespace",
       [&](const std::string& s) {
         return replaceAll(replaceAll(replaceAll(s, " xmlns:ofd=\"" + ns + "\"", ""), "<ofd:", "<"), "</ofd:", "</");
       }},
      {"older namespace", [&](const std::string& s) { return replaceAll(s, ns, "http://www.ofdspec.org"); }},
      {"noise", withNoise},
      {"BOM and CR LF",
       [](const std::string& s) {
         const std::string crlf = replaceAll(s, "\n", "\r\n");
         return crlf.starts_with("\xEF\xBB\xBF") ? crlf : "\xEF\xBB\xBF" + crlf;
       }},
      {"wrapping blocks",
       [](const std::string& s) {
         return aroundLayerContent(s, "<ofd:PageBlock ID=\"w1\"><ofd:PageBlock>", "</ofd:PageBlock></ofd:PageBlock>");
       }},
      {"foreign elements",
       [](const std::string& s) {
         return aroundLayerContent(s, "<x:Ext xmlns:x=\"urn:ext\" ID=\"e\"><x:TextObject ID=\"no\"/></x:Ext>",
                                   "<ofd:Unknown><ofd:TextObject ID=\"skipped\"/></ofd:Unknown>");
       }},
  };
  Tally tally;
  for (const auto& page : corpus.pages) {
    for (const auto& [name, rewrite] : rewrites) {
      SCOPED_TRACE(page.name + " / " + name);
      const std::string xml = rewrite(page.bytes);
      if (name == "no namespace" && xml.find("ofd:") != std::string::npos) continue;  // prefixed attributes
      ASSERT_TRUE(decodePageContentGeneral(bg(), xml).ok());
      compareDecoders(xml, &tally, true);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(tally.handled, 2000);
}

// ---- random pages ----

class pageGenerator {
 public:
  explicit pageGenerator(uint32_t seed) : rng_(seed) {}

  std::string page() {
    out_.clear();
    const int form = pick(4);
    static const char* kSpaces[] = {"http://www.ofdspec.org/2016", "http://www.ofdspec.org", "urn:private"};
    space_ = kSpaces[pick(3)];
    p_ = form == 0 ? "" : "ofd:";
    if (chance(5)) out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    open("Page", form == 0 ? "" : form == 1 ? " xmlns:ofd=\"" + space_ + "\"" : " xmlns:ofd=\"" + space_ + "\" xmlns=\"urn:d\"");
    if (form == 0) p_ = "";
    const int n = 1 + pick(5);
    for (int i = 0; i < n; ++i) pageChild();
    close("Page");
    if (chance(10)) out_ += "<!-- trailer -->";
    return out_;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  void open(const std::string& name, const std::string& attrs = "") { out_ += "<" + p_ + name + attrs + ">"; }
  void close(const std::string& name) { out_ += "</" + p_ + name + ">"; }
  void empty(const std::string& name, const std::string& attrs) { out_ += "<" + p_ + name + attrs + "/>"; }

  std::string attr(const std::string& name, const std::vector<std::string>& values) {
    return " " + name + "=\"" + values[static_cast<size_t>(pick(static_cast<int>(values.size())))] + "\"";
  }
  // Numbers, integers and flags as lenient readers meet them: blank values
  // often, malformed ones rarely (a malformed value fails the whole part).
  std::string number(const std::string& name) {
    if (chance(3)) return attr(name, {"x", "1,5"});
    return attr(name, {"1", "0", "0.0", " 2.5 ", "-3", "1e2", "12.75", "&#x31;", "", " "});
  }
  std::string integer(const std::string& name) {
    if (chance(3)) return attr(name, {"1.5", "y"});
    return attr(name, {"1", "0", "255", " 7 ", "-2", "", " "});
  }
  std::string boolean(const std::string& name) {
    if (chance(3)) return attr(name, {"yes", ""});
    return attr(name, {"true", "false", "1", "0", " True ", "t", "F"});
  }
  std::string text(const std::string& name) {
    return attr(name, {"a1", "x y", "", "a&amp;b", "&lt;t&gt;", "\xe4\xb8\xad", "1 0 0 1 0 0", "0 0 10 10"});
  }
  // Mostly valid values: invalid ones end a part, which hides the rest.
  std::string maybe(const std::string& a) { return chance(35) ? a : ""; }
  std::string validNumber(const std::string& name) { return attr(name, {"1", "0", "0.5", "2e1", " 3 "}); }
  std::string validBool(const std::string& name) { return attr(name, {"true", "false", "1", "0"}); }
  std::string validInt(const std::string& name) { return attr(name, {"1", "0", "128", "-1"}); }

  void noise() {
    switch (pick(12)) {
      case 0: out_ += "<!-- c -->"; break;
      case 1: out_ += "<?pi x?>"; break;
      case 2: out_ += "\n  "; break;
      case 3: out_ += "<x:F xmlns:x=\"urn:f\"><x:TextObject ID=\"f\"/></x:F>"; break;
      case 4: out_ += "<" + p_ + "Unknown A=\"1\"><" + p_ + "PathObject/></" + p_ + "Unknown>"; break;
      default: break;
    }
  }

  void pageChild() {
    noise();
    switch (pick(7)) {
      case 0:
        open("Area");
        for (const char* box : {"PhysicalBox", "ApplicationBox", "ContentBox", "BleedBox"}) {
          if (chance(50)) {
            open(box);
            out_ += chance(20) ? "0 0 <!--x-->210 297" : "0 0 210 297";
            close(box);
          }
        }
        close("Area");
        break;
      case 1: empty("Template", maybe(text("TemplateID")) + maybe(attr("ZOrder", {"Background", "Foreground"}))); break;
      case 2:
        open("PageRes");
        out_ += chance(20) ? "<![CDATA[r.xml]]>" : "Res/r.xml";
        close("PageRes");
        break;
      case 3: actions(); break;
      default: content(); break;
    }
  }

  void actions() {
    open("Actions");
    for (int i = pick(3); i > 0; --i) {
      out_ += "<" + p_ + "Action Event=\"CLICK\"><" + p_ + "URI URI=\"http://a\"/></" + p_ + "Action>";
    }
    close("Actions");
  }

  void content() {
    open("Content");
    for (int i = 1 + pick(3); i > 0; --i) {
      noise();
      open("Layer", maybe(text("ID")) + maybe(attr("Type", {"Background", "Body", "Foreground"})) + maybe(text("DrawParam")));
      objects(0, 1 + pick(6));
      close("Layer");
    }
    close("Content");
  }

  void objects(int depth, int n) {
    for (int i = 0; i < n; ++i) {
      noise();
      switch (pick(depth < 3 ? 6 : 5)) {
        case 0: textObject(0); break;
        case 1: pathObject(0, "PathObject"); break;
        case 2: imageObject(); break;
        case 3: compositeObject(); break;
        case 4: textObject(0); break;
        default:
          if (chance(20)) {
            empty("PageBlock", maybe(text("ID")));
          } else {
            open("PageBlock", maybe(text("ID")));
            objects(depth + 1, pick(4));
            close("PageBlock");
          }
      }
    }
  }

  std::string stroke(bool lenient) {
    std::string a;
    a += maybe(lenient ? number("LineWidth") : validNumber("LineWidth"));
    a += maybe(lenient ? number("MiterLimit") : validNumber("MiterLimit"));
    a += maybe(lenient ? number("DashOffset") : validNumber("DashOffset"));
    a += maybe(attr("DashPattern", {"", "1 2", " 3 "}));
    a += maybe(lenient ? integer("Alpha") : validInt("Alpha"));
    a += maybe(lenient ? boolean("Visible") : validBool("Visible"));
    a += maybe(attr("Cap", {"Round", "Butt"})) + maybe(attr("Join", {"Miter", "Bevel"}));
    return a;
  }

  // Occasionally an invalid value anywhere: the part then fails (general)
  // or declines (fast).
  std::string sometimesInvalid() { return chance(3) ? attr("Alpha", {"bad", ""}) : ""; }

  void color(const std::string& name) {
    const std::string attrs = maybe(attr("Value", {"0 0 0", "255 0 0", ""})) + maybe(text("ColorSpace")) +
                              maybe(attr("Alpha", {"128", "", " "})) + maybe(attr("Index", {"1", " "}));
    switch (pick(6)) {
      case 0: empty(name, attrs); return;
      case 1: out_ += "<" + p_ + name + attrs + ">  </" + p_ + name + ">"; return;
      case 2:
        open(name, attrs);
        out_ += "<" + p_ + "AxialShd MapUnit=\"1\" StartPoint=\"0 0\"><" + p_ + "Segment Position=\"0\"><" + p_ +
                "Color Value=\"1\"/></" + p_ + "Segment><" + p_ + "Segment/></" + p_ + "AxialShd>";
        close(name);
        return;
      case 3:
        open(name, attrs);
        out_ += "<" + p_ + "Pattern Width=\"5\" XStep=\"5\"><" + p_ + "CellContent>";
        textObject(0);
        out_ += "</" + p_ + "CellContent></" + p_ + "Pattern>";
        close(name);
        return;
      case 4:
        open(name, attrs);
        out_ += "<" + p_ + "LaGourandShd VerticesPerRow=\"2\"><" + p_ + "Point X=\"1\" Y=\"2\"/></" + p_ +
                "LaGourandShd><" + p_ + "Other/>";
        close(name);
        return;
      default: open(name, attrs); out_ += "<!-- x -->"; close(name); return;
    }
  }

  void clips(int depth) {
    open("Clips", maybe(boolean("TransFlag")));
    for (int i = pick(3); i > 0; --i) {
      if (chance(20)) {
        empty("Clip", "");
        continue;
      }
      open("Clip");
      for (int j = 1 + pick(2); j > 0; --j) {
        open("Area", maybe(text("CTM")) + maybe(text("DrawParam")));
        if (chance(60)) pathObject(depth, "Path");
        if (chance(40)) textObject(depth);
        close("Area");
      }
      close("Clip");
    }
    close("Clips");
  }

  void textObject(int clipDepth) {
    const std::string name = clipDepth > 0 && chance(50) ? "Text" : "TextObject";
    std::string a = maybe(text("ID")) + maybe(text("Font")) + maybe(validNumber("Size")) + maybe(text("CTM")) +
                    maybe(text("Boundary")) + maybe(validInt("Weight")) + maybe(validBool("Italic")) +
                    maybe(validNumber("HScale")) + maybe(validInt("ReadDirection")) + maybe(validBool("Fill")) +
                    maybe(validBool("Stroke")) + stroke(false) + sometimesInvalid();
    if (chance(10)) {
      empty(name, a);
      return;
    }
    open(name, a);
    static const char* kValues[] = {"abc", "\\4E2D\\D83D\\DE00", "a&amp;b&#x41;", "x<![CDATA[<y\r\n]]>z",
                                    "a<!--c-->b", "\r\n  ab  \r\n", "  sp  ", "\\D83D!", "\xe4\xb8\xad\xe6\x96\x87", ""};
    for (int i = pick(4); i > 0; --i) {
      if (chance(30)) {
        out_ += "<" + p_ + "CGTransform" + maybe(validInt("CodePosition")) + maybe(validInt("CodeCount")) +
                maybe(attr("GlyphCount", {"0", "2", "-1"})) + "><" + p_ + "Glyphs>1 2 3</" + p_ +
                "Glyphs></" + p_ + "CGTransform>";
      }
      const std::string ta = maybe(text("X")) + maybe(text("Y")) + maybe(attr("DeltaX", {"1 2", "g 3 1"})) +
                             maybe(attr("Index", {"1-3", "5"}));
      out_ += "<" + p_ + "TextCode" + ta + ">" + kValues[pick(10)] + "</" + p_ + "TextCode>";
    }
    if (chance(20)) out_ += "<" + p_ + "CGTransform CodePosition=\"1\"/>";
    if (chance(20)) color("FillColor");
    if (chance(10)) color("StrokeColor");
    if (chance(10) && clipDepth < 3) clips(clipDepth + 1);
    if (chance(10)) actions();
    close(name);
  }

  void pathObject(int clipDepth, const std::string& name) {
    const std::string a = maybe(text("ID")) + maybe(text("Boundary")) + maybe(text("CTM")) + maybe(validBool("Fill")) +
                          maybe(validBool("Stroke")) + maybe(attr("Rule", {"Even-Odd", "NonZero"})) + stroke(false) +
                          maybe(text("DrawParam")) + sometimesInvalid();
    if (chance(15)) {
      empty(name, a);
      return;
    }
    open(name, a);
    if (chance(40)) color("FillColor");
    if (chance(30)) color("StrokeColor");
    for (int i = pick(3); i > 0; --i) {
      open("AbbreviatedData");
      out_ += chance(20) ? " M 0 0 <!--x-->L 1 1 " : "M 0 0 L 10 10 C";
      close("AbbreviatedData");
    }
    if (chance(10) && clipDepth < 3) clips(clipDepth + 1);
    if (chance(10)) actions();
    close(name);
  }

  void imageObject() {
    const std::string a = maybe(text("ID")) + maybe(text("ResourceID")) + maybe(text("ImageMask")) +
                          maybe(text("Substitution")) + stroke(false) + sometimesInvalid();
    if (chance(30)) {
      empty("ImageObject", a);
      return;
    }
    open("ImageObject", a);
    if (chance(50)) {
      out_ += "<" + p_ + "Border LineWidth=\"0.5\" DashPattern=\"1\"><" + p_ + "BorderColor Value=\"1\"/></" + p_ +
              "Border>";
    }
    if (chance(20)) clips(1);
    if (chance(20)) actions();
    close("ImageObject");
  }

  void compositeObject() {
    const std::string a = maybe(text("ID")) + maybe(text("ResourceID")) + maybe(text("DrawParam")) + stroke(true);
    if (chance(30)) {
      empty("CompositeObject", a);
      return;
    }
    open("CompositeObject", a);
    if (chance(40)) clips(1);
    if (chance(30)) actions();
    close("CompositeObject");
  }

  std::mt19937 rng_;
  std::string out_;
  std::string space_;
  std::string p_;
};

TEST(PageVariantsTest, RandomPages) {
  Tally tally;
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    pageGenerator gen(seed);
    const std::string xml = gen.page();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    compareDecoders(xml, &tally, false);
    if (HasFatalFailure()) return;
  }
  // Everything the generator writes is inside the fast path's subset: it
  // declines only parts that fail the general decoder too.
  EXPECT_EQ(tally.declinedValid, 0);
  EXPECT_GT(tally.handled, 3 * (tally.declined + tally.errors));
  RecordProperty("handled", tally.handled);
  RecordProperty("declined", tally.declined);
  RecordProperty("errors", tally.errors);
}

}  // namespace
}  // namespace varnel
