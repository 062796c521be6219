// The font slots of the backend set: opening font programs for metrics and
// for embedding, and cutting embedded programs down to what a document uses.
#include <algorithm>

#include "internal/base/font/permissions/embedding.h"
#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/table/tables.h"
#include "internal/platform/format.h"
#include "varnel/backend/backend.h"

namespace varnel {

platform::Result<FontResource> FontResourceBackend::OpenFontResource(std::string_view, std::string_view,
                                                                     int64_t) const {
  return platform::Errorf("font resources: %w", ErrRenderBackendUnavailable());
}

platform::Result<std::string> FontResourceBackend::SubsetFontResource(const platform::Context& ctx,
                                                                      std::string_view, const FontResource*,
                                                                      const FontSubsetRequest&) const {
  if (platform::Error err = ctx.Err()) return err;
  return std::string();  // a backend that cannot subset embeds every font whole
}

namespace {

// Metrics over a parsed program.
class sfntFontMetrics final : public FontMetrics {
 public:
  explicit sfntFontMetrics(std::shared_ptr<const font::SFNT> f) : font_(std::move(f)) {}
  int64_t GlyphIndex(char32_t r) const override {
    if (r > 0x10FFFF) return 0;
    return font_->GlyphIndex(static_cast<int32_t>(r));
  }
  int64_t NumGlyphs() const override { return font_->NumGlyphs(); }
  uint16_t UnitsPerEm() const override { return font_->UnitsPerEm(); }
  std::pair<uint16_t, uint16_t> VerticalMetrics() const override {
    const font::VMetrics m = font_->VerticalMetrics();
    return {m.ascent, m.descent};
  }
  uint16_t GlyphAdvance(uint16_t glyph) const override { return font_->GlyphAdvance(glyph); }

 private:
  std::shared_ptr<const font::SFNT> font_;
};

// One face as a stand-alone program: a single font is taken as it is, a
// collection's face is written out with its own tables.
platform::Result<font::Bytes> standaloneFace(std::string_view data, int64_t face) {
  font::Bytes bytes = font::Bytes::Copy(data);
  if (face < 0) return platform::Errorf("font face %d out of range", face);
  if (face == 0 && !(data.size() >= 4 && data.substr(0, 4) == "ttcf")) return bytes;
  auto one = font::ExtractCollectionFont(bytes, face);
  if (!one.ok()) return one.error();
  return font::Bytes(std::move(*one));
}

uint16_t fieldAt(const font::FontTables& tables, const std::string& tag, size_t offset) {
  const font::Bytes t = font::TableOf(tables, tag);
  if (t.size() < offset + 2) return 0;
  return font::U16(t.data() + offset);
}

}  // namespace

platform::Result<std::shared_ptr<const FontMetrics>> SFNTBackend::OpenFont(std::string_view data) const {
  auto parsed = font::ParseSFNT(font::Bytes::Copy(data));
  if (!parsed.ok()) return parsed.error();
  std::shared_ptr<const font::SFNT> f = std::move(*parsed);
  return std::shared_ptr<const FontMetrics>(std::make_shared<sfntFontMetrics>(std::move(f)));
}

platform::Result<FontResource> SFNTBackend::OpenFontResource(std::string_view, std::string_view data,
                                                             int64_t face) const {
  auto bytes = standaloneFace(data, face);
  if (!bytes.ok()) return bytes.error();
  auto parsed = font::ParseSFNT(*bytes);
  if (!parsed.ok()) return parsed.error();
  const font::SFNT& f = **parsed;
  FontResource r;
  r.FontName = font::SFNTName(f, {6, 4, 1});
  if (r.FontName.empty()) return platform::Error::New("font has no name");
  r.FamilyName = font::SFNTName(f, {16, 1});
  // OS/2 fsSelection (bit 0 italic, bit 5 bold), else head macStyle (bit 0
  // bold, bit 1 italic).
  if (font::TableOf(f.Tables, "OS/2").size() >= 64) {
    const uint16_t sel = fieldAt(f.Tables, "OS/2", 62);
    r.Italic = (sel & 0x0001) != 0;
    r.Bold = (sel & 0x0020) != 0;
  } else {
    const uint16_t style = fieldAt(f.Tables, "head", 44);
    r.Bold = (style & 0x0001) != 0;
    r.Italic = (style & 0x0002) != 0;
  }
  r.Extension = f.IsCFF ? ".otf" : ".ttf";
  r.Data.assign(bytes->AsString());
  r.parsed = std::shared_ptr<const font::SFNT>(std::move(*parsed));
  return r;
}

platform::Result<std::string> SFNTBackend::SubsetFontResource(const platform::Context& ctx, std::string_view data,
                                                              const FontResource* opened,
                                                              const FontSubsetRequest& request) const {
  if (platform::Error err = ctx.Err()) return err;
  if (request.Characters.empty() && request.Glyphs.empty()) return std::string();
  // The parsed form of the resource stands for `data` unless the resource
  // carries other bytes.
  std::shared_ptr<const font::SFNT> f;
  font::Bytes bytes;
  if (opened != nullptr && opened->parsed && (opened->Data.empty() || opened->Data == data)) {
    f = std::static_pointer_cast<const font::SFNT>(opened->parsed);
  }
  if (!f) {
    bytes = font::Bytes::Copy(data);
    auto parsed = font::ParseSFNT(bytes);
    // A program the reader does not take cannot be cut: it goes in whole.
    if (!parsed.ok()) return std::string();
    f = std::move(*parsed);
  }

  font::sourceSubsetRequest req;
  for (char32_t c : request.Characters) {
    if (c <= 0x10FFFF) req.characters.insert(static_cast<int32_t>(c));
  }
  for (uint16_t g : request.Glyphs) req.glyphs[g] = true;
  std::vector<uint8_t> out = font::SubsetSourceSFNTParsed(f.get(), &req, data.size());
  if (platform::Error err = ctx.Err()) return err;
  if (!out.empty() && out.size() < data.size()) return std::string(out.begin(), out.end());

  // The source subset declined (CFF programs it cannot rewrite, tables it
  // does not know, variable fonts): keep glyph numbers and layout through
  // the general route, which hands back fonts that must not or cannot be
  // subset whole.
  std::vector<uint16_t> glyphs(request.Glyphs.begin(), request.Glyphs.end());
  for (int32_t c : req.characters) {
    const uint16_t g = f->GlyphIndex(c);
    if (g != 0) glyphs.push_back(g);
  }
  std::sort(glyphs.begin(), glyphs.end());
  glyphs.erase(std::unique(glyphs.begin(), glyphs.end()), glyphs.end());
  if (bytes.empty()) bytes = font::Bytes::Copy(data);
  auto kept = font::SubsetSFNTParsed(f.get(), bytes, glyphs, true);
  if (platform::Error err = ctx.Err()) return err;
  // A failure here leaves the program as the document already holds it.
  if (!kept.ok() || kept->empty() || kept->size() >= data.size()) return std::string();
  return std::string(kept->begin(), kept->end());
}

}  // namespace varnel
