#include "varnel/reader/package_path.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/context.h"
#include "internal/platform/format.h"
#include "internal/platform/zip/zip.h"
#include "varnel/reader/reader.h"
#include "varnel/reader/reader_internal.h"
#include "varnel/reader/test_util.h"

namespace varnel {
namespace {

using namespace std::string_literals;

struct CleanCase {
  std::string name;
  std::string clean;
  bool alreadyClean;  // passes isCleanValidPackagePath as given
  bool valid;         // the cleaned form is valid
};

TEST(PackagePathTest, CleanFormTable) {
  const CleanCase cases[] = {
      {"Doc_0/Pages/Page_0/Content.xml", "Doc_0/Pages/Page_0/Content.xml", true, true},
      {"/Doc_0//Pages/./Page_0/Content.xml", "Doc_0/Pages/Page_0/Content.xml", false, true},
      {"\\Doc_0\\Pages\\Page_0\\Content.xml", "Doc_0/Pages/Page_0/Content.xml", false, true},
      {"Doc_0\\Pages/Page_0\\Content.xml", "Doc_0/Pages/Page_0/Content.xml", false, true},
      {"a/b/../c", "a/c", false, true},
      {"a/../..", "..", false, false},
      {"../x", "../x", false, false},
      {"a/../../x", "../x", false, false},
      {"..", "..", false, false},
      {".", ".", false, false},
      {"", ".", false, false},
      {"/", ".", false, false},
      {"./x", "x", false, true},
      {"x/", "x", false, true},
      {"x//y", "x/y", false, true},
      {"Doc_0/x:y.xml", "Doc_0/x:y.xml", false, false},
      {"a\0b"s, "a\0b"s, false, false},
      // Segments that only begin with dots are ordinary names.
      {".hidden/.../..x", ".hidden/.../..x", true, true},
      // Case, spaces and escapes are part of the name.
      {" Doc 0/Page%201.xml ", " Doc 0/Page%201.xml ", true, true},
      {"DOC_0/a.XML", "DOC_0/a.XML", true, true},
  };
  for (const CleanCase& c : cases) {
    SCOPED_TRACE(platform::Quote(c.name));
    EXPECT_EQ(isCleanValidPackagePath(c.name), c.alreadyClean);
    const std::string got = cleanPackagePath(c.name);
    EXPECT_EQ(got, c.clean);
    EXPECT_EQ(validPackagePath(got), c.valid);
    // Cleaning is idempotent.
    EXPECT_EQ(cleanPackagePath(got), got);
    if (c.valid) {
      EXPECT_TRUE(isCleanValidPackagePath(got));
    }
  }
}

TEST(PackagePathTest, ValidityTable) {
  const std::pair<std::string, bool> cases[] = {
      {"a", true},       {"a/b.xml", true},     {"a\\b", true},  // a backslash is valid, only not clean
      {"..a", true},     {"a/..", true},        {"", false},     {".", false},
      {"..", false},     {"../a", false},       {"/a", false},   {"a:b", false},
      {"a\0"s, false},
  };
  for (const auto& [path, valid] : cases) EXPECT_EQ(validPackagePath(path), valid) << platform::Quote(path);
}

TEST(PackagePathTest, ResolveResourcePathTable) {
  struct Case {
    std::string owner, base, ref, want;
  };
  const Case cases[] = {
      {"Doc_0/Document.xml", "", "Pages/Page_0/Content.xml", "Doc_0/Pages/Page_0/Content.xml"},
      {"Doc_0/DocumentRes.xml", "Res", "image_1.png", "Doc_0/Res/image_1.png"},
      {"Doc_0/DocumentRes.xml", "/Res", "image_1.png", "Res/image_1.png"},
      {"Doc_0/DocumentRes.xml", " Res\\Img ", "image_1.png", "Doc_0/Res/Img/image_1.png"},
      {"Doc_0/Document.xml", "", "/Doc_0/Res/a.png", "Doc_0/Res/a.png"},
      {"anything/else.xml", "Res", "\\Doc_0\\Res\\a.png", "Doc_0/Res/a.png"},
      {"Doc_0/Document.xml", "", "  \t\n", ""},
      {"OFD.xml", "", "Doc_0/Document.xml", "Doc_0/Document.xml"},
      {"OFD.xml", "", "./Doc_0/Document.xml", "Doc_0/Document.xml"},
      {"OFD.xml", "", "/Doc_0/Document.xml", "Doc_0/Document.xml"},
      {"/Doc_0\\Document.xml", "", "Pages\\Page_0\\Content.xml", "Doc_0/Pages/Page_0/Content.xml"},
      {"Doc_0/Pages/Page_0/Content.xml", "", "../../Res/a.png", "Doc_0/Res/a.png"},
      // ".." past the package root is kept, and refused later as invalid.
      {"Doc_0/Document.xml", "", "../../x.xml", "../x.xml"},
      {"", "", "x", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner + " | " + c.base + " | " + c.ref);
    EXPECT_EQ(resolveResourcePath(c.owner, c.base, c.ref), c.want);
  }
}

TEST(PackagePathTest, RecordLowerPathMarksSharedForms) {
  stringMap<std::string> lower;
  recordLowerPath(lower, "Doc_0/Res/Image.PNG");
  recordLowerPath(lower, "Doc_0/Res/Image.PNG");
  EXPECT_EQ(lower.at("doc_0/res/image.png"), "Doc_0/Res/Image.PNG");
  recordLowerPath(lower, "Doc_0/Res/A.png");
  recordLowerPath(lower, "Doc_0/Res/a.png");
  EXPECT_EQ(lower.at("doc_0/res/a.png"), kAmbiguousLowerPath);
  // Unicode lower-casing, not just ASCII.
  recordLowerPath(lower, "文档/ÄBC.xml");
  EXPECT_EQ(lower.at("文档/äbc.xml"), "文档/ÄBC.xml");
}

// ---- the package index of an opened reader ----

TEST(PackageIndexTest, RefusedEntryNames) {
  struct Case {
    std::vector<std::string> names;
    std::string error;
  };
  const Case cases[] = {
      {{"Doc_0/a.xml", "Doc_0\\a.xml"}, "ambiguous package paths: \"Doc_0/a.xml\" and \"Doc_0\\\\a.xml\""},
      {{"/x", "x"}, "ambiguous package paths: \"/x\" and \"x\""},
      {{"Doc_0/./b.xml", "Doc_0//b.xml"}, "ambiguous package paths: \"Doc_0/./b.xml\" and \"Doc_0//b.xml\""},
      {{"x:y.xml"}, "invalid package path: \"x:y.xml\""},
      {{"Doc_0/x:y.xml"}, "invalid package path: \"Doc_0/x:y.xml\""},
      {{"../evil.xml"}, "invalid package path: \"../evil.xml\""},
      {{"a\\..\\..\\b"}, "invalid package path: \"a\\\\..\\\\..\\\\b\""},
      {{"a\0b"s}, "invalid package path: \"a\\x00b\""},
  };
  for (const Case& c : cases) {
    std::vector<testutil::Entry> entries = {{"OFD.xml", testutil::kMinimalOFD}};
    for (const std::string& n : c.names) entries.push_back({n, "<x/>"});
    auto r = testutil::OpenPackage(testutil::BuildZip(entries));
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

TEST(PackageIndexTest, FolderEntriesAreSkipped) {
  auto r = testutil::OpenPackage(testutil::BuildZip(
      {{"Doc_0/", ""}, {"OFD.xml", testutil::kMinimalOFD}, {"Doc_0/Document.xml", "<Document/>"}}));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(readerInternal::state(*(*r)).fileIndex->size(), 2u);
  EXPECT_FALSE((*r)->hasPackageFile("Doc_0"));
  EXPECT_TRUE((*r)->hasPackageFile("/Doc_0\\Document.xml"));
}

TEST(PackageIndexTest, CaseRulesUnderIgnorePathCase) {
  const auto archive = testutil::BuildZip({{"OFD.xml", testutil::kMinimalOFD},
                                           {"Doc_0/Res/Image.PNG", "img"},
                                           {"Doc_0/Res/a.png", "lower"},
                                           {"Doc_0/Res/A.png", "upper"}});
  struct Case {
    bool ignoreCase;
    std::string name, resolved;
    bool found;
  };
  const Case cases[] = {
      {true, "doc_0/res/image.png", "Doc_0/Res/Image.PNG", true},
      {true, "/DOC_0\\RES\\IMAGE.png", "Doc_0/Res/Image.PNG", true},
      // Two parts share the lower-case form: only an exact match is found.
      {true, "doc_0/res/a.png", "doc_0/res/a.png", false},
      {true, "Doc_0/Res/A.png", "Doc_0/Res/A.png", true},
      {true, "ofd.XML", "OFD.xml", true},
      {false, "doc_0/res/image.png", "doc_0/res/image.png", false},
      {false, "Doc_0/Res/Image.PNG", "Doc_0/Res/Image.PNG", true},
      // Invalid names resolve to themselves and are never found.
      {true, "../x", "../x", false},
      {true, "", ".", false},
  };
  for (bool lateSwitch : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (lateSwitch ? " (switched on after opening)" : ""));
      CompatibilityOptions opts;
      opts.IgnorePathCase = c.ignoreCase && !lateSwitch;
      auto r = testutil::OpenPackage(archive, {WithCompatibility(opts)});
      ASSERT_TRUE(r.ok()) << r.error().Text();
      if (lateSwitch) {
        opts.IgnorePathCase = c.ignoreCase;
        (*r)->SetCompatibility(opts);
      }
      EXPECT_EQ(readerInternal::state(*(*r)).archiveLower != nullptr, c.ignoreCase);
      EXPECT_EQ((*r)->resolvePackagePath(c.name), c.resolved);
      EXPECT_EQ((*r)->hasPackageFile(c.name), c.found);
      EXPECT_EQ((*r)->readFile(c.name).ok(), c.found);
    }
  }
}

// Without the lower-case map (it is built only by indexing or by switching
// the option on), the same answers come from scanning the index.
TEST(PackageIndexTest, CaseLookupWithoutLowerCaseMap) {
  auto r = testutil::OpenPackage(testutil::BuildZip(
      {{"OFD.xml", testutil::kMinimalOFD}, {"Doc_0/Res/Image.PNG", "img"}, {"X/a", "1"}, {"X/A", "2"}}));
  ASSERT_TRUE(r.ok());
  Reader& rd = **r;
  readerInternal::state(rd).compatibility.IgnorePathCase = true;
  ASSERT_EQ(readerInternal::state(rd).archiveLower, nullptr);
  EXPECT_EQ(rd.resolvePackagePath("doc_0/res/image.png"), "Doc_0/Res/Image.PNG");
  EXPECT_EQ(rd.resolvePackagePath("x/a"), "x/a");
  // A pending part takes part in the case-insensitive search.
  readerInternal::state(rd).files["Doc_0/Pending.xml"] = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{'p'});
  EXPECT_EQ(rd.resolvePackagePath("doc_0/pending.XML"), "Doc_0/Pending.xml");
  readerInternal::state(rd).files["doc_0/res/IMAGE.png"] = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{'q'});
  EXPECT_EQ(rd.resolvePackagePath("doc_0/res/image.png"), "doc_0/res/image.png");
}

