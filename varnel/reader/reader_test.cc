#include "varnel/reader/reader.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/platform/format.h"
#include "internal/platform/xml/xml.h"
#include "varnel/reader/reader_internal.h"
#include "varnel/reader/test_util.h"

namespace varnel {
namespace {

using testutil::BuildZip;
using testutil::kMinimalOFD;
using testutil::OpenPackage;
using testutil::RuntimeWith;

std::string TwoDocuments() {
  return "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\" Version=\"1.1\" DocType=\"OFD\">"
         "<ofd:DocBody><ofd:DocInfo/><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody>"
         "<ofd:DocBody><ofd:DocInfo/><ofd:DocRoot> /Doc_1\\Document.xml </ofd:DocRoot></ofd:DocBody>"
         "</ofd:OFD>";
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Every corpus package opens; the number of documents and each DocRoot agree
// with python's zipfile and ElementTree.
TEST(ReaderTest, CorpusOpensAndAgreesWithPython) {
  const auto packages = testutil::CorpusPackages();
  if (packages.empty()) GTEST_SKIP() << "corpus not found at " << testutil::CorpusDir();
  std::string cmd = "python3 " + testutil::ShellQuote(std::string(VARNEL_SOURCE_DIR) +
                                                       "/varnel/reader/testdata/ofd_docbodies.py");
  for (const std::string& p : packages) cmd += " " + testutil::ShellQuote(p);
  auto listing = testutil::RunCommand(cmd);
  if (!listing) GTEST_SKIP() << "python3 could not read the corpus";
  std::istringstream lines(*listing);
  for (const std::string& p : packages) {
    SCOPED_TRACE(p);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    ASSERT_NE(line, "error");
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      const size_t sp = line.find(' ', start);
      fields.push_back(line.substr(start, sp - start));
      if (sp == std::string::npos) break;
      start = sp + 1;
    }

    auto in = OpenFile(platform::Context(), p);
    ASSERT_TRUE(in.ok()) << in.error().Text();
    auto r = NewReaderContext(platform::Context(), *in);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    const Reader& rd = **r;
    ASSERT_NE(readerInternal::state(rd).ofd, nullptr);
    EXPECT_EQ(readerInternal::state(rd).path, p);
    ASSERT_TRUE(readerInternal::state(rd).sourceFile.has_value());
    ASSERT_EQ(std::to_string(readerInternal::state(rd).ofd->DocBody.size()), fields[0]);
    for (size_t i = 0; i < readerInternal::state(rd).ofd->DocBody.size(); i++) EXPECT_EQ(readerInternal::state(rd).ofd->DocBody[i].DocRoot, Unhex(fields[i + 1]));
    auto root = (*r)->DocumentRootContext(platform::Context());
    ASSERT_TRUE(root.ok()) << root.error().Text();
    EXPECT_EQ(*root, resolveResourcePath("OFD.xml", "", readerInternal::state(rd).ofd->DocBody[0].DocRoot));
    EXPECT_TRUE(rd.hasPackageFile(*root)) << *root;
    EXPECT_FALSE((*r)->Close());
    // Closing the reader leaves the Input open.
    uint8_t b[1];
    EXPECT_TRUE((*in)->ReadAt(b, 0).ok());
    EXPECT_FALSE((*in)->Close());
  }
}

TEST(ReaderTest, OpeningFailures) {
  struct Case {
    std::string what;
    std::vector<uint8_t> package;
    std::string error;
  };
  const std::string bigOFD = std::string(kMinimalOFD) + std::string(600, ' ');
  std::string deep = "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:DocBody>";
  for (int i = 0; i < 100000; i++) deep += "<x>";
  const Case cases[] = {
      {"nested too deep", BuildZip({{"OFD.xml", deep}}),
       "failed to unmarshal ofd.xml: exceeded max depth of 256 nested elements"},
      {"no OFD.xml", BuildZip({{"Doc_0/Document.xml", "<Document/>"}}),
       "failed to read ofd.xml: file not found: OFD.xml: file does not exist"},
      {"not a zip", {'n', 'o', 't', ' ', 'z', 'i', 'p'}, "zip: not a valid zip file"},
      {"empty", {}, "zip: not a valid zip file"},
      {"malformed", BuildZip({{"OFD.xml", "<ofd:OFD xmlns:ofd=\"x\"><a></b></ofd:OFD>"}}),
       "failed to unmarshal ofd.xml: XML syntax error on line 1: element <a> closed by </b>"},
      {"empty OFD.xml", BuildZip({{"OFD.xml", ""}}), "failed to unmarshal ofd.xml: EOF"},
      {"wrong root", BuildZip({{"OFD.xml", "<Document/>"}}),
       "failed to unmarshal ofd.xml: expected OFD root, got Document"},
      {"other encoding", BuildZip({{"OFD.xml", "<?xml version=\"1.0\" encoding=\"GBK\"?><OFD/>"}}),
       "failed to unmarshal ofd.xml: xml: encoding \"GBK\" declared but Decoder.CharsetReader is nil"},
      {"oversize", BuildZip({{"OFD.xml", bigOFD}}),
       platform::Sprintf("failed to read ofd.xml: package entry OFD.xml (500 bytes): package entry exceeds size limit")},
      {"encrypted", BuildZip({{"OFD.xml", kMinimalOFD}, {"Encryptions.xml", "<Encryptions/>"}}),
       "unsupported document encryption"},
      {"ambiguous", BuildZip({{"OFD.xml", kMinimalOFD}, {"/OFD.xml", kMinimalOFD}}),
       "ambiguous package paths: \"OFD.xml\" and \"/OFD.xml\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A small entry budget for the oversize case; the deep nesting needs room.
    auto r = OpenPackage(c.package, {WithRuntime(RuntimeWith(c.what == "nested too deep" ? 0 : 500))});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.error);
  }
  EXPECT_TRUE(platform::Is(OpenPackage(cases[0].package).error(), platform::xml::ErrMaxDepth()));
  EXPECT_TRUE(platform::Is(OpenPackage(cases[1].package).error(), file::ErrNotExist()));
  EXPECT_TRUE(platform::Is(OpenPackage(cases[8].package, {WithRuntime(RuntimeWith(500))}).error(),
                           errEntryTooLarge()));
  EXPECT_TRUE(platform::Is(OpenPackage(cases[9].package).error(), errUnsupportedEncryption()));

  auto missing = NewReaderContext(platform::Context(), nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "missing input");

  auto [ctx, cancel] = platform::WithCancel(platform::Context());
  cancel({});
  auto cancelled = NewReaderContext(ctx, Input::FromBytes(BuildZip({{"OFD.xml", kMinimalOFD}})));
  EXPECT_TRUE(platform::Is(cancelled.error(), platform::Canceled()));

  CompatibilityOptions bad;
  bad.StampOpacity = 101;
  auto refused = OpenPackage(BuildZip({{"OFD.xml", kMinimalOFD}}), {WithCompatibility(bad)});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(), "compatibility stamp opacity must be between 0 and 100");
}

TEST(ReaderTest, DocumentIndexSelection) {
  const auto pkg = BuildZip({{"OFD.xml", TwoDocuments()}});
  struct Case {
    int64_t index;
    std::string root, error;
  };
  const Case cases[] = {
      {0, "Doc_0/Document.xml", ""},
      {1, "Doc_1/Document.xml", ""},
      {2, "", "document index 2 out of range"},
      {-1, "", "document index -1 out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    auto r = OpenPackage(pkg, {WithDocumentIndex(c.index)});
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(readerInternal::state(*(*r)).documentIndex, c.index);
    EXPECT_EQ((*r)->DocumentRootContext(platform::Context()).value(), c.root);
    EXPECT_EQ(readerInternal::state(*(*r)).documentRoot, c.root);
    // The other document's root is found without touching this reader.
    const int64_t other = 1 - c.index;
    EXPECT_EQ((*r)->documentEntryContext(platform::Context(), other).value(),
              other == 0 ? "Doc_0/Document.xml" : "Doc_1/Document.xml");
    EXPECT_EQ(readerInternal::state(*(*r)).documentIndex, c.index);
    EXPECT_EQ(readerInternal::state(*(*r)).documentRoot, c.root);
  }
  auto r = OpenPackage(pkg);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->documentEntryContext(platform::Context(), 5).error().Text(), "no docbody found");
}

TEST(ReaderTest, VersionsNeedTheVersionSubsystem) {
  const std::string versioned =
      "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:DocBody><ofd:DocInfo/>"
      "<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot><ofd:Versions><ofd:Version ID=\"v1\" Index=\"1\" "
      "Current=\"true\" BaseLoc=\"Doc_0/Versions/v1.xml\"/></ofd:Versions></ofd:DocBody></ofd:OFD>";
  const auto pkg = BuildZip({{"OFD.xml", versioned}});

  // An empty version ID asks for the document's own root.
  auto own = OpenPackage(pkg, {WithVersion("")});
  ASSERT_TRUE(own.ok()) << own.error().Text();
  EXPECT_EQ(readerInternal::state(*(*own)).selectedVersion, std::optional<std::string>(""));
  EXPECT_EQ(readerInternal::state(*(*own)).documentRoot, "Doc_0/Document.xml");

  auto named = OpenPackage(pkg, {WithVersion("v1")});
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error().Text(), "document version v1: document versions not supported");
  EXPECT_TRUE(platform::Is(named.error(), errDocumentVersionsUnsupported()));

