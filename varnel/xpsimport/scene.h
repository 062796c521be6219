// The visitor of one page walk: turns the page's groups, paths and clips
// into OFD page objects in drawing order, rasterising what OFD cannot
// express, and appends them to the page at the end.
//
// Path objects carry no CTM: their coordinates are page millimetres, the
// Boundary is the object's box on the page and the AbbreviatedData is
// relative to the box's origin.
#pragma once

#include <optional>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "tolvey/document/reader.h"
#include "tolvey/visitor/walk.h"
#include "varnel/page/arena.h"
#include "varnel/page/page_model.h"
#include "varnel/xpsimport/brush.h"

namespace varnel {

struct xpsImporter;

// The number of drawing operations of an element, counted up to `limit`:
// a filled path counts 1, a stroked one 1 more, a filled glyph run 1, a
// canvas the sum of its children.
int xpsCountDrawOps(const tolvey::Element* e, int limit);

class xpsSceneConverter {
 public:
  xpsSceneConverter(xpsImporter& importer, const platform::Context& ctx, int64_t pageIndex);
  ~xpsSceneConverter();

  // Walks the page with this converter as the visitor.
  platform::Error walk();
  // The page header the walk saw, if any.
  std::optional<tolvey::PageHeader> capturedPageHeader() const;
  // Appends the collected objects to the page.
  platform::Error commit();

  const std::vector<GraphicObject>& objects() const { return objects_; }
  // The collected objects, handed over (a worker page commits elsewhere).
  std::vector<GraphicObject> takeObjects() { return std::move(objects_); }
  xpsImporter& importer() const { return importer_; }

  // ---- visitor callbacks ----
  platform::Error onEnterPlacement(const tolvey::WalkPlacementEvent& ev);
  platform::Error onEnterGroup(const platform::Context& ctx, const tolvey::WalkGroupEvent& ev);
  platform::Error onLeaveGroup(const platform::Context& ctx, const tolvey::WalkGroupEvent& ev);
  platform::Error onPath(const platform::Context& ctx, const tolvey::WalkPathEvent& ev);
  void onDiagnostic(const tolvey::Diagnostic& d);

  // ---- operations shared with the glyph, brush and image conversions ----

  // Fills a geometry with a brush as one path object, or rasterises (the
  // host element when given). `m` maps the geometry into millimetres.
  platform::Result<bool> emitFilledGeometry(const platform::Context& ctx, const tolvey::Geometry& g,
                                            const tolvey::Brush* brush, const std::vector<Action>& actions,
                                            const tolvey::Matrix& m, double opacity, const tolvey::WalkState& state,
                                            const tolvey::ElementRef& host);
  // The OFD clips of an object whose box on the page is (x, y, w, h) mm;
  // *culled when the object must not be emitted.
  Ref<Clips> buildClips(const std::vector<tolvey::WalkClip>& clips, double x, double y, double w, double h,
                        bool* culled);
  std::vector<Action> resolveActions(const platform::Context& ctx, const tolvey::WalkState& state);
  // Draws the element under the state into pixels and places them as one
  // PNG image object.
  platform::Error rasterizeElement(const platform::Context& ctx, const tolvey::ElementRef& element,
                                   const tolvey::WalkState& state);
  platform::Error rasterizePathGeometry(const platform::Context& ctx, const tolvey::GeometryRef& g,
                                        const tolvey::BrushRef& brush, const tolvey::WalkState& state);
  // Paint of a brush through the importer's colour resolution.
  // `place` gives the painted object's box origin, which shadings need.
  platform::Result<xpsPaint> paint(const platform::Context& ctx, const tolvey::Brush* brush, double opacity,
                                   const tolvey::WalkState& state, const xpsBrushPlace* place = nullptr);
  // Appends an object made by the glyph or image conversion.
  void appendObject(GraphicObject g) { objects_.push_back(std::move(g)); }
  size_t objectCount() const { return objects_.size(); }
  int64_t pageIndex() const { return pageIndex_; }
  void notePageState(const tolvey::WalkState& s);
  void clearImageLink() { lastImageLinkGeo_ = nullptr; lastImageLinkURI_.clear(); }
  // Appends a path object (counted in the report).
  void appendPath(Ref<PathObject> p);
  Ref<PathObject> newPath() { return arena_.allocPath(); }

 private:
  platform::Error emitStrokedPath(const platform::Context& ctx, const std::vector<Action>& actions,
                                  const tolvey::Matrix& b, const tolvey::Matrix& g, const tolvey::WalkPathEvent& ev);
  // An object that paints nothing but keeps the element's link area.
  void appendInvisible(double x, double y, double w, double h, std::string data, const std::vector<Action>& actions,
                       Ref<Clips> clips);

  xpsImporter& importer_;
  platform::Context ctx_;
  int64_t pageIndex_;
  std::vector<GraphicObject> objects_;
  graphicObjectArena arena_;
  xpsColorSource colors_;
  bool hasPageState_ = false;
  tolvey::WalkState pageState_;

 public:
  // The image-link memory (the image conversion sets it).
  const tolvey::Geometry* lastImageLinkGeo_ = nullptr;
  std::string lastImageLinkURI_;
  tolvey::Matrix lastImageLinkMat_;
};

}  // namespace varnel
