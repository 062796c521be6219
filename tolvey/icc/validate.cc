#include "tolvey/icc/validate.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "tolvey/icc/errors.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;
using namespace icc_internal;

namespace {

Error pollContext(const platform::Context* ctx) {
  if (ctx == nullptr) return {};
  return ctx->Err();
}

bool isV4(const iccProfile& p) { return p.majorVersion() == 4; }
bool isV44(const iccProfile& p) { return p.majorVersion() == 4 && p.minorVersion() == 4; }

bool leapYear(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool iccMultiColorSpace(uint32_t space) {
  if ((space & 0xFFFFFF) != ((uint32_t('C') << 16) | (uint32_t('L') << 8) | uint32_t('R'))) return false;
  const uint8_t c = uint8_t(space >> 24);
  return (c >= '2' && c <= '9') || (c >= 'A' && c <= 'F');
}

Error validateCreatedICCSpaces(const iccProfile& p) {
  if (p.class_ == iccSig("link") && iccSpaceChannels(p.pcs) == 0)
    return Errorf("%w: ICC DeviceLink output color space %q", ErrUnsupportedFeature(), iccSigText(p.pcs));
  if (p.class_ == iccSig("abst") && p.space != iccSig("XYZ ") && p.space != iccSig("Lab "))
    return invalid("ICC abstract profile input must be PCS");
  return {};
}

Error validateCreatedICCDate(iccBytes d) {
  if (d.size() != 12) return invalid("ICC profile creation time");
  const unsigned year = iccU16(d.data()), month = iccU16(d.data() + 2), day = iccU16(d.data() + 4);
  const unsigned hour = iccU16(d.data() + 6), minute = iccU16(d.data() + 8), second = iccU16(d.data() + 10);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return invalid("ICC profile creation time");
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const unsigned days = month == 2 && leapYear(year) ? 29 : kDays[month - 1];
  if (day > days) return invalid("ICC profile creation date");
  return {};
}

Error validateCreatedICCHeader(const iccProfile& p, const platform::Context* ctx) {
  if (Error e = pollContext(ctx)) return e;
  const uint8_t* d = p.data.data();
  if ((d[8] >> 4) > 9 || (d[8] & 0xF) > 9 || (d[9] >> 4) > 9 || (d[9] & 0xF) > 9 || d[10] != 0 || d[11] != 0)
    return invalid("ICC profile version encoding");
  if (Error e = validateCreatedICCSpaces(p)) return e;
  if (Error e = validateCreatedICCDate(p.data.subspan(24, 12))) return e;
  const uint32_t platform = iccU32(d + 40);
  const bool platformOK = platform == 0 || platform == iccSig("APPL") || platform == iccSig("MSFT") ||
                          platform == iccSig("SGI ") || platform == iccSig("SUNW") ||
                          (platform == iccSig("TGNT") && p.majorVersion() == 2);
  if (!platformOK) return Errorf("%w: ICC primary platform %q", ErrUnsupportedFeature(), iccSigText(platform));
  const std::array<double, 3> illuminant = {iccS15Fixed16(d + 68), iccS15Fixed16(d + 72), iccS15Fixed16(d + 76)};
  if (!iccD50White(p.version, illuminant)) return invalid("ICC PCS illuminant must be D50");
  if (isV44(p) && (iccU32(d + 60) & 0xFFFFFFF0u) != 0) return invalid("ICC reserved device attributes");
  if (isV4(p)) {
    for (int i = 100; i < 128; i++)
      if (d[i] != 0) return invalid("ICC reserved profile header");
  }
  if (Error e = validateCreatedICCLayout(p, ctx)) return e;
  if (isV4(p)) return validateCreatedICCIdentity(p.data, ctx);
  return pollContext(ctx);
}

Error validateCreatedICCLayout(const iccProfile& p, const platform::Context* ctx) {
  const auto& entries = p.tags.entries();
  uint64_t pos = 132 + 12 * uint64_t(entries.size());
  std::vector<iccTag> extents;
  extents.reserve(entries.size());
  for (const auto& e : entries) {
    if (Error err = pollContext(ctx)) return err;
    extents.push_back(e.second);
  }
  std::sort(extents.begin(), extents.end(), [](const iccTag& a, const iccTag& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.size < b.size;
  });
  const bool v4 = isV4(p), v44 = isV44(p);
  for (size_t i = 0; i < extents.size(); i++) {
    if (Error err = pollContext(ctx)) return err;
    const iccTag& t = extents[i];
    if (i > 0 && t == extents[i - 1]) continue;
    if (((v4 && i == 0) || v44) && t.offset != pos) return invalid("ICC tag data gap");
    if (iccU32(p.data.data() + t.offset + 4) != 0) return invalid("ICC reserved tag header");
    const uint64_t end = uint64_t(t.offset) + t.size;
    pos = end;
    if (v4) {
      pos = (end + 3) & ~uint64_t{3};
      if (p.data.size() < pos) return invalid("ICC truncated tag padding");
      for (uint64_t k = end; k < pos; k++)
        if (p.data[k] != 0) return invalid("ICC nonzero tag padding");
    }
  }
  if (v4 && p.data.size() != pos) return invalid("ICC trailing profile data");
  return pollContext(ctx);
}

Error validateCreatedICCIdentity(iccBytes data, const platform::Context* ctx) {
  const iccBytes id = data.subspan(84, 16);
  if (std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; })) return pollContext(ctx);
  // The identifier is the digest of the profile with the flags, the
  // rendering intent and the identifier itself zeroed.
  uint8_t head[100];
  std::memcpy(head, data.data(), sizeof head);
  std::memset(head + 44, 0, 4);
  std::memset(head + 64, 0, 4);
  std::memset(head + 84, 0, 16);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) != 1)
    return platform::Error::New("MD5 digest unavailable");
  if (Error e = pollContext(ctx)) return e;
  if (EVP_DigestUpdate(md.get(), head, sizeof head) != 1) return platform::Error::New("MD5 digest failed");
  constexpr size_t kPiece = 65536;
  for (size_t at = sizeof head; at < data.size(); at += kPiece) {
    if (Error e = pollContext(ctx)) return e;
    const size_t n = std::min(kPiece, data.size() - at);
    if (EVP_DigestUpdate(md.get(), data.data() + at, n) != 1) return platform::Error::New("MD5 digest failed");
  }
  if (Error e = pollContext(ctx)) return e;
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &len) != 1 || len != 16) return platform::Error::New("MD5 digest failed");
  if (std::memcmp(digest, id.data(), 16) != 0) return invalid("ICC profile ID mismatch");
  return {};
}

