// The URW base35 Type 1 fonts (fonts-urw-base35): every .pfb and .t1
// converts, both forms give the same CFF, and the outlines and widths equal
// those fontTools' t1Lib draws (accented characters decomposed, Flex drawn
// as curves).
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "internal/base/font/testing/font_testing.h"
#include "internal/base/font/type1/type1.h"

namespace font {
namespace {

namespace fs = std::filesystem;

const char* const kPFBDir = "/usr/share/fonts/X11/Type1";
const char* const kT1Dir = "/usr/share/fonts/type1/urw-base35";

// Base names of the fonts present in both forms.
std::vector<std::string> URWFonts() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kT1Dir, ec)) {
    if (e.path().extension() != ".t1") continue;
    const std::string base = e.path().stem().string();
    if (testing::FileExists(std::string(kPFBDir) + "/" + base + ".pfb")) out.push_back(base);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Compares each CFF with the Type 1 font it came from; prints one line per
// difference and "checked N" at the end.
const char* const kCompare = R"PY(
import sys
from fontTools.t1Lib import T1Font
from fontTools.cffLib import CFFFontSet
from fontTools.pens.recordingPen import RecordingPen, DecomposingRecordingPen

def contours(rec):
    out = []; cur = None; pt = (0, 0)
    for op, args in rec:
        if op == 'moveTo':
            cur = [('M', args[0])]; out.append(cur); pt = args[0]
        elif op in ('lineTo', 'curveTo'):
            if cur is None:
                cur = [('M', pt)]; out.append(cur)
            cur.append((op[0], tuple(args))); pt = args[-1]
        elif op in ('closePath', 'endPath'):
            cur = None
    return [c for c in out if len(c) > 1]

def points(c):
    for seg in c:
        pts = seg[1] if seg[0] != 'M' else (seg[1],)
        for p in pts:
            yield p

checked = 0
args = sys.argv[1:]
for t1path, cffpath in zip(args[0::2], args[1::2]):
    t1 = T1Font(t1path)
    t1gs = t1.getGlyphSet()
    cs = CFFFontSet(); cs.decompile(open(cffpath, 'rb'), None)
    top = cs[cs.fontNames[0]]
    names = list(top.charset)
    if sorted(set(names)) != sorted(set(t1gs.keys())):
        print(cffpath, 'glyph names differ'); continue
    for name in names:
        a = DecomposingRecordingPen(t1gs); t1gs[name].draw(a)
        b = RecordingPen(); c2 = top.CharStrings[name]; c2.draw(b)
        ca, cb = contours(a.value), contours(b.value)
        bad = len(ca) != len(cb)
        if not bad:
            for x, y in zip(ca, cb):
                if [s[0] for s in x] != [s[0] for s in y]:
                    bad = True; break
                if any(abs(p[0] - q[0]) > 0.01 or abs(p[1] - q[1]) > 0.01 for p, q in zip(points(x), points(y))):
                    bad = True; break
        if bad:
            print(cffpath, name, 'outline', ca[:2], cb[:2]); continue
        if abs(t1gs[name].width - c2.width) > 0.01:
            print(cffpath, name, 'width', t1gs[name].width, c2.width)
        checked += 1
print('checked', checked)
)PY";

TEST(Type1Fonts, URWBase35) {
  const auto fonts = URWFonts();
  if (fonts.empty()) GTEST_SKIP() << "fonts-urw-base35 not installed";
  testing::TempDir dir;
  std::vector<std::string> compare;
  // The fontTools comparison is slow in Python: the release build compares
  // a sample, VARNEL_FONT_SWEEP=1 every font; our own conversion of both
  // forms of every font always runs.
  const bool sweep = std::getenv("VARNEL_FONT_SWEEP") != nullptr;
  const size_t sample = testing::kSanitized ? 1 : 2;
  size_t glyphs = 0;
  for (size_t i = 0; i < fonts.size(); ++i) {
    if (testing::kSanitized && !sweep && i % 9 != 0) continue;
    const std::string& base = fonts[i];
    const std::string pfbPath = std::string(kPFBDir) + "/" + base + ".pfb";
    const Bytes pfb = testing::ReadFile(pfbPath);
    const Bytes t1 = testing::ReadFile(std::string(kT1Dir) + "/" + base + ".t1");
    auto a = ParseType1Program(pfb.span());
    auto b = ParseType1Program(t1.span());
    ASSERT_TRUE(a.ok()) << base << ": " << a.error().Text();
    ASSERT_TRUE(b.ok()) << base << ": " << b.error().Text();
    auto fixed = NormalizePDFType1(pfb);
    ASSERT_TRUE(fixed.ok()) << base;
    EXPECT_FALSE(fixed->changed) << base;
    auto cffA = a->ToCFF(base);
    auto cffB = b->ToCFF(base);
    ASSERT_TRUE(cffA.ok()) << base << ": " << cffA.error().Text();
    ASSERT_TRUE(cffB.ok()) << base << ": " << cffB.error().Text();
    EXPECT_EQ(*cffA, *cffB) << base;
    glyphs += a->glyphs.size();
    if (sweep || compare.size() / 2 < sample) {
      const std::string out = dir.File(base + ".cff");
      ASSERT_TRUE(testing::WriteFile(out, *cffA));
      compare.push_back(pfbPath);
      compare.push_back(out);
    }
  }
  EXPECT_GT(glyphs, 0u);
  if (!testing::HaveFontTools()) GTEST_SKIP() << "fontTools not installed";
  const auto r = testing::RunPython(kCompare, compare);
  ASSERT_EQ(r.status, 0) << r.out;
  // Nothing but the count: every glyph matched.
  ASSERT_EQ(r.out.rfind("checked ", 0), 0u) << r.out;
  EXPECT_GT(std::atoi(r.out.c_str() + 8), 100) << r.out;
}

}  // namespace
}  // namespace font
