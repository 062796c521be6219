// The metadata stage of the validation of created profiles: descriptions,
// the notice text, the profile sequence, colorant tables and order, and
// chromatic adaptation, all under a work allowance proportional to the
// profile size.
#include <set>
#include <string>
#include <unordered_set>

#include "tolvey/icc/errors.h"
#include "tolvey/icc/validate.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;
using namespace icc_internal;

namespace {

constexpr uint32_t kKnownTypes[] = {
    iccSig("XYZ "), iccSig("bfd "), iccSig("chrm"), iccSig("cicp"), iccSig("clro"), iccSig("clrt"),
    iccSig("crdi"), iccSig("curv"), iccSig("data"), iccSig("desc"), iccSig("devs"), iccSig("dict"),
    iccSig("dtim"), iccSig("mAB "), iccSig("mBA "), iccSig("meas"), iccSig("mft1"), iccSig("mft2"),
    iccSig("mluc"), iccSig("mpet"), iccSig("ncl2"), iccSig("ncol"), iccSig("para"), iccSig("pseq"),
    iccSig("psid"), iccSig("rcs2"), iccSig("scrn"), iccSig("sf32"), iccSig("sig "), iccSig("text"),
    iccSig("uf32"), iccSig("ui08"), iccSig("ui16"), iccSig("ui32"), iccSig("ui64"), iccSig("view"),
};

constexpr uint64_t kBlock = 1024;
constexpr size_t kMaxRememberedStrings = 4096;

}  // namespace

Error iccMetadataType(iccBytes e, uint32_t expected) {
  if (e.size() < 8 || iccU32(e.data() + 4) != 0) return invalid("ICC metadata type header");
  const uint32_t type = iccU32(e.data());
  if (type == expected) return {};
  for (uint32_t k : kKnownTypes) {
    if (k == type)
      return Errorf("%w: ICC metadata type %q, expected %q", ErrInvalidDocument(), iccSigText(type),
                    iccSigText(expected));
  }
  return Errorf("%w: ICC metadata type %q", ErrUnsupportedFeature(), iccSigText(type));
}

Error iccMetadataValidator::step(uint64_t n) {
  if (ctx_ != nullptr) {
    if (Error e = ctx_->Err()) return e;
  }
  if (remaining_ < n) return limit("ICC metadata work");
  remaining_ -= n;
  return {};
}

Error iccMetadataValidator::ascii(iccBytes t) {
  if (t.empty() || t.back() != 0) return invalid("ICC ASCII termination");
  const uint64_t text = t.size() - 1;
  for (uint64_t at = 0; at < text; at += kBlock) {
    const uint64_t n = std::min(kBlock, text - at);
    if (Error e = step(n)) return e;
    for (uint64_t i = at; i < at + n; i++)
      if (t[i] == 0 || t[i] >= 128) return invalid("ICC ASCII string");
  }
  return {};
}

Error iccMetadataValidator::utf16(iccBytes b, bool refuseZero) {
  const size_t n = b.size() / 2;
  bool charged = false;
  size_t lastCharge = 0;
  for (size_t i = 0; i < n; i++) {
    const size_t pos = 2 * i;
    if (!charged || pos - lastCharge >= kBlock) {
      if (Error e = step(std::min<uint64_t>(kBlock, b.size() - pos))) return e;
      charged = true;
      lastCharge = pos;
    }
    const uint16_t u = iccU16(b.data() + pos);
    if (u == 0 && refuseZero) return invalid("ICC embedded Unicode terminator");
    if (u >= 0xDC00 && u <= 0xDFFF) return invalid("ICC Unicode surrogate");
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= n) return invalid("ICC Unicode surrogate");
      const uint16_t low = iccU16(b.data() + pos + 2);
      if (low < 0xDC00 || low > 0xDFFF) return invalid("ICC Unicode surrogate");
      i++;
    }
  }
  return {};
}

