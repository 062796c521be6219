// Font loading for glyph runs.

#include "varnel/xpsimport/fonts.h"

#include "internal/base/font/repair/repair.h"
#include "internal/platform/format.h"
#include "tolvey/visitor/source/source.h"
#include "varnel/xpsimport/import.h"

namespace varnel {

using platform::Context;
using platform::Error;
using platform::Errorf;

std::string xpsFontKey(std::string_view reference, uint32_t index, bool hasIndex) {
  std::string key(reference.substr(0, reference.find('#')));
  if (hasIndex) {
    key += '#';
    key += std::to_string(index);
  }
  return key;
}

std::string xpsFontProgramName(const tolvey::FontResource& font) {
  std::string name = font.PostScriptName;
  if (name.empty()) name = font.FullName;
  if (name.empty()) name = font.FamilyName;
  if (name.empty()) {
    std::string_view part = font.Part;
    while (part.size() > 1 && part.back() == '/') part.remove_suffix(1);
    if (part.empty()) {
      name = ".";
    } else if (part == "/") {
      name = "/";
    } else {
      if (const size_t slash = part.rfind('/'); slash != std::string_view::npos) part.remove_prefix(slash + 1);
      if (const size_t dot = part.rfind('.'); dot != std::string_view::npos) part = part.substr(0, dot);
      name = std::string(part);
    }
  }
  name += font.IsCFF ? ".otf" : ".ttf";
  return name;
}

platform::Result<std::shared_ptr<const xpsCachedFont>> loadXPSFontProgram(const Context& ctx,
                                                                         tolvey::SceneSource* source,
                                                                         const RenderBackends& backends,
                                                                         std::string_view reference,
                                                                         std::string_view name) {
  if (source == nullptr) return Errorf("load XPS font %s: %w", reference, Error::New("no scene source"));
  auto font = source->Font(&ctx, name);
  if (!font.ok()) return Errorf("load XPS font %s: %w", reference, font.error());
  auto data = font->StandaloneData(ctx);
  if (!data.ok()) return Errorf("extract XPS font %s: %w", reference, data.error());
  if (data->empty()) return Errorf("empty XPS font %s", reference);
  if (!backends.FontResources || !backends.Fonts) return Errorf("font backend: %w", ErrRenderBackendUnavailable());

  const std::string programName = xpsFontProgramName(*font);
  std::string bytes(data->begin(), data->end());
  auto opened = backends.FontResources->OpenFontResource(programName, bytes, 0);
  if (!opened.ok()) {
    // A program that does not open may still be mended (a bare CFF
    // program, damaged tables); the mended bytes are what gets embedded.
    auto repaired = font::FixDataAggressive(font::Bytes::Copy(bytes), true, true);
    if (repaired.ok() && repaired->changed && !repaired->data.empty()) {
      std::string mended(repaired->data.AsString());
      auto again = backends.FontResources->OpenFontResource(programName, mended, 0);
      if (again.ok()) {
        opened = std::move(again);
        bytes = std::move(mended);
      }
    }
    if (!opened.ok()) return Errorf("parse XPS font %s: %w", reference, opened.error());
  }
  auto metrics = backends.Fonts->OpenFont(opened->Data);
  if (!metrics.ok()) return Errorf("open XPS font metrics %s: %w", reference, metrics.error());

  auto out = std::make_shared<xpsCachedFont>();
  out->hash = sha256Of(bytes);
  out->parsed = std::move(opened).value();
  out->metrics = std::move(metrics).value();
  return std::shared_ptr<const xpsCachedFont>(std::move(out));
}

tolvey::SceneSource* xpsImporter::sceneSource() {
  if (!source && reader) source = tolvey::NewSceneSource(*reader);
  return source.get();
}

platform::Result<std::shared_ptr<const xpsImportedFont>> xpsImporter::loadFont(const Context& ctx,
                                                                              std::string_view reference,
                                                                              uint32_t index, bool hasIndex) {
  const std::string key = xpsFontKey(reference, index, hasIndex);
  if (auto it = fontTable.fonts.find(key); it != fontTable.fonts.end()) return it->second;

  const RenderBackends& backends = fontBackends();
  const std::string_view name = hasIndex ? std::string_view(key) : reference;
  auto loader = [&]() { return loadXPSFontProgram(ctx, sceneSource(), backends, reference, name); };
  auto cached = shared ? shared->loadFont(ctx, key, loader) : loader();
  if (!cached.ok()) return cached.error();
  const xpsCachedFont& c = **cached;

  if (auto it = fontTable.fontByHash.find(c.hash); it != fontTable.fontByHash.end()) {
    fontTable.fonts[key] = it->second;
    return it->second;
  }
  std::string fontID;
  if (stage) {
    fontID = stage->addFont(key, *cached);
  } else {
    auto id = editor->addFontResource(c.parsed, c.hash);
    if (!id.ok()) return Errorf("register XPS font %s: %w", reference, id.error());
    editor->setFontMetrics(*id, c.metrics);
    fontID = std::move(id).value();
  }

  auto imported = std::make_shared<xpsImportedFont>();
  imported->id = std::move(fontID);
  imported->metrics = c.metrics;
  imported->fontName = c.parsed.FontName;
  imported->familyName = c.parsed.FamilyName;
  imported->bold = c.parsed.Bold;
  std::shared_ptr<const xpsImportedFont> out = std::move(imported);
  fontTable.fonts[key] = out;
  fontTable.fontByHash[c.hash] = out;
  return out;
}

}  // namespace varnel
