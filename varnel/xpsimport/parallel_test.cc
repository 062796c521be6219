// Pages converted on worker threads and committed in page order: the same
// package from any worker count, serial and parallel runs alike but for
// identifier numbering, failures reported in page order, cancellation that
// leaves uncommitted pages untouched, and the shared parse cache.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/platform/io.h"
#include "varnel/editor/editor_copy.h"
#include "varnel/runtime/conversion_pool.h"
#include "varnel/save/optimize.h"
#include "varnel/xpsimport/import.h"
#include "varnel/xpsimport/xpsimport_testing.h"
#include "varnel/xpsimport/stage.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using platform::Context;
using platform::Error;

const std::string kCorpus = VARNEL_SOURCE_DIR "/../shared/corpus/xps";
const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

bool havePython() { return std::system("python3 -c 'import zipfile' >/dev/null 2>&1") == 0; }

std::string readFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

fs::path scratchDir() {
  const fs::path dir = fs::temp_directory_path() / ("xpsimport_parallel_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

std::string run(const std::string& cmd) { return xpsimporttesting::successfulOutput(cmd); }

std::string makeXPS(const std::string& spec) {
  static int n = 0;
  const fs::path specPath = scratchDir() / ("spec" + std::to_string(++n) + ".json");
  const fs::path out = scratchDir() / ("pkg" + std::to_string(n) + ".xps");
  std::ofstream(specPath) << spec;
  const std::string cmd = "python3 " VARNEL_SOURCE_DIR "/varnel/xpsimport/testdata/make_xps.py " + out.string() + " " +
                          specPath.string();
  if (std::system(cmd.c_str()) != 0) return "";
  return readFile(out);
}

std::shared_ptr<Input> inputOf(const std::string& bytes) {
  return Input::FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// An RGB profile from an installed package, or "".
std::string rgbProfile() {
  std::error_code ec;
  for (const auto& d : fs::directory_iterator("/usr/share/ghostscript", ec)) {
    const fs::path p = d.path() / "iccprofiles/default_rgb.icc";
    if (fs::exists(p)) return p.string();
  }
  return fs::exists("/usr/share/color/icc/sRGB.icc") ? "/usr/share/color/icc/sRGB.icc" : "";
}

// A 4x4 PNG written by python3's zlib.
std::string makePNG() {
  const fs::path out = scratchDir() / "img.png";
  const std::string cmd =
      "python3 -c \"import sys,zlib,struct\n"
      "def ch(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
      "raw=b''.join(b'\\\\x00'+bytes([40*x,60*y,200,255]*1)*1 for y in range(4) for x in range(1))\n"
      "rows=b''.join(b'\\\\x00'+b''.join(bytes([50*x,60*y,200]) for x in range(4)) for y in range(4))\n"
      "open(sys.argv[1],'wb').write(b'\\\\x89PNG\\\\r\\\\n\\\\x1a\\\\n'+ch(b'IHDR',struct.pack('>IIBBBBB',4,4,8,2,0,0,0))"
      "+ch(b'IDAT',zlib.compress(rows))+ch(b'IEND',b''))\" " +
      out.string();
  if (std::system(cmd.c_str()) != 0) return "";
  return out.string();
}

// Pages that share one font, one image and one ICC colour space; every
// other page also holds an opacity-mask canvas (a raster fallback), and
// page `failing` (1-based, 0 for none) a second one in a way strict mode
// refuses as well.
std::string sharedResourcePackage(int pages, const std::string& icc, const std::string& png) {
  std::string list, required;
  for (int p = 1; p <= pages; ++p) {
    std::string body =
        "<Path Data=\\\"M 10,10 L 200,10 L 200,200 Z\\\" Fill=\\\"#FF00" + std::to_string(10 + p) + "00\\\"/>"
        "<Glyphs FontUri=\\\"/Resources/font.ttf\\\" FontRenderingEmSize=\\\"24\\\" OriginX=\\\"50\\\" "
        "OriginY=\\\"300\\\" UnicodeString=\\\"Page " + std::to_string(p) + " shares a font\\\" Fill=\\\"#FF000000\\\"/>"
        "<Path Data=\\\"M 300,300 L 500,300 L 500,500 L 300,500 Z\\\"><Path.Fill><ImageBrush "
        "ImageSource=\\\"/Resources/img.png\\\" Viewbox=\\\"0,0,4,4\\\" ViewboxUnits=\\\"Absolute\\\" "
        "Viewport=\\\"300,300,200,200\\\" ViewportUnits=\\\"Absolute\\\"/></Path.Fill></Path>";
    if (!icc.empty())
      body += "<Path Data=\\\"M 10,600 L 200,600 L 200,800 Z\\\" Fill=\\\"ContextColor /Resources/rgb.icc "
              "1,0.2,0.4,0.6\\\"/>";
    if (p % 2 == 0)
      body += "<Canvas><Canvas.OpacityMask><SolidColorBrush Color=\\\"#80000000\\\"/></Canvas.OpacityMask>"
              "<Path Data=\\\"M 600,600 L 700,600 L 700,700 Z\\\" Fill=\\\"#FF0000FF\\\"/></Canvas>";
    if (p > 1) list += ",";
    list += "{\"hint\": [816, 1056], \"body\": \"" + body + "\"}";
    if (p > 1) required += ",";
    required += "\"/Documents/1/Pages/" + std::to_string(p) + ".fpage\": [\"/Resources/font.ttf\", "
                "\"/Resources/img.png\"" + (icc.empty() ? "" : ", \"/Resources/rgb.icc\"") + "]";
  }
  std::string files = "\"/Resources/font.ttf\": \"" + std::string(kFont) + "\", \"/Resources/img.png\": \"" + png +
                      "\"";
  if (!icc.empty()) files += ", \"/Resources/rgb.icc\": \"" + icc + "\"";
  return makeXPS("{\"documents\": [{\"pages\": [" + list + "]}], \"files\": {" + files + "}, \"required\": {" +
                 required + "}}");
}

struct converted {
  std::string ofd;  // the saved package
  ImportReport report;
  Error err;
};

converted convertWith(const std::string& xps, int workers, ImportOptions o = {}) {
  converted out;
  bool selected = false;
  auto ed = importXPSForConvert(contextWithWorkers(workers), inputOf(xps), {}, "", o, &selected, &out.report);
  if (!ed.ok()) {
    out.err = ed.error();
    return out;
  }
  // Every new editor draws a fresh document ID; the rest of the package
  // must follow from the input alone.
  DocInfo info = (*ed)->Info();
  info.DocID = "00000000000000000000000000000001";
  (*ed)->SetInfo(info);
  platform::VectorWriter w;
  auto n = WriteToWithOptions(**ed, contextWithWorkers(1), &w, {});
  if (!n.ok()) out.err = n.error();
  else out.ofd.assign(reinterpret_cast<const char*>(w.buf.data()), w.buf.size());
  closeEditor(ed->get()).Ignore();  // a test editor
  return out;
}

// The package printed without its identifier numbering.
std::string canonical(const std::string& ofd) {
  static int n = 0;
  const fs::path p = scratchDir() / ("out" + std::to_string(++n) + ".ofd");
  std::ofstream(p, std::ios::binary).write(ofd.data(), static_cast<std::streamsize>(ofd.size()));
  return run("python3 " VARNEL_SOURCE_DIR "/varnel/xpsimport/testdata/ofd_canon.py " + p.string());
}

void expectSameReports(const ImportReport& a, const ImportReport& b) {
  EXPECT_EQ(a.Pages, b.Pages);
  EXPECT_EQ(a.TextObjects, b.TextObjects);
  EXPECT_EQ(a.PathObjects, b.PathObjects);
  EXPECT_EQ(a.ImageObjects, b.ImageObjects);
  EXPECT_EQ(a.Links, b.Links);
  EXPECT_EQ(a.Warnings, b.Warnings);
}

// Counts the resource declarations of one kind in the saved package.
int declared(const std::string& ofd, const std::string& tag) {
  static int n = 0;
  const fs::path p = scratchDir() / ("count" + std::to_string(++n) + ".ofd");
  std::ofstream(p, std::ios::binary).write(ofd.data(), static_cast<std::streamsize>(ofd.size()));
  const std::string out = run(
      "python3 -c \"import sys,zipfile,xml.etree.ElementTree as E\n"
      "z=zipfile.ZipFile(sys.argv[1]);n=0\n"
      "for f in z.namelist():\n"
      "  if f.endswith('Res.xml'):\n"
      "    n+=sum(1 for e in E.fromstring(z.read(f)).iter() if e.tag.endswith('}'+sys.argv[2]))\n"
      "print(n)\" " + p.string() + " " + tag);
  return out.empty() ? -1 : std::atoi(out.c_str());
}

TEST(XPSImportParallel, WorkerCountsAgree) {
  if (!havePython() || !fs::exists(kFont)) GTEST_SKIP() << "python3 or DejaVu Sans missing";
  const std::string png = makePNG();
  ASSERT_FALSE(png.empty());
  const std::string icc = rgbProfile();
  const std::string xps = sharedResourcePackage(7, icc, png);
  ASSERT_FALSE(xps.empty());

  const converted one = convertWith(xps, 1), two = convertWith(xps, 2), four = convertWith(xps, 4);
  ASSERT_FALSE(one.err) << one.err.Text();
  ASSERT_FALSE(two.err) << two.err.Text();
  ASSERT_FALSE(four.err) << four.err.Text();
  EXPECT_TRUE(two.ofd == four.ofd) << "2 and 4 workers saved different packages";
  expectSameReports(one.report, two.report);
  expectSameReports(two.report, four.report);
  EXPECT_EQ(two.report.Pages, 7);
  EXPECT_EQ(two.report.TextObjects, 7);

  const std::string serial = canonical(one.ofd), parallel = canonical(two.ofd);
  ASSERT_FALSE(serial.empty());
  EXPECT_EQ(serial, parallel);
  EXPECT_EQ(serial.find("undeclared"), std::string::npos) << serial;

  // The pages share one font, one image and one colour space; the four
  // identical raster fallbacks are one image too.
  EXPECT_EQ(declared(two.ofd, "Font"), 1);
  EXPECT_EQ(declared(two.ofd, "MultiMedia"), 2);
  if (!icc.empty()) {
    EXPECT_EQ(declared(two.ofd, "ColorSpace"), 1);
  }
}

TEST(XPSImportParallel, MinBarWorkerCountsAgree) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  int seen = 0;
  for (const char* name : {"mb09.xps"}) {
    const fs::path path = kCorpus + "/SampleXPS/QualityLogicMinBar/" + name;
    if (!fs::exists(path)) continue;
    ++seen;
    const std::string xps = readFile(path);
    const converted one = convertWith(xps, 1), two = convertWith(xps, 2), four = convertWith(xps, 4);
    ASSERT_FALSE(one.err) << name << ": " << one.err.Text();
    ASSERT_FALSE(two.err) << name << ": " << two.err.Text();
    ASSERT_FALSE(four.err) << name << ": " << four.err.Text();
    EXPECT_TRUE(two.ofd == four.ofd) << name;
    expectSameReports(one.report, two.report);
    EXPECT_EQ(canonical(one.ofd), canonical(two.ofd)) << name;
  }
  if (seen == 0) GTEST_SKIP() << "corpus missing";
}

size_t objectsOf(const PageContent& p) {
  size_t n = 0;
  for (const Layer& l : p.Content.Layer) n += l.Objects.size();
  return n;
}

std::unique_ptr<xpsImport> open(const std::string& xps, ImportOptions o = {}) {
  auto s = newXPSImportWithConfig(contextWithWorkers(3), inputOf(xps), {}, "", std::move(o));
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().Text());
  return s.ok() ? std::move(s).value() : nullptr;
}

TEST(XPSImportParallel, FailuresComeInPageOrderAndStick) {
  if (!havePython() || !fs::exists(kFont)) GTEST_SKIP() << "python3 or DejaVu Sans missing";
  const std::string png = makePNG();
  ASSERT_FALSE(png.empty());
  // In strict mode every even page fails (its opacity mask needs a raster
  // fallback); page 2 is reported although page 4 may fail first.
  const std::string xps = sharedResourcePackage(5, "", png);
  ImportOptions o;
  o.Strict = true;
  auto s = open(xps, o);
  ASSERT_TRUE(s);
  ImportReport rep;
  auto ed = s->Finish(contextWithWorkers(4), &rep);
  ASSERT_FALSE(ed.ok());
  const std::string want = "import XPS page 2: XPS isolated group requires raster fallback in strict mode";
  EXPECT_EQ(ed.error().Text(), want);
  xpsImporter* imp = s->importerForTesting();
  EXPECT_EQ(imp->report.Pages, 1);
  EXPECT_GT(objectsOf(imp->editor->Pages()[0]), 0u) << "page 1 stays committed";
  EXPECT_EQ(objectsOf(imp->editor->Pages()[1]), 0u);
  // Sticky: the same error again, without work.
  auto again = s->Finish(contextWithWorkers(4), &rep);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Text(), want);
  EXPECT_EQ(s->ConvertPage(Context(), 2).Text(), want);
}