Result<uint64_t> iccMetadataValidator::description(iccBytes e) {
  if (Error err = iccMetadataType(e, iccSig("desc"))) return err;
  const uint64_t A = e.size();
  if (A < 12) return invalid("ICC description count");
  const uint64_t c = iccU32(e.data() + 8);
  if (c + 20 > A) return invalid("ICC description ASCII range");
  if (Error err = ascii(e.subspan(12, size_t(c)))) return err;
  const uint64_t u = iccU32(e.data() + 16 + c);
  if (90 + c + 2 * u > A) return invalid("ICC description Unicode range");
  if (u != 0) {
    if (iccU16(e.data() + 18 + c + 2 * u) != 0) return invalid("ICC description Unicode termination");
    if (Error err = utf16(e.subspan(size_t(20 + c), size_t(2 * (u - 1))), true)) return err;
  }
  const uint8_t k = e[size_t(22 + c + 2 * u)];
  if (k > 67 || (k != 0 && e[size_t(22 + c + 2 * u + k)] != 0)) return invalid("ICC ScriptCode description");
  return 90 + c + 2 * u;
}

Result<uint64_t> iccMetadataValidator::localized(iccBytes e) {
  if (Error err = iccMetadataType(e, iccSig("mluc"))) return err;
  const uint64_t A = e.size();
  if (A < 16) return invalid("ICC localized header");
  const uint64_t n = iccU32(e.data() + 8);
  if (n == 0) return uint64_t{16};
  const uint64_t r = iccU32(e.data() + 12);
  if (r < 12 || 16 + n * r > A) return invalid("ICC localized records");
  const uint64_t table = 16 + n * r;
  uint64_t extent = table;
  std::unordered_set<uint64_t> checked;
  for (uint64_t i = 0; i < n; i++) {
    if (Error err = step(1)) return err;
    const uint8_t* rec = e.data() + 16 + r * i;
    const bool lang = rec[0] >= 'a' && rec[0] <= 'z' && rec[1] >= 'a' && rec[1] <= 'z';
    const bool region = (rec[2] >= 'A' && rec[2] <= 'Z' && rec[3] >= 'A' && rec[3] <= 'Z') ||
                        (rec[2] == 0 && rec[3] == 0);
    if (!lang || !region) return invalid("ICC localized language or region");
    const uint64_t len = iccU32(rec + 4), off = iccU32(rec + 8);
    if (len % 2 != 0 || off < table || off + len > A) return invalid("ICC localized string range");
    extent = std::max(extent, off + len);
    const uint64_t key = (off << 32) | len;
    if (checked.count(key) != 0) continue;
    if (Error err = utf16(e.subspan(size_t(off), size_t(len)), false)) return err;
    if (checked.size() < kMaxRememberedStrings) checked.insert(key);
  }
  return extent;
}

Error iccMetadataValidator::sequence(iccBytes t, int major) {
  if (Error e = iccMetadataType(t, iccSig("pseq"))) return e;
  const uint64_t T = t.size();
  if (T < 12) return invalid("ICC sequence header");
  const uint64_t N = iccU32(t.data() + 8);
  if ((T - 12) / (major == 2 ? 202 : 52) < N) return invalid("ICC sequence count");
  uint64_t pos = 12;
  for (uint64_t i = 0; i < N; i++) {
    if (Error e = step(1)) return e;
    if (pos + 20 > T) return invalid("ICC sequence entry");
    pos += 20;
    for (int d = 0; d < 2; d++) {
      const iccBytes rest = t.subspan(size_t(pos));
      auto size = major == 2 ? description(rest) : localized(rest);
      if (!size.ok()) return size.error();
      pos += *size;
    }
  }
  if (pos != T) return invalid("ICC sequence size");
  return {};
}

Error iccMetadataAdaptation(iccBytes t, bool version4) {
  if (Error e = iccMetadataType(t, iccSig("sf32"))) return e;
  if (t.size() != 44) return invalid("ICC adaptation matrix size");
  if (!version4) return {};
  __int128 m[9];
  for (int i = 0; i < 9; i++) m[i] = int32_t(iccU32(t.data() + 8 + 4 * i));
  // Sarrus' rule on the raw values; every triple product fits in 94 bits.
  const __int128 det = m[0] * m[4] * m[8] + m[1] * m[5] * m[6] + m[2] * m[3] * m[7] - m[2] * m[4] * m[6] -
                       m[0] * m[5] * m[7] - m[1] * m[3] * m[8];
  if (det == 0) return invalid("ICC singular adaptation matrix");
  return {};
}