TEST(PackageIndexTest, PendingPartsMustBeClean) {
  auto r = testutil::OpenPackage(testutil::BuildZip({{"OFD.xml", testutil::kMinimalOFD}}));
  ASSERT_TRUE(r.ok());
  Reader& rd = **r;
  readerInternal::state(rd).files["Doc_0/new.xml"] = std::make_shared<const std::vector<uint8_t>>();
  ASSERT_FALSE(rd.indexPackageContext(platform::Context()));
  EXPECT_TRUE(readerInternal::state(rd).fileNames->contains("Doc_0/new.xml"));
  EXPECT_FALSE(readerInternal::state(rd).fileIndex->contains("Doc_0/new.xml"));

  const auto before = readerInternal::state(rd).fileIndex;
  readerInternal::state(rd).files["/Doc_0/bad.xml"] = std::make_shared<const std::vector<uint8_t>>();
  platform::Error e = rd.indexPackageContext(platform::Context());
  EXPECT_EQ(e.Text(), "invalid package path: \"/Doc_0/bad.xml\"");
  // A failed indexing leaves the previous index in place.
  EXPECT_EQ(readerInternal::state(rd).fileIndex, before);
}

TEST(PackageIndexTest, CancelledIndexingLeavesIndexUnchanged) {
  std::vector<testutil::Entry> entries = {{"OFD.xml", testutil::kMinimalOFD}};
  for (int i = 0; i < 4097; i++) entries.push_back({platform::Sprintf("p/%d.xml", i), "x"});
  auto r = testutil::OpenPackage(testutil::BuildZip(entries, platform::zip::kStore));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(readerInternal::state(*(*r)).fileIndex->size(), 4098u);
  const auto before = readerInternal::state(*(*r)).fileIndex;
  auto [ctx, cancel] = platform::WithCancel(platform::Context());
  cancel({});
  platform::Error e = (*r)->indexPackageContext(ctx);
  EXPECT_TRUE(platform::Is(e, platform::Canceled()));
  EXPECT_EQ(readerInternal::state(*(*r)).fileIndex, before);
}

}  // namespace
}  // namespace varnel
