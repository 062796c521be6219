// Named colours ("ncl2"): the checked walk over the entries and their
// decoding into records.
#include <algorithm>

#include "tolvey/icc/errors.h"
#include "tolvey/icc/profile.h"

namespace tolvey {

using platform::Error;
using platform::Result;
using namespace icc_internal;

Result<std::string> iccNamedASCIIText(iccBytes f) {
  size_t zero = f.size();
  for (size_t i = 0; i < f.size(); i++) {
    if (f[i] == 0) {
      zero = i;
      break;
    }
  }
  if (zero == f.size()) return invalid("ICC named ASCII termination");
  for (size_t i = 0; i < zero; i++)
    if (f[i] >= 128) return invalid("ICC named ASCII encoding");
  for (size_t i = zero + 1; i < f.size(); i++)
    if (f[i] != 0) return invalid("ICC named ASCII padding");
  return std::string(reinterpret_cast<const char*>(f.data()), zero);
}

Error walkICCNamedColor(const iccProfile& profile, const platform::Context* ctx, bool requireColors,
                        uint32_t maxCount, const iccNamedColorVisit& visit) {
  const iccBytes t = profile.tagBytes(iccSig("ncl2"));
  if (t.size() < 84 || iccU32(t.data()) != iccSig("ncl2") || iccU32(t.data() + 4) != 0)
    return invalid("ICC named color header");
  const uint32_t count = iccU32(t.data() + 12);
  const uint32_t m = iccU32(t.data() + 16);
  if (m != 0 && m != uint32_t(profile.channels)) return invalid("ICC named color device coordinates");
  const size_t entry = 38 + 2 * size_t(m);
  if (requireColors && count == 0) return invalid("ICC named color length");
  if (count > (t.size() - 84) / entry) return invalid("ICC named color length");
  const size_t end = 84 + size_t(count) * entry;
  if (t.size() - end > 3) return invalid("ICC named color length");
  for (size_t i = end; i < t.size(); i++)
    if (t[i] != 0) return invalid("ICC named color padding");
  if (maxCount != 0 && count > maxCount) return limit("ICC named color count");
  auto prefix = iccNamedASCIIText(t.subspan(20, 32));
  if (!prefix.ok()) return prefix.error();
  auto suffix = iccNamedASCIIText(t.subspan(52, 32));
  if (!suffix.ok()) return suffix.error();
  for (uint32_t i = 0; i < count; i++) {
    if (ctx != nullptr) {
      if (Error e = ctx->Err()) return e;
    }
    const iccBytes e = t.subspan(84 + size_t(i) * entry, entry);
    auto name = iccNamedASCIIText(e.first(32));
    if (!name.ok()) return name.error();
    if (visit) {
      const std::array<uint16_t, 3> pcs = {iccU16(e.data() + 32), iccU16(e.data() + 34), iccU16(e.data() + 36)};
      if (Error err = visit(count, *prefix, *suffix, *name, pcs, m == 0 ? iccBytes{} : e.subspan(38)))
        return err;
    }
  }
  if (ctx != nullptr) return ctx->Err();
  return {};
}

Result<std::vector<iccNamedColor>> parseICCNamedColor(const iccProfile* profile) {
  if (profile == nullptr || (profile->pcs != iccSig("XYZ ") && profile->pcs != iccSig("Lab ")))
    return invalid("ICC named connection space");
  const bool xyz = profile->pcs == iccSig("XYZ ");
  const bool v2 = profile->majorVersion() == 2;
  std::vector<iccNamedColor> out;
  Error err = walkICCNamedColor(
      *profile, nullptr, true, kICCMaxNamedColors,
      [&](uint32_t count, const std::string& prefix, const std::string& suffix, const std::string& name,
          const std::array<uint16_t, 3>& w, iccBytes device) -> Error {
        if (out.empty()) out.reserve(count);
        iccNamedColor c;
        c.name = name;
        c.prefix = prefix;
        c.suffix = suffix;
        if (xyz) {
          for (int k = 0; k < 3; k++) c.pcs[k] = w[k] / 32768.0;
          c.xyz = c.pcs;
        } else {
          if (v2) {
            c.pcs[0] = std::min(100.0 * w[0] / 65280.0, 100.0);
            c.pcs[1] = w[1] / 256.0 - 128;
            c.pcs[2] = w[2] / 256.0 - 128;
          } else {
            c.pcs[0] = 100.0 * w[0] / 65535.0;
            c.pcs[1] = 255.0 * w[1] / 65535.0 - 128;
            c.pcs[2] = 255.0 * w[2] / 65535.0 - 128;
          }
          c.xyz = iccLabToXYZ(c.pcs[0], c.pcs[1], c.pcs[2]);
        }
        c.device.reserve(device.size() / 2);
        for (size_t k = 0; k + 1 < device.size(); k += 2) c.device.push_back(iccU16(device.data() + k) / 65535.0);
        out.push_back(std::move(c));
        return {};
      });
  if (err) return err;
  return out;
}

}  // namespace tolvey
