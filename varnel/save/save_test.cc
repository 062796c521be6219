#include "varnel/save/save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "varnel/editor/test_images.h"
#include "varnel/save/save_testing.h"

namespace varnel {
namespace {

using savetesting::entry;
using savetesting::imageObject;
using savetesting::place;
using savetesting::readPackage;
using savetesting::textlessPath;

std::string save(Editor& e) {
  memoryBuffer out;
  platform::Result<int64_t> n = WriteTo(e, &out);
  EXPECT_TRUE(n.ok()) << n.error().Text();
  if (n.ok()) {
    EXPECT_EQ(*n, static_cast<int64_t>(out.bytes.size()));
  }
  return out.bytes;
}

// A save within a session carrying the given record.
std::string saveWithRecord(Editor& e, std::shared_ptr<outputOptimization> record) {
  saveSession s = plainSession(e);
  s.output = std::move(record);
  memoryBuffer out;
  platform::Error err;
  const int64_t n = writeTo(e, s, &out, &err);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(n, static_cast<int64_t>(out.bytes.size()));
  return out.bytes;
}

std::string tempPath(const std::string& stem) {
  return (std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(getpid()) + ".ofd")).string();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

bool haveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string run(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// The independent package check: every referenced part exists, every
// resource a page refers to is declared, every declared file is present.
void checkPackage(const std::string& bytes, const std::string& stem, bool wantClean = true) {
  if (!haveTool("python3")) GTEST_SKIP() << "python3 not installed";
  const std::string path = tempPath(stem);
  writeFile(path, bytes);
  int status = 0;
  const std::string out =
      run("python3 " VARNEL_SOURCE_DIR "/varnel/save/testdata/check_package.py " + path, &status);
  if (wantClean) {
    EXPECT_EQ(status, 0) << out;
  } else {
    EXPECT_NE(status, 0) << "the checker missed an undeclared reference";
    EXPECT_NE(out.find("is not declared"), std::string::npos) << out;
  }
  std::remove(path.c_str());
}

const entry* find(const std::vector<entry>& es, const std::string& name) {
  for (const entry& e : es) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

TEST(SavePath, NewDocumentPackageLayout) {
  std::unique_ptr<Editor> e = savetesting::threePageDocument();
  const std::string bytes = save(*e);
  const std::vector<entry> es = readPackage(bytes);

  std::vector<std::string> want = {"OFD.xml", "Doc_0/Document.xml", "Doc_0/DocumentRes.xml"};
  for (const PageContent& p : e->Pages()) want.push_back("Doc_0/Pages/Page_" + p.ID + "/Content.xml");
  std::string pngPart, jpgPart, unusedPart;
  for (const editorResource& r : e->Resources()) {
    if (!r.image) continue;
    if (r.name.ends_with(".png") && pngPart.empty()) {
      pngPart = r.name;
    } else if (r.name.ends_with(".jpg")) {
      jpgPart = r.name;
    } else {
      unusedPart = r.name;
    }
  }
  want.push_back(pngPart);
  want.push_back(jpgPart);
  std::vector<std::string> got;
  for (const entry& x : es) got.push_back(x.name);
  EXPECT_EQ(got, want);
  EXPECT_EQ(find(es, unusedPart), nullptr) << "an image no page draws is written";

  for (const entry& x : es) {
    const bool image = x.name.ends_with(".png") || x.name.ends_with(".jpg");
    EXPECT_EQ(x.method, image ? platform::zip::kStore : platform::zip::kDeflate) << x.name;
  }

  const std::string& doc = find(es, "Doc_0/Document.xml")->data;
  EXPECT_NE(doc.find("<ofd:MaxUnitID>" + std::to_string(e->MaxID()) + "</ofd:MaxUnitID>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<ofd:PageArea><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox></ofd:PageArea>"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("<ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>"), std::string::npos) << doc;
  const PageContent& p0 = e->Pages().front();
  EXPECT_NE(doc.find("<ofd:Page ID=\"" + p0.ID + "\" BaseLoc=\"Pages/Page_" + p0.ID + "/Content.xml\"></ofd:Page>"),
            std::string::npos)
      << doc;

  const std::string& res = find(es, "Doc_0/DocumentRes.xml")->data;
  EXPECT_NE(res.find("MediaFile>/" + pngPart + "<"), std::string::npos) << res;
  EXPECT_NE(res.find("MediaFile>/" + jpgPart + "<"), std::string::npos) << res;
  EXPECT_EQ(res.find(unusedPart), std::string::npos) << res;

  const std::string& ofd = find(es, "OFD.xml")->data;
  EXPECT_NE(ofd.find("<ofd:DocID>" + e->Info().DocID + "</ofd:DocID>"), std::string::npos) << ofd;
  EXPECT_NE(ofd.find("<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>"), std::string::npos) << ofd;

  checkPackage(bytes, "save-layout");
  if (haveTool("unzip") && haveTool("zipinfo")) {
    const std::string path = tempPath("save-unzip");
    writeFile(path, bytes);
    int status = 0;
    const std::string t = run("unzip -t " + path, &status);
    EXPECT_EQ(status, 0) << t;
    const std::string list = run("zipinfo -1 " + path, &status);
    std::string joined;
    for (const std::string& n : want) joined += n + "\n";
    EXPECT_EQ(list, joined);
    std::remove(path.c_str());
  }
}

TEST(SavePath, DocumentWithoutResourcesHasNoResourcePart) {
  std::unique_ptr<Editor> e = NewEditor();
  ASSERT_TRUE(e->AddPage(100, 100).ok());
  (void)*e->AddImageContext(platform::Context(), testimages::png(4, 4));  // never drawn
  place(*e, 0, textlessPath(5));
  const std::vector<entry> es = readPackage(save(*e));
  EXPECT_EQ(find(es, "Doc_0/DocumentRes.xml"), nullptr);
  EXPECT_EQ(find(es, "Doc_0/Document.xml")->data.find("DocumentRes"), std::string::npos);
  EXPECT_EQ(es.size(), 3u);
}

TEST(SavePath, ColourSpacesOnlyWhenDrawnWith) {
  std::unique_ptr<Editor> e = NewEditor();
  ASSERT_TRUE(e->AddPage(100, 100).ok());
  ColorSpace rgb;
  rgb.Type = "RGB";
  ColorSpace gray;
  gray.Type = "GRAY";
  platform::Result<std::string> used = e->AddColorSpace("", rgb);
  platform::Result<std::string> unused = e->AddColorSpace("", gray);
  ASSERT_TRUE(used.ok() && unused.ok());
  GraphicObject g = textlessPath(3);
  g.PathObject->FillColor->ColorSpace = *used;
  place(*e, 0, g);
  const std::string bytes = save(*e);
  const std::vector<entry> es = readPackage(bytes);
  const std::string& res = find(es, "Doc_0/DocumentRes.xml")->data;
  EXPECT_NE(res.find("<ofd:ColorSpace ID=\"" + *used + "\" Type=\"RGB\""), std::string::npos) << res;
  EXPECT_EQ(res.find("GRAY"), std::string::npos) << res;
  checkPackage(bytes, "save-colour");
}

TEST(SavePath, CheckerSeesAnUndeclaredReference) {
  // A page object naming an image the editor never registered: the saved
  // package is wrong, and the independent check must say so.
  std::unique_ptr<Editor> e = NewEditor();
  ASSERT_TRUE(e->AddPage(100, 100).ok());
  ImageObject o;
  o.ID = "50";
  o.ResourceID = "49";
  o.Boundary.set("0 0 10 10");
  e->MutablePage(0).Content.Layer[0].Objects = {graphicObjectOf(o)};
  checkPackage(save(*e), "save-undeclared", false);
}

TEST(SavePath, ValidationErrors) {
  struct tc {
    const char* name;
    std::function<void(Editor&)> change;
    std::string want;  // empty: saves
  };
  const std::vector<tc> cases = {
      {"no pages", [](Editor& e) { e.PagesForTesting().clear(); }, "document must contain at least one page"},
      {"DocID 31 digits", [](Editor& e) { e.InfoForTesting().DocID = std::string(31, 'a'); },
       "DocID must contain 32 hexadecimal characters"},
      {"DocID 33 digits", [](Editor& e) { e.InfoForTesting().DocID = std::string(33, 'a'); },
       "DocID must contain 32 hexadecimal characters"},
      {"DocID non-hex", [](Editor& e) { e.InfoForTesting().DocID = std::string(31, 'a') + "g"; },
       "DocID must contain 32 hexadecimal characters"},
      {"DocID upper case", [](Editor& e) { e.InfoForTesting().DocID = std::string(32, 'F'); }, ""},
      {"dates empty",
       [](Editor& e) {
         e.InfoForTesting().CreationDate.clear();
         e.InfoForTesting().ModDate.clear();
       },
       ""},
      {"leap day", [](Editor& e) { e.InfoForTesting().CreationDate = "2024-02-29"; }, ""},
      {"day not in month", [](Editor& e) { e.InfoForTesting().CreationDate = "2023-02-29"; },
       "invalid document date: parsing time \"2023-02-29\": day out of range"},
      {"month 13", [](Editor& e) { e.InfoForTesting().ModDate = "2023-13-01"; },
       "invalid document date: parsing time \"2023-13-01\": month out of range"},
      {"one-digit month", [](Editor& e) { e.InfoForTesting().ModDate = "2023-1-01"; },
       "invalid document date: parsing time \"2023-1-01\" as \"2006-01-02\": cannot parse \"1-01\" as \"01\""},
      {"time after date", [](Editor& e) { e.InfoForTesting().CreationDate = "2023-01-01T10:00"; },
       "invalid document date: parsing time \"2023-01-01T10:00\": extra text: \"T10:00\""},
      {"MaxUnitID at limit", [](Editor& e) { e.SetMaxIDForTesting(4294967295ull); }, ""},
      {"MaxUnitID beyond", [](Editor& e) { e.SetMaxIDForTesting(4294967296ull); },
       "MaxUnitID 4294967296 exceeds uint32 range"},
  };
  for (const tc& c : cases) {
    std::unique_ptr<Editor> e = NewEditor();
    ASSERT_TRUE(e->AddPage(100, 100).ok());
    c.change(*e);
    memoryBuffer out;
    platform::Result<int64_t> n = WriteTo(*e, &out);
    if (c.want.empty()) {
      EXPECT_TRUE(n.ok()) << c.name << ": " << n.error().Text();
    } else {
      ASSERT_FALSE(n.ok()) << c.name;
      EXPECT_EQ(n.error().Text(), c.want) << c.name;
      EXPECT_TRUE(out.bytes.empty()) << c.name;
    }
  }
}

// An output over a file descriptor that can tell which file it writes.
class fdWriter final : public platform::Writer, public file::StatReporter {
 public:
  explicit fdWriter(int fd) : fd_(fd) {}
  platform::Error Write(std::span<const uint8_t> data) override {
    if (::write(fd_, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
      return platform::Error::New("write failed");
    }
    return {};
  }
  platform::Result<file::FileInfo> Stat() const override { return statFD(fd_); }
  static file::FileInfo statFD(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    file::FileInfo fi;
    fi.size = st.st_size;
    fi.mode = st.st_mode;
    fi.dev = st.st_dev;
    fi.ino = st.st_ino;
    return fi;
  }

 private:
  int fd_;
};

TEST(SavePath, RefusesItsOwnSourceFile) {
  const std::string path = tempPath("save-source");
  writeFile(path, "original bytes");
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::unique_ptr<Editor> e = savetesting::threePageDocument();
  e->SetSourceFile(fdWriter::statFD(fd));
  fdWriter w(fd);
  platform::Result<int64_t> n = WriteTo(*e, &w);
  ::close(fd);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().Text(), "output refers to the active input file");
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "original bytes");

  // Another file is written normally.
  const std::string other = tempPath("save-other");
  writeFile(other, "");
  const int fd2 = ::open(other.c_str(), O_WRONLY);
  fdWriter w2(fd2);
  platform::Result<int64_t> m = WriteTo(*e, &w2);
  ::close(fd2);
  EXPECT_TRUE(m.ok()) << m.error().Text();
  std::remove(path.c_str());
  std::remove(other.c_str());
}

TEST(SavePath, StreamingCompressedWritesPagesFirstThenSortedParts) {
  for (bool storeOnly : {false, true}) {
    std::unique_ptr<Editor> e = savetesting::threePageDocument();
    auto record = std::make_shared<outputOptimization>();
    record->setOptions(CompressionOptions{1});
    record->write.storeOnly = storeOnly;
    const std::string bytes = saveWithRecord(*e, record);
    const std::vector<entry> es = readPackage(bytes);
    ASSERT_EQ(es.size(), 8u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(es[i].name, pagePartName(*e, e->Pages()[i]));
    }
    std::vector<std::string> rest;
    for (size_t i = 3; i < es.size(); ++i) rest.push_back(es[i].name);
    EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
    EXPECT_EQ(rest.back(), "OFD.xml");
    for (const entry& x : es) {
      if (storeOnly) {
        EXPECT_EQ(x.method, platform::zip::kStore) << x.name;
      }
      if (x.name.ends_with(".png") || x.name.ends_with(".jpg")) {
        EXPECT_EQ(x.method, platform::zip::kStore);
      }
    }
    checkPackage(bytes, "save-streaming");
  }
}

TEST(SavePath, StreamingKeepsBackAPageItCannotAccountFor) {
  std::unique_ptr<Editor> e = savetesting::threePageDocument();
  // A reference no identifier list can hold: the scan made while writing
  // cannot vouch for the page, which then waits for the sorted pass.
  TextObject t;
  t.ID = "700";
  t.Font = "\x01";
  t.Boundary.set("0 0 10 10");
  Layer& l = e->MutablePage(1).Content.Layer[0];
  l.Objects.push_back(graphicObjectOf(t));
  auto record = std::make_shared<outputOptimization>();
  record->setOptions(CompressionOptions{1});
  const std::vector<entry> es = readPackage(saveWithRecord(*e, record));
  ASSERT_EQ(es.size(), 8u);
  EXPECT_EQ(es[0].name, pagePartName(*e, e->Pages()[0]));
  EXPECT_EQ(es[1].name, pagePartName(*e, e->Pages()[2]));
  std::vector<std::string> rest;
  for (size_t i = 2; i < es.size(); ++i) rest.push_back(es[i].name);
  EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
  EXPECT_NE(std::find(rest.begin(), rest.end(), pagePartName(*e, e->Pages()[1])), rest.end());
}

TEST(SavePath, ProgressErrorStopsTheSave) {
  std::unique_ptr<Editor> e = savetesting::threePageDocument();
  std::vector<std::string> seen;
  e->SetWriteProgress([&](std::string_view stage, int64_t done, int64_t total) -> platform::Error {
    seen.push_back(std::string(stage) + " " + std::to_string(done) + "/" + std::to_string(total));
    if (stage == "pages" && done == 2) return platform::Error::New("stop here");
    return {};
  });
  memoryBuffer out;
  platform::Result<int64_t> n = WriteTo(*e, &out);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().Text(), "stop here");
  EXPECT_EQ(seen, (std::vector<std::string>{"write 0/0", "pages 0/3", "pages 1/3", "pages 2/3"}));
}

// ---- used resources ----

editorResource drawParamEntry(const std::string& id, std::vector<std::string> refs) {
  editorResource r;
  r.name = "Doc_0/Res/DrawParams/DrawParam_" + id + ".xml";
  r.data = "<x/>";
  r.draw = std::make_shared<DrawParam>();
  r.draw->ID = id;
  r.references = std::move(refs);
  return r;
}

TEST(UsedResources, SelectsByUseFollowingReferences) {
  std::unique_ptr<Editor> e = NewEditor();
  ASSERT_TRUE(e->AddPage(100, 100).ok());
  editorResource font;
  font.name = "Doc_0/Res/Fonts/Font_7.ttf";
  font.font = std::make_shared<Font>();
  font.font->ID = "7";
  e->AddResource(font);
  editorResource unit;
  unit.name = "Doc_0/Res/Composites/Composite_20.xml";
  unit.composite = "20";
  unit.references = {"21"};
  e->AddResource(unit);
  e->AddResource(drawParamEntry("21", {"22"}));
  e->AddResource(drawParamEntry("22", {"21"}));  // refers back: expanded once
  e->AddResource(drawParamEntry("30", {}));      // unused

  // Objects placed as the model holds them; selection reads references only.
  TextObject t;
  t.ID = "40";
  t.Font = "007";
  CompositeObject c;
  c.ID = "41";
  c.ResourceID = "20";
  Layer& l = e->MutablePage(0).Content.Layer[0];
  l.Objects = {graphicObjectOf(t), graphicObjectOf(c)};

  platform::Result<editorResourceSelection> sel = usedResources(*e, platform::Context::Background());
  ASSERT_TRUE(sel.ok()) << sel.error().Text();
  ASSERT_EQ(sel->fonts.size(), 1u);
  EXPECT_EQ(sel->fonts[0].font->ID, "7");
  EXPECT_EQ(sel->files, (std::set<std::string>{"Doc_0/Res/Composites/Composite_20.xml",
                                               "Doc_0/Res/DrawParams/DrawParam_21.xml",
                                               "Doc_0/Res/DrawParams/DrawParam_22.xml"}));

  l.Objects.clear();
  sel = usedResources(*e, platform::Context::Background());
  ASSERT_TRUE(sel.ok());
  EXPECT_TRUE(sel->fonts.empty() && sel->images.empty() && sel->spaces.empty() && sel->files.empty() &&
              sel->extra.empty());
}

TEST(UsedResources, MediaFileUsed) {
  std::vector<editorResource> images(1);
  images[0].image = std::make_shared<MultiMedia>();
  images[0].image->MediaFile = "/Doc_0/Res/Images/Image_3.png";
  editorResource r;
  r.image = std::make_shared<MultiMedia>();
  r.data = "x";
  for (const auto& [name, want] : std::vector<std::pair<std::string, bool>>{
           {"Doc_0/Res/Images/Image_3.png", true}, {"Doc_0//Res/./Images/Image_3.png", true},
           {"Doc_0/Res/Images/Image_4.png", false}, {".", false}, {"/", false}}) {
    r.name = name;
    EXPECT_EQ(mediaFileUsed(r, images), want) << name;
  }
  r.name = "Doc_0/Res/Images/Image_3.png";
  r.data.clear();
  EXPECT_FALSE(mediaFileUsed(r, images));
}

// ---- owned template pages ----

TEST(OwnedTemplates, AddAllocatesIdentifiersAndWritesOnlyWhenUsed) {
  std::unique_ptr<Editor> e = NewEditor();
  ASSERT_TRUE(e->AddPage(100, 100).ok());
  place(*e, 0, textlessPath(1));
  e->SetMaxIDForTesting(10);
  PageArea area;
  area.PhysicalBox = "0 0 100 100";
  platform::Result<std::string> id = addOwnedTemplatePage(
      *e, platform::Context::Background(), {textlessPath(1), textlessPath(2), textlessPath(3)}, "", area, "");
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(*id, "14");
  EXPECT_EQ(e->MaxID(), 15u);
  const editorResource& r = e->Resources().back();
  EXPECT_EQ(r.name, "Doc_0/Templates/Template_14/Content.xml");
  EXPECT_EQ(r.drawSource, "TemplatePage|14|Background|");
  EXPECT_NE(r.data.find("<ofd:Layer ID=\"15\" Type=\"Body\">"), std::string::npos) << r.data;

  // Unused: neither declared nor written.
  std::vector<entry> es = readPackage(save(*e));
  EXPECT_EQ(find(es, r.name), nullptr);
  EXPECT_EQ(find(es, "Doc_0/Document.xml")->data.find("TemplatePage"), std::string::npos);

  e->MutablePage(0).Template.push_back({" 14 ", "Background"});
  const std::string bytes = save(*e);
  es = readPackage(bytes);
  ASSERT_NE(find(es, r.name), nullptr);
  EXPECT_NE(find(es, "Doc_0/Document.xml")
                ->data.find("<ofd:TemplatePage ID=\"14\" BaseLoc=\"/Doc_0/Templates/Template_14/Content.xml\" "
                            "ZOrder=\"Background\"></ofd:TemplatePage>"),
            std::string::npos);
  checkPackage(bytes, "save-template");
}

TEST(OwnedTemplates, FailedPreparationConsumesNoIdentifier) {
  std::unique_ptr<Editor> e = NewEditor();
  ASSERT_TRUE(e->AddPage(100, 100).ok());
  const uint64_t before = e->MaxID();
  const size_t resources = e->Resources().size();
  GraphicObject bad = savetesting::pathObject("0 0 10 10", "not a path");
  platform::Result<std::string> id = addOwnedTemplatePage(*e, platform::Context::Background(),
                                                          {textlessPath(1), textlessPath(2), bad}, "", {}, "");
  EXPECT_FALSE(id.ok());
  EXPECT_EQ(e->MaxID(), before);
  EXPECT_EQ(e->Resources().size(), resources);
}

TEST(OwnedTemplates, ParseMarker) {
  struct tc {
    std::string marker;
    bool draw;
    std::optional<ownedTemplate> want;
  };
  const std::vector<tc> cases = {
      {"TemplatePage|14|Background|", false, ownedTemplate{"14", "", "/T", "Background"}},
      {"TemplatePage|9|Foreground|a|b", false, ownedTemplate{"9", "a|b", "/T", "Foreground"}},
      {"TemplatePage||Background|", false, std::nullopt},
      {"TemplatePage|9|Background", false, std::nullopt},
      {"TemplatePage|9|Background|", true, std::nullopt},
      {"Other|9|Background|", false, std::nullopt},
  };
  for (const tc& c : cases) {
    editorResource r;
    r.name = "T";
    r.drawSource = c.marker;
    if (c.draw) r.draw = std::make_shared<DrawParam>();
    std::optional<ownedTemplate> got = parseOwnedTemplateResource(r);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.marker;
    if (!got) continue;
    EXPECT_EQ(got->id, c.want->id);
    EXPECT_EQ(got->name, c.want->name);
    EXPECT_EQ(got->zOrder, c.want->zOrder);
    EXPECT_EQ(got->baseLoc, c.want->baseLoc);
  }
}

// ---- shared template edges ----

std::vector<std::string> objectIDs(const Editor& e, size_t page) {
  std::vector<std::string> ids;
  for (const GraphicObject& g : e.Pages()[page].Content.Layer[0].Objects) ids.push_back(g.PathObject->ID);
  return ids;
}

TEST(TemplateEdges, SharedStartAndEndMoveIntoTemplates) {
  std::unique_ptr<Editor> e = NewEditor();
  ASSERT_TRUE(e->AddPage(210, 297).ok());
  ASSERT_TRUE(e->AddPage(210, 297).ok());
  // A X B and A' Y B': A and B shared, X and Y differ.
  place(*e, 0, textlessPath(1));
  const std::string x = place(*e, 0, textlessPath(50));
  place(*e, 0, textlessPath(9));
  place(*e, 1, textlessPath(1));
  const std::string y = place(*e, 1, textlessPath(60));
  place(*e, 1, textlessPath(9));

  ASSERT_FALSE(promoteStaticTemplateEdges(*e, platform::Context::Background(), nullptr));
  EXPECT_EQ(objectIDs(*e, 0), std::vector<std::string>{x});
  EXPECT_EQ(objectIDs(*e, 1), std::vector<std::string>{y});
  for (size_t p = 0; p < 2; ++p) {
    const std::vector<Template>& t = e->Pages()[p].Template;
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].ZOrder, "Background");
    EXPECT_EQ(t[1].ZOrder, "Foreground");
  }
  checkPackage(save(*e), "save-edges");
}

TEST(TemplateEdges, OrderOfNestedBatches) {
  // Three pages start with A and end with Z; pages 0 and 1 continue with B.
  std::unique_ptr<Editor> e = NewEditor();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(e->AddPage(210, 297).ok());
  for (int i = 0; i < 3; ++i) place(*e, i, textlessPath(1));
  place(*e, 0, textlessPath(2));
  place(*e, 1, textlessPath(2));
  for (int i = 0; i < 3; ++i) place(*e, i, textlessPath(100 + i));
  for (int i = 0; i < 3; ++i) place(*e, i, textlessPath(7));
  // Page 2 already shows a foreground template: new foreground references
  // go before it, background references after everything.
  e->MutablePage(2).Template.push_back({"999", "Foreground"});

  ASSERT_FALSE(promoteStaticTemplateEdges(*e, platform::Context::Background(), nullptr));
  auto zorders = [&](int page) {
    std::vector<std::string> out;
    for (const Template& t : e->Pages()[page].Template) out.push_back(t.ZOrder);
    return out;
  };
  EXPECT_EQ(zorders(0), (std::vector<std::string>{"Background", "Background", "Foreground"}));
  EXPECT_EQ(zorders(2), (std::vector<std::string>{"Foreground", "Foreground", "Background"}));
  const std::string a = e->Pages()[0].Template[0].TemplateID;
  const std::string z = e->Pages()[0].Template[2].TemplateID;
  EXPECT_EQ(e->Pages()[2].Template[0].TemplateID, z);
  EXPECT_EQ(e->Pages()[2].Template[1].TemplateID, "999");
  EXPECT_EQ(e->Pages()[2].Template[2].TemplateID, a);
  EXPECT_EQ(e->Pages()[1].Template[1].TemplateID, e->Pages()[0].Template[1].TemplateID);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(objectIDs(*e, i).size(), 1u);
}

TEST(TemplateEdges, PagesThatDoNotTakePart) {
  // One page: nothing to share. Different box texts (210 against 210.0)
  // and objects in the stay set never move.
  std::unique_ptr<Editor> one = NewEditor();
  ASSERT_TRUE(one->AddPage(210, 297).ok());
  place(*one, 0, textlessPath(1));
  ASSERT_FALSE(promoteStaticTemplateEdges(*one, platform::Context::Background(), nullptr));
  EXPECT_EQ(objectIDs(*one, 0).size(), 1u);

  std::unique_ptr<Editor> e = NewEditor();
  ASSERT_TRUE(e->AddPage(210, 297).ok());
  ASSERT_TRUE(e->AddPage(210, 297).ok());
  ASSERT_TRUE(e->AddPage(210, 297).ok());
  e->MutablePage(2).Area.PhysicalBox = "0 0 210.0 297";
  for (int i = 0; i < 3; ++i) place(*e, i, textlessPath(1));
  const std::unordered_set<std::string> stay = {objectIDs(*e, 1)[0]};
  ASSERT_FALSE(promoteStaticTemplateEdges(*e, platform::Context::Background(), &stay));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(objectIDs(*e, i).size(), 1u) << i;
    EXPECT_TRUE(e->Pages()[i].Template.empty()) << i;
  }
}

