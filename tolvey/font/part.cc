#include "tolvey/font/part.h"

#include <algorithm>

#include "internal/platform/strings.h"
#include "tolvey/font/cmap/legacy.h"
#include "tolvey/font/sfnt/assemble.h"
#include "tolvey/font/sfnt/bytes.h"
#include "tolvey/package/partname.h"

namespace tolvey {

using font_internal::invalid;
using font_internal::limit;

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding as a URI parser does it: every "%" must start a
// two-digit escape.
platform::Result<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) {
      std::string_view bad = s.substr(i, std::min<size_t>(3, s.size() - i));
      return platform::Errorf("invalid URL escape %q", bad);
    }
    out += char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
    i += 2;
  }
  return out;
}

platform::Error samePartError(const std::string& part, platform::Error err) {
  if (const PartError* pe = err.As<PartError>(); pe && platform::AsciiEqualFold(pe->Part, part)) return err;
  return NewPartError(part, "", std::move(err));
}

}  // namespace

platform::Result<std::array<uint8_t, 16>> FontObfuscationKey(std::string_view partName) {
  VARNEL_ASSIGN_OR_RETURN(const FontURI uri, ParseFontURI(partName));
  std::string name;
  if (uri.Part.find('%') != std::string_view::npos) {
    auto decoded = unescape(uri.Part);
    if (!decoded.ok()) return platform::Errorf("%w: invalid font part URI: %w", ErrInvalidDocument(), decoded.error());
    std::string path = *decoded;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) name = ".";
    else if (path == "/") name = "/";
    else name = path.substr(path.rfind('/') + 1);
  } else {
    name = std::string(uri.Part.substr(uri.Part.rfind('/') + 1));
  }
  if (name.size() > 36) {
    if (name[36] != '.' || name.size() == 37) return invalid("invalid GUID font extension");
    name.resize(36);
  }
  if (name.size() != 36 || name[8] != '-' || name[13] != '-' || name[18] != '-' || name[23] != '-')
    return invalid("font part name must contain an 8-4-4-4-12 GUID");
  std::string digits;
  for (size_t i = 0; i < 36; ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) digits += name[i];
  std::array<uint8_t, 16> bytes{};
  for (size_t i = 0; i < 32; ++i) {
    int v = hexValue(digits[i]);
    if (v < 0)
      return platform::Errorf("%w: invalid font GUID: %w", ErrInvalidDocument(),
                              platform::Errorf("encoding/hex: invalid byte: U+%04X %q", int(uint8_t(digits[i])),
                                               std::string(1, digits[i])));
    bytes[i / 2] = uint8_t(bytes[i / 2] | (i % 2 ? v : v << 4));
  }
  std::array<uint8_t, 16> key{};
  for (int i = 0; i < 16; ++i) key[i] = bytes[15 - i];
  return key;
}

platform::Error xorFontHeaderInPlace(std::string_view partName, std::vector<uint8_t>& data) {
  if (data.size() < 32) return invalid("font data must contain at least 32 bytes");
  VARNEL_ASSIGN_OR_RETURN(auto key, FontObfuscationKey(partName));
  for (int i = 0; i < 32; ++i) data[i] ^= key[i % 16];
  return {};
}

platform::Result<std::vector<uint8_t>> xorFontHeader(std::string_view partName, std::span<const uint8_t> data) {
  std::vector<uint8_t> out(data.begin(), data.end());
  VARNEL_RETURN_IF_ERROR(xorFontHeaderInPlace(partName, out));
  return out;
}

namespace {

struct fontPartBytes {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  bool obfuscated = false;
};

// Reads and de-obfuscates a font part; errors are not yet wrapped.
platform::Result<fontPartBytes> readFontPart(const packageReader& pkg, const platform::Context& ctx,
                                             std::string_view part, int64_t byteLimit) {
  VARNEL_ASSIGN_OR_RETURN(std::string normal, opcPartName(part));
  VARNEL_ASSIGN_OR_RETURN(std::string ct, pkg.contentType(normal));
  bool plain = platform::AsciiEqualFold(ct, "application/vnd.ms-opentype");
  bool obfuscated = platform::AsciiEqualFold(ct, "application/vnd.ms-package.obfuscated-opentype");
  if (!plain && !obfuscated) return platform::Errorf("%w: unexpected font content type %q", ErrInvalidDocument(), ct);
  VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes,
                          pkg.readItemsContext(ctx, partKey(normal), std::min(pkg.limits.MaxPartBytes, byteLimit)));
  if (obfuscated) {
    if (bytes.size() < 32) return invalid("truncated obfuscated font");
    VARNEL_RETURN_IF_ERROR(xorFontHeaderInPlace(part, bytes));
  }
  return fontPartBytes{std::make_shared<const std::vector<uint8_t>>(std::move(bytes)), obfuscated};
}

}  // namespace