TEST(XPSImportParallel, CancelledRunKeepsCommittedPagesAndResumes) {
  if (!havePython() || !fs::exists(kFont)) GTEST_SKIP() << "python3 or DejaVu Sans missing";
  const std::string png = makePNG();
  ASSERT_FALSE(png.empty());
  const std::string xps = sharedResourcePackage(6, "", png);
  const converted clean = convertWith(xps, 3);
  ASSERT_FALSE(clean.err) << clean.err.Text();

  // The caller cancels as soon as page 2 is reported converted.
  auto [ctx, cancel] = platform::WithCancel(contextWithWorkers(3));
  ImportOptions o;
  o.OnProgress = [cancel = cancel](const std::string& stage, int64_t done, int64_t) -> Error {
    if (stage == "convert" && done == 2) cancel(platform::Canceled());
    return {};
  };
  auto s = open(xps, o);
  ASSERT_TRUE(s);
  xpsImporter* imp = s->importerForTesting();
  PageContent page3 = cloneEditorData(imp->editor->Pages()[2]);
  ImportReport rep;
  auto ed = s->Finish(ctx, &rep);
  ASSERT_FALSE(ed.ok());
  EXPECT_TRUE(platform::Is(ed.error(), platform::Canceled())) << ed.error().Text();
  {
    std::lock_guard lk(imp->mu);
    EXPECT_EQ(imp->report.Pages, 2);
    EXPECT_EQ(imp->report.TextObjects, 2);
    EXPECT_TRUE(imp->report.Warnings.empty());
  }
  EXPECT_GT(objectsOf(imp->editor->Pages()[1]), 0u);
  EXPECT_TRUE(imp->editor->Pages()[2] == page3) << "an uncommitted page is left as it was";

  // Not sticky: a second Finish converts the rest.
  auto done = s->Finish(contextWithWorkers(3), &rep);
  ASSERT_TRUE(done.ok()) << done.error().Text();
  expectSameReports(rep, clean.report);
  platform::VectorWriter w;
  ASSERT_TRUE(WriteToWithOptions(**done, contextWithWorkers(1), &w, {}).ok());
  const std::string resumed(reinterpret_cast<const char*>(w.buf.data()), w.buf.size());
  EXPECT_EQ(canonical(resumed), canonical(clean.ofd));
  closeEditor(done->get()).Ignore();  // a test editor
}

