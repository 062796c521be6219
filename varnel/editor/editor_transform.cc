#include "varnel/editor/editor_transform.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"
#include "varnel/editor/editor_copy.h"

namespace varnel {

namespace {

std::string shortest(double v) { return platform::text::ShortestDecimal(v); }

std::string matrixText(const Matrix& m) {
  std::string out;
  appendMatrix(out, m);
  return out;
}

Matrix translate(double x, double y) { return Matrix{1, 0, 0, 1, x, y}; }

Point apply(const Matrix& m, Point p) { return {m.a * p.X + m.c * p.Y + m.e, m.b * p.X + m.d * p.Y + m.f}; }

bool finitePoint(Point p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

bool within(const Box& b, double w, double h, double tol) {
  return b.X >= -tol && b.Y >= -tol && b.X + b.W <= w + tol && b.Y + b.H <= h + tol;
}

// The record fields the transform rewrites, whatever the kind.
struct objectFields {
  BoxAttr* boundary = nullptr;
  MatrixAttr* ctm = nullptr;
  Ref<Clips>* clips = nullptr;
  Ref<FillColor>* fill = nullptr;
  Ref<FillColor>* stroke = nullptr;
  bool image = false;
  bool pathOrText = false;
};

objectFields fieldsOf(GraphicObject& g) {
  objectFields f;
  if (g.Kind == ObjectKind::Path && g.PathObject) {
    PathObject& p = *g.PathObject;
    f = {&p.Boundary, &p.CTM, &p.Clips, &p.FillColor, &p.StrokeColor, false, true};
  } else if (g.Kind == ObjectKind::Text && g.TextObject) {
    TextObject& t = *g.TextObject;
    f = {&t.Boundary, &t.CTM, &t.Clips, &t.FillColor, &t.StrokeColor, false, true};
  } else if (g.Kind == ObjectKind::Image && g.ImageObject) {
    ImageObject& im = *g.ImageObject;
    f = {&im.Boundary, &im.CTM, &im.Clips, nullptr, nullptr, true, false};
  } else if (g.Kind == ObjectKind::Composite && g.CompositeObject) {
    CompositeObject& c = *g.CompositeObject;
    f = {&c.Boundary, &c.CTM, &c.Clips, nullptr, nullptr, false, false};
  }
  return f;
}

double tolFor(double w, double h) { return std::max(1e-4, 1e-5 * std::max(w, h)); }

// The smallest box holding both; a box of zero or negative size is ignored.
Box unionBox(const Box& a, const Box& b) {
  if (!(a.W > 0) || !(a.H > 0)) return b;
  if (!(b.W > 0) || !(b.H > 0)) return a;
  const double x = std::min(a.X, b.X), y = std::min(a.Y, b.Y);
  return Box{x, y, std::max(a.X + a.W, b.X + b.W) - x, std::max(a.Y + a.H, b.Y + b.H) - y};
}

}  // namespace

Matrix matrixThen(const Matrix& a, const Matrix& b) {
  return Matrix{a.a * b.a + a.b * b.c,       a.a * b.b + a.b * b.d,       a.c * b.a + a.d * b.c,
                a.c * b.b + a.d * b.d,       a.e * b.a + a.f * b.c + b.e, a.e * b.b + a.f * b.d + b.f};
}

std::string editorBoxString(double x, double y, double w, double h) {
  return shortest(x) + " " + shortest(y) + " " + shortest(w) + " " + shortest(h);
}

std::optional<Box> pointsBounds(const Point* pts, size_t n) {
  if (n == 0) return std::nullopt;
  double minX = pts[0].X, maxX = pts[0].X, minY = pts[0].Y, maxY = pts[0].Y;
  for (size_t i = 0; i < n; ++i) {
    if (!finitePoint(pts[i])) return std::nullopt;
    minX = std::min(minX, pts[i].X);
    maxX = std::max(maxX, pts[i].X);
    minY = std::min(minY, pts[i].Y);
    maxY = std::max(maxY, pts[i].Y);
  }
  return Box{minX, minY, maxX - minX, maxY - minY};
}

bool cornersMatchBox(double w, double h, const std::array<Point, 4>& pts) {
  const Point corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  const double tol = tolFor(w, h);
  bool used[4] = {false, false, false, false};
  for (const Point& p : pts) {
    bool matched = false;
    for (int i = 0; i < 4; ++i) {
      if (used[i]) continue;
      if (std::fabs(p.X - corners[i].X) <= tol && std::fabs(p.Y - corners[i].Y) <= tol) {
        used[i] = true;
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

std::optional<std::array<Point, 4>> clipRectCorners(const Clip& clip, bool transFlag, const Matrix& outer) {
  if (clip.Area.size() != 1) return std::nullopt;
  const ClipArea& area = clip.Area[0];
  if (area.Path.size() != 1 || !area.Text.empty()) return std::nullopt;
  const PathObject& p = area.Path[0];
  auto box = p.Boundary.box();
  if (!box.ok() || !(box->W > 0) || !(box->H > 0)) return std::nullopt;
  const double w = box->W, h = box->H;
  const std::string want = "M 0 0 L " + shortest(w) + " 0 L " + shortest(w) + " " + shortest(h) + " L 0 " +
                           shortest(h) + " C";
  if (platform::TrimSpace(p.AbbreviatedData) != want) return std::nullopt;
  std::array<Point, 4> pts = {Point{0, 0}, Point{w, 0}, Point{w, h}, Point{0, h}};
  if (!p.CTM.empty()) {
    const Matrix pm = p.CTM.matrix();
    const double tol = tolFor(w, h);
    for (Point& pt : pts) {
      pt = apply(pm, pt);
      if (!finitePoint(pt) || pt.X < -tol || pt.Y < -tol || pt.X > w + tol || pt.Y > h + tol) return std::nullopt;
    }
  }
  Matrix m = translate(box->X, box->Y);
  if (!area.CTM.empty()) m = matrixThen(m, NewMatrix(area.CTM));
  if (transFlag) m = matrixThen(m, outer);
  for (Point& pt : pts) {
    pt = apply(m, pt);
    if (!finitePoint(pt)) return std::nullopt;
  }
  return pts;
}

void pruneRedundantOuterClips(Ref<Clips>& clips, const Matrix& ctm, const Box& n) {
  if (!clips || !(n.W > 0) || !(n.H > 0)) return;
  const bool transFlag = clips->TransFlag.value_or(false);
  std::vector<Clip> kept;
  bool dropped = false;
  for (const Clip& clip : clips->Clip) {
    auto corners = clipRectCorners(clip, transFlag, ctm);
    if (corners && cornersMatchBox(n.W, n.H, *corners)) {
      dropped = true;
      continue;
    }
    kept.push_back(clip);
  }
  if (!dropped) return;
  if (kept.empty()) {
    clips.reset();
    return;
  }
  auto fresh = makeRef<Clips>();
  fresh->TransFlag = clips->TransFlag;
  fresh->Clip = std::move(kept);
  clips = std::move(fresh);
}

Ref<Clips> transformObjectClips(const Ref<Clips>& clips, const Matrix& m) {
  if (!clips) return clips;
  auto out = makeRef<Clips>();
  out->TransFlag = clips->TransFlag;
  out->Clip = clips->Clip;
  for (Clip& clip : out->Clip) {
    for (ClipArea& area : clip.Area) {
      area.CTM = matrixText(area.CTM.empty() ? m : matrixThen(NewMatrix(area.CTM), m));
    }
  }
  return out;
}

std::optional<double> editorMatrixSimilarity(const Matrix& m) {
  const double s1 = std::hypot(m.a, m.b);
  const double s2 = std::hypot(m.c, m.d);
  if (!std::isfinite(s1) || !std::isfinite(s2) || !(s1 > 1e-12)) return std::nullopt;
  if (std::fabs(s1 - s2) > std::max(1.0, s1) * 1e-5) return std::nullopt;
  if (std::fabs(m.a * m.c + m.b * m.d) > 1e-5 * s1 * s2) return std::nullopt;
  return (s1 + s2) / 2;
}

void transformColorShading(FillColor* c, const Matrix& k) {
  if (c == nullptr || k == IdentityMatrix()) return;
  if (c->Pattern && !platform::AsciiEqualFold(c->Pattern->RelativeTo, "Page")) {
    c->Pattern->CTM = matrixText(matrixThen(NewMatrix(c->Pattern->CTM), k));
  }
  // Both points mapped, or neither.
  auto mapPoints = [&](std::string& start, std::string& end, double* oldDist, double* newDist) {
    const std::vector<double> s = parseFloats(start);
    const std::vector<double> e = parseFloats(end);
    if (s.size() < 2 || e.size() < 2) return false;
    const Point s0{s[0], s[1]}, e0{e[0], e[1]};
    const Point s1 = apply(k, s0), e1 = apply(k, e0);
    if (!finitePoint(s1) || !finitePoint(e1)) return false;
    start = shortest(s1.X) + " " + shortest(s1.Y);
    end = shortest(e1.X) + " " + shortest(e1.Y);
    *oldDist = std::hypot(e0.X - s0.X, e0.Y - s0.Y);
    *newDist = std::hypot(e1.X - s1.X, e1.Y - s1.Y);
    return true;
  };
  if (c->AxialShd) {
    AxialShd& a = *c->AxialShd;
    double oldDist = 0, newDist = 0;
    if (mapPoints(a.StartPoint, a.EndPoint, &oldDist, &newDist) && a.MapUnit > 0 && oldDist > 1e-9) {
      a.MapUnit *= newDist / oldDist;
    }
  }
  if (c->RadialShd) {
    if (auto s = editorMatrixSimilarity(k)) {
      RadialShd& r = *c->RadialShd;
      double oldDist = 0, newDist = 0;
      mapPoints(r.StartPoint, r.EndPoint, &oldDist, &newDist);
      r.StartRadius *= *s;
      r.EndRadius *= *s;
      if (r.MapUnit > 0) r.MapUnit *= *s;
      if (r.Eccentricity != 0) {
        const double theta = std::atan2(k.b, k.a) * 180 / M_PI;
        const double det = k.a * k.d - k.b * k.c;
        r.Angle = det < 0 ? theta - r.Angle : theta + r.Angle;
      }
    }
  }
  auto mapMesh = [&](std::vector<ShdPoint>& points) {
    for (ShdPoint& p : points) {
      const Point q = apply(k, {p.X, p.Y});
      if (finitePoint(q)) p.X = q.X, p.Y = q.Y;
    }
  };
  if (c->GouraudShd) mapMesh(c->GouraudShd->Point);
  if (c->LaGouraudShd) mapMesh(c->LaGouraudShd->Point);
}

GraphicObject transformEditorMatrixResolved(bool noDerive, bool clipBoundsOnly, const Matrix& m, const Box& intrinsic,
                                            GraphicObject g) {
  objectFields f = fieldsOf(g);
  if (f.boundary == nullptr) return g;
  const Box b = f.boundary->boxOrZero();
  const bool implicitCTM = f.image && f.ctm->empty();
  const Matrix c = implicitCTM ? Matrix{b.W, 0, 0, b.H, 0, 0} : f.ctm->matrix();
  const Box n = tightTransformedBoundsResolved(noDerive, clipBoundsOnly, b, c, intrinsic, g, m);
  if (implicitCTM) {
    auto near = [](double x, double y) { return std::fabs(x - y) <= 1e-9; };
    if (m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && near(n.X, b.X + m.e) && near(n.Y, b.Y + m.f) &&
        near(n.W, b.W) && near(n.H, b.H)) {
      f.boundary->set(editorBoxString(n.X, n.Y, n.W, n.H));
      return g;
    }
    f.ctm->set(matrixText(Matrix{b.W, 0, 0, b.H, 0, 0}));
  }
  const Matrix l = matrixThen(matrixThen(translate(b.X, b.Y), m), translate(-n.X, -n.Y));
  const Matrix ctm = matrixThen(f.ctm->matrix(), l);
  f.ctm->set(matrixText(ctm));
  f.boundary->set(editorBoxString(n.X, n.Y, n.W, n.H));
  if (f.pathOrText) {
    // Colours may be shared with other copies of the object: rewrite fresh
    // ones.
    for (Ref<FillColor>* colour : {f.fill, f.stroke}) {
      if (!*colour) continue;
      *colour = cloneEditorValue(*colour);
      transformColorShading(colour->get(), l);
    }
  }
  if (*f.clips && !(*f.clips)->TransFlag.value_or(false)) *f.clips = transformObjectClips(*f.clips, l);
  pruneRedundantOuterClips(*f.clips, ctm, n);
  return g;
}

Box tightTransformedBoundsResolved(bool noDerive, bool clipBoundsOnly, const Box& b, const Matrix& c,
                                   const Box& given, const GraphicObject& g, const Matrix& m) {
  const Box r = m.TransformBox(b);
  if (!(b.W > 0) || !(b.H > 0)) return r;
  const bool axes = (m.b == 0 && m.c == 0 && m.a != 0 && m.d != 0) || (m.a == 0 && m.d == 0 && m.b != 0 && m.c != 0);
  if (axes) return r;
  const double tol = tolFor(b.W, b.H);
  const Matrix v = matrixThen(translate(b.X, b.Y), m);
  const Ref<Clips>* clips = nullptr;
  const bool path = g.Kind == ObjectKind::Path && g.PathObject;
  const bool text = g.Kind == ObjectKind::Text && g.TextObject;
  const bool image = g.Kind == ObjectKind::Image && g.ImageObject;
  if (path) clips = &g.PathObject->Clips;
  if (text) clips = &g.TextObject->Clips;
  if (image) clips = &g.ImageObject->Clips;
  if (g.Kind == ObjectKind::Composite && g.CompositeObject) clips = &g.CompositeObject->Clips;
  if (clips != nullptr && *clips) {
    std::optional<Box> best;
    for (const Clip& clip : (*clips)->Clip) {
      auto corners = clipRectCorners(clip, (*clips)->TransFlag.value_or(false), c);
      if (!corners) continue;
      auto local = pointsBounds(corners->data(), 4);
      if (!local || !within(*local, b.W, b.H, tol)) continue;
      std::array<Point, 4> mapped;
      for (size_t i = 0; i < 4; ++i) mapped[i] = apply(v, (*corners)[i]);
      auto bounds = pointsBounds(mapped.data(), 4);
      if (!bounds || !(bounds->W > 0) || !(bounds->H > 0)) continue;
      if (!best || bounds->W * bounds->H < best->W * best->H) best = bounds;
    }
    if (best) return *best;
  }
  if (clipBoundsOnly) return r;
  Box intrinsic = given;
  if (!(intrinsic.W > 0 && intrinsic.H > 0) && !noDerive) {
    if (path) {
      const pathBoundsResult own = pathIntrinsicBounds(*g.PathObject, b.W, b.H, c);
      if (own.ok && !own.overflow) intrinsic = own.box;
    } else if (image) {
      intrinsic = Box{0, 0, 1, 1};
    }
  }
  if (intrinsic.W > 0 && intrinsic.H > 0) {
    std::array<Point, 4> corners = {Point{intrinsic.X, intrinsic.Y}, Point{intrinsic.X + intrinsic.W, intrinsic.Y},
                                    Point{intrinsic.X + intrinsic.W, intrinsic.Y + intrinsic.H},
                                    Point{intrinsic.X, intrinsic.Y + intrinsic.H}};
    for (Point& p : corners) {
      p = apply(c, p);
      if (!finitePoint(p)) return r;
    }
    if (!path && !text) {
      auto local = pointsBounds(corners.data(), 4);
      if (!local || !within(*local, b.W, b.H, tol)) return r;
    }
    for (Point& p : corners) p = apply(v, p);
    auto bounds = pointsBounds(corners.data(), 4);
    if (bounds && bounds->W > 0 && bounds->H > 0) return *bounds;
  }
  return r;
}

std::optional<strokeGeometry> pathStrokeOptions(const PathObject& path, const Matrix& ctm) {
  if (path.Stroke.has_value() && !*path.Stroke) return std::nullopt;
  strokeGeometry s;
  s.width = 0.353;
  s.cap = "Butt";
  s.join = "Miter";
  double miter = 0;
  bool miterSet = false;
  if (path.LineWidthSet || path.LineWidth > 0) s.width = path.LineWidth;
  if (!path.Cap.empty()) s.cap = path.Cap.text();
  if (!path.Join.empty()) s.join = path.Join.text();
  if (path.MiterLimitSet || path.MiterLimit > 0) {
    miter = path.MiterLimit;
    miterSet = path.MiterLimitSet;
  }
  if (!std::isfinite(s.width) || s.width < 0) return std::nullopt;
  if (s.width == 0) {
    // A hairline: one pixel at 96 dots per inch in device space.
    constexpr double kPixel = 0.26458333333333334;
    const double root = std::sqrt(std::fabs(ctm.a * ctm.d - ctm.b * ctm.c));
    s.width = root == 0 ? kPixel : kPixel / root;
  }
  if (!std::isfinite(s.width) || !(s.width > 0)) return std::nullopt;
  s.miterLimit = !miterSet && !(miter > 0) ? 4.234 : miter;
  s.tolerance = std::max(0.005, 0.001 * s.width);
  return s;
}

pathBoundsResult pathIntrinsicBounds(const PathObject& p, double width, double height, const Matrix& ctm) {
  pathBoundsResult none;
  auto parsed = ParseGeometryPath(p.AbbreviatedData);
  if (!parsed.ok() || parsed->empty()) return none;
  auto g = geometryPathBounds(*parsed);
  auto t = geometryPathBounds(*parsed, ctm);
  if (!g.ok() || !t.ok()) return none;
  const double tol = std::max(0.001, 1e-4 * std::max(width, height));
  pathBoundsResult overflow{true, true, Box{}};
  if (!within(*t, width, height, tol)) return overflow;
  const std::optional<strokeGeometry> stroke = pathStrokeOptions(p, ctm);
  if (!stroke) {
    if (g->W > 0 && g->H > 0) return {false, true, *g};
    return none;
  }
  double h = stroke->width * 0.5;
  if (platform::AsciiEqualFold(stroke->cap, "Square")) h *= std::sqrt(2.0);
  bool cornerRisk = false;
  if (stroke->join.empty() || platform::AsciiEqualFold(stroke->join, "Miter")) {
    int run = 0;
    for (const GeometrySegment& s : *parsed) {
      if (s.Verb == VerbMove || s.Verb == VerbClose) {
        run = 0;
      } else if (++run >= 2) {
        cornerRisk = true;
        break;
      }
    }
  }
  auto grown = [&](double by) { return Box{g->X - by, g->Y - by, g->W + 2 * by, g->H + 2 * by}; };
  Box bounds = grown(h);
  bool fits = within(ctm.TransformBox(bounds), width, height, tol);
  if (cornerRisk || g->W == 0 || g->H == 0 || !fits) {
    auto outline = strokeOutlineBounds(*parsed, *stroke, ctm);
    if (outline.ok() && outline->local.W > 0 && outline->local.H > 0) {
      bounds = unionBox(*g, outline->local);
      fits = within(unionBox(*t, outline->mapped), width, height, tol);
    } else if (cornerRisk) {
      const double limit = stroke->miterLimit;
      if (std::isfinite(limit) && limit > 1) {
        h = std::max(h, limit * stroke->width * 0.5);
        bounds = grown(h);
        fits = within(ctm.TransformBox(bounds), width, height, tol);
      }
    }
  }
  if (!fits) {
    const std::string_view kind = shapeFrameKind(p);
    if (kind != "rectangle" && kind != "ellipse") return overflow;
  }
  return {false, true, bounds};
}

platform::Result<Box> textFrame(const TextObject& text) {
  VARNEL_ASSIGN_OR_RETURN(Box box, creationBox(text.Boundary.text()));
  if (!text.CTM.empty()) {
    auto numbers = creationNumbers(text.CTM.text(), 6);
    if (!numbers.ok()) return numbers.error();
  }
  const auto [inverse, ok] = text.CTM.matrix().Invert();
  if (!ok) return platform::Error::New("text transform is not invertible");
  const Box frame = inverse.TransformBox(Box{0, 0, box.W, box.H});
  if (!std::isfinite(frame.X) || !std::isfinite(frame.Y) || !std::isfinite(frame.W) || !std::isfinite(frame.H) ||
      !(frame.W > 0) || !(frame.H > 0)) {
    return platform::Error::New("text frame exceeds finite range");
  }
  return frame;
}

platform::Result<GraphicObject> cloneEditorObject(const GraphicObject& g) {
  GraphicObject c;
  c.Kind = g.Kind;
  if (g.Kind == ObjectKind::Path) {
    c.PathObject = g.PathObject ? cloneEditorValue(g.PathObject) : makeRef<PathObject>();
  } else if (g.Kind == ObjectKind::Text) {
    c.TextObject = g.TextObject ? cloneEditorValue(g.TextObject) : makeRef<TextObject>();
  } else if (g.Kind == ObjectKind::Image) {
    c.ImageObject = g.ImageObject ? cloneEditorValue(g.ImageObject) : makeRef<ImageObject>();
  } else if (g.Kind == ObjectKind::Composite) {
    c.CompositeObject = g.CompositeObject ? cloneEditorValue(g.CompositeObject) : makeRef<CompositeObject>();
  } else {
    return platform::Errorf("unsupported object type %q", objectKindName(g.Kind));
  }
  return c;
}

platform::Result<std::string> scaleTextNumbers(std::string_view text, double factor) {
  std::vector<std::string_view> tokens;
  for (size_t pos = 0;;) {
    const TextField f = nextField(text, pos, false);
    if (f.text.empty()) break;
    tokens.push_back(f.text);
    pos = f.next;
  }
  std::string out;
  out.reserve(text.size() + 8);
  auto scaled = [&](std::string_view v) -> platform::Error {
    auto num = platform::text::ParseFloat(v);
    const double product = num.value * factor;
    if (!num.ok() || !std::isfinite(product)) return platform::Error::New("invalid scaled text position");
    if (!out.empty()) out.push_back(' ');
    platform::text::AppendShortestDecimal(out, product);
    return {};
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "g") {
      if (tokens.size() - i < 3) return platform::Error::New("incomplete delta repetition");
      int64_t count = 0;
      if (platform::text::ScanInt(tokens[i + 1], 10, 64, &count) != platform::text::NumStatus::kOk || count <= 0) {
        return platform::Error::New("invalid delta repetition");
      }
      if (!out.empty()) out.push_back(' ');
      out += "g ";
      out.append(tokens[i + 1]);
      if (platform::Error err = scaled(tokens[i + 2])) return err;
      i += 2;
      continue;
    }
    if (platform::Error err = scaled(tokens[i])) return err;
  }
  return out;
}

platform::Result<GraphicObject> transformEditorObject(GraphicObject g, double tx, double ty, double s) {
  const bool scaling = !(s == 1);  // NaN differs from 1 too
  const bool text = g.Kind == ObjectKind::Text;
  if (g.Kind == ObjectKind::Composite || (text && g.TextObject && !g.TextObject->CGTransform.empty())) {
    return transformEditorMatrixResolved(false, false, Matrix{s, 0, 0, s, tx, ty}, Box{}, std::move(g));
  }
  if (!text && g.Kind != ObjectKind::Path && g.Kind != ObjectKind::Image) {
    return platform::Errorf("unsupported object type %q", objectKindName(g.Kind));
  }
  if (g.Kind == ObjectKind::Path && !g.PathObject) g.PathObject = makeRef<PathObject>();
  if (g.Kind == ObjectKind::Image && !g.ImageObject) g.ImageObject = makeRef<ImageObject>();
  if (text && !g.TextObject) g.TextObject = makeRef<TextObject>();
  if (text && scaling) {
    TextObject& t = *g.TextObject;
    t.Size *= s;
    if (t.LineWidth == 0 && !t.LineWidthSet && t.Stroke.value_or(false)) t.LineWidth = 0.353;
    t.LineWidth *= s;
    auto dashes = scaleTextNumbers(t.DashPattern, s);
    if (!dashes.ok()) return dashes.error();
    t.DashPattern = std::move(dashes).value();
    if (t.DashOffset) t.DashOffset = *t.DashOffset * s;
    // The codes' items may be shared with other copies of the object.
    PooledList<TextCode> codes;
    codes.reserve(t.TextCode.size());
    for (const TextCode& c : t.TextCode) codes.push_back(c);
    for (TextCode& c : codes) {
      for (std::string* field : {&c.X, &c.Y, &c.DeltaX, &c.DeltaY}) {
        auto v = scaleTextNumbers(*field, s);
        if (!v.ok()) return v.error();
        *field = std::move(v).value();
      }
    }
    t.TextCode = std::move(codes);
  }
  objectFields f = fieldsOf(g);
  if (scaling && *f.clips && (text || !(*f.clips)->TransFlag.value_or(false))) {
    *f.clips = transformObjectClips(*f.clips, Matrix{s, 0, 0, s, 0, 0});
  }
  auto box = f.boundary->box();
  if (!box.ok()) return box.error();
  if (f.image && f.ctm->empty() && scaling) f.ctm->set(matrixText(Matrix{box->W, 0, 0, box->H, 0, 0}));
  f.boundary->set(editorBoxString(box->X * s + tx, box->Y * s + ty, box->W * s, box->H * s));
  if (scaling && (!f.ctm->empty() || !text)) {
    Matrix m = f.ctm->matrix();
    if (!text) {
      m.a *= s;
      m.b *= s;
      m.c *= s;
      m.d *= s;
    }
    m.e *= s;
    m.f *= s;
    f.ctm->set(matrixText(m));
  }
  return g;
}

}  // namespace varnel