  // Without a selection a versioned document opens; its root needs versions.
  auto plain = OpenPackage(pkg);
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(platform::Is((*plain)->DocumentRootContext(platform::Context()).error(),
                           errDocumentVersionsUnsupported()));
  // A requested version of an unversioned document is refused the same way.
  auto unversioned = OpenPackage(BuildZip({{"OFD.xml", kMinimalOFD}}), {WithVersion("v9")});
  EXPECT_TRUE(platform::Is(unversioned.error(), errDocumentVersionsUnsupported()));
}

TEST(ReaderTest, CacheLimitsFollowTheBudget) {
  const auto pkg = BuildZip({{"OFD.xml", kMinimalOFD}});
  const std::pair<int64_t, int64_t> cases[] = {
      {int64_t{1} << 30, 64 << 20}, {100 << 20, 16 << 20}, {8 << 20, 8 << 20}, {0, 16 << 20}, {-1, 0}};
  for (const auto& [budget, limit] : cases) {
    SCOPED_TRACE(budget);
    auto r = OpenPackage(pkg, {WithRuntime(RuntimeWith(0, budget))});
    ASSERT_TRUE(r.ok());
    ASSERT_NE(readerInternal::state(*(*r)).pageContents, nullptr);
    ASSERT_NE(readerInternal::state(*(*r)).stampSeals, nullptr);
    EXPECT_EQ(readerInternal::state(*(*r)).pageContents->limit(), limit);
    EXPECT_EQ(readerInternal::state(*(*r)).stampSeals->cache->limit(), limit);
  }
  // Without a Runtime the reader makes one with the defaults.
  auto r = OpenPackage(pkg);
  ASSERT_TRUE(r.ok());
  ASSERT_NE(readerInternal::state(*(*r)).runtime, nullptr);
  EXPECT_EQ(readerInternal::state(*(*r)).runtime->options().MaxEntryBytes, kDefaultMaxEntryBytes);
  EXPECT_EQ(readerInternal::state(*(*r)).pageContents->limit(), 16 << 20);
}