platform::Result<fontFaceInfo> fontFaceFromBytes(std::shared_ptr<const std::vector<uint8_t>> bytes, uint32_t index,
                                                 bool obfuscated) {
  VARNEL_ASSIGN_OR_RETURN(fontFace face, parseFontFace(*bytes, index));
  return fontFaceInfo{std::move(bytes), std::move(face), obfuscated};
}

platform::Result<fontFaceInfo> readFontFaceInfo(const packageReader& pkg, const platform::Context& ctx,
                                                std::string_view part, uint32_t index, int64_t byteLimit) {
  auto read = readFontPart(pkg, ctx, part, byteLimit);
  if (!read.ok()) return NewPartError(std::string(part), "", read.error());
  auto info = fontFaceFromBytes(read->bytes, index, read->obfuscated);
  if (!info.ok()) return NewPartError(std::string(part), "", info.error());
  return info;
}

platform::Result<fontSourceRef> fontCache::load(const platform::Context& ctx, std::string_view fontPart,
                                                uint32_t index) {
  VARNEL_ASSIGN_OR_RETURN(std::string normal, opcPartName(fontPart));
  fontCacheKey key{partKey(normal), index};
  if (auto it = faces_.find(key); it != faces_.end()) return it->second;
  if (int64_t(faces_.size()) >= maxFaces_) return limit("font face budget");
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  if (auto it = data_.find(key.part); it != data_.end()) {
    bytes = it->second;
  } else {
    auto size = pkg_->partSize(key.part);
    if (!size.ok()) return samePartError(normal, size.error());
    if (remaining_ < 0 || *size > uint64_t(remaining_)) return limit("font byte budget");
    auto read = readFontPart(*pkg_, ctx, normal, remaining_);
    if (!read.ok()) return samePartError(normal, read.error());
    bytes = read->bytes;
    remaining_ -= int64_t(bytes->size());
    data_[key.part] = bytes;
  }
  auto face = parseFontFace(*bytes, index);
  if (!face.ok()) return samePartError(normal, face.error());
  auto source = fontSource::newFontSourceWithWarning(*face, normal, pkg_->warning, bytes);
  if (!source.ok()) return samePartError(normal, source.error());
  faces_[key] = *source;
  return fontSourceRef(*source);
}

platform::Error fontCache::validateCreated(const std::string& part, uint32_t index, const fontFace& face) {
  fontCacheKey key{part, index};
  if (created_.count(key)) return {};
  auto metrics = validateFontSubsetMetrics(&face, std::nullopt, false);
  if (!metrics.ok()) return metrics.error();
  std::shared_ptr<fontChecksums> sums;
  auto it = checksums_.find(part);
  if (it != checksums_.end()) {
    sums = it->second;
    if (face.collection && sums->prefix.empty())
      sums = std::make_shared<fontChecksums>(newFontChecksums(face.data, 2 * uint64_t(face.data.size()) + 1));
  } else {
    sums = std::make_shared<fontChecksums>(newFontChecksums(face.data, 0));
  }
  std::vector<fontIssue> issues = face.validateDirectoryChecksums(*sums);
  if (!issues.empty())
    return platform::Errorf("%w: producer font directory %s: %s", ErrInvalidDocument(), issues[0].table,
                            issues[0].message);
  checksums_[part] = sums;
  created_[key] = true;
  return {};
}

std::string String(FontEmbeddingPermission p) {
  switch (p) {
    case FontEmbeddingPermission::Unknown: return "Unknown";
    case FontEmbeddingPermission::Installable: return "Installable";
    case FontEmbeddingPermission::Restricted: return "Restricted";
    case FontEmbeddingPermission::PreviewPrint: return "PreviewPrint";
    case FontEmbeddingPermission::Editable: return "Editable";
  }
  return platform::Sprintf("FontEmbeddingPermission(%d)", int(p));
}

