// The gate every new page object passes: validation against the rules of
// OFD and the editor's resources, and normalisation to the form the writer
// stores (a new ID, canonical references, escaped text codes, explicit
// image CTMs).
//
// The rules are strict on purpose: whatever a reader of the saved package
// would have to guess at (non-finite numbers, values outside an
// enumeration, empty paths, unresolvable references, characters without
// glyphs) is refused with a short message, and the caller drops the object
// or falls back to another form (a raster image). The caller's object is
// never changed: preparation works on a copy and replaces lists before it
// changes their elements.
#include <algorithm>
#include <cmath>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"
#include "varnel/editor/editor.h"
#include "varnel/editor/editor_copy.h"
#include "varnel/editor/editor_transform.h"
#include "varnel/geometry/geom.h"
#include "varnel/geometry/geom_path.h"
#include "varnel/model/resource_id.h"
#include "varnel/page/text_code.h"

namespace varnel {

namespace {

// The most distinct path texts one pass remembers before it starts afresh.
constexpr size_t kPassPathLimit = 1024;
// Bytes a cached path text is charged beyond its length.
constexpr int64_t kPathEntryOverhead = 128;
// Glyph indexes are 16-bit: a font named without a program allows them all.
constexpr int64_t kUnknownGlyphLimit = 65536;

// A character in the escaped form of text codes.
void appendEscaped(std::string& out, char32_t r) {
  if (r < 0x20 || r == U'\\' || r == 0xFFFE || r == 0xFFFF) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('\\');
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 0xF]);
    return;
  }
  platform::AppendRune(out, r);
}

std::string shortest(double v) { return platform::text::ShortestDecimal(v); }

// creationNumbers into a fixed array: the same fields, errors and order of
// checks, without a list per call (boxes, CTMs and text origins are read
// for every object).
platform::Error strictNumbers(std::string_view text, int n, double* out) {
  int fields = 0;
  for (size_t pos = 0;;) {
    const TextField f = nextField(text, pos, false);
    if (f.text.empty()) break;
    ++fields;
    pos = f.next;
  }
  if (fields != n) return platform::Errorf("expected %d numbers", n);
  int i = 0;
  for (size_t pos = 0;;) {
    const TextField f = nextField(text, pos, false);
    if (f.text.empty()) break;
    if (platform::Error err = readStrictNumber(f.text, &out[i++])) return err;
    pos = f.next;
  }
  return {};
}

platform::Result<Box> strictBox(std::string_view text) {
  double v[4];
  if (platform::Error err = strictNumbers(text, 4, v)) return err;
  if (platform::Error err = validateCreationBox(v[0], v[1], v[2], v[3])) return err;
  return Box{v[0], v[1], v[2], v[3]};
}

// The fields every kind of object shares, as the common checks see them.
struct commonFields {
  BoxAttr* Boundary;
  MatrixAttr* CTM;
  const std::string* DrawParam;
  const std::vector<Action>* Actions;
  const Clips* clips;
  const std::optional<int64_t>* Alpha;
  const FillColor* fill;
  const FillColor* stroke;
  bool image;
};

// Glyph indexes of a glyph transform: split at commas and white space.
std::vector<std::string_view> glyphFields(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t pos = 0;;) {
    const TextField f = nextField(s, pos, true);
    if (f.text.empty()) break;
    out.push_back(f.text);
    pos = f.next;
  }
  return out;
}

}  // namespace

platform::Error validateTextGlyphs(int64_t glyphLimit, const TextObject& text) {
  if (text.CGTransform.empty()) return {};
  std::vector<int64_t> ends;
  ends.reserve(text.TextCode.size());
  int64_t total = 0;
  for (const TextCode& c : text.TextCode) {
    total += textCodeRuneCount(c.Value);
    ends.push_back(total);
  }
  std::vector<const CGTransform*> sorted;
  sorted.reserve(text.CGTransform.size());
  for (const CGTransform& t : text.CGTransform) sorted.push_back(&t);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const CGTransform* a, const CGTransform* b) { return a->CodePosition < b->CodePosition; });
  int64_t previousEnd = 0;
  size_t cursor = 0;
  for (const CGTransform* t : sorted) {
    const int64_t p = t->CodePosition, c = t->CodeCount;
    if (p < previousEnd || c < 1 || p >= total || c > total - p) {
      return platform::Error::New("invalid glyph character range");
    }
    while (cursor < ends.size() && ends[cursor] <= p) ++cursor;
    if (cursor >= ends.size() || ends[cursor] < p + c) return platform::Error::New("glyph mapping crosses text codes");
    const std::vector<std::string_view> glyphs = glyphFields(t->Glyphs);
    if (glyphs.empty() || static_cast<int64_t>(glyphs.size()) != t->GlyphCount) {
      return platform::Error::New("invalid glyph count");
    }
    for (std::string_view g : glyphs) {
      uint64_t v = 0;
      if (platform::text::ScanUint(g, 10, 16, &v) != platform::text::NumStatus::kOk ||
          static_cast<int64_t>(v) >= glyphLimit) {
        return platform::Errorf("invalid glyph index %q", g);
      }
    }
    previousEnd = p + c;
  }
  return {};
}

