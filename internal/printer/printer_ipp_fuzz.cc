// Decodes arbitrary bytes as an IPP request. Whatever decodes must stay
// within the attribute-section bound and re-encode to a request that decodes
// to the same records.
#include <algorithm>
#include <cstdlib>

#include "internal/printer/printer_ipp.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace printer;
  platform::BytesReader src(std::span<const uint8_t>(data, size));
  platform::BufReader br(src, 64);
  auto m = readIPPMessage(br);
  if (!m.ok()) {
    check(!m.error().Text().empty());
    return 0;
  }
  // Bytes the decoder took: header and attribute section, end tag included.
  const size_t consumed = size - src.Remaining() - br.Buffered();
  check(consumed <= static_cast<size_t>(kMaxIPPAttributeBytes));

  // Re-encode. A name equal to the one a record would inherit is left out
  // (as senders do for additional values; writing it out would multiply a
  // long name by every value). A delimiter is repeated where an empty name
  // must not inherit the name before it, since a delimiter resets the name.
  ippWriter w;
  w.writeHeader(m->major, m->minor, m->op, m->reqID);
  uint8_t group = 0;
  std::string_view current;
  // The decoder keeps the attribute section once, as received, without its
  // end tag and header: never more than the bytes it took.
  check(m->section().size() + 9 <= consumed);
  for (const ippAttribute a : m->attrs()) {
    check(a.name.size() <= 0xFFFF && a.raw.size() <= 0xFFFF);
    const bool inherits = a.tag != kTagMemberAttrName && a.tag != kTagEndCollection;
    if (a.group != group || (a.name.empty() && inherits && !current.empty())) {
      w.buf.push_back(a.group);
      group = a.group;
      current = {};
    }
    const bool implied = inherits && !current.empty() && a.name == current;
    w.writeRaw(a.tag, implied ? std::string_view() : a.name, a.raw);
    if (!a.name.empty()) current = a.name;
  }
  w.buf.push_back(kTagEnd);
  // Names are written only where the request spelled them out, and
  // delimiters only where it had them, so the copy is never larger.
  check(w.buf.size() <= consumed);

  platform::BytesReader src2(w.buf);
  platform::BufReader br2(src2, 4096);
  auto again = readIPPMessage(br2);
  check(again.ok());
  check(again->major == m->major && again->minor == m->minor && again->op == m->op &&
        again->reqID == m->reqID && again->attrs().size() == m->attrs().size());
  auto y = again->attrs().begin();
  for (const ippAttribute x : m->attrs()) {
    const ippAttribute b = *y++;
    check(x.group == b.group && x.tag == b.tag && x.name == b.name &&
          std::equal(x.raw.begin(), x.raw.end(), b.raw.begin(), b.raw.end()));
  }
  return 0;
}
