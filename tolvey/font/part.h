// Font parts: the font obfuscation of XPS packages (keys from part names
// read as font URIs), reading a font part under a byte limit, the
// per-operation font cache, and FontResource, the description of one face
// with its standalone font file for embedding.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/font/sfnt/face.h"
#include "tolvey/font/source/source.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/package/opc.h"
#include "tolvey/scene/font_uri.h"

namespace tolvey {

platform::Result<std::array<uint8_t, 16>> FontObfuscationKey(std::string_view partName);
platform::Result<std::vector<uint8_t>> xorFontHeader(std::string_view partName, std::span<const uint8_t> data);
platform::Error xorFontHeaderInPlace(std::string_view partName, std::vector<uint8_t>& data);

// One face read from a font part: the bytes (after de-obfuscation) that the
// face views, and whether the part was obfuscated.
struct fontFaceInfo {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  fontFace face;
  bool obfuscated = false;
};
platform::Result<fontFaceInfo> readFontFaceInfo(const packageReader& pkg, const platform::Context& ctx,
                                                std::string_view part, uint32_t index, int64_t limit);
// A face of bytes already read.
platform::Result<fontFaceInfo> fontFaceFromBytes(std::shared_ptr<const std::vector<uint8_t>> bytes, uint32_t index,
                                                 bool obfuscated);

struct fontCacheKey {
  std::string part;  // lower-cased normal part name
  uint32_t index = 0;
  auto operator<=>(const fontCacheKey&) const = default;
};

// Faces and their glyph sources for one operation on one thread, under a
// total byte budget and a face-count budget.
class fontCache {
 public:
  fontCache(std::shared_ptr<const packageReader> pkg, int64_t remaining, int64_t maxFaces)
      : pkg_(std::move(pkg)), remaining_(remaining), maxFaces_(maxFaces) {}
  platform::Result<fontSourceRef> load(const platform::Context& ctx, std::string_view fontPart, uint32_t index);
  // Checks a face of a font the library produced, once per part and face.
  platform::Error validateCreated(const std::string& part, uint32_t index, const fontFace& face);
  int64_t remainingForTesting() const { return remaining_; }
  // Takes bytes read elsewhere (markup of a scan) from the shared budget.
  void chargeBytes(int64_t n) { remaining_ -= n; }

 private:
  std::shared_ptr<const packageReader> pkg_;
  std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> data_;
  std::map<fontCacheKey, fontSourceRef> faces_;
  int64_t remaining_;
  int64_t maxFaces_;
  std::map<fontCacheKey, bool> created_;
  std::map<std::string, std::shared_ptr<fontChecksums>> checksums_;
};

enum class FontEmbeddingPermission : uint8_t {
  Unknown = 0,
  Installable = 1,
  Restricted = 2,
  PreviewPrint = 3,
  Editable = 4,
};
std::string String(FontEmbeddingPermission p);

struct fontEmbedding {
  uint16_t fsType = 0;
  FontEmbeddingPermission permission = FontEmbeddingPermission::Installable;
  bool noSubsetting = false;
};
fontEmbedding fontResourceEmbedding(const std::optional<fontOS2Metrics>& os2);

struct fontStyle {
  uint16_t weight = 0;
  bool italic = false, fixedWidth = false, serif = false;
  Rect bbox;
  int16_t typoAscender = 0, typoDescender = 0;
};
fontStyle fontResourceStyle(const fontFace& face, const fontMetrics& metrics);

struct fontNames {
  std::string family, subfamily, full, postScript;
};
fontNames parseFontResourceNames(const fontFace& face);
// The text of one name record and its score (0: not used).
std::pair<std::string, int> decodeFontNameRecord(uint16_t platform, uint16_t encoding, uint16_t language,
                                                 std::span<const uint8_t> bytes);
std::string decodeFontNameUTF16BE(std::span<const uint8_t> bytes);

// A standalone font file of one face. Collection faces are assembled anew
// under `maxBytes` (<= 0: no limit): tables of a collection may all point at
// one range, and a face that lists it thousands of times must not become a
// file of gigabytes.
platform::Result<std::vector<uint8_t>> ExtractFontFace(std::span<const uint8_t> data, uint32_t index, int64_t maxBytes);

struct FontResource {
  std::string Part;
  uint32_t CollectionIndex = 0;
  bool HasCollectionIndex = false;
  bool Obfuscated = false;
  bool IsCollection = false;
  bool IsCFF = false;
  std::string FamilyName, SubfamilyName, FullName, PostScriptName;
  std::vector<uint8_t> Data;
  uint16_t UnitsPerEm = 0;
  int16_t Ascender = 0, Descender = 0;
  int16_t TypoAscender = 0, TypoDescender = 0;
  int64_t GlyphCount = 0;
  uint16_t Weight = 0;
  bool Italic = false, FixedWidth = false, Serif = false;
  Rect FontBBox;
  uint16_t EmbeddingPermission = 0;
  FontEmbeddingPermission Permission = FontEmbeddingPermission::Unknown;
  int64_t MaxStandaloneBytes = 0;  // the budget of StandaloneData; 0: none

  platform::Result<std::vector<uint8_t>> StandaloneData(const platform::Context& ctx) const;
  platform::Result<double> GlyphAdvance(uint16_t gid) const;
  platform::Result<double> GlyphVerticalAdvance(uint16_t gid) const;
  std::pair<uint16_t, bool> RuneGlyph(int32_t codePoint) const;

  fontSourceRef source;
};

// Fills a FontResource for a loaded face (the Font method of the reader).
platform::Result<FontResource> newFontResource(const platform::Context& ctx, const FontURI& uri, std::string part,
                                               fontSourceRef source, bool obfuscated, int64_t maxStandaloneBytes);

}  // namespace tolvey