platform::Error creationPath(std::string_view data) {
  auto n = walkGeometryPath(data, nullptr);
  if (!n.ok()) return n.error();
  if (*n == 0) return platform::Error::New("empty path");
  return {};
}

platform::Error editorValidation::creationPath(std::string_view data) {
  if (paths && paths->find(data) != paths->end()) return {};
  const std::string text(data);
  std::shared_ptr<pathValidationCacheT> cache = editor->pathValidationCache();
  if (!cache->get(text)) {
    if (platform::Error err = varnel::creationPath(data)) return err;
    cache->put(text, true, static_cast<int64_t>(text.size()) + kPathEntryOverhead);
  }
  if (!paths || paths->size() >= kPassPathLimit) paths = std::make_shared<editorPathSet>();
  paths->insert(text);
  return {};
}

platform::Error editorValidation::validateObjectClips(const Clips* clips) {
  if (clips == nullptr) return {};
  if (clips->Clip.empty()) return platform::Error::New("clips must contain a clip");
  for (const Clip& clip : clips->Clip) {
    if (clip.Area.empty()) return platform::Error::New("clip must contain an area");
    for (const ClipArea& area : clip.Area) {
      if (area.Path.empty() && area.Text.empty()) return platform::Error::New("clip area requires paths or text");
      if (!area.DrawParam.empty()) {
        std::unordered_set<std::string> visited;
        auto dp = editorDrawParam(*editor, area.DrawParam, visited);
        if (!dp.ok()) return dp.error();
        if (platform::Error err = validateEditorStroke(
                {dp->Join.text(), dp->Cap.text(), dp->LineWidth, dp->MiterLimit, dp->DashOffset, dp->DashPattern})) {
          return err;
        }
      }
      if (!area.CTM.empty()) {
        auto m = creationNumbers(area.CTM, 6);
        if (!m.ok()) return m.error();
      }
      for (const PathObject& p : area.Path) {
        if (!p.ID.empty() || p.Clips) {
          return platform::Error::New("clip paths must not have object IDs or nested clips");
        }
        auto prepared = prepareObject("", graphicObjectOf(p));
        if (!prepared.ok()) return prepared.error();
      }
      for (const TextObject& t : area.Text) {
        if (!t.ID.empty() || t.Clips || !t.Actions.empty()) {
          return platform::Error::New("clip text must not have object IDs, actions or nested clips");
        }
        auto prepared = prepareObject("", graphicObjectOf(t));
        if (!prepared.ok()) return prepared.error();
      }
    }
  }
  return {};
}

