// Fuzz target: the page-level reading of a package whose parts come from
// the input. The input is cut at each pair of zero bytes into up to six
// parts: a page, the annotation index, a page annotation file, the
// attachment list, the custom-tag list and the signature list; they are laid
// into a fixed package (stored or deflated) whose Document.xml names them.
//
// Checked invariants: the fast page-header path gives the streaming
// decoder's header or error on the same bytes; a page read twice gives the
// same content; a fork reads what its parent reads. Everything else must
// merely not crash, leak or misbehave under the sanitizers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "internal/platform/zip/zip.h"
#include "varnel/reader/reader.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string> Parts(std::string_view in) {
  std::vector<std::string> out;
  while (out.size() < 5) {
    const size_t cut = in.find(std::string_view("\0\0", 2));
    if (cut == std::string_view::npos) break;
    out.emplace_back(in.substr(0, cut));
    in.remove_prefix(cut + 2);
  }
  out.emplace_back(in);
  out.resize(6);
  return out;
}

std::vector<uint8_t> Zip(const std::vector<std::pair<std::string, std::string>>& entries, uint16_t method) {
  platform::VectorWriter out;
  platform::zip::Writer w(out);
  for (const auto& [name, data] : entries) {
    platform::zip::FileHeader h;
    h.name = name;
    h.method = method;
    auto dst = w.CreateHeader(h);
    if (!dst.ok()) return {};
    if (!data.empty() && (*dst)->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()),
                                                                  data.size())))
      return {};
  }
  if (w.Close()) return {};
  return std::move(out.buf);
}

bool SameHeader(const varnel::PageContent& a, const varnel::PageContent& b) {
  return a.Area == b.Area && a.Template == b.Template && a.PageRes == b.PageRes;
}

const std::shared_ptr<varnel::Runtime>& SmallRuntime() {
  static const auto rt = [] {
    varnel::RuntimeOptions o;
    o.MaxEntryBytes = 1 << 20;
    o.CacheBytes = 1 << 22;
    return std::move(varnel::NewRuntime(o)).value();
  }();
  return rt;
}

}  // namespace

using varnel::PageContent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const auto parts = Parts(std::string_view(reinterpret_cast<const char*>(data), size));
  const platform::Context ctx;

  // The fast recogniser on its own: a complete prefix decodes as the whole
  // part does.
  {
    const std::string& page = parts[0];
    const std::string_view prefix = std::string_view(page).substr(0, varnel::kPageHeaderPrefix);
    const varnel::fastPageHeader fast = varnel::scanFastPageHeader(prefix);
    platform::BytesReader whole(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(page.data()), page.size()));
    auto streamed = varnel::parsePageHeaderReaderContext(ctx, whole);
    if (fast.complete && fast.noChild) {
      Check(streamed.ok());
      Check(SameHeader(*streamed, PageContent{}));
    } else if (fast.complete) {
      platform::BytesReader pre(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size()));
      auto fromPrefix = varnel::parsePageHeaderReaderContext(ctx, pre);
      Check(fromPrefix.ok() == streamed.ok());
      if (streamed.ok()) Check(SameHeader(*fromPrefix, *streamed));
    }
  }

  const std::string ns = "xmlns=\"http://www.ofdspec.org/2016\"";
  const std::string doc = "<Document " + ns +
                          "><CommonData><TemplatePage ID=\"7\" BaseLoc=\"Pages/P1.xml\"/></CommonData><Pages>"
                          "<Page ID=\"1\" BaseLoc=\"Pages/P1.xml\"/><Page ID=\"02\" BaseLoc=\"Pages/P2.xml\"/>"
                          "</Pages><Annotations>Annots/Annotations.xml</Annotations>"
                          "<Attachments>Attachments.xml</Attachments><CustomTags>Tags/CustomTags.xml</CustomTags>"
                          "</Document>";
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"OFD.xml", "<OFD " + ns + "><DocBody><DocRoot>Doc_0/Document.xml</DocRoot>"
                  "<Signatures>Doc_0/Signs/Signatures.xml</Signatures></DocBody></OFD>"},
      {"Doc_0/Document.xml", doc},
      {"Doc_0/Pages/P1.xml", parts[0]},
      {"Doc_0/Pages/P2.xml", parts[0]},
      {"Doc_0/Annots/Annotations.xml", parts[1]},
      {"Doc_0/Annots/Page1/Annot.xml", parts[2]},
      {"Doc_0/Attachments.xml", parts[3]},
      {"Doc_0/Tags/CustomTags.xml", parts[4]},
      {"Doc_0/Signs/Signatures.xml", parts[5]},
  };
  const uint16_t method = size % 2 == 0 ? platform::zip::kDeflate : platform::zip::kStore;
  auto in = varnel::Input::FromBytes(Zip(entries, method));
  auto r = varnel::NewReaderContext(ctx, in, {varnel::WithRuntime(SmallRuntime())});
  if (!r.ok()) return 0;
  varnel::Reader& rd = **r;

  // The preloading scanner against the streaming decoder on the archive part.
  {
    varnel::pageHeaderScanner scanner;
    auto viaScanner = scanner.parse(ctx, rd, "Doc_0/Pages/P1.xml");
    auto streamed = rd.parsePageHeaderStreamContext(ctx, "Doc_0/Pages/P1.xml");
    Check(viaScanner.ok() == streamed.ok());
    if (streamed.ok()) Check(SameHeader(*viaScanner, *streamed));
  }

  auto first = rd.readPageContentByIndexReadOnly(ctx, 0, false);
  auto again = rd.readPageContentByIndexReadOnly(ctx, 0, false);
  Check(first.ok() == again.ok());
  if (first.ok()) Check(first->Content == again->Content && first->Area == again->Area);
  (void)rd.readPageContentByIndexReadOnly(ctx, 1, true);
  (void)rd.readPageContentInternal(ctx, "02", "Pages/P2.xml", false, false, true);
  (void)rd.readPageContent(ctx, "7", "Pages/P1.xml", false, true);
  (void)rd.pageAnnotationsContext(ctx, "001");
  (void)rd.Attachments();
  (void)rd.AttachmentDataContext(ctx, "1");
  (void)rd.CustomTagsContext(ctx);
  (void)rd.docContext(ctx);

  if (auto f = rd.Fork(ctx); f.ok()) {
    auto viaFork = (*f)->readPageContentByIndexReadOnly(ctx, 0, false);
    Check(viaFork.ok() == first.ok());
    if (first.ok()) Check(viaFork->Content == first->Content);
    platform::CloseAfterReading(**f);
  }
  rd.Close().Ignore();
  return 0;
}
