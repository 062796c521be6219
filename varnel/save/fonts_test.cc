// Save-time font subsetting: the usage record, the usage scan over the page
// model, and saved packages whose embedded fonts are checked with outside
// tools (python's zipfile and ElementTree with fontTools, ots-sanitize,
// hb-shape) on the Debian fonts.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "internal/base/font/testing/font_testing.h"
#include "internal/platform/io.h"
#include "varnel/runtime/conversion_pool.h"
#include "varnel/save/fonts.h"
#include "varnel/save/optimize.h"
#include "varnel/save/save.h"
#include "varnel/save/save_testing.h"

namespace varnel {
namespace {

namespace ft = font::testing;

constexpr char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char kEmoji[] = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// ---- the usage record ----

TEST(FontUsage, IndexLists) {
  std::string wide;
  for (int i = 0; i < 17; ++i) wide += "0-65535 ";  // 1,114,112 glyphs in one list
  std::set<uint16_t> across;  // a range over three 64-glyph words, plus repeats inside it
  for (int g = 60; g <= 130; ++g) across.insert(static_cast<uint16_t>(g));
  across.insert(200);
  struct Case {
    std::string list;
    std::set<uint16_t> glyphs;
    bool unsafe;
  };
  const Case cases[] = {
      {"1 2\t5-7\n", {1, 2, 5, 6, 7}, false},
      {"65535 0", {0, 65535}, false},
      {"4-4", {4}, false},
      {"100 60-130 64-127 200 63-64", across, false},
      {"65472-65535", [] {
         std::set<uint16_t> top;
         for (int g = 65472; g <= 65535; ++g) top.insert(static_cast<uint16_t>(g));
         return top;
       }(), false},
      {"1 65536 2", {1}, true},  // ends at the first bad field
      {"3 7-5 9", {3}, true},    // reversed range
      {"1 x", {1}, true},
      {"-3", {}, true},
      {"", {}, true},  // a list that names no glyph
      {"   ", {}, true},
      {wide, {}, true},
  };
  for (const Case& c : cases) {
    editorFontUsage u;
    EXPECT_FALSE(u.index(nullptr, c.list));
    if (c.list != wide) {
      EXPECT_EQ(u.glyphs, c.glyphs) << c.list;
    }
    EXPECT_EQ(u.unsafe, c.unsafe) << c.list;
  }
}

TEST(FontUsage, ElementTexts) {
  struct Case {
    std::string local, text;
    std::set<uint16_t> glyphs;
    std::set<char32_t> chars;
    bool unsafe;
  };
  const Case cases[] = {
      {"Glyphs", "1,2  3,,4", {1, 2, 3, 4}, {}, false},
      {"Glyphs", "7,x,9", {7}, {}, true},
      {"Glyphs", "70000", {}, {}, true},
      {"TextCode", "Ab\\4E16", {}, {U'A', U'b', 0x4E16}, false},
      {"TextCode", "\\D83D\\DE00", {}, {0x1F600}, false},  // a surrogate pair is one character
      {"TextCode", "\n  x \n", {}, {U'x'}, false},         // trimmed: it holds line breaks
      {"Other", "1 2 3", {}, {}, false},
  };
  for (const Case& c : cases) {
    editorFontUsage u;
    EXPECT_FALSE(u.text(nullptr, c.local, c.text)) << c.text;
    EXPECT_EQ(u.glyphs, c.glyphs) << c.text;
    EXPECT_EQ(u.chars, c.chars) << c.text;
    EXPECT_EQ(u.unsafe, c.unsafe) << c.text;
  }
  // A cancelled context stops the work with its error.
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel(platform::Error());
  editorFontUsage u;
  EXPECT_TRUE(u.text(&ctx, "TextCode", "abc"));
  EXPECT_TRUE(u.index(&ctx, "1 2 3"));
}

GraphicObject textObject(const std::string& font, const std::string& text) {
  auto t = makeRef<TextObject>();
  t->Font = font;
  t->Size = 5;
  t->Boundary.set("10 10 150 20");
  t->TextCode.push_back(TextCode{"0", "10", "", "", "", text});
  GraphicObject g;
  g.Kind = ObjectKind::Text;
  g.TextObject = t;
  return g;
}

TEST(FontUsage, ScanReachesClipsPatternsAndVectorUnits) {
  std::unique_ptr<Editor> e = NewEditor();
  // Page content as the model holds it: a text, a path clipped by a text
  // shape, a path filled with a pattern whose cell draws text.
  PageContent p;
  Layer l;
  l.Objects.push_back(textObject("07", "ab"));
  GraphicObject clipped = savetesting::pathObject("0 0 10 10", "M 0 0 L 1 1 C");
  auto clips = makeRef<Clips>();
  Clip clip;
  ClipArea area;
  area.Text.push_back(*textObject("8", "c").TextObject);
  clip.Area.push_back(area);
  clips->Clip.push_back(clip);
  clipped.PathObject->Clips = clips;
  l.Objects.push_back(clipped);
  GraphicObject patterned = savetesting::pathObject("0 0 10 10", "M 0 0 L 1 1 C");
  auto fill = makeRef<FillColor>();
  fill->Pattern.emplace();
  fill->Pattern->CellContent.Objects.push_back(textObject("9", "d"));
  GraphicObject glyphs = textObject("9", "e");
  glyphs.TextObject->CGTransform.push_back({0, 1, 1, "12 13"});
  fill->Pattern->CellContent.Objects.push_back(glyphs);
  patterned.PathObject->FillColor = fill;
  l.Objects.push_back(patterned);
  p.Content.Layer.push_back(l);

  // Fonts 7, 8 and 9 as resources; a vector unit that refers to font 8 but
  // whose XML does not decode (its references as the editor records them).
  for (const char* id : {"7", "8", "9"}) {
    editorResource f;
    f.font = std::make_shared<Font>();
    f.font->ID = id;
    e->AddResource(f);
  }
  editorResource unit;
  unit.name = "Doc_0/Res/Composites/Composite_30.xml";
  unit.composite = "30";
  unit.data = "<broken";
  unit.references = {"008"};
  e->AddResource(unit);

  editorFontUsages usage;
  ASSERT_FALSE(collectEditorFontUsage(platform::Context::Background(), *e, {p}, usage));
  EXPECT_EQ(usage["7"].chars, (std::set<char32_t>{U'a', U'b'}));
  EXPECT_FALSE(usage["7"].unsafe);
  EXPECT_EQ(usage["8"].chars, (std::set<char32_t>{U'c'}));
  EXPECT_TRUE(usage["8"].unsafe);
  EXPECT_EQ(usage["9"].chars, (std::set<char32_t>{U'd', U'e'}));
  EXPECT_EQ(usage["9"].glyphs, (std::set<uint16_t>{12, 13}));
  EXPECT_FALSE(usage["9"].unsafe);
}

// ---- saved packages ----

std::string readAll(const std::string& path) { return std::string(ft::ReadFile(path).AsString()); }

// A one-page editor with the program embedded through the default backend.
struct fontDocument {
  std::unique_ptr<Editor> e;
  std::string font;
  std::string program;  // the face as embedded
};

fontDocument embed(const std::string& file, int64_t face) {
  fontDocument d;
  d.e = NewEditor();
  if (!d.e->AddPage(210, 297).ok()) throw std::runtime_error("page");
  auto opened = d.e->fontResources()->OpenFontResource(file, file, face);
  if (!opened.ok()) throw std::runtime_error(opened.error().Text());
  d.program = opened->Data;
  auto id = d.e->addFontResource(*opened, sha256Of(file));
  if (!id.ok()) throw std::runtime_error(id.error().Text());
  d.font = *id;
  return d;
}

TEST(SaveFonts, AddFontResourceEmbedsOncePerKey) {
  if (!ft::FileExists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core missing";
  std::unique_ptr<Editor> e = NewEditor();
  e->SetMaxIDForTesting(6);
  const std::string file = readAll(kDejaVu);
  auto opened = e->fontResources()->OpenFontResource("DejaVuSans.ttf", file, 0);
  ASSERT_TRUE(opened.ok());
  auto first = e->addFontResource(*opened, sha256Of(file));
  auto again = e->addFontResource(*opened, sha256Of(file));
  auto other = e->addFontResource(*opened, sha256Of("another key"));
  ASSERT_TRUE(first.ok() && again.ok() && other.ok());
  EXPECT_EQ(*first, "7");
  EXPECT_EQ(*again, "7");
  EXPECT_EQ(*other, "8");
  ASSERT_EQ(e->Resources().size(), 2u);
  const editorResource& r = e->Resources()[0];
  EXPECT_EQ(r.name, "Doc_0/Res/Fonts/Font_7.ttf");
  EXPECT_EQ(r.font->FontFile, "/Doc_0/Res/Fonts/Font_7.ttf");
  EXPECT_EQ(r.data, file);
  EXPECT_EQ(e->MaxID(), 8u);
  // No identifier left: the error of the allocation, nothing added.
  e->SetMaxIDForTesting(kMaxUnitID);
  EXPECT_FALSE(e->addFontResource(*opened, sha256Of("third key")).ok());
  EXPECT_EQ(e->Resources().size(), 2u);
}

std::string save(Editor& e) {
  platform::VectorWriter out;
  platform::Result<int64_t> n = WriteTo(e, &out);
  if (!n.ok()) throw std::runtime_error(n.error().Text());
  return std::string(out.buf.begin(), out.buf.end());
}

// Reads the package with python's zipfile and ElementTree, finds the one
// embedded font through DocumentRes.xml, writes it out and compares it with
// the source face in fontTools: characters of the text that do not map to
// the same outline, directly named glyphs whose outline changed (numbers
// kept), and the declared names.
constexpr char kOracle[] = R"PY(
import io, sys, zipfile
import xml.etree.ElementTree as ET
from fontTools.ttLib import TTFont
from fontTools.pens.recordingPen import RecordingPen
pkg, text, source, face, named, out = sys.argv[1:7]
NS = '{http://www.ofdspec.org/2016}'
z = zipfile.ZipFile(pkg)
print('crc', z.testzip())
res = ET.fromstring(z.read('Doc_0/DocumentRes.xml'))
fonts = res.findall(NS + 'Fonts/' + NS + 'Font')
print('fonts', len(fonts))
f = fonts[0]
loc = f.find(NS + 'FontFile').text
base = res.get('BaseLoc')
part = loc[1:] if loc.startswith('/') else 'Doc_0/' + (base + '/' if base else '') + loc
data = z.read(part)
open(out, 'wb').write(data)
sub = TTFont(io.BytesIO(data))
src = TTFont(source, fontNumber=int(face))
print('size', len(data))
def outline(font, name):
    pen = RecordingPen()
    font.getGlyphSet()[name].draw(pen)
    return pen.value
scmap, cmap = src.getBestCmap(), sub.getBestCmap()
bad = [hex(ord(c)) for c in text if ord(c) not in cmap or outline(sub, cmap[ord(c)]) != outline(src, scmap[ord(c)])]
print('unmapped', ' '.join(bad))
changed = []
for g in named.split():
    g = int(g)
    a = outline(src, src.getGlyphOrder()[g])
    if not a or g >= len(sub.getGlyphOrder()) or outline(sub, sub.getGlyphOrder()[g]) != a:
        changed.append(str(g))
print('changed', ' '.join(changed))
print('fontname', f.get('FontName') == src['name'].getDebugName(6))
print('family', f.get('FamilyName') == (src['name'].getDebugName(16) or src['name'].getDebugName(1)))
)PY";

std::map<std::string, std::string> oracle(const std::string& package, const std::string& text,
                                          const std::string& source, int face, const std::string& named,
                                          const std::string& out) {
  ft::TempDir dir;
  const std::string pkg = dir.File("doc.ofd");
  ft::WriteFile(pkg, {reinterpret_cast<const uint8_t*>(package.data()), package.size()});
  ft::CommandResult r = ft::RunPython(kOracle, {pkg, text, source, std::to_string(face), named, out});
  std::map<std::string, std::string> facts;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t sp = line.find(' ');
    facts[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
  }
  if (r.status != 0) facts["error"] = r.out;
  return facts;
}

bool otsPasses(const std::string& path) {
  return ft::Run("ots-sanitize " + ft::ShellQuote(path) + " >/dev/null 2>&1").status == 0;
}

std::string shape(const std::string& font, int face, const std::string& text) {
  return ft::Run("hb-shape --no-glyph-names --face-index=" + std::to_string(face) + " " + ft::ShellQuote(font) + " " +
                 ft::ShellQuote(text))
      .out;
}

bool haveOracles() { return ft::HaveFontTools() && ft::HaveTool("ots-sanitize") && ft::HaveTool("hb-shape"); }

TEST(SaveFonts, EmbeddedFontsAreSubsetToTheText) {
  if (!haveOracles()) GTEST_SKIP() << "fontTools, ots-sanitize or hb-shape missing";
  struct Case {
    std::string file;
    int face;
    std::string text;
  };
  std::vector<Case> cases;
  if (ft::FileExists(kDejaVu)) cases.push_back({kDejaVu, 0, "Hello, World"});
  if (!ft::NotoSansCJKRegular().empty()) cases.push_back({ft::NotoSansCJKRegular(), 0, "Hello, \u4e16\u754c"});
  if (cases.empty()) GTEST_SKIP() << "fonts-dejavu-core and fonts-noto-cjk missing";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fontDocument d = embed(readAll(c.file), c.face);
    savetesting::place(*d.e, 0, textObject(d.font, c.text));
    std::vector<std::string> stages;
    d.e->SetWriteProgress([&](std::string_view stage, int64_t done, int64_t total) {
      stages.push_back(std::string(stage) + " " + std::to_string(done) + "/" + std::to_string(total));
      return platform::Error();
    });
    const std::string package = save(*d.e);
    EXPECT_EQ(stages.front(), "fonts 0/1");
    EXPECT_EQ(stages[1], "fonts 1/1");

    ft::TempDir dir;
    const std::string embedded = dir.File("embedded.otf");
    auto facts = oracle(package, c.text, c.file, c.face, "", embedded);
    ASSERT_EQ(facts.count("error"), 0u) << facts["error"];
    EXPECT_EQ(facts["crc"], "None");
    EXPECT_EQ(facts["fonts"], "1");
    EXPECT_LT(std::stoull(facts["size"]), d.program.size());
    EXPECT_EQ(facts["unmapped"], "");
    EXPECT_EQ(facts["fontname"], "True");
    EXPECT_EQ(facts["family"], "True");
    EXPECT_TRUE(otsPasses(embedded));
    EXPECT_EQ(shape(embedded, 0, c.text), shape(c.file, c.face, c.text));
  }
}

TEST(SaveFonts, NamedGlyphsAndTemplateTextStay) {
  if (!haveOracles() || !ft::FileExists(kDejaVu)) GTEST_SKIP() << "fontTools, ots-sanitize or DejaVu missing";
  fontDocument d = embed(readAll(kDejaVu), 0);
  // Glyph 100 stands for "a" through a glyph transform: the font must keep
  // it under its number, although no character reaches it.
  GraphicObject t = textObject(d.font, "ab");
  t.TextObject->CGTransform.push_back({0, 1, 1, "100"});
  savetesting::place(*d.e, 0, t);
  // "Q" is drawn only on a template page that the page uses.
  PageArea area;
  area.PhysicalBox = "0 0 210 297";
  auto tpl = addOwnedTemplatePage(*d.e, platform::Context::Background(), {textObject(d.font, "Q")}, "Background",
                                  area, "");
  ASSERT_TRUE(tpl.ok()) << tpl.error().Text();
  d.e->MutablePage(0).Template.push_back(Template{*tpl, "Background"});

  const std::string plain = save(*d.e);
  // The compressed save writes the same subset.
  platform::VectorWriter packed;
  CompressionOptions opts;
  opts.Mode = 1;
  ASSERT_TRUE(WriteToWithOptions(*d.e, platform::Context::Background(), &packed, opts).ok());
  const auto fontPart = [](const std::string& package) {
    for (const savetesting::entry& en : savetesting::readPackage(package)) {
      if (en.name.find("/Res/Fonts/") != std::string::npos) return en.data;
    }
    return std::string();
  };
  EXPECT_EQ(fontPart(plain), fontPart(std::string(packed.buf.begin(), packed.buf.end())));

  ft::TempDir dir;
  auto facts = oracle(plain, "bQ", kDejaVu, 0, "100", dir.File("embedded.ttf"));
  ASSERT_EQ(facts.count("error"), 0u) << facts["error"];
  EXPECT_LT(std::stoull(facts["size"]), d.program.size());
  EXPECT_EQ(facts["unmapped"], "");
  EXPECT_EQ(facts["changed"], "");
  EXPECT_TRUE(otsPasses(dir.File("embedded.ttf")));
}

TEST(SaveFonts, VariationSequencesSurvive) {
  const std::string cjk = ft::NotoSansCJKRegular();
  if (!haveOracles() || cjk.empty()) GTEST_SKIP() << "fontTools, ots-sanitize, hb-shape or fonts-noto-cjk missing";
  fontDocument d = embed(readAll(cjk), 0);
  // U+845B with the selector U+E0100 picks a glyph through the format 14
  // subtable only; the text object is placed as an importer's worker hands
  // it over (the selector is no character of the font's character map).
  const std::string text = "\u845b\U000E0100\u845b";
  Layer& l = d.e->MutablePage(0).Content.Layer.front();
  l.Objects.push_back(textObject(d.font, text));
  l.Objects.back().TextObject->ID = *d.e->nextID();

  ft::TempDir dir;
  const std::string embedded = dir.File("embedded.otf");
  auto facts = oracle(save(*d.e), "\u845b", cjk, 0, "", embedded);
  ASSERT_EQ(facts.count("error"), 0u) << facts["error"];
  EXPECT_LT(std::stoull(facts["size"]), d.program.size());
  EXPECT_EQ(facts["unmapped"], "");
  EXPECT_TRUE(otsPasses(embedded));
  const std::string shaped = shape(embedded, 0, text);
  EXPECT_EQ(shaped, shape(cjk, 0, text));
  // "[g1=0+adv|g2=2+adv]": the two glyphs differ, so the sequence was
  // honoured and not dropped.
  const size_t bar = shaped.find('|');
  ASSERT_NE(bar, std::string::npos) << shaped;
  const std::string first = shaped.substr(1, shaped.find('=') - 1);
  const std::string second = shaped.substr(bar + 1, shaped.find('=', bar) - bar - 1);
  EXPECT_NE(first, second) << shaped;
}

TEST(SaveFonts, VectorUnitTextCounts) {
  if (!haveOracles() || !ft::FileExists(kDejaVu)) GTEST_SKIP() << "fontTools, ots-sanitize or DejaVu missing";
  fontDocument d = embed(readAll(kDejaVu), 0);
  // "Zq" is drawn only inside a vector unit that the page places.
  editorValidation v(d.e.get());
  std::vector<GraphicObject> inside = {textObject(d.font, "Zq")};
  auto unit = addOwnedVector(v, platform::Context::Background(), inside, 100, 30);
  ASSERT_TRUE(unit.ok()) << unit.error().Text();
  auto c = makeRef<CompositeObject>();
  c->ResourceID = *unit;
  c->Boundary.set("10 100 100 30");
  GraphicObject g;
  g.Kind = ObjectKind::Composite;
  g.CompositeObject = c;
  savetesting::place(*d.e, 0, g);
  savetesting::place(*d.e, 0, textObject(d.font, "ab"));

  ft::TempDir dir;
  auto facts = oracle(save(*d.e), "abZq", kDejaVu, 0, "", dir.File("embedded.ttf"));
  ASSERT_EQ(facts.count("error"), 0u) << facts["error"];
  EXPECT_LT(std::stoull(facts["size"]), d.program.size());
  EXPECT_EQ(facts["unmapped"], "");
}

TEST(SaveFonts, SeveralFontsAreCutAlikeOnOneWorkerOrMany) {
  const std::string sans = kDejaVu;
  const std::string serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
  if (!ft::FileExists(sans) || !ft::FileExists(serif)) GTEST_SKIP() << "fonts-dejavu-core missing";
  fontDocument d = embed(readAll(sans), 0);
  const std::string serifFile = readAll(serif);
  auto opened = d.e->fontResources()->OpenFontResource(serif, serifFile, 0);
  ASSERT_TRUE(opened.ok());
  const std::string serifID = *d.e->addFontResource(*opened, sha256Of(serifFile));
  savetesting::place(*d.e, 0, textObject(d.font, "sans text"));
  savetesting::place(*d.e, 0, textObject(serifID, "serif text"));

  std::map<int, std::map<std::string, std::string>> fonts;  // workers -> part name -> bytes
  std::map<int, std::vector<std::string>> stages;
  for (int workers : {1, 4}) {
    d.e->SetWriteProgress([&, workers](std::string_view stage, int64_t done, int64_t total) {
      if (stage == "fonts") stages[workers].push_back(std::to_string(done) + "/" + std::to_string(total));
      return platform::Error();
    });
    platform::VectorWriter out;
    ASSERT_TRUE(WriteToWithOptions(*d.e, contextWithWorkers(workers), &out, {}).ok());
    for (const savetesting::entry& en : savetesting::readPackage(std::string(out.buf.begin(), out.buf.end()))) {
      if (en.name.find("/Res/Fonts/") != std::string::npos) fonts[workers][en.name] = en.data;
    }
  }
  ASSERT_EQ(fonts[1].size(), 2u);
  EXPECT_EQ(fonts[1], fonts[4]);
  for (const auto& [name, data] : fonts[1]) EXPECT_LT(data.size(), std::min(d.program.size(), serifFile.size())) << name;
  EXPECT_EQ(stages[1], (std::vector<std::string>{"0/2", "1/2", "2/2"}));
  EXPECT_EQ(stages[4], (std::vector<std::string>{"0/2", "2/2"}));
}

// The OS/2 fsType of a program set to `value` (the table checksum is left
// stale, which the readers here do not check).
std::string withFSType(std::string program, uint16_t value) {
  const auto u16 = [&](size_t at) { return (uint8_t(program[at]) << 8) | uint8_t(program[at + 1]); };
  const auto u32 = [&](size_t at) { return (uint32_t(u16(at)) << 16) | uint32_t(u16(at + 2)); };
  const int tables = u16(4);
  for (int i = 0; i < tables; ++i) {
    const size_t rec = 12 + 16 * static_cast<size_t>(i);
    if (program.compare(rec, 4, "OS/2") != 0) continue;
    const size_t at = u32(rec + 8) + 8;
    program[at] = static_cast<char>(value >> 8);
    program[at + 1] = static_cast<char>(value & 0xFF);
  }
  return program;
}

TEST(SaveFonts, FontsThatMustNotBeSubsetAreEmbeddedWhole) {
  struct Case {
    std::string name;
    std::string program;
    std::string text;
  };
  std::vector<Case> cases;
  if (ft::FileExists(kDejaVu)) {
    const std::string dejaVu = readAll(kDejaVu);
    cases.push_back({"no subsetting", withFSType(dejaVu, 0x0100), "Hello"});
    // Restricted embedding does not forbid subsetting a font the document
    // embeds already: it is cut like any other.
    cases.push_back({"restricted", withFSType(dejaVu, 0x0002), "Hello"});
  }
  if (cases.empty()) GTEST_SKIP() << "fonts-dejavu-core missing";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fontDocument d = embed(c.program, 0);
    savetesting::place(*d.e, 0, textObject(d.font, c.text));
    std::string font;
    for (const savetesting::entry& en : savetesting::readPackage(save(*d.e))) {
      if (en.name.find("/Res/Fonts/") != std::string::npos) font = en.data;
    }
    if (c.name == "restricted") {
      EXPECT_LT(font.size(), c.program.size());
    } else {
      EXPECT_EQ(font, c.program);  // byte for byte
    }
  }
}