TEST(XPSImportParallel, DirectRunEdges) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  std::string pages;
  for (int p = 1; p <= 4; ++p) {
    if (p > 1) pages += ",";
    pages += "{\"hint\": [816, 1056], \"body\": \"<Path Data=\\\"M 0,0 L 10,0 L 10,10 Z\\\" Fill=\\\"#FF0000\\\"/>\"}";
  }
  const std::string xps = makeXPS("{\"documents\": [{\"pages\": [" + pages + "]}]}");
  ASSERT_FALSE(xps.empty());
  auto s = open(xps);
  ASSERT_TRUE(s);
  xpsImporter* imp = s->importerForTesting();
  std::vector<int64_t> seen;
  auto record = [&](int64_t i) -> Error {
    seen.push_back(i);
    return {};
  };

  // An empty list: the context's verdict, no callback.
  auto [dead, cancel] = platform::WithCancel(contextWithWorkers(2));
  cancel(platform::Canceled());
  EXPECT_TRUE(platform::Is(imp->convertPagesParallel(dead, {}, record), platform::Canceled()));
  EXPECT_FALSE(imp->convertPagesParallel(contextWithWorkers(2), {}, record));
  EXPECT_TRUE(seen.empty());

  // A callback failing on the first page stops the run with its own error.
  const Error stopHere = Error::New("stop here");
  Error got = imp->convertPagesParallel(contextWithWorkers(2), {0, 1, 2},
                                        [&](int64_t i) { return seen.push_back(i), stopHere; });
  EXPECT_EQ(got.Text(), "stop here");
  EXPECT_EQ(seen, std::vector<int64_t>{0});
  EXPECT_EQ(imp->report.PathObjects, 1);

  // The rest in list order, callbacks in the same order.
  seen.clear();
  EXPECT_FALSE(imp->convertPagesParallel(contextWithWorkers(4), {1, 3, 2}, record));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 3, 2}));
  EXPECT_EQ(imp->report.PathObjects, 4);
}

