#include "tolvey/font/sfnt/assemble.h"

namespace tolvey {

using font_internal::invalid;
using font_internal::limit;
using font_internal::unsupported;

namespace {

uint32_t sum(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) s += fontU32(p + i);
  uint32_t last = 0;
  for (int shift = 24; i < n; ++i, shift -= 8) last |= uint32_t(p[i]) << shift;
  return s + last;
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24);
  b[at + 1] = uint8_t(v >> 16);
  b[at + 2] = uint8_t(v >> 8);
  b[at + 3] = uint8_t(v);
}

}  // namespace

platform::Result<std::vector<uint8_t>> assembleSFNT(const platform::Context* ctx, const fontFace& face,
                                                    const std::vector<uint32_t>& tags,
                                                    const std::map<uint32_t, std::vector<uint8_t>>* replacements,
                                                    int64_t maxBytes, size_t minHeadLength) {
  size_t n = tags.size();
  if (n == 0) return invalid("empty font table directory");
  if (n > 4095) return limit("font table directory range");
  auto replacement = [&](uint32_t tag) -> const std::vector<uint8_t>* {
    if (!replacements) return nullptr;
    auto it = replacements->find(tag);
    return it == replacements->end() ? nullptr : &it->second;
  };
  uint64_t total = 12 + 16 * uint64_t(n);
  bool hasHead = false;
  for (uint32_t tag : tags) {
    uint64_t length = 0;
    if (const auto* r = replacement(tag)) length = r->size();
    else if (const fontTable* t = face.find(tag)) length = t->length;
    if (tag == fontTag("head")) {
      hasHead = true;
      if (length < minHeadLength) return invalid("truncated head table");
    }
    total += (length + 3) & ~uint64_t(3);
    if ((maxBytes > 0 && total > uint64_t(maxBytes)) || total > 0xFFFFFFFFu) return limit("font output size budget");
  }
  if (!hasHead) return platform::Errorf("%w: missing font table %q", ErrInvalidDocument(), std::string("head"));
  std::vector<uint8_t> out(size_t(total), 0);
  uint32_t version = face.data.size() >= face.offset + 4u ? fontU32(face.data, face.offset) : 0x00010000;
  put32(out, 0, version);
  uint32_t e = 0;
  while ((2u << e) <= n) ++e;
  uint32_t range = 16u << e;
  out[4] = uint8_t(n >> 8);
  out[5] = uint8_t(n);
  out[6] = uint8_t(range >> 8);
  out[7] = uint8_t(range);
  out[8] = uint8_t(e >> 8);
  out[9] = uint8_t(e);
  uint32_t shift = uint32_t(16 * n - range);
  out[10] = uint8_t(shift >> 8);
  out[11] = uint8_t(shift);
  size_t offset = 12 + 16 * n, headAt = 0;
  for (size_t i = 0; i < n; ++i) {
    if (ctx) VARNEL_RETURN_IF_ERROR(ctx->Err());
    uint32_t tag = tags[i];
    fontBytes bytes;
    if (const auto* r = replacement(tag)) {
      bytes = *r;
    } else {
      VARNEL_ASSIGN_OR_RETURN(bytes, face.table(tag));
    }
    std::copy(bytes.begin(), bytes.end(), out.begin() + offset);
    if (tag == fontTag("head") && bytes.size() >= 12) {
      put32(out, offset + 8, 0);
      headAt = offset;
    }
    size_t rec = 12 + 16 * i;
    put32(out, rec, tag);
    put32(out, rec + 4, sum(out.data() + offset, bytes.size()));
    put32(out, rec + 8, uint32_t(offset));
    put32(out, rec + 12, uint32_t(bytes.size()));
    offset += (bytes.size() + 3) & ~size_t(3);
  }
  if (headAt) put32(out, headAt + 8, 0xB1B0AFBA - sum(out.data(), out.size()));
  if (ctx) VARNEL_RETURN_IF_ERROR(ctx->Err());
  return out;
}

platform::Error validateCreatedFontNames(fontBytes t) {
  if (t.size() < 6) return invalid("truncated name header");
  uint16_t version = fontU16(t, 0);
  if (version > 1) return unsupported("name table format");
  uint64_t count = fontU16(t, 2), storage = fontU16(t, 4), end = 6 + 12 * count, tags = 0;
  if (version == 1) {
    if (t.size() < 8 + 12 * count) return invalid("truncated name language tag count");
    tags = fontU16(t, 6 + 12 * count);
    end = 8 + 12 * count + 4 * tags;
  }
  if (t.size() < end || storage < end || storage > t.size()) return invalid("name records or string storage");
  uint64_t size = t.size() - storage;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* r = t.data() + 6 + 12 * i;
    if (i > 0) {
      const uint8_t* prev = r - 12;
      for (int k = 0; k < 8; k += 2) {
        if (fontU16(r + k) != fontU16(prev + k)) {
          if (fontU16(r + k) < fontU16(prev + k)) return invalid("name record ordering");
          break;
        }
      }
    }
    uint16_t language = fontU16(r + 4);
    if (version == 1 && language >= 0x8000 && uint64_t(language - 0x8000) >= tags) return invalid("name language tag index");
    uint64_t length = fontU16(r + 8), off = fontU16(r + 10);
    if (off > size || length > size - off) return invalid("name string range");
  }
  for (uint64_t i = 0; i < tags; ++i) {
    const uint8_t* r = t.data() + 8 + 12 * count + 4 * i;
    uint64_t length = fontU16(r), off = fontU16(r + 2);
    if (off > size || length > size - off) return invalid("name language tag string range");
  }
  return {};
}

