// Arbitrary bytes as Document.xml, through the fast scanner in both modes,
// the general decoder, the page-list target and the entry point: nothing may
// crash, leak or hit undefined behaviour, and wherever the fast path handles
// a text that the general decoder accepts, both must give the same record
// and the same number of pages (a difference aborts).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/platform/context.h"
#include "internal/platform/xml/xml.h"
#include "varnel/reader/document_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const platform::Context ctx;

  varnel::Document general;
  platform::Error generalErr;
  {
    platform::xml::Decoder d(in);
    generalErr = d.Decode(general);
  }

  varnel::Document fast;
  auto full = varnel::decodeDocumentFastCore(ctx, in, false, &fast);
  if (!full.ok()) std::abort();  // only cancellation may fail it
  // Inside the page list the scanner checks less than the decoder, so it may
  // handle a text the decoder refuses; where the decoder accepts, they agree.
  if (full->handled && !generalErr) {
    if (!(fast == general)) std::abort();
    if (full->count != static_cast<int64_t>(general.Pages.Page.size())) std::abort();
  }

  auto counted = varnel::decodeDocumentFastCore(ctx, in, true, nullptr);
  if (!counted.ok()) std::abort();
  if (full->handled && !counted->handled) std::abort();
  if (counted->handled && !generalErr && counted->count != static_cast<int64_t>(general.Pages.Page.size())) {
    std::abort();
  }

  auto entry = varnel::decodeDocumentXMLContext(ctx, in);
  if (!generalErr && (!entry.ok() || !(*entry == general))) std::abort();
  if (!entry.ok() && (!generalErr || entry.error().Text() != generalErr.Text())) std::abort();

  // The count without a page list agrees with the page list.
  varnel::documentPageList list;
  varnel::documentPageCount pageCount;
  platform::Error listErr = platform::xml::Unmarshal(in, list);
  platform::Error countErr = platform::xml::Unmarshal(in, pageCount);
  if (static_cast<bool>(listErr) != static_cast<bool>(countErr)) std::abort();
  if (!listErr && pageCount.count != static_cast<int64_t>(list.Pages.Page.size())) std::abort();
  return 0;
}