// ---- read-back ----

TEST(ReadBack, PageCacheAndInvalidation) {
  std::unique_ptr<Editor> e = savetesting::threePageDocument();
  platform::Result<std::unique_ptr<Reader>> r = editorReader(*e, platform::Context::Background());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  platform::Result<std::shared_ptr<Document>> doc = (*r)->docContext(platform::Context::Background());
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ((*doc)->Pages.Page.size(), 3u);
  ASSERT_TRUE(e->PreviewPages());
  EXPECT_EQ(e->PreviewPages()->size(), 3u);
  // The document reads back through the ordinary reader.
  for (int64_t i = 0; i < 3; ++i) {
    platform::Result<PageContent> page = (*r)->readPageContentByIndexReadOnly(platform::Context::Background(), i, false);
    ASSERT_TRUE(page.ok()) << page.error().Text();
    ASSERT_EQ(page->Content.Layer.size(), 1u);
    EXPECT_EQ(page->Content.Layer[0].Objects.size(), e->Pages()[i].Content.Layer[0].Objects.size());
    EXPECT_EQ(page->Area.PhysicalBox, "0 0 210 297");
  }

  // A change not recorded: the cached page is reused as it was.
  const std::string name = pagePartName(*e, e->Pages()[1]);
  const auto before = (*r)->readFile(name).value();
  place(*e, 1, textlessPath(77));
  r = editorReader(*e, platform::Context::Background());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->readFile(name).value(), before);

  invalidatePreviewPages(*e, EditorChanges{false, {1}, false});
  EXPECT_EQ(e->PreviewPages()->size(), 2u);
  r = editorReader(*e, platform::Context::Background());
  ASSERT_TRUE(r.ok());
  EXPECT_NE((*r)->readFile(name).value(), before);

  invalidatePreviewPages(*e, EditorChanges{true, {}, false});
  EXPECT_FALSE(e->PreviewPages());

  platform::Result<std::unique_ptr<Reader>> res = resourceReader(*e, platform::Context::Background());
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_FALSE((*res)->hasPackageFile(name));
  EXPECT_TRUE((*res)->hasPackageFile("Doc_0/DocumentRes.xml"));

  e->PagesForTesting().clear();
  r = editorReader(*e, platform::Context::Background());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "document must contain at least one page");
}