platform::Error validateCreatedFontPost(fontBytes t, uint32_t numGlyphs, bool cff) {
  if (t.size() < 32) return invalid("truncated post header");
  uint32_t version = fontU32(t, 0);
  if (version != 0x00010000 && version != 0x00020000 && version != 0x00025000 && version != 0x00030000)
    return platform::Errorf("%w: post table format %#x", ErrUnsupportedFeature(), version);
  if (cff && version != 0x00030000) return invalid("CFF requires post format 3");
  if (version == 0x00010000 || version == 0x00030000) {
    if (t.size() != 32 || (version == 0x00010000 && numGlyphs != 258))
      return invalid("post header-only format or glyph count");
    return {};
  }
  if (t.size() < 34 || fontU16(t, 32) != numGlyphs) return invalid("post glyph count");
  if (version == 0x00025000) {
    if (t.size() != 34 + uint64_t(numGlyphs)) return invalid("post format 2.5 offsets");
    for (uint32_t i = 0; i < numGlyphs; ++i) {
      int64_t v = int64_t(i) + int8_t(t[34 + i]);
      if (v < 0 || v > 257) return invalid("post format 2.5 standard name index");
    }
    return {};
  }
  if (t.size() < 34 + 2 * uint64_t(numGlyphs)) return invalid("truncated post name indices");
  uint32_t largest = 0;
  for (uint32_t i = 0; i < numGlyphs; ++i) {
    uint32_t idx = fontU16(t, 34 + 2 * size_t(i));
    if (idx > 32767) return invalid("reserved post name index");
    largest = std::max(largest, idx);
  }
  size_t pos = 34 + 2 * size_t(numGlyphs);
  uint64_t strings = 0;
  while (pos < t.size()) {
    size_t len = t[pos];
    if (len > t.size() - pos - 1) return invalid("truncated post custom name");
    pos += 1 + len;
    ++strings;
  }
  if (largest > 257 && strings < uint64_t(largest) - 257) return invalid("post custom name index exceeds string array");
  return {};
}

platform::Result<fontMetrics> validateFontSubsetMetrics(const fontFace* face, std::optional<fontOS2Metrics> os2,
                                                        bool allowMissing) {
  if (!face) return invalid("missing font face");
  VARNEL_RETURN_IF_ERROR(fontMetricsTable(*face, fontTag("head"), 54));
  VARNEL_RETURN_IF_ERROR(fontMetricsTable(*face, fontTag("hhea"), 36));
  VARNEL_RETURN_IF_ERROR(fontMetricsTable(*face, fontTag("hmtx"), 4));
  VARNEL_ASSIGN_OR_RETURN(fontBytes maxp, fontMetricsTable(*face, fontTag("maxp"), 6));
  auto needed = [&](uint32_t tag) { return face->has(tag) || !allowMissing; };
  if (needed(fontTag("cmap"))) {
    VARNEL_ASSIGN_OR_RETURN(fontBytes c, fontMetricsTable(*face, fontTag("cmap"), 4));
    if (fontU16(c, 0) != 0) return unsupported("cmap metadata version");
    uint64_t n = fontU16(c, 2);
    if (n == 0 || c.size() < 4 + 8 * n) return invalid("cmap encoding records");
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t off = fontU32(c, 4 + 8 * i + 4);
      if (off < 4 + 8 * n || off + 2 > c.size()) return invalid("cmap encoding offset");
    }
  }
  if (needed(fontTag("OS/2"))) VARNEL_RETURN_IF_ERROR(fontMetricsTable(*face, fontTag("OS/2"), 2));
  VARNEL_ASSIGN_OR_RETURN(fontMetrics m, parseFontMetricsWithOS2(*face, os2));
  if (needed(fontTag("name"))) {
    VARNEL_ASSIGN_OR_RETURN(fontBytes name, fontMetricsTable(*face, fontTag("name"), 6));
    VARNEL_RETURN_IF_ERROR(validateCreatedFontNames(name));
  }
  if (needed(fontTag("post"))) {
    VARNEL_ASSIGN_OR_RETURN(fontBytes post, fontMetricsTable(*face, fontTag("post"), 32));
    VARNEL_RETURN_IF_ERROR(validateCreatedFontPost(post, fontU16(maxp, 4), face->cff));
  }
  return m;
}

}  // namespace tolvey