TEST(SaveFonts, ColourBitmapFontsStayWhole) {
  if (!ft::FileExists(kEmoji)) GTEST_SKIP() << "fonts-noto-color-emoji missing";
  // A bitmap-only colour font has no outlines for the font reader, so it
  // cannot be opened for embedding; a document that carries one keeps it
  // whole.
  const std::string emoji = readAll(kEmoji);
  const SFNTBackend sfnt;
  EXPECT_FALSE(sfnt.OpenFontResource("emoji.ttf", emoji, 0).ok());
  FontSubsetRequest req;
  req.Characters = {0x1F600};
  auto cut = sfnt.SubsetFontResource(platform::Context::Background(), emoji, nullptr, req);
  ASSERT_TRUE(cut.ok());
  EXPECT_TRUE(cut->empty());
}

TEST(SaveFonts, UnreadableOrUnusedFontsAreWrittenAsTheyAre) {
  // A font entry whose bytes no reader takes, drawn with a backend that
  // cannot check glyphs: the save writes it unchanged instead of failing.
  std::unique_ptr<Editor> e = NewEditor();
  ASSERT_TRUE(e->AddPage(100, 100).ok());
  editorResource r;
  r.name = "Doc_0/Res/Fonts/Font_5.ttf";
  r.data = "not a font program";
  r.font = std::make_shared<Font>();
  r.font->ID = "5";
  r.font->FontFile = "/" + r.name;
  e->AddResource(r);
  e->SetMaxIDForTesting(5);
  Layer& l = e->MutablePage(0).Content.Layer.front();
  l.Objects.push_back(textObject("5", "x"));
  auto subsets = subsetFontsWithTemplates(*e, platform::Context::Background(), nullptr);
  ASSERT_TRUE(subsets.ok()) << subsets.error().Text();
  EXPECT_TRUE(subsets->empty());

  // Cancellation before the work is reported as such.
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel(platform::Error());
  auto cancelled = subsetNewFonts(*e, ctx, e->Pages(), nullptr);
  EXPECT_FALSE(cancelled.ok());
}

}  // namespace
}  // namespace varnel
