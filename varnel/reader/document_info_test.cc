// Document information, attachments and custom tags: against python's
// ElementTree and `unzip -p` on the corpus, and on small packages for the
// list-part rules.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "varnel/reader/reader.h"
#include "varnel/reader/reader_internal.h"
#include "varnel/reader/test_util.h"

namespace varnel {
namespace {

using testutil::Entry;

TEST(DocumentInfoCorpus, InfoAndAttachmentsMatchPythonAndUnzip) {
  const platform::Context ctx;
  int attachments = 0, customDatas = 0;
  const std::string skipped = testutil::ForEachCorpusReader([&](const std::string& p, const nlohmann::json& want, Reader& r) {

    auto info = r.DocInfo();
    ASSERT_TRUE(info.ok());
    const auto& wi = want["docinfo"];
    EXPECT_EQ(info->DocID, wi["DocID"]);
    EXPECT_EQ(info->Title, wi["Title"]);
    EXPECT_EQ(info->Author, wi["Author"]);
    EXPECT_EQ(info->Subject, wi["Subject"]);
    EXPECT_EQ(info->Abstract, wi["Abstract"]);
    EXPECT_EQ(info->CreationDate, wi["CreationDate"]);
    EXPECT_EQ(info->ModDate, wi["ModDate"]);
    EXPECT_EQ(info->DocUsage, wi["DocUsage"]);
    EXPECT_EQ(info->Cover, wi["Cover"]);
    EXPECT_EQ(info->Creator, wi["Creator"]);
    EXPECT_EQ(info->CreatorVersion, wi["CreatorVersion"]);
    EXPECT_EQ(info->Keywords.Keyword, wi["Keywords"].get<std::vector<std::string>>());
    if (wi["CustomDatas"].is_null()) {
      EXPECT_FALSE(info->CustomDatas.has_value());
    } else {
      ASSERT_TRUE(info->CustomDatas.has_value());
      std::vector<std::vector<std::string>> got;
      for (const CustomData& c : info->CustomDatas->CustomData) got.push_back({c.Name, c.Value});
      EXPECT_EQ(got, wi["CustomDatas"].get<std::vector<std::vector<std::string>>>());
      ++customDatas;
    }

    auto list = r.Attachments();
    ASSERT_TRUE(list.ok()) << list.error().Text();
    if (want["attachments"].is_null()) {
      EXPECT_TRUE(list->empty());
      return;
    }
    ASSERT_EQ(list->size(), want["attachments"].size());
    for (size_t i = 0; i < list->size(); ++i) {
      const auto& wa = want["attachments"][i];
      const Attachment& a = (*list)[i];
      EXPECT_EQ(a.ID, wa["id"]);
      EXPECT_EQ(a.FileLoc, "/" + wa["path"].get<std::string>());
      auto unzipped =
          testutil::RunCommand("unzip -p " + testutil::ShellQuote(p) + " " + testutil::ShellQuote(wa["path"]));
      ASSERT_TRUE(unzipped.has_value());
      auto data = r.AttachmentDataContext(ctx, a.ID);
      ASSERT_TRUE(data.ok()) << data.error().Text();
      EXPECT_EQ(testutil::AsString(*data), *unzipped);
      ++attachments;
    }
  });
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  EXPECT_GT(attachments, 0);
  EXPECT_GT(customDatas, 0);
}

constexpr const char* kNS = "xmlns=\"http://www.ofdspec.org/2016\"";

std::string DocXML(const std::string& extra) {
  return std::string("<Document ") + kNS + "><CommonData/><Pages/>" + extra + "</Document>";
}

std::vector<Entry> Package(const std::string& docExtra, std::vector<Entry> more) {
  more.insert(more.begin(), {"Doc_0/Document.xml", DocXML(docExtra)});
  more.insert(more.begin(),
              {"OFD.xml", std::string("<OFD ") + kNS +
                              "><DocBody><DocInfo><Title>t</Title><Keywords><Keyword>a</Keyword></Keywords>"
                              "</DocInfo><DocRoot>Doc_0/Document.xml</DocRoot></DocBody></OFD>"});
  return more;
}

std::unique_ptr<Reader> Open(const std::vector<Entry>& entries, const std::vector<ReaderOption>& opts = {}) {
  auto r = testutil::OpenPackage(testutil::BuildZip(entries), opts);
  if (!r.ok()) ADD_FAILURE() << r.error().Text();
  return r.ok() ? std::move(r).value() : nullptr;
}

TEST(Attachments, ListPartLocationsAndLookup) {
  const std::string list = std::string("<Attachments ") + kNS +
                           ">"
                           "<Attachment ID=\"1\" Name=\"a.pdf\" Size=\"2\"><FileLoc>Attachs/a.pdf</FileLoc></Attachment>"
                           "<Attachment ID=\"1\" Name=\"dup\"><FileLoc>/Files/a.pdf</FileLoc></Attachment>"
                           "<Attachment ID=\"3\"><FileLoc> </FileLoc></Attachment>"
                           "<Attachment ID=\"4\"><FileLoc>Big.bin</FileLoc></Attachment>"
                           "</Attachments>";
  auto r = Open(Package("<Attachments>Attachments.xml</Attachments>",
                        {{"Doc_0/Attachments.xml", list},
                         {"Doc_0/Attachs/a.pdf", "%PDF-a"},
                         {"Files/a.pdf", "%PDF-b"},
                         {"Doc_0/Big.bin", std::string(5000, 'x')}}),
                {WithRuntime(testutil::RuntimeWith(2048))});
  ASSERT_NE(r, nullptr);
  const platform::Context ctx;
  auto l = r->Attachments();
  ASSERT_TRUE(l.ok()) << l.error().Text();
  ASSERT_EQ(l->size(), 4u);
  EXPECT_EQ((*l)[0].FileLoc, "/Doc_0/Attachs/a.pdf");
  EXPECT_EQ((*l)[1].FileLoc, "/Files/a.pdf");
  EXPECT_EQ((*l)[2].FileLoc, " ");
  // The first of two equal IDs is opened; IDs match exactly.
  EXPECT_EQ(testutil::AsString(r->AttachmentDataContext(ctx, "1").value()), "%PDF-a");
  EXPECT_EQ(r->AttachmentDataContext(ctx, "01").error().Text(), "attachment not found: 01");
  EXPECT_TRUE(platform::Is(r->AttachmentDataContext(ctx, "3").error(), file::ErrNotExist()));
  EXPECT_TRUE(platform::Is(r->AttachmentDataContext(ctx, "4").error(), errEntryTooLarge()));
  // Copies: changing one does not change the next answer.
  (*l)[0].Size = 99;
  EXPECT_EQ(r->Attachments()->at(0).Size, std::optional<double>(2));
  // The part is read once.
  readerInternal::state(*r).files["Doc_0/Attachments.xml"] = std::make_shared<const std::vector<uint8_t>>();
  EXPECT_EQ(r->Attachments()->size(), 4u);
  // Every read of an opened attachment tests its context.
  auto [cctx, cancel] = platform::WithCancel(platform::Context());
  auto s = r->OpenAttachmentContext(cctx, "1");
  ASSERT_TRUE(s.ok());
  cancel(platform::Error());
  uint8_t b[4];
  EXPECT_TRUE(platform::Is((*s)->Read(b).error(), platform::Canceled()));
  EXPECT_FALSE((*s)->Close());
}

TEST(Attachments, ListPartFailuresAndCancellation) {
  const platform::Context ctx;
  auto bad = Open(Package("<Attachments>Attachments.xml</Attachments>",
                          {{"Doc_0/Attachments.xml", std::string("<Files ") + kNS + "/>"}}));
  ASSERT_NE(bad, nullptr);
  auto l = bad->Attachments();
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().Text(), "failed to unmarshal Attachments.xml: expected Attachments root, got Files");