TEST(XPSSharedParseCache, PayloadLimits) {
  struct tc {
    int64_t cacheBytes;
    int64_t limit;
  };
  constexpr int64_t MiB = 1 << 20;
  for (const tc& c : {tc{512 * MiB, 256 * MiB}, tc{200 * MiB, 128 * MiB}, tc{64 * MiB, 64 * MiB}}) {
    RuntimeOptions ro;
    ro.CacheBytes = c.cacheBytes;
    auto rt = NewRuntime(ro);
    ASSERT_TRUE(rt.ok());
    EXPECT_EQ(newXPSSharedParseCache(*rt)->payloadLimit(), c.limit) << c.cacheBytes;
  }
  EXPECT_EQ(newXPSSharedParseCache(nullptr)->payloadLimit(), 128 * MiB);

  platform::image::NRGBA huge, mid;  // sizes only: the cost never reads pixels
  huge.Rect = platform::image::Rect(0, 0, 10000, 10000);
  mid.Rect = platform::image::Rect(0, 0, 5120, 5120);  // 100 MiB of pixels
  EXPECT_EQ(xpsCachedImageCost("abc", &huge, false), 134217728);
  EXPECT_EQ(xpsCachedImageCost(std::string(30 * MiB, 'x'), &mid, false), 130 * MiB + 256);
  EXPECT_EQ(xpsCachedImageCost("abc", nullptr, true), 259);
}