fontEmbedding fontResourceEmbedding(const std::optional<fontOS2Metrics>& os2) {
  fontEmbedding e;
  if (!os2) return e;
  e.fsType = os2->fsType;
  auto rights = fontEmbeddingRights(*os2);
  if (!rights.ok() || (*rights & 0x0002) || (*rights & 0x0200)) {
    e.permission = FontEmbeddingPermission::Restricted;
    e.noSubsetting = true;
  } else if (*rights & 0x0004) {
    e.permission = FontEmbeddingPermission::PreviewPrint;
    e.noSubsetting = true;
  } else {
    e.permission = (*rights & 0x0008) ? FontEmbeddingPermission::Editable : FontEmbeddingPermission::Installable;
    e.noSubsetting = *rights & 0x0100;
  }
  return e;
}

fontStyle fontResourceStyle(const fontFace& face, const fontMetrics& m) {
  fontStyle s;
  if (auto head = face.table(fontTag("head")); head.ok() && head->size() >= 54) {
    int xMin = fontS16(*head, 36), yMin = fontS16(*head, 38), xMax = fontS16(*head, 40), yMax = fontS16(*head, 42);
    s.bbox = Rect{double(xMin), double(yMin), double(xMax - xMin), double(yMax - yMin)};
    s.italic = fontU16(*head, 44) & 0x0002;
  }
  if (auto os2 = face.table(fontTag("OS/2")); os2.ok() && os2->size() >= 78) {
    s.weight = fontU16(*os2, 4);
    if (fontU16(*os2, 62) & 0x0001) s.italic = true;
    uint8_t cls = (*os2)[30];
    s.serif = cls == 1 || cls == 2 || cls == 3 || cls == 4 || cls == 5 || cls == 7;
  }
  if (m.os2) {
    s.typoAscender = m.os2->typoAscender;
    s.typoDescender = m.os2->typoDescender;
  }
  if (auto post = face.table(fontTag("post")); post.ok() && post->size() >= 16) s.fixedWidth = fontU32(*post, 12) != 0;
  return s;
}

