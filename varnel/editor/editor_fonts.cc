// Embedding font programs as font resources of the document.
#include "varnel/editor/editor.h"

namespace varnel {

platform::Result<std::string> Editor::addFontResource(const FontResource& font, const sha256Digest& key) {
  const editorResourceKey k{key, 0, ""};
  if (auto it = resourceID.find(k); it != resourceID.end() && !it->second.empty()) return it->second;
  VARNEL_ASSIGN_OR_RETURN(std::string id, nextID());
  editorResource r;
  r.name = packageName("Res/Fonts/Font_" + id + (font.Extension.empty() ? ".ttf" : font.Extension));
  r.data = font.Data;
  r.font = std::make_shared<Font>();
  r.font->ID = id;
  r.font->FontName = font.FontName;
  r.font->FamilyName = font.FamilyName;
  r.font->Bold = font.Bold;
  r.font->Italic = font.Italic;
  r.font->FontFile = "/" + r.name;
  resources.push_back(std::move(r));
  // The opened program travels with the resource, so that the save subsets
  // from the parsed form instead of reading the bytes again; the bytes
  // themselves live once, in the resource.
  auto opened = std::make_shared<FontResource>(font);
  opened->Data.clear();
  fonts[id] = std::move(opened);
  resourceID[k] = id;
  markFontChange(id);
  return id;
}

}  // namespace varnel
