// Fuzzes the editor's two gates for untrusted content: image recognition and
// structure checks (what AddImageContext runs on image bytes) and the
// preparation of page objects decoded from page XML.
//
// The first input byte chooses the road; the rest is the image or a page
// layer's XML. Every object of the decoded layer passes prepareObject, and
// whatever is prepared is transformed and copied once more. Nothing may
// crash, hang or read out of bounds; errors are fine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/xml/xml.h"
#include "varnel/editor/editor.h"
#include "varnel/editor/editor_copy.h"
#include "varnel/editor/editor_transform.h"
#include "varnel/editor/image_checks.h"
#include "varnel/editor/test_images.h"

namespace varnel {
namespace {

void fuzzImage(std::string_view data) {
  auto cfg = decodeConfigData(platform::Context(), data);
  for (std::string_view format : {"png", "jpeg", "jbig2", "bmp", "tiff"}) {
    (void)validateImageStructure(platform::Context(), data, format);
  }
  auto e = NewEditor();
  auto id = e->AddImageContext(platform::Context(), data);
  if (id.ok()) {
    // What was stored is recognised again with the same size.
    auto again = decodeConfigData(platform::Context(), e->Resources().back().data);
    auto size = e->Images().find(*id);
    if (!again.ok() || size == e->Images().end() || again->width != size->second.width) __builtin_trap();
  }
  (void)cfg;
}

void fuzzObjects(std::string_view xml) {
  Layer layer;
  platform::xml::Decoder d(xml);
  if (d.Decode(layer)) return;
  auto e = NewEditor();
  // Resources the objects may name: an image, a font named only, a draw
  // parameter.
  (void)e->AddImageContext(platform::Context(), testimages::png(4, 4));
  editorResource font;
  font.font = std::make_shared<Font>();
  font.font->ID = "2";
  e->AddResource(font);
  editorResource dp;
  dp.draw = std::make_shared<DrawParam>();
  dp.draw->ID = "3";
  dp.draw->Relative = "3";
  e->AddResource(dp);
  editorValidation v(e.get());
  int n = 0;
  layer.objects([&](const GraphicObject& g) {
    if (++n > 256) return false;
    auto prepared = v.prepareObject(std::to_string(100 + n), g);
    if (!prepared.ok()) {
      (void)editReason(prepared.error());
      return true;
    }
    auto copy = cloneEditorObject(*prepared);
    if (copy.ok()) (void)transformEditorObject(*copy, 1.5, -2, 0.5);
    (void)copyEditorGraphicObject(*prepared);
    return true;
  });
  (void)copyEditorLayer(layer);
}

}  // namespace
}  // namespace varnel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    varnel::fuzzImage(rest);
  } else {
    varnel::fuzzObjects(rest);
  }
  return 0;
}