  // A cancelled first read leaves the list unread.
  auto r = Open(Package("<Attachments>Attachments.xml</Attachments>",
                        {{"Doc_0/Attachments.xml", std::string("<Attachments ") + kNS +
                                                       "><Attachment ID=\"1\"><FileLoc>a</FileLoc></Attachment>"
                                                       "</Attachments>"}}));
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(r->docStructureContext(ctx).ok());
  auto [cctx, cancel] = platform::WithCancel(platform::Context());
  cancel(platform::Error());
  EXPECT_FALSE(r->attachmentsContext(cctx).ok());
  EXPECT_FALSE(readerInternal::state(*r).doc->Attachments.listRead);
  EXPECT_EQ(r->Attachments()->size(), 1u);

  // No lists at all: no list and no error.
  auto none = Open(Package("", {}));
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->Attachments()->empty());
  auto tags = none->CustomTagsContext(ctx);
  ASSERT_TRUE(tags.ok());
  EXPECT_FALSE(tags->has_value());
}

TEST(CustomTags, ListPartLocations) {
  const std::string list = std::string("<CustomTags ") + kNS +
                           "><CustomTag TypeID=\"t\"><SchemaLoc>/Schemas/a.xsd</SchemaLoc>"
                           "<FileLoc>Tag_1.xml</FileLoc></CustomTag></CustomTags>";
  const platform::Context ctx;
  auto r = Open(Package("<CustomTags>Tags/CustomTags.xml</CustomTags>", {{"Doc_0/Tags/CustomTags.xml", list}}));
  ASSERT_NE(r, nullptr);
  auto tags = r->CustomTagsContext(ctx);
  ASSERT_TRUE(tags.ok()) << tags.error().Text();
  ASSERT_TRUE(tags->has_value());
  ASSERT_EQ((*tags)->size(), 1u);
  EXPECT_EQ((**tags)[0].FileLoc, "Tags/Tag_1.xml");
  EXPECT_EQ((**tags)[0].SchemaLoc, "/Schemas/a.xsd");

  auto broken = Open(Package("<CustomTags>Tags/CustomTags.xml</CustomTags>",
                             {{"Doc_0/Tags/CustomTags.xml", "<CustomTags><CustomTag></CustomTags>"}}));
  ASSERT_NE(broken, nullptr);
  auto e = broken->CustomTagsContext(ctx);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().Text().rfind("failed to unmarshal CustomTags.xml: ", 0), 0u) << e.error().Text();

  // DocInfo is a copy of the selected document's entry.
  auto info = r->DocInfo();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->Title, "t");
  info->Keywords.Keyword.push_back("b");
  EXPECT_EQ(r->DocInfo()->Keywords.Keyword.size(), 1u);
  Reader empty;
  EXPECT_EQ(empty.DocInfo().error().Text(), "no docbody found");
}

}  // namespace
}  // namespace varnel
