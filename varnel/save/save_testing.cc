#include "varnel/save/save_testing.h"

#include <stdexcept>

#include "internal/platform/text/strconv.h"
#include "varnel/editor/test_images.h"

namespace varnel::savetesting {

std::string place(Editor& e, int64_t page, const GraphicObject& g) {
  editorValidation v(&e);
  platform::Result<std::string> id = e.nextID();
  if (!id.ok()) throw std::runtime_error(id.error().Text());
  platform::Result<GraphicObject> p = v.prepareObject(*id, g);
  if (!p.ok()) throw std::runtime_error(p.error().Text());
  Layer& l = e.MutablePage(page).Content.Layer.front();
  l.Objects.push_back(std::move(*p));
  return *id;
}

GraphicObject pathObject(const std::string& boundary, const std::string& data) {
  PathObject p;
  p.Boundary.set(boundary);
  p.AbbreviatedData = data;
  p.LineWidth = 0.5;
  auto fill = makeRef<FillColor>();
  fill->Value = "200 30 30";
  p.FillColor = fill;
  p.Fill = true;
  GraphicObject g;
  g.Kind = ObjectKind::Path;
  g.PathObject = makeRef<PathObject>(std::move(p));
  return g;
}

GraphicObject imageObject(const std::string& resource, const std::string& boundary) {
  ImageObject o;
  o.ResourceID = resource;
  o.Boundary.set(boundary);
  GraphicObject g;
  g.Kind = ObjectKind::Image;
  g.ImageObject = makeRef<ImageObject>(std::move(o));
  return g;
}

GraphicObject textlessPath(double x) {
  const std::string sx = platform::text::ShortestDecimal(x);
  return pathObject(sx + " 20 40 30", "M 0 0 L 40 0 L 40 30 B 20 35 10 35 0 30 C");
}

std::unique_ptr<Editor> threePageDocument() {
  std::unique_ptr<Editor> e = NewEditor();
  for (int i = 0; i < 3; ++i) {
    if (!e->AddPage(210, 297).ok()) throw std::runtime_error("page");
  }
  const std::string png = *e->AddImageContext(platform::Context(), testimages::png(8, 6));
  const std::string jpg = *e->AddImageContext(platform::Context(), testimages::jpeg(16, 16));
  // Registered but never drawn: must not reach the package.
  (void)*e->AddImageContext(platform::Context(), testimages::png(5, 5, 2, 9));
  for (int i = 0; i < 3; ++i) place(*e, i, textlessPath(10 + i));
  place(*e, 0, imageObject(png, "20 100 80 60"));
  place(*e, 1, imageObject(jpg, "20 100 50 50"));
  place(*e, 2, imageObject(jpg, "30 120 50 50"));
  return e;
}

std::unique_ptr<Editor> largeDocument(int pages, int images, int pathsPerPage) {
  std::unique_ptr<Editor> e = NewEditor();
  std::vector<std::string> ids;
  for (int i = 0; i < images; ++i) {
    ids.push_back(*e->AddImageContext(platform::Context(), testimages::png(64 + i, 48, 2, static_cast<uint8_t>(i))));
  }
  for (int p = 0; p < pages; ++p) {
    if (!e->AddPage(210, 297).ok()) throw std::runtime_error("page");
    for (int k = 0; k < pathsPerPage; ++k) place(*e, p, textlessPath(1 + k * 0.25 + p * 0.001));
    if (!ids.empty()) place(*e, p, imageObject(ids[static_cast<size_t>(p % images)], "20 100 80 60"));
  }
  return e;
}

std::vector<entry> readPackage(const std::string& bytes) {
  platform::BytesReader src(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  platform::Result<platform::zip::Reader> r = platform::zip::Reader::Open(src, static_cast<int64_t>(bytes.size()));
  if (!r.ok()) throw std::runtime_error(r.error().Text());
  std::vector<entry> out;
  for (const platform::zip::File& f : r->Files()) {
    platform::Result<std::vector<uint8_t>> data = f.ReadAll();
    if (!data.ok()) throw std::runtime_error(data.error().Text());
    out.push_back({f.name, f.method, std::string(data->begin(), data->end())});
  }
  return out;
}

}  // namespace varnel::savetesting