TEST(ReaderTest, ArchiveNumbersAndRootReinitialisation) {
  const auto pkg = BuildZip({{"OFD.xml", kMinimalOFD}, {"Doc_0/Document.xml", "<Document/>"}});
  auto in = Input::FromBytes(pkg);
  auto a = NewReaderContext(platform::Context(), in);
  auto b = NewReaderContext(platform::Context(), in);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(readerInternal::state(*(*a)).archiveID, 0u);
  EXPECT_NE(readerInternal::state(*(*b)).archiveID, 0u);
  EXPECT_NE(readerInternal::state(*(*a)).archiveID, readerInternal::state(*(*b)).archiveID);

  // Root initialisation keeps the archive number, the page cache and the
  // selection, and gives a fresh seal cache.
  Reader& rd = **a;
  const uint64_t id = readerInternal::state(rd).archiveID;
  const auto pages = readerInternal::state(rd).pageContents;
  const auto seals = readerInternal::state(rd).stampSeals;
  ASSERT_TRUE(rd.DocumentRootContext(platform::Context()).ok());
  ASSERT_FALSE(rd.initRootContext(platform::Context()));
  EXPECT_EQ(readerInternal::state(rd).archiveID, id);
  EXPECT_EQ(readerInternal::state(rd).pageContents, pages);
  EXPECT_NE(readerInternal::state(rd).stampSeals, seals);
  EXPECT_TRUE(readerInternal::state(rd).documentRoot.empty());

  // A failed re-initialisation leaves the reader as it was.
  readerInternal::state(rd).files["/bad"] = std::make_shared<const std::vector<uint8_t>>();
  const auto ofd = readerInternal::state(rd).ofd;
  const auto index = readerInternal::state(rd).fileIndex;
  const auto seals2 = readerInternal::state(rd).stampSeals;
  EXPECT_EQ(rd.initRootContext(platform::Context()).Text(), "invalid package path: \"/bad\"");
  EXPECT_EQ(readerInternal::state(rd).ofd, ofd);
  EXPECT_EQ(readerInternal::state(rd).fileIndex, index);
  EXPECT_EQ(readerInternal::state(rd).stampSeals, seals2);
}