TEST(ReadBack, PageSubset) {
  std::unique_ptr<Editor> e = savetesting::threePageDocument();
  memoryBuffer out;
  platform::Error err;
  writePagesTo(*e, &out, {2, 0}, &err);
  ASSERT_FALSE(err) << err.Text();
  const std::vector<entry> es = readPackage(out.bytes);
  EXPECT_EQ(es[3].name, pagePartName(*e, e->Pages()[2]));
  EXPECT_EQ(es[4].name, pagePartName(*e, e->Pages()[0]));
  EXPECT_EQ(find(es, "OFD.xml")->data.find(e->Info().DocID), std::string::npos);
  checkPackage(out.bytes, "save-subset");

  memoryBuffer none;
  writePagesTo(*e, &none, {0, 0}, &err);
  EXPECT_EQ(err.Text(), "duplicate page index 0");
  writePagesTo(*e, &none, {}, &err);
  EXPECT_EQ(err.Text(), "no pages selected");
  EXPECT_TRUE(none.bytes.empty());
}

// ---- converted PDF documents ----

TEST(ConvertedPDF, MaskedImagesAreNotLossy) {
  std::unique_ptr<Editor> e = NewEditor();
  ASSERT_TRUE(e->AddPage(100, 100).ok());
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(*e->AddImageContext(platform::Context(), testimages::png(4, 4, 0, uint8_t(i))));
  ImageObject masked;
  masked.ID = "90";
  masked.ResourceID = ids[0];
  masked.ImageMask = ids[1];
  masked.Substitution = ids[2];
  ImageObject plain;
  plain.ID = "91";
  plain.ResourceID = ids[3];
  e->MutablePage(0).Content.Layer[0].Objects = {graphicObjectOf(masked), graphicObjectOf(plain)};
  const std::set<std::string> lossy = convertedLossyImages(*e);
  ASSERT_EQ(lossy.size(), 1u);
  EXPECT_EQ(*lossy.begin(), "Doc_0/Res/Images/Image_" + ids[3] + ".png");
}