Error requiredICCTags(const iccProfile& p) {
  std::vector<uint32_t> need = {iccSig("desc"), iccSig("cprt")};
  if (p.class_ != iccSig("link")) need.push_back(iccSig("wtpt"));
  const bool gray = p.space == iccSig("GRAY");
  const bool matrixModel = p.channels == 3 && p.pcs == iccSig("XYZ ") && p.tags.contains(iccSig("rXYZ")) &&
                           p.tags.contains(iccSig("gXYZ")) && p.tags.contains(iccSig("bXYZ")) &&
                           p.tags.contains(iccSig("rTRC")) && p.tags.contains(iccSig("gTRC")) &&
                           p.tags.contains(iccSig("bTRC"));
  auto add = [&](std::initializer_list<uint32_t> sigs) { need.insert(need.end(), sigs); };
  switch (p.class_) {
    case iccSig("scnr"):
      if (gray) {
        add({iccSig("kTRC")});
      } else if (!matrixModel) {
        add({iccSig("A2B0")});
      }
      break;
    case iccSig("mntr"):
      if (gray) {
        add({iccSig("kTRC")});
      } else if (p.majorVersion() == 2 && p.space == iccSig("RGB ") && p.pcs == iccSig("XYZ ")) {
        add({iccSig("rXYZ"), iccSig("gXYZ"), iccSig("bXYZ"), iccSig("rTRC"), iccSig("gTRC"), iccSig("bTRC")});
      } else if (!matrixModel) {
        add({iccSig("A2B0")});
        if (isV4(p)) add({iccSig("B2A0")});
      }
      break;
    case iccSig("prtr"):
      if (gray) {
        add({iccSig("kTRC")});
      } else {
        add({iccSig("A2B0"), iccSig("A2B1"), iccSig("A2B2"), iccSig("B2A0"), iccSig("B2A1"), iccSig("B2A2"),
             iccSig("gamt")});
        if (p.version >= 0x04100000 && iccMultiColorSpace(p.space)) add({iccSig("clrt")});
      }
      break;
    case iccSig("link"):
      add({iccSig("A2B0"), iccSig("pseq")});
      if (isV4(p)) {
        if (p.version >= 0x04100000 && iccMultiColorSpace(p.space)) add({iccSig("clrt")});
        if (p.version >= 0x04200000 && iccMultiColorSpace(p.pcs)) add({iccSig("clot")});
      }
      break;
    case iccSig("abst"):
      add({iccSig("A2B0")});
      break;
    case iccSig("spac"):
      add({iccSig("A2B0"), iccSig("B2A0")});
      break;
    case iccSig("nmcl"):
      add({iccSig("ncl2")});
      break;
    default:
      break;
  }
  for (uint32_t sig : need) {
    if (!p.tags.contains(sig))
      return Errorf("%w: ICC %s profile needs %s", ErrInvalidDocument(), iccSigText(p.class_), iccSigText(sig));
  }
  return {};
}