std::string decodeFontNameUTF16BE(std::span<const uint8_t> b) {
  std::string out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    uint32_t u = fontU16(b.data() + i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      uint32_t lo = fontU16(b.data() + i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        platform::AppendRune(out, char32_t(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    if (u == 0) continue;
    platform::AppendRune(out, char32_t(u));
  }
  return std::string(platform::TrimSpace(out));
}

std::pair<std::string, int> decodeFontNameRecord(uint16_t platformID, uint16_t encoding, uint16_t language,
                                                 std::span<const uint8_t> bytes) {
  if (platformID == 3 && (encoding == 0 || encoding == 1 || encoding == 10) && bytes.size() % 2 == 0)
    return {decodeFontNameUTF16BE(bytes), language == 0x0409 ? 4 : 3};
  if (platformID == 0 && bytes.size() % 2 == 0) return {decodeFontNameUTF16BE(bytes), 2};
  if (platformID == 1 && encoding == 0) {
    std::string out;
    for (uint8_t c : bytes) {
      if (c == 0) continue;
      if (c < 0x80) out += char(c);
      else platform::AppendRune(out, char32_t(kMacRoman[c - 0x80]));
    }
    return {std::string(platform::TrimSpace(out)), language == 0 ? 2 : 1};
  }
  return {"", 0};
}

fontNames parseFontResourceNames(const fontFace& face) {
  fontNames names;
  auto table = face.table(fontTag("name"));
  if (!table.ok() || table->size() < 6) return names;
  fontBytes t = *table;
  uint16_t version = fontU16(t, 0);
  if (version > 1) return names;
  uint64_t count = fontU16(t, 2), storage = fontU16(t, 4), end = 6 + 12 * count;
  if (version == 1) {
    if (t.size() < 8 + 12 * count) return names;
    end = 8 + 12 * count + 4 * uint64_t(fontU16(t, 6 + 12 * count));
  }
  if (t.size() < end || storage < end || storage > t.size()) return names;
  std::map<uint16_t, std::pair<std::string, int>> best;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* r = t.data() + 6 + 12 * i;
    uint16_t id = fontU16(r + 6);
    if (id != 1 && id != 2 && id != 4 && id != 6 && id != 16 && id != 17) continue;
    uint64_t length = fontU16(r + 8), off = storage + fontU16(r + 10);
    if (off + length > t.size()) continue;
    auto [text, score] = decodeFontNameRecord(fontU16(r), fontU16(r + 2), fontU16(r + 4), t.subspan(off, length));
    if (score == 0 || text.empty()) continue;
    auto it = best.find(id);
    if (it == best.end() || score > it->second.second) best[id] = {text, score};
  }
  auto get = [&](uint16_t id) { return best.count(id) ? best[id].first : std::string(); };
  names.family = best.count(16) ? get(16) : get(1);
  names.subfamily = best.count(16) && best.count(17) ? get(17) : get(2);
  names.full = get(4);
  names.postScript = get(6);
  return names;
}

platform::Result<std::vector<uint8_t>> ExtractFontFace(std::span<const uint8_t> data, uint32_t index, int64_t maxBytes) {
  VARNEL_ASSIGN_OR_RETURN(fontFace face, parseFontFace(data, index));
  if (!face.collection) {
    if (maxBytes > 0 && int64_t(data.size()) > maxBytes) return limit("font output size budget");
    return std::vector<uint8_t>(data.begin(), data.end());
  }
  std::vector<uint32_t> tags;
  for (const auto& [tag, t] : face.tables)
    if (tag != fontTag("DSIG")) tags.push_back(tag);
  return assembleSFNT(nullptr, face, tags, nullptr, maxBytes, 12);
}

platform::Result<std::vector<uint8_t>> FontResource::StandaloneData(const platform::Context& ctx) const {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  if (Data.empty()) return invalid("empty font resource");
  VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> out, ExtractFontFace(Data, CollectionIndex, MaxStandaloneBytes));
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  return out;
}

platform::Result<double> FontResource::GlyphAdvance(uint16_t gid) const {
  if (!source || UnitsPerEm == 0) return invalid("empty font resource");
  VARNEL_ASSIGN_OR_RETURN(fontMetrics::Advance h, source->metrics().horizontal(gid));
  return double(h.advance) / UnitsPerEm;
}

platform::Result<double> FontResource::GlyphVerticalAdvance(uint16_t gid) const {
  if (!source || UnitsPerEm == 0) return invalid("empty font resource");
  VARNEL_ASSIGN_OR_RETURN(uint16_t v, source->metrics().verticalAdvance(gid));
  return double(v) / UnitsPerEm;
}

std::pair<uint16_t, bool> FontResource::RuneGlyph(int32_t cp) const {
  if (!source) return {0, false};
  auto g = source->glyphIndex(cp);
  if (!g.ok()) return {0, false};
  source->flushCmapWarnings();
  return {*g, *g != 0};
}

platform::Result<FontResource> newFontResource(const platform::Context& ctx, const FontURI& uri, std::string part,
                                               fontSourceRef source, bool obfuscated, int64_t maxStandaloneBytes) {
  const fontFace& face = source->face();
  const fontMetrics& m = source->metrics();
  fontEmbedding embedding = fontResourceEmbedding(m.os2);
  fontNames names = parseFontResourceNames(face);
  fontStyle style = fontResourceStyle(face, m);
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  FontResource r;
  r.Part = std::move(part);
  r.CollectionIndex = uri.Index;
  r.HasCollectionIndex = uri.HasIndex;
  r.Obfuscated = obfuscated;
  r.IsCollection = face.collection;
  r.IsCFF = face.cff;
  r.FamilyName = names.family;
  r.SubfamilyName = names.subfamily;
  r.FullName = names.full;
  r.PostScriptName = names.postScript;
  r.Data.assign(face.data.begin(), face.data.end());
  r.UnitsPerEm = m.unitsPerEm;
  r.Ascender = m.hhea.ascender;
  r.Descender = m.hhea.descender;
  r.TypoAscender = style.typoAscender;
  r.TypoDescender = style.typoDescender;
  r.GlyphCount = m.numGlyphs;
  r.Weight = style.weight;
  r.Italic = style.italic;
  r.FixedWidth = style.fixedWidth;
  r.Serif = style.serif;
  r.FontBBox = style.bbox;
  r.EmbeddingPermission = embedding.fsType;
  r.Permission = embedding.permission;
  r.MaxStandaloneBytes = maxStandaloneBytes;
  r.source = std::move(source);
  return r;
}

}  // namespace tolvey