TEST(XPSSharedParseCache, SingleFlightReleaseAndRetry) {
  auto cache = newXPSSharedParseCache(nullptr);
  std::atomic<int> decodes{0};
  platform::Signal gate;
  auto loader = [&]() -> platform::Result<xpsCachedImage> {
    ++decodes;
    gate.Wait();
    xpsCachedImage img;
    img.digest = "d1";
    img.raw = "bytes";
    img.isRaw = true;
    return img;
  };
  std::vector<platform::Result<xpsCachedImage>> got(4, Error::New("unset"));
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) ts.emplace_back([&, i] { got[i] = cache->loadImage(Context(), "k", loader); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // lets the waiters queue up behind the loader
  gate.Close();
  for (auto& t : ts) t.join();
  EXPECT_EQ(decodes.load(), 1);
  for (const auto& g : got) {
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g->digest, "d1");
    EXPECT_EQ(g->raw, "bytes");
  }
  // After the commit released the payload: the digest, no bytes, no decode.
  cache->releaseImagePayload("k");
  auto later = cache->loadImage(Context(), "k", loader);
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later->digest, "d1");
  EXPECT_TRUE(later->raw.empty());
  EXPECT_TRUE(later->isRaw);
  EXPECT_EQ(decodes.load(), 1);

  // A failed font load is forgotten: the next request loads again.
  int fontLoads = 0;
  auto failing = [&]() -> platform::Result<std::shared_ptr<const xpsCachedFont>> {
    ++fontLoads;
    return Error::New("broken font");
  };
  EXPECT_EQ(cache->loadFont(Context(), "f", failing).error().Text(), "broken font");
  auto ok = [&]() -> platform::Result<std::shared_ptr<const xpsCachedFont>> {
    ++fontLoads;
    return std::make_shared<const xpsCachedFont>();
  };
  EXPECT_TRUE(cache->loadFont(Context(), "f", ok).ok());
  EXPECT_TRUE(cache->loadFont(Context(), "f", ok).ok());
  EXPECT_EQ(fontLoads, 2);
}

