// Arbitrary bytes decoded as OFD.xml and as every document-level part: any
// input must end in a value or an error, never in a crash, a leak or
// undefined behaviour. The first byte picks extra decoder settings so that
// the token-source path is exercised too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/platform/xml/xml.h"
#include "varnel/model/annotation.h"
#include "varnel/model/document.h"
#include "varnel/model/document_lists.h"
#include "varnel/model/ofd_xml.h"
#include "varnel/model/res.h"
#include "varnel/model/resource_index.h"

namespace {

// Stands in for the page-content records of resource and annotation parts.
struct Kept {
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement&) {
    auto inner = d.InnerXML();
    return inner.ok() ? platform::Error() : inner.error();
  }
};
using Res = varnel::ResOf<Kept, Kept>;

template <class T>
void DecodeAs(std::string_view data) {
  T v{};
  (void)platform::xml::Unmarshal(data, v);
}

// Feeds the identifiers found in a decoded resource part through an index,
// as the reader does.
void Index(const Res& r) {
  varnel::resourceIndex<std::string> ix;
  for (const auto& f : r.Fonts.Font) ix.put(f.ID, f.FontName);
  for (const auto& m : r.MultiMedias.MultiMedia) ix.put(m.ID, m.MediaFile);
  for (const auto& c : r.ColorSpaces.ColorSpace) {
    (void)ix.get(c.ID);
    ix.eraseCanonical(varnel::canonicalIDView(c.ID));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto ofd = varnel::decodeOFDXML(in); ofd.ok()) {
    for (const auto& b : ofd->DocBody) (void)varnel::sameResourceID(b.DocRoot, b.Signatures);
  }
  DecodeAs<varnel::Document>(in);
  DecodeAs<varnel::Annotations>(in);
  DecodeAs<varnel::PageAnnotOf<Kept>>(in);
  DecodeAs<varnel::Attachments>(in);
  DecodeAs<varnel::CustomTags>(in);
  DecodeAs<varnel::Extensions>(in);
  Res res;
  if (!platform::xml::Unmarshal(in, res)) Index(res);
  return 0;
}