TEST(ConvertedPDF, ScanImageMasksFast) {
  struct tc {
    std::string xml;
    std::optional<std::vector<std::string>> want;
  };
  const std::vector<tc> cases = {
      {"<a>12345678</", std::nullopt},  // 11 bytes
      {std::string("\xFF\xFE<a></a>00000000", 16), std::nullopt},
      {"<!DOCTYPE a><a></a>", std::nullopt},
      {"<ofd:Page><ofd:ImageObject ImageMask=\"1<2\"/></ofd:Page>", std::nullopt},
      {"<ofd:Page><ofd:ImageObject ImageMask=12/></ofd:Page>", std::nullopt},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c --><a><![CDATA[<ImageObject ImageMask='5'/>]]>"
       "<ofd:ImageObject ResourceID=\"011\" ImageMask=\"12\" Substitution='13'/></a>",
       std::vector<std::string>{"12", "11", "13"}},
      {"<a><ImageObject ResourceID=\"11\"/></a>", std::vector<std::string>{}},
  };
  for (const tc& c : cases) {
    EXPECT_EQ(scanImageMasksFast(c.xml), c.want) << c.xml;
  }
}

TEST(ConvertedPDF, SavesInModeZeroAndOneRefusesLossy) {
  for (uint8_t mode : {0, 1}) {
    std::unique_ptr<Editor> e = savetesting::threePageDocument();
    const uint64_t revision = e->Revision();
    memoryBuffer out;
    platform::Error err;
    writeConvertedPDF(*e, platform::Context::Background(), &out, CompressionOptions{mode, 0, 0, 0}, &err);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(e->Revision(), revision) << "a save leaves the caller's editor as it was";
    checkPackage(out.bytes, "save-converted");
  }
  std::unique_ptr<Editor> e = savetesting::threePageDocument();
  memoryBuffer out;
  platform::Error err;
  writeConvertedPDF(*e, platform::Context::Background(), &out, CompressionOptions{0, 0, 101, 0}, &err);
  EXPECT_EQ(err.Text(), "compression quality must be between 0 and 100");
  writeConvertedPDF(*e, platform::Context::Background(), &out, CompressionOptions{2, 0, 0, 0}, &err);
  EXPECT_NE(err.Text().find("not available in this build"), std::string::npos) << err.Text();
  EXPECT_TRUE(out.bytes.empty());
}

}  // namespace
}  // namespace varnel