Error validateCreatedICCLUT(const iccProfile& p, uint32_t sig, bool deviceToPCS, int inputs, int outputs,
                            bool inputIsXYZ, iccPipelineCache* cache) {
  const iccTag* tag = p.tags.find(sig);
  if (tag == nullptr) return {};
  const iccBytes b = p.data.subspan(tag->offset, tag->size);
  const uint32_t type = iccU32(b.data());
  auto typeError = [&](const Error& sentinel) {
    return Errorf("%w: ICC %s transform type %q", sentinel, iccSigText(sig), iccSigText(type));
  };
  const bool dTag = (sig >> 24) == 'D' || ((sig >> 8) & 0xFF) == 'D';
  if (dTag) {
    if (!isV4(p) || type != iccSig("mpet")) return typeError(ErrInvalidDocument());
  } else if ((type == iccSig("mAB ") && !deviceToPCS) || (type == iccSig("mBA ") && deviceToPCS) ||
             ((type == iccSig("mAB ") || type == iccSig("mBA ")) && !isV4(p))) {
    return typeError(ErrInvalidDocument());
  }
  const auto key = std::make_pair(tag->offset, tag->size);
  auto it = cache->find(key);
  if (it == cache->end()) {
    Result<iccPipeline> parsed = invalid("ICC transform type");
    if (type == iccSig("mAB ") || type == iccSig("mBA ")) {
      parsed = parseICCMultiLUT(b);
    } else if (type == iccSig("mft1") || type == iccSig("mft2")) {
      parsed = parseICCLUT(b, inputIsXYZ);
    } else if (type == iccSig("mpet")) {
      if (!dTag) return typeError(ErrInvalidDocument());
      parsed = parseICCMultiProcess(b);
    } else {
      return typeError(ErrUnsupportedFeature());
    }
    if (!parsed.ok()) return parsed.error();
    it = cache->emplace(key, std::make_shared<iccPipeline>(std::move(parsed).value())).first;
  }
  const iccPipeline& pl = *it->second;
  if (pl.inputs != inputs || pl.outputs != outputs)
    return Errorf("%w: ICC %s transform channels", ErrInvalidDocument(), iccSigText(sig));
  if (type == iccSig("mft1") || type == iccSig("mft2")) {
    if (!inputIsXYZ) {
      for (int i = 0; i < 9; i++) {
        if (iccU32(b.data() + 12 + 4 * i) != ((i % 4 == 0) ? 0x10000u : 0u))
          return invalid("ICC LUT matrix requires XYZ input");
      }
    }
    uint64_t size = type == iccSig("mft1") ? 48 : 52;
    for (const auto& s : pl.stages) {
      if (s->kind == iccStageKind::curves) {
        for (const auto& c : s->curves) size += c.values.size();
      } else if (s->kind == iccStageKind::clut) {
        size += s->data.size();
      }
    }
    if (size != b.size()) return invalid("ICC LUT length");
  }
  return {};
}

