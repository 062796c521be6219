#include "tolvey/icc/profile.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "tolvey/icc/errors.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;
using namespace icc_internal;

std::string iccSigText(uint32_t sig) {
  std::string s(4, '\0');
  s[0] = char(sig >> 24);
  s[1] = char(sig >> 16);
  s[2] = char(sig >> 8);
  s[3] = char(sig);
  return s;
}

uint32_t iccSigFromText(std::string_view text) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; i++) v = (v << 8) | (i < text.size() ? uint8_t(text[i]) : uint8_t(' '));
  return v;
}

iccTagMap::iccTagMap(std::vector<Entry> entries) : entries_(std::move(entries)) {
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
}

const iccTag* iccTagMap::find(uint32_t sig) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), sig,
                             [](const Entry& e, uint32_t s) { return e.first < s; });
  if (it == entries_.end() || it->first != sig) return nullptr;
  return &it->second;
}

iccBytes iccProfile::tagBytes(uint32_t sig) const {
  const iccTag* t = tags.find(sig);
  if (t == nullptr) return {};
  return data.subspan(t->offset, t->size);
}

int iccSpaceChannels(uint32_t space) {
  switch (space) {
    case iccSig("XYZ "):
    case iccSig("Lab "):
    case iccSig("Luv "):
    case iccSig("YCbr"):
    case iccSig("Yxy "):
    case iccSig("RGB "):
    case iccSig("HSV "):
    case iccSig("HLS "):
    case iccSig("CMY "):
      return 3;
    case iccSig("GRAY"):
      return 1;
    case iccSig("CMYK"):
      return 4;
    default:
      break;
  }
  if ((space & 0xFFFFFF) != ((uint32_t('C') << 16) | (uint32_t('L') << 8) | uint32_t('R'))) return 0;
  const uint8_t c = uint8_t(space >> 24);
  if (c >= '2' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

namespace {

bool knownClass(uint32_t c) {
  switch (c) {
    case iccSig("scnr"):
    case iccSig("mntr"):
    case iccSig("prtr"):
    case iccSig("link"):
    case iccSig("spac"):
    case iccSig("abst"):
    case iccSig("nmcl"):
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<iccProfile> parseICCProfile(iccBytes in) {
  if (in.size() < 132 || iccU32(in.data() + 36) != iccSig("acsp")) return invalid("ICC profile header");
  const uint32_t declared = iccU32(in.data());
  if (declared < 132 || declared > in.size()) return invalid("ICC profile length");
  iccProfile p;
  p.data = in.first(declared);
  const uint8_t* d = p.data.data();
  p.version = iccU32(d + 8);
  if (d[8] != 2 && d[8] != 4) return unsupported("ICC profile version");
  p.intent = iccU32(d + 64);
  if (p.intent > 3) return invalid("ICC rendering intent");
  p.class_ = iccU32(d + 12);
  if (!knownClass(p.class_))
    return Errorf("%w: ICC profile class %q", ErrUnsupportedFeature(), iccSigText(p.class_));
  p.space = iccU32(d + 16);
  p.channels = iccSpaceChannels(p.space);
  if (p.channels == 0)
    return Errorf("%w: ICC data color space %q", ErrUnsupportedFeature(), iccSigText(p.space));
  p.pcs = iccU32(d + 20);
  if (p.class_ != iccSig("link") && p.pcs != iccSig("XYZ ") && p.pcs != iccSig("Lab "))
    return Errorf("%w: ICC connection space %q", ErrInvalidDocument(), iccSigText(p.pcs));
  const uint32_t count = iccU32(d + 128);
  if (count > kICCMaxTags) return limit("ICC tag count");
  const uint64_t dirEnd = 132 + 12 * uint64_t(count);
  if (declared < dirEnd) return invalid("ICC tag directory");

  std::vector<iccTagMap::Entry> entries;
  entries.reserve(count);
  std::unordered_set<uint32_t> seen;
  seen.reserve(count);
  std::vector<iccTag> extents;
  extents.reserve(count);
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* e = d + 132 + 12 * size_t(i);
    const uint32_t sig = iccU32(e);
    const iccTag tag{iccU32(e + 4), iccU32(e + 8)};
    if (!seen.insert(sig).second)
      return Errorf("%w: duplicate ICC tag %q", ErrInvalidDocument(), iccSigText(sig));
    if (tag.offset < dirEnd || tag.offset % 4 != 0 || tag.size < 8 ||
        uint64_t(tag.offset) + tag.size > declared)
      return Errorf("%w: ICC tag %q range", ErrInvalidDocument(), iccSigText(sig));
    entries.emplace_back(sig, tag);
    extents.push_back(tag);
  }
  std::sort(extents.begin(), extents.end(), [](const iccTag& a, const iccTag& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.size < b.size;
  });
  for (size_t i = 1; i < extents.size(); i++) {
    const iccTag& prev = extents[i - 1];
    const iccTag& cur = extents[i];
    if (cur == prev) continue;
    if (uint64_t(cur.offset) < uint64_t(prev.offset) + prev.size) return invalid("overlapping ICC tag data");
  }
  p.tags = iccTagMap(std::move(entries));
  return p;
}

Result<std::shared_ptr<const iccProfile>> parseICCProfileShared(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  if (!bytes) return invalid("ICC profile header");
  auto parsed = parseICCProfile(iccBytes(bytes->data(), bytes->size()));
  if (!parsed.ok()) return parsed.error();
  auto p = std::make_shared<iccProfile>(std::move(parsed).value());
  p->owner = std::move(bytes);
  return std::shared_ptr<const iccProfile>(std::move(p));
}

Result<std::array<double, 3>> iccXYZ(iccBytes tag) {
  if (tag.size() != 20 || iccU32(tag.data()) != iccSig("XYZ ") || iccU32(tag.data() + 4) != 0)
    return invalid("ICC XYZ tag");
  return std::array<double, 3>{iccS15Fixed16(tag.data() + 8), iccS15Fixed16(tag.data() + 12),
                               iccS15Fixed16(tag.data() + 16)};
}

std::array<double, 3> iccLabToXYZ(double L, double a, double b) {
  const double fy = (L + 16) / 116;
  const double fx = fy + a / 500;
  const double fz = fy - b / 200;
  auto f = [](double t) {
    return t > 0.20689655172413793 ? t * t * t : (t - 0.13793103448275862) * 0.12841854934601665;
  };
  return {kICCD50[0] * f(fx), kICCD50[1] * f(fy), kICCD50[2] * f(fz)};
}

bool iccD50White(uint32_t version, const std::array<double, 3>& white) {
  static constexpr int64_t W[3] = {9642, 10000, 8249};
  const bool v44 = (version >> 24) == 4 && ((version >> 20) & 0xF) >= 4;
  for (int i = 0; i < 3; i++) {
    const double scaled = white[i] * 65536.0;
    if (!std::isfinite(scaled) || scaled != std::floor(scaled) || scaled < -2147483648.0 || scaled > 2147483647.0)
      return false;
    const int64_t e = int64_t(scaled);
    if (v44) {
      const int64_t diff = e * 10000 - W[i] * 65536;
      if (diff > 32767 || diff < -32767) return false;
    } else if (e != (W[i] * 65536 + 5000) / 10000) {
      return false;
    }
  }
  return true;
}

bool iccReadDisplayWhite(const iccProfile& p, const std::array<double, 3>& white) {
  if (p.class_ != iccSig("mntr") || p.majorVersion() != 4 || p.minorVersion() < 3) return true;
  return iccD50White(p.version, white);
}

bool iccDisplayWhite(const iccProfile* p, const std::array<double, 3>& white) {
  if (p == nullptr) return false;
  if (p->class_ != iccSig("mntr") || p->majorVersion() != 4) return true;
  return iccD50White(p->version, white);
}

iccSelectedTag iccSelectTransformTag(const iccProfile& p, uint32_t intent, bool deviceToPCS) {
  // Candidates per intent, written for the device-to-connection direction
  // with "D2B"/"A2B" prefixes; the other direction swaps them for "B2D"/"B2A".
  static constexpr const char* kV4[4][5] = {
      {"D2B0", "A2B0", nullptr, nullptr, nullptr},
      {"D2B1", "A2B1", "D2B0", "A2B0", nullptr},
      {"D2B2", "A2B2", "D2B0", "A2B0", nullptr},
      {"D2B3", "D2B1", "A2B1", "D2B0", "A2B0"},
  };
  static constexpr const char* kV2[4][5] = {
      {"A2B0", nullptr, nullptr, nullptr, nullptr},
      {"A2B1", "A2B0", nullptr, nullptr, nullptr},
      {"A2B2", "A2B0", nullptr, nullptr, nullptr},
      {"A2B1", "A2B0", nullptr, nullptr, nullptr},
  };
  if (intent > 3) return {};
  const auto& row = p.majorVersion() == 4 ? kV4[intent] : kV2[intent];
  for (const char* c : row) {
    if (c == nullptr) break;
    char name[5] = {c[0], c[1], c[2], c[3], 0};
    if (!deviceToPCS) {
      // "D2Bn" -> "B2Dn", "A2Bn" -> "B2An".
      name[2] = c[0];
      name[0] = 'B';
    }
    const uint32_t sig = iccSig(name);
    if (const iccTag* t = p.tags.find(sig)) return {sig, p.data.subspan(t->offset, t->size)};
  }
  return {};
}

}  // namespace tolvey