TEST(ReaderTest, CredentialsAreWipedOnEveryWayOut) {
  const auto good = BuildZip({{"OFD.xml", kMinimalOFD}});
  const auto bad = BuildZip({{"Doc_0/Document.xml", "<Document/>"}});
  CompatibilityOptions refused;
  refused.StampOpacity = -5;
  struct Case {
    std::vector<uint8_t> pkg;
    std::vector<ReaderOption> extra;
    bool ok;
  };
  const Case cases[] = {{good, {}, true}, {bad, {}, false}, {good, {WithCompatibility(refused)}, false}};
  for (const Case& c : cases) {
    auto creds = std::make_shared<Credentials>();
    creds->UserName = "u";
    creds->Password = {'s', 'e', 'c', 'r', 'e', 't'};
    std::vector<ReaderOption> opts = {[creds](readerOptions& o) { o.credentials.push_back(creds); }};
    opts.insert(opts.end(), c.extra.begin(), c.extra.end());
    auto r = OpenPackage(c.pkg, opts);
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(creds->Password, std::vector<uint8_t>(6, 0));
  }

  // WithCredentials keeps a private copy: the caller's bytes stay, the copy
  // the option carries is wiped by the opening that used it.
  Credentials mine;
  mine.Password = {'p', 'w'};
  const ReaderOption opt = WithCredentials(mine);
  readerOptions probe;
  opt(probe);
  ASSERT_EQ(probe.credentials.size(), 1u);
  const std::shared_ptr<Credentials> carried = probe.credentials[0];
  EXPECT_EQ(carried->Password, mine.Password);
  EXPECT_NE(carried->Password.data(), mine.Password.data());
  ASSERT_TRUE(OpenPackage(good, {opt}).ok());
  EXPECT_EQ(carried->Password, std::vector<uint8_t>(2, 0));
  EXPECT_EQ(mine.Password, (std::vector<uint8_t>{'p', 'w'}));
}