Error validateCreatedICCTransforms(const iccProfile& p, const platform::Context* ctx) {
  iccPipelineCache cache;
  std::set<std::pair<uint32_t, uint32_t>> checkedCurves;
  const bool link = p.class_ == iccSig("link");
  for (const auto& [sig, tag] : p.tags.entries()) {
    if (Error e = pollContext(ctx)) return e;
    const iccBytes b = p.data.subspan(tag.offset, tag.size);
    switch (sig) {
      case iccSig("rXYZ"):
      case iccSig("gXYZ"):
      case iccSig("bXYZ"):
      case iccSig("wtpt"):
      case iccSig("bkpt"):
      case iccSig("lumi"): {
        auto xyz = iccXYZ(b);
        if (!xyz.ok()) return xyz.error();
        if (sig == iccSig("wtpt")) {
          for (double v : *xyz)
            if (v <= 0) return invalid("ICC media white point");
          if (!iccDisplayWhite(&p, *xyz)) return invalid("ICC display media white point");
        } else if (sig == iccSig("bkpt") || sig == iccSig("lumi")) {
          for (double v : *xyz)
            if (v < 0) return invalid("ICC XYZ tristimulus value");
        }
        break;
      }
      case iccSig("rTRC"):
      case iccSig("gTRC"):
      case iccSig("bTRC"):
      case iccSig("kTRC"): {
        if (p.majorVersion() == 2 && iccU32(b.data()) == iccSig("para")) return invalid("ICC v2 curve type");
        const auto key = std::make_pair(tag.offset, tag.size);
        if (checkedCurves.count(key) != 0) break;
        auto c = parseICCCurve(b);
        if (!c.ok()) return c.error();
        if (c->size != b.size()) return invalid("ICC standalone curve length");
        checkedCurves.insert(key);
        break;
      }
      case iccSig("ncl2"):
        if (Error e = walkICCNamedColor(p, ctx, p.class_ == iccSig("nmcl"), 0, nullptr)) return e;
        break;
      case iccSig("A2B0"):
      case iccSig("A2B1"):
      case iccSig("A2B2"):
      case iccSig("D2B0"):
      case iccSig("D2B1"):
      case iccSig("D2B2"):
      case iccSig("D2B3"): {
        const int out = link ? iccSpaceChannels(p.pcs) : 3;
        if (Error e = validateCreatedICCLUT(p, sig, true, p.channels, out, p.space == iccSig("XYZ "), &cache))
          return e;
        break;
      }
      case iccSig("B2A0"):
      case iccSig("B2A1"):
      case iccSig("B2A2"):
      case iccSig("B2D0"):
      case iccSig("B2D1"):
      case iccSig("B2D2"):
      case iccSig("B2D3"):
        if (Error e = validateCreatedICCLUT(p, sig, false, 3, p.channels, p.pcs == iccSig("XYZ "), &cache))
          return e;
        break;
      case iccSig("gamt"):
        if (Error e = validateCreatedICCLUT(p, sig, false, 3, 1, p.pcs == iccSig("XYZ "), &cache)) return e;
        break;
      default:
        break;
    }
  }
  return pollContext(ctx);
}

Result<iccProfile> validateCreatedICCProfile(iccBytes bytes, const platform::Context* ctx) {
  if (Error e = pollContext(ctx)) return e;
  auto parsed = parseICCProfile(bytes);
  if (!parsed.ok()) return parsed.error();
  const iccProfile& p = *parsed;
  if (bytes.size() != p.data.size()) return invalid("produced ICC profile has trailing data");
  if (Error e = validateCreatedICCHeader(p, ctx)) return e;
  if (Error e = requiredICCTags(p)) return e;
  if (Error e = validateCreatedICCMetadata(p, ctx)) return e;
  if (Error e = validateCreatedICCTransforms(p, ctx)) return e;
  if (Error e = pollContext(ctx)) return e;
  return parsed;
}

}  // namespace tolvey