platform::Error Editor::prepareText(TextObject& text) {
  if (platform::Error err = validateEditorStroke(
          {text.Join.text(), text.Cap.text(), text.LineWidth, text.MiterLimit, text.DashOffset, text.DashPattern})) {
    return err;
  }
  if (std::string canonical = editorResourceID(text.Font); !canonical.empty()) text.Font = std::move(canonical);

  // A font named only by its name (no program) gets no glyph checks; so
  // does one whose program the font backend cannot read yet.
  std::shared_ptr<const FontMetrics> metrics;
  bool nameOnly = false;
  for (const editorResource& r : resources) {
    if (r.font && sameResourceID(r.font->ID, text.Font)) {
      nameOnly = r.font->FontFile.empty();
      break;
    }
  }
  int64_t glyphLimit = kUnknownGlyphLimit;
  if (!nameOnly) {
    auto m = editorFont(text.Font);
    if (!m.ok()) return m.error();
    if (*m && (*m)->Known()) {
      metrics = *m;
      glyphLimit = metrics->NumGlyphs();
    }
  }

  if (!std::isfinite(text.Size) || text.Size <= 0) return platform::Error::New("text requires a positive finite size");
  if (text.TextCode.empty()) return platform::Error::New("text codes are empty");
  if (platform::Error err = validateTextGlyphs(glyphLimit, text)) return err;
  if (!std::isfinite(text.HScale) || text.HScale < 0) return platform::Error::New("invalid text dimensions");
  if (static_cast<uint64_t>(text.Weight) > 1000 || text.Weight % 100 != 0) {
    return platform::Error::New("invalid text weight");
  }
  for (int64_t dir : {text.ReadDirection, text.CharDirection}) {
    if (dir != 0 && dir != 90 && dir != 180 && dir != 270) return platform::Errorf("invalid text direction %d", dir);
  }

  PooledList<TextCode> codes;
  codes.reserve(text.TextCode.size());
  for (const TextCode& c : text.TextCode) codes.push_back(c);
  std::vector<std::pair<int64_t, int64_t>> covered;  // [start, end) of each glyph transform, sorted
  covered.reserve(text.CGTransform.size());
  for (const CGTransform& t : text.CGTransform) covered.emplace_back(t.CodePosition, t.CodePosition + t.CodeCount);
  std::stable_sort(covered.begin(), covered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::u32string missing;
  int64_t position = 0;
  size_t cover = 0;
  const std::string* prevX = nullptr;
  const std::string* prevY = nullptr;
  for (TextCode& c : codes) {
    if (!c.Index.empty() || !platform::ValidUTF8(c.Value)) return platform::Error::New("text requires Unicode character data");
    if (c.X.empty() && prevX != nullptr) c.X = *prevX;
    if (c.Y.empty() && prevY != nullptr) c.Y = *prevY;
    for (const std::string* coord : {&c.X, &c.Y}) {
      double v;
      if (platform::Error err = strictNumbers(*coord, 1, &v)) return platform::Errorf("invalid text origin: %w", err);
    }
    prevX = &c.X;
    prevY = &c.Y;
    auto chars = textCodeRunesContext(platform::Context(), c.Value);
    if (!chars.ok()) return chars.error();
    if (metrics) {
      for (size_t i = 0; i < chars->size(); ++i) {
        const int64_t at = position + static_cast<int64_t>(i);
        while (cover < covered.size() && covered[cover].second <= at) ++cover;
        const bool inTransform = cover < covered.size() && covered[cover].first <= at;
        if (!inTransform && metrics->GlyphIndex((*chars)[i]) == 0) missing.push_back((*chars)[i]);
      }
    }
    position += static_cast<int64_t>(chars->size());
    if (!c.DeltaX.empty()) {
      if (platform::Error err = creationDeltas(c.DeltaX)) return platform::Errorf("invalid text delta: %w", err);
    }
    if (!c.DeltaY.empty()) {
      if (platform::Error err = creationDeltas(c.DeltaY)) return platform::Errorf("invalid text delta: %w", err);
    }
    if (chars->size() > 1 && c.DeltaX.empty() && c.DeltaY.empty()) {
      std::string deltas;
      deltas.reserve(2 * chars->size());
      for (size_t i = 1; i < chars->size(); ++i) deltas += i == 1 ? "0" : " 0";
      c.DeltaX = std::move(deltas);
    }
    std::string escaped;
    escaped.reserve(c.Value.size());
    for (char32_t r : *chars) appendEscaped(escaped, r);
    c.Value = std::move(escaped);
  }
  if (position == 0) return platform::Error::New("text codes are empty");
  text.TextCode = std::move(codes);
  if (!missing.empty()) return missingGlyphError(text.Font, missing);
  return {};
}

namespace {

platform::Error commonChecks(editorValidation& v, const commonFields& f) {
  auto box = strictBox(f.Boundary->text());
  if (!box.ok()) return box.error();
  if (!f.CTM->empty()) {
    double m[6];
    if (platform::Error err = strictNumbers(f.CTM->text(), 6, m)) return platform::Errorf("invalid CTM: %w", err);
  } else if (f.image) {
    f.CTM->set(shortest(box->W) + " 0 0 " + shortest(box->H) + " 0 0");
  }
  const FillColor* fill = f.fill;
  const FillColor* stroke = f.stroke;
  DrawParam resolved;
  if (!f.DrawParam->empty()) {
    std::unordered_set<std::string> visited;
    auto dp = editorDrawParam(*v.editor, *f.DrawParam, visited);
    if (!dp.ok()) return dp.error();
    resolved = std::move(dp).value();
    if (fill == nullptr) fill = resolved.FillColor.get();
    if (stroke == nullptr) stroke = resolved.StrokeColor.get();
  }
  if (platform::Error err = validateActionEvents(*f.Actions, "CLICK")) return err;
  if (platform::Error err = v.validateObjectClips(f.clips)) return err;
  if (*f.Alpha && static_cast<uint64_t>(**f.Alpha) > 255) {
    return platform::Error::New("alpha must be between 0 and 255");
  }
  for (const FillColor* c : {fill, stroke}) {
    if (c == nullptr) continue;
    if (platform::Error err = v.editorColor(c)) return newEditError(kReasonUnsupportedColor, err);
  }
  return {};
}

platform::Error validateObjectStroke(std::string_view join, std::string_view cap, double width, double miter,
                                     const std::optional<double>& offset, std::string_view dashes) {
  return validateEditorStroke({join, cap, width, miter, offset, dashes});
}

}  // namespace

platform::Result<GraphicObject> editorValidation::prepareObject(std::string_view id, const GraphicObject& obj) {
  GraphicObject g = copyEditorGraphicObject(obj);
  const ObjectKind kind = g.Kind;
  if (kind == ObjectKind::Path) {
    if (!g.PathObject) g.PathObject = makeRef<PathObject>();
    PathObject& p = *g.PathObject;
    if (platform::Error err = creationPath(p.AbbreviatedData)) return err;
    if (!p.Rule.empty() && p.Rule != "NonZero" && p.Rule != "Even-Odd") {
      return platform::Errorf("invalid fill rule %q", p.Rule);
    }
    if (platform::Error err =
            validateObjectStroke(p.Join.text(), p.Cap.text(), p.LineWidth, p.MiterLimit, p.DashOffset, p.DashPattern)) {
      return err;
    }
    p.ID = std::string(id);
    if (platform::Error err = commonChecks(*this, {&p.Boundary, &p.CTM, &p.DrawParam, &p.Actions, p.Clips.get(),
                                                   &p.Alpha, p.FillColor.get(), p.StrokeColor.get(), false})) {
      return err;
    }
    return g;
  }
  if (kind == ObjectKind::Text) {
    if (!g.TextObject) g.TextObject = makeRef<TextObject>();
    TextObject& t = *g.TextObject;
    const PooledList<TextCode> given = t.TextCode;
    if (platform::Error err = editor->prepareText(t)) return err;
    // Text taken unchanged from a source page keeps its exact codes.
    if (auto origin = editor->objectOrigin(id); origin && origin->object.TextObject) {
      const PooledList<TextCode>& was = origin->object.TextObject->TextCode;
      if (was.size() == given.size() && std::equal(was.begin(), was.end(), given.begin())) t.TextCode = given;
    }
    t.ID = std::string(id);
    if (platform::Error err = commonChecks(*this, {&t.Boundary, &t.CTM, &t.DrawParam, &t.Actions, t.Clips.get(),
                                                   &t.Alpha, t.FillColor.get(), t.StrokeColor.get(), false})) {
      return err;
    }
    return g;
  }
  if (kind == ObjectKind::Image) {
    if (!g.ImageObject) g.ImageObject = makeRef<ImageObject>();
    ImageObject& im = *g.ImageObject;
    if (platform::Error err = validateObjectStroke(im.Join.text(), im.Cap.text(), im.LineWidth, im.MiterLimit,
                                                   im.DashOffset, im.DashPattern)) {
      return err;
    }
    auto size = editor->editorImage(im.ResourceID);
    if (!size.ok()) return size.error();
    if (!im.Substitution.empty()) {
      auto sub = editor->editorImage(im.Substitution);
      if (!sub.ok()) return sub.error();
    }
    if (!im.ImageMask.empty()) {
      if (platform::Error err = editor->validateImageMask(im.ImageMask, *size)) return err;
    }
    if (platform::Error err = validateImageBorder(im.Border.get())) return err;
    im.ID = std::string(id);
    if (platform::Error err = commonChecks(*this, {&im.Boundary, &im.CTM, &im.DrawParam, &im.Actions,
                                                   im.Clips.get(), &im.Alpha, nullptr, nullptr, true})) {
      return err;
    }
    return g;
  }
  if (kind == ObjectKind::Composite) {
    if (!g.CompositeObject) g.CompositeObject = makeRef<CompositeObject>();
    CompositeObject& c = *g.CompositeObject;
    if (c.ResourceID.empty()) return platform::Error::New("composite requires a vector resource");
    if (platform::Error err = validateVector(c.ResourceID)) return err;
    c.ID = std::string(id);
    if (platform::Error err = commonChecks(*this, {&c.Boundary, &c.CTM, &c.DrawParam, &c.Actions, c.Clips.get(),
                                                   &c.Alpha, nullptr, nullptr, false})) {
      return err;
    }
    return g;
  }
  return platform::Errorf("unsupported object type %q", objectKindName(kind));
}

platform::Result<GraphicObject> editorValidation::prepareObjectCopy(std::string_view id, const GraphicObject& obj) {
  auto prepared = prepareObject(id, obj);
  if (!prepared.ok()) return prepared.error();
  return cloneEditorObject(*prepared);
}

}  // namespace varnel