TEST(ReaderTest, SetCompatibilityResetsOnlyOnPathCaseChange) {
  auto r = OpenPackage(BuildZip({{"OFD.xml", kMinimalOFD}, {"Doc_0/Res/A.PNG", "png"}}));
  ASSERT_TRUE(r.ok());
  Reader& rd = **r;
  EXPECT_FALSE(rd.hasPackageFile("Doc_0/Res/a.png"));
  auto pages = readerInternal::state(rd).pageContents;
  auto seals = readerInternal::state(rd).stampSeals;

  CompatibilityOptions c;
  c.StampOpacity = 30;  // changes nothing that was looked up by name
  rd.SetCompatibility(c);
  EXPECT_EQ(readerInternal::state(rd).pageContents, pages);
  EXPECT_EQ(readerInternal::state(rd).stampSeals, seals);
  EXPECT_EQ(readerInternal::state(rd).compatibility.StampOpacity, 30);

  c.IgnorePathCase = true;
  rd.SetCompatibility(c);
  EXPECT_TRUE(rd.hasPackageFile("Doc_0/Res/a.png"));
  EXPECT_EQ(testutil::AsString(rd.readFile("doc_0/res/a.png").value()), "png");
  EXPECT_NE(readerInternal::state(rd).pageContents, pages);
  EXPECT_NE(readerInternal::state(rd).stampSeals, seals);

  pages = readerInternal::state(rd).pageContents;
  rd.SetCompatibility(c);  // the same setting again
  EXPECT_EQ(readerInternal::state(rd).pageContents, pages);

  // SetCompatibility does not validate.
  c.StampOpacity = 500;
  rd.SetCompatibility(c);
  EXPECT_EQ(readerInternal::state(rd).compatibility.StampOpacity, 500);
}

TEST(ReaderTest, CloseClosesTheCloserOnce) {
  int closed = 0;
  const ReaderOption withCloser = [&closed](readerOptions& o) {
    o.closer = [&closed] {
      closed++;
      return platform::Error::New("closer failed");
    };
  };
  auto r = OpenPackage(BuildZip({{"OFD.xml", kMinimalOFD}}), {withCloser});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->Close().Text(), "closer failed");
  EXPECT_FALSE((*r)->Close());
  EXPECT_EQ(closed, 1);

  // A failed opening hands the closer to no reader.
  closed = 0;
  auto failed = OpenPackage(BuildZip({{"x", "y"}}), {withCloser});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(closed, 0);
}

// A closed Reader that lives on holds nothing of the package.
TEST(ReaderTest, CloseReleasesThePackage) {
  auto in = Input::FromBytes(BuildZip({{"OFD.xml", kMinimalOFD}, {"Doc_0/a.xml", "abc"}}));
  std::weak_ptr<Input> weakInput = in;
  auto r = NewReaderContext(platform::Context(), in);
  ASSERT_TRUE(r.ok());
  auto copy = std::make_unique<Reader>();
  readerInternal::copy(*copy, **r);
  in.reset();
  EXPECT_FALSE((*r)->Close());
  EXPECT_FALSE(weakInput.expired());  // the copy still reads through it
  EXPECT_EQ(testutil::AsString(copy->readFile("Doc_0/a.xml").value()), "abc");
  EXPECT_FALSE((*r)->hasPackageFile("Doc_0/a.xml"));
  EXPECT_TRUE(platform::Is((*r)->readFile("Doc_0/a.xml").error(), file::ErrNotExist()));
  EXPECT_EQ(readerInternal::state(*(*r)).ofd, nullptr);
  EXPECT_EQ((*r)->DocumentRootContext(platform::Context()).error().Text(), "no docbody found");
  copy.reset();
  EXPECT_TRUE(weakInput.expired());
  EXPECT_FALSE((*r)->Close());
}

// The reader reads through its Input, which may be closed under it: reads
// then fail cleanly.
TEST(ReaderTest, ReadsAfterTheInputClosedFail) {
  auto in = Input::FromBytes(BuildZip({{"OFD.xml", kMinimalOFD}, {"Doc_0/a.xml", "abc"}}));
  auto r = NewReaderContext(platform::Context(), in);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(in->Close());
  auto got = (*r)->readFile("Doc_0/a.xml");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(platform::Is(got.error(), file::ErrClosed())) << got.error().Text();
}

}  // namespace
}  // namespace varnel