Error parseICCColorantTableData(iccBytes t, const iccProfile& p, bool output,
                                const std::function<Error(uint64_t)>& charge) {
  if (Error e = iccMetadataType(t, iccSig("clrt"))) return e;
  if (t.size() < 12) return invalid("ICC colorant table header");
  int expected = p.channels;
  if (output) {
    if (p.class_ != iccSig("link")) return invalid("ICC output colorant profile class");
    expected = iccSpaceChannels(p.pcs);
  }
  const uint32_t n = iccU32(t.data() + 8);
  if (n == 0 || n > 15 || n != uint32_t(expected)) return invalid("ICC colorant table count");
  if (t.size() != 12 + 38 * size_t(n)) return invalid("ICC colorant table size");
  std::set<std::string> names;
  for (uint32_t i = 0; i < n; i++) {
    if (charge) {
      if (Error e = charge(38)) return e;
    }
    auto name = iccNamedASCIIText(t.subspan(12 + 38 * size_t(i), 32));
    if (!name.ok()) return name.error();
    if (name->empty()) return invalid("ICC empty colorant name");
    if (!names.insert(*name).second) return invalid("ICC duplicate colorant name");
  }
  return {};
}

Error parseICCColorantOrder(const iccProfile& p) {
  const iccTag* tag = p.tags.find(iccSig("clro"));
  if (tag == nullptr) return {};
  const iccBytes t = p.data.subspan(tag->offset, tag->size);
  if (t.size() < 12 || iccU32(t.data()) != iccSig("clro") || iccU32(t.data() + 4) != 0)
    return invalid("ICC colorant order header");
  const uint32_t n = iccU32(t.data() + 8);
  if (n == 0 || n > 15 || n != uint32_t(p.channels)) return invalid("ICC colorant order count");
  if (t.size() < 12 + size_t(n) || t.size() > 12 + size_t(n) + 3) return invalid("ICC colorant order size");
  for (size_t i = 12 + n; i < t.size(); i++)
    if (t[i] != 0) return invalid("ICC colorant order padding");
  uint32_t seen = 0;
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t v = t[12 + i];
    if (v >= n || (seen & (1u << v)) != 0) return invalid("ICC colorant order index");
    seen |= 1u << v;
  }
  return {};
}

Error validateCreatedICCMetadata(const iccProfile& p, const platform::Context* ctx) {
  if (ctx != nullptr) {
    if (Error e = ctx->Err()) return e;
  }
  iccMetadataValidator v(ctx, 16 * uint64_t(p.data.size()) + 4096);
  static constexpr uint32_t kTags[] = {iccSig("desc"), iccSig("cprt"), iccSig("dmnd"), iccSig("dmdd"),
                                       iccSig("vued"), iccSig("pseq"), iccSig("clrt"), iccSig("clot"),
                                       iccSig("clro"), iccSig("chad")};
  const bool v2 = p.majorVersion() == 2;
  for (uint32_t sig : kTags) {
    const iccTag* tag = p.tags.find(sig);
    if (tag == nullptr) continue;
    if (Error e = v.step(1)) return e;
    const iccBytes b = p.data.subspan(tag->offset, tag->size);
    Error err;
    switch (sig) {
      case iccSig("desc"):
      case iccSig("dmnd"):
      case iccSig("dmdd"):
      case iccSig("vued"):
        if (v2) {
          auto size = v.description(b);
          if (!size.ok()) {
            err = size.error();
          } else if (*size != b.size()) {
            err = invalid("ICC description size");
          }
        } else {
          err = v.localized(b).error();
        }
        break;
      case iccSig("cprt"):
        if (v2) {
          err = iccMetadataType(b, iccSig("text"));
          if (!err) err = v.ascii(b.subspan(8));
        } else {
          err = v.localized(b).error();
        }
        break;
      case iccSig("pseq"):
        err = v.sequence(b, p.majorVersion());
        break;
      case iccSig("clrt"):
        if (!v2) err = parseICCColorantTableData(b, p, false, [&](uint64_t n) { return v.step(n); });
        break;
      case iccSig("clot"):
        if (!v2 && p.minorVersion() >= 2)
          err = parseICCColorantTableData(b, p, true, [&](uint64_t n) { return v.step(n); });
        break;
      case iccSig("clro"):
        err = parseICCColorantOrder(p);
        break;
      case iccSig("chad"):
        err = iccMetadataAdaptation(b, !v2);
        break;
      default:
        break;
    }
    if (err) return Errorf("ICC metadata %s: %w", iccSigText(sig), err);
  }
  if (ctx != nullptr) return ctx->Err();
  return {};
}

}  // namespace tolvey