TEST(XPSPageStage, PlaceholdersAndRemap) {
  xpsPageStage a, b;
  EXPECT_EQ(a.addFont("f1", nullptr), "__xps_font_0");
  EXPECT_EQ(a.addFont("f2", nullptr), "__xps_font_1");
  EXPECT_EQ(a.addFont("f3", nullptr), "__xps_font_2");
  EXPECT_EQ(a.addImage("i", "/i.png", "", {}), "__xps_img_0");
  EXPECT_EQ(b.addImage("i", "/i.png", "", {}), "__xps_img_0");
  EXPECT_EQ(b.addColorSpace("RGB", {}, "k"), "__xps_cs_0");

  // Every kind of reference, a colour shared by two objects, and an image
  // inside a pattern cell and a font inside a clip.
  auto color = makeRef<FillColor>();
  color->ColorSpace = "__xps_cs_0";
  color->AxialShd.emplace();
  color->AxialShd->Segment.resize(1);
  color->AxialShd->Segment[0].Color.ColorSpace = "__xps_cs_0";
  color->Pattern.emplace();
  auto cellImage = makeRef<ImageObject>();
  cellImage->ResourceID = "__xps_img_0";
  color->Pattern->CellContent.Objects.push_back(graphicObjectOf(*cellImage));
  auto text = makeRef<TextObject>();
  text->Font = "__xps_font_1";
  text->FillColor = color;
  text->Clips = makeRef<Clips>();
  text->Clips->Clip.resize(1);
  text->Clips->Clip[0].Area.resize(1);
  text->Clips->Clip[0].Area[0].Text.resize(1);
  text->Clips->Clip[0].Area[0].Text[0].Font = "__xps_font_0";
  auto path = makeRef<PathObject>();
  path->FillColor = color;
  auto image = makeRef<ImageObject>();
  image->ResourceID = "7";  // not a placeholder: stays
  std::vector<GraphicObject> objs(3);
  objs[0].Kind = ObjectKind::Text;
  objs[0].TextObject = text;
  objs[1].Kind = ObjectKind::Path;
  objs[1].PathObject = path;
  objs[2].Kind = ObjectKind::Image;
  objs[2].ImageObject = image;
  remapGraphicObjects(objs, {{"__xps_font_0", "10"}, {"__xps_font_1", "11"}, {"__xps_img_0", "12"},
                             {"__xps_cs_0", "13"}, {"13", "wrong"}});
  EXPECT_EQ(text->Font, "11");
  EXPECT_EQ(text->Clips->Clip[0].Area[0].Text[0].Font, "10");
  EXPECT_EQ(color->ColorSpace, "13") << "a shared colour is rewritten once";
  EXPECT_EQ(color->AxialShd->Segment[0].Color.ColorSpace, "13");
  EXPECT_EQ(color->Pattern->CellContent.Objects[0].ImageObject->ResourceID, "12");
  EXPECT_EQ(image->ResourceID, "7");
}

}  // namespace
}  // namespace varnel
