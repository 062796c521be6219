#include "tolvey/font/usage/usage.h"

#include <algorithm>
#include <set>

#include "internal/platform/strings.h"
#include "tolvey/font/sfnt/bytes.h"
#include "tolvey/geometry/glyphs.h"
#include "tolvey/markup/compat.h"
#include "tolvey/markup/values.h"
#include "tolvey/package/partname.h"
#include "tolvey/resources/static.h"
#include "tolvey/scene/attributes.h"

namespace tolvey {

using font_internal::invalid;
using font_internal::limit;
using font_internal::unsupported;

namespace {

constexpr std::string_view kMC = "http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr std::string_view kXMLNS = "http://www.w3.org/2000/xmlns/";
constexpr std::string_view kXML = "http://www.w3.org/XML/1998/namespace";

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string_view::npos ? std::string_view() : s.substr(b, e - b + 1);
}

bool hasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

platform::Result<bool> fontUsageMarkup(std::string_view ct) {
  auto is = [&](std::string_view t) { return platform::AsciiEqualFold(ct, t); };
  for (std::string_view kind : {"fixedpage", "fixeddocument", "fixeddocumentsequence", "documentstructure",
                                "storyfragments", "resourcedictionary"}) {
    if (is(std::string("application/vnd.ms-package.xps-") + std::string(kind) + "+xml")) return true;
  }
  for (std::string_view t : {"application/vnd.openxmlformats-package.core-properties+xml",
                             "application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml",
                             "application/vnd.ms-printing.printticket+xml",
                             "application/vnd.ms-printing.printcapabilities+xml",
                             "application/vnd.ms-package.xps-signaturedefinitions+xml",
                             "application/vnd.ms-package.xps-discard-control+xml"}) {
    if (is(t)) return false;
  }
  std::string base = asciiLower(opcMediaTypeBase(ct));
  if (hasSuffix(base, "+xml") || base == "application/xml" || base == "text/xml")
    return platform::Errorf("%w: font usage in custom XML content type %q", ErrUnsupportedFeature(), std::string(ct));
  return false;
}

bool fontUsageElement(std::string_view local) {
  static const std::set<std::string_view> known = {
      "Path", "Canvas", "Glyphs", "ImageBrush", "VisualBrush", "PathGeometry", "MatrixTransform", "SolidColorBrush",
      "LinearGradientBrush", "RadialGradientBrush", "FixedPage", "ArcSegment", "LinkTarget", "PathFigure",
      "PageContent", "GradientStop", "FixedDocument", "PolyLineSegment", "DocumentReference", "PolyBezierSegment",
      "ResourceDictionary", "FixedDocumentSequence", "PolyQuadraticBezierSegment", "Canvas.Resources",
      "FixedPage.Resources", "PageContent.LinkTargets", "LinearGradientBrush.GradientStops",
      "RadialGradientBrush.GradientStops"};
  if (known.count(local) > 0) return true;
  // Property elements of the properties that take resources by reference.
  const size_t dot = local.find('.');
  return dot != std::string_view::npos && !resourcePropertyKind(local.substr(0, dot), local.substr(dot + 1)).empty();
}

platform::Result<glyphsMarkup> readGlyphsMarkup(const xmlElement& e, std::string_view part) {
  glyphsMarkup g;
  std::string_view uriText, em, originX, originY, bidi, text, indices, sim, sideways, transform;
  for (const xmlAttr& a : e.Attr) {
    if (!a.Name.Space.empty()) continue;
    std::string_view n = a.Name.Local;
    if (n == "FontUri") uriText = a.Value;
    else if (n == "FontRenderingEmSize") em = a.Value;
    else if (n == "OriginX") originX = a.Value;
    else if (n == "OriginY") originY = a.Value;
    else if (n == "BidiLevel") bidi = a.Value;
    else if (n == "UnicodeString") text = a.Value;
    else if (n == "Indices") indices = a.Value;
    else if (n == "StyleSimulations") sim = a.Value;
    else if (n == "IsSideways") sideways = a.Value;
    else if (n == "RenderTransform") transform = a.Value;
  }
  if (uriText.empty() || em.empty()) return invalid("Glyphs requires FontUri and FontRenderingEmSize");
  VARNEL_ASSIGN_OR_RETURN(const FontURI uri, ParseFontURI(trim(uriText)));
  VARNEL_ASSIGN_OR_RETURN(g.fontPart, resolvePart(part, uri.Part));
  g.collectionIndex = uri.Index;
  VARNEL_ASSIGN_OR_RETURN(g.run.FontRenderingEmSize, xmlNumber(em));
  if (!originX.empty()) {
    VARNEL_ASSIGN_OR_RETURN(g.run.Origin.X, xmlNumber(originX));
  }
  if (!originY.empty()) {
    VARNEL_ASSIGN_OR_RETURN(g.run.Origin.Y, xmlNumber(originY));
  }
  if (!bidi.empty()) {
    VARNEL_ASSIGN_OR_RETURN(double level, xmlNumber(bidi));
    g.run.BidiLevel = int64_t(level);
  }
  VARNEL_ASSIGN_OR_RETURN(g.run.Text, UnescapeUnicodeString(text));
  VARNEL_ASSIGN_OR_RETURN(g.indices, ParseGlyphIndices(indices));
  g.run.Indices = g.indices.Clusters;
  g.run.StyleSimulations = std::string(sim);
  g.run.IsSideways = sideways == "true";
  if (!transform.empty() && transform.front() != '{') {
    VARNEL_ASSIGN_OR_RETURN(g.renderTransform, ParseMatrix(transform));
  }
  return g;
}

namespace {

struct collector {
  const platform::Context& ctx;
  const packageReader& pkg;
  Format format;
  std::string_view xpsNS;
  std::string keyNS;
  fontCache cache;
  int64_t work;
  std::map<fontCacheKey, std::set<uint16_t>> usage;
  std::optional<fontUsageCodePoints> codePoints;

  platform::Error charge(int64_t n) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    if (work < n) return limit("font usage work budget");
    work -= n;
    return {};
  }

  platform::Error glyphs(const xmlElement& e, const std::string& part) {
    for (const xmlAttr& a : e.Attr) {
      std::string_view ns = a.Name.Space;
      if (!ns.empty() && ns != kXMLNS && ns != xpsNS && ns != keyNS && ns != kMC && ns != kXML)
        return platform::Errorf("%w: ignorable extension attribute %s", ErrUnsupportedFeature(), a.Name.Local);
    }
    // The attribute rules of the page parser, on the element alone: its
    // property elements are scanned as elements of their own.
    std::vector<xmlAttr> kept;
    for (const xmlAttr& a : e.Attr)
      if (a.Name.Space != kMC) kept.push_back(a);
    xmlElement bare = e;
    bare.Attr = kept;
    bare.Children = {};
    VARNEL_ASSIGN_OR_RETURN(const geometryXMLAttributeMap attrs, visualAttributes(bare, format));
    VARNEL_RETURN_IF_ERROR(validateGlyphAttributes(attrs, format));
    VARNEL_ASSIGN_OR_RETURN(glyphsMarkup g, readGlyphsMarkup(e, part));
    g.run.Origin = Point{};
    g.run.BidiLevel = 0;
    g.run.IsSideways = false;
    g.run.StyleSimulations = "None";
    VARNEL_ASSIGN_OR_RETURN(int64_t count, glyphRunCount(&g.run, std::max<int64_t>(work, 1)));
    VARNEL_ASSIGN_OR_RETURN(fontSourceRef source, cache.load(ctx, g.fontPart, g.collectionIndex));
    fontCacheKey key{partKey(g.fontPart), g.collectionIndex};
    auto& set = usage[key];
    set.insert(0);
    VARNEL_RETURN_IF_ERROR(charge(count));
    glyphLookupFunc lookup = [&](int32_t cp) { return source->glyphIndex(cp); };
    return walkGlyphRun(g.run, [&](const glyphVisit& v) -> platform::Error {
      VARNEL_RETURN_IF_ERROR(ctx.Err());
      VARNEL_ASSIGN_OR_RETURN(uint16_t gid, glyphRunIndex(v, source->metrics().numGlyphs, lookup));
      set.insert(gid);
      if (codePoints && !v.hasIndex && gid != 0) (*codePoints)[key.part][key.index][v.codePoint] = gid;
      return {};
    });
  }
};

// Scans one markup part's tree under the markup-compatibility rules a
// consumer of the reader's format applies: every live element, the content
// of every Choice and Fallback of an AlternateContent, the content of
// ignorable elements whose namespace and name ProcessContent lists.
// Unknown namespaces, MustUnderstand and the attributes of live and mc:
// elements are checked as the compatibility processor checks them.
class partScanner {
 public:
  partScanner(collector& c, std::string part, compatibilityProcessor& mce)
      : c_(c), part_(std::move(part)), mce_(mce) {}

  platform::Error root(const xmlElement& e) {
    const compatibilityScope none;
    VARNEL_ASSIGN_OR_RETURN(compatibilityScope own, mce_.rulesChecked(e, none, true));
    const bool alternate = e.Name.Space == kMC && e.Name.Local == "AlternateContent";
    if (!alternate && ignorable(e.Name.Space, own) && !own.processes(e.Name))
      return invalid("root element removed by MCE");
    return element(e, none, true).error();
  }

 private:
  bool ignorable(std::string_view ns, const compatibilityScope& s) const {
    return !mce_.understands(ns) && s.isIgnorable(ns);
  }

  // Counts the live top-level elements an element contributes in place.
  platform::Result<int> element(const xmlElement& e, const compatibilityScope& inherited, bool isRoot) {
    VARNEL_RETURN_IF_ERROR(c_.charge(1));
    VARNEL_ASSIGN_OR_RETURN(compatibilityScope s, mce_.rulesChecked(e, inherited, true));
    if (e.Name.Space == kMC) {
      if (e.Name.Local != "AlternateContent")
        return platform::Errorf("%w: unexpected MCE element %s", ErrInvalidDocument(), e.Name.Local);
      return alternate(e, s, isRoot);
    }
    if (ignorable(e.Name.Space, s)) {
      if (!s.processes(e.Name)) return 0;
      VARNEL_RETURN_IF_ERROR(compatibilityNoXMLContext(e));
      VARNEL_RETURN_IF_ERROR(mce_.validateAttributesMode(e, s, false, false));
      int n = 0;
      for (const xmlElement* child : e.Children) {
        VARNEL_ASSIGN_OR_RETURN(int k, element(*child, s, false));
        n += k;
      }
      return n;
    }
    if (!mce_.understands(e.Name.Space))
      return platform::Errorf("%w: element namespace %q", ErrUnsupportedFeature(), e.Name.Space);
    VARNEL_RETURN_IF_ERROR(mce_.validateAttributesMode(e, s, false, false));
    if (e.Name.Local == "Glyphs" && e.Name.Space == c_.xpsNS) VARNEL_RETURN_IF_ERROR(c_.glyphs(e, part_));
    for (const xmlElement* child : e.Children) VARNEL_RETURN_IF_ERROR(element(*child, s, false));
    return 1;
  }

  // The Choice and Fallback children of an AlternateContent; ignorable
  // wrappers whose content is processed are transparent.
  platform::Error branches(const xmlElement& e, const compatibilityScope& s,
                           std::vector<std::pair<const xmlElement*, compatibilityScope>>& out) {
    for (const xmlElement* child : e.Children) {
      VARNEL_RETURN_IF_ERROR(c_.charge(1));
      if (child->Name.Space == kMC && (child->Name.Local == "Choice" || child->Name.Local == "Fallback")) {
        out.push_back({child, s});
        continue;
      }
      VARNEL_ASSIGN_OR_RETURN(compatibilityScope inner, mce_.rulesChecked(*child, s, true));
      if (!ignorable(child->Name.Space, inner) || !inner.processes(child->Name))
        return platform::Errorf("%w: unexpected child %s inside AlternateContent", ErrInvalidDocument(),
                                child->Name.Local);
      if (!trim(child->Text).empty()) return invalid("text directly inside AlternateContent");
      VARNEL_RETURN_IF_ERROR(branches(*child, inner, out));
    }
    return {};
  }

  platform::Result<int> alternate(const xmlElement& e, const compatibilityScope& s, bool isRoot) {
    VARNEL_RETURN_IF_ERROR(mce_.validateAttributesMode(e, s, true, false));
    if (!trim(e.Text).empty()) return invalid("text directly inside AlternateContent");
    std::vector<std::pair<const xmlElement*, compatibilityScope>> list;
    VARNEL_RETURN_IF_ERROR(branches(e, s, list));
    int choices = 0, rootElements = -1;
    bool fallbackSeen = false;
    for (const auto& [child, scope] : list) {
      if (fallbackSeen)
        return platform::Errorf("%w: misplaced %s inside AlternateContent", ErrInvalidDocument(), child->Name.Local);
      VARNEL_RETURN_IF_ERROR(mce_.validateAttributesMode(*child, scope, true, false));
      if (child->Name.Local == "Choice") ++choices;
      else fallbackSeen = true;
      VARNEL_ASSIGN_OR_RETURN(compatibilityScope inner, mce_.rulesChecked(*child, scope, true));
      int n = 0;
      for (const xmlElement* grand : child->Children) {
        VARNEL_ASSIGN_OR_RETURN(int k, element(*grand, inner, false));
        n += k;
      }
      if (rootElements < 0) rootElements = n;
    }
    if (choices == 0) return invalid("AlternateContent requires a Choice");
    if (isRoot && rootElements != 1) return invalid("AlternateContent root must expand to one element");
    return std::max(rootElements, 0);
  }

  collector& c_;
  std::string part_;
  compatibilityProcessor& mce_;
};

}  // namespace

platform::Result<fontUsageResult> collectFontUsage(const platform::Context& ctx, const packageReader& pkg, Format format,
                                                   const FontUsageBudgets* budgets, bool wantCodePoints) {
  int64_t bytes = budgets && budgets->Bytes ? budgets->Bytes : pkg.limits.MaxPackageBytes;
  int64_t work = budgets && budgets->Work ? budgets->Work : pkg.limits.MaxXMLNodes;
  if (bytes < 1 || work < 1) return invalid("font usage limits");
  // Warnings of the scan are delivered only when it succeeds.
  WarningBuffer warnings = newWarningBuffer(pkg.warning);
  auto scanPkg = std::make_shared<packageReader>(pkg);
  scanPkg->warning = warnings.add;
  std::string_view ns = format == Format::kOpenXPS ? kOpenXPSNamespace : kXPSNamespace;
  collector c{ctx, pkg, format, ns, std::string(ns) + "/resourcedictionary-key",
              fontCache(scanPkg, bytes, pkg.limits.MaxPartCount), work, {}, std::nullopt};
  if (wantCodePoints) c.codePoints.emplace();
  std::vector<std::pair<std::string, std::string>> parts(pkg.tables->names.begin(), pkg.tables->names.end());
  std::sort(parts.begin(), parts.end());
  for (const auto& [key, name] : parts) {
    VARNEL_RETURN_IF_ERROR(c.charge(1));
    if (key == kContentTypesKey || opcRelationshipName(name)) continue;
    VARNEL_ASSIGN_OR_RETURN(std::string ct, pkg.contentType(name));
    std::string base = asciiLower(opcMediaTypeBase(ct));
    if (base == "model/x3d+xml" || base == "model/x3d-vrml" || base == "model/x3d+binary")
      return NewPartError(name, "", unsupported("font usage in opaque X3D content"));
    auto markup = fontUsageMarkup(ct);
    if (!markup.ok()) return NewPartError(name, "", markup.error());
    if (!*markup) continue;
    auto size = pkg.partSize(key);
    if (!size.ok()) return size.error();
    if (*size > uint64_t(std::min(pkg.limits.MaxPartBytes, c.cache.remainingForTesting())))
      return NewPartError(name, "", limit("font usage byte budget"));
    auto root = pkg.readXMLPart(name, ctx);
    if (!root.ok()) return NewPartError(name, "", root.error());
    // The markup's bytes come out of the budget the font cache draws from.
    c.cache.chargeBytes(int64_t(*size));
    xmlArena unused;
    compatibilityProcessor mce({std::string(ns), c.keyNS, std::string(ns) + "/documentstructure"}, ctx, unused);
    partScanner scanner(c, name, mce);
    if (platform::Error err = scanner.root(**root)) {
      if (const PartError* pe = err.As<PartError>(); pe && platform::AsciiEqualFold(pe->Part, name)) return err;
      return NewPartError(name, "", err);
    }
  }
  fontUsageResult out;
  for (const auto& [key, set] : c.usage) {
    FontUsage u;
    auto stored = pkg.tables->names.find(key.part);
    u.Part = stored != pkg.tables->names.end() ? stored->second : key.part;
    u.CollectionIndex = key.index;
    u.Glyphs.assign(set.begin(), set.end());
    out.usage.push_back(std::move(u));
  }
  std::sort(out.usage.begin(), out.usage.end(), [](const FontUsage& a, const FontUsage& b) {
    return a.Part != b.Part ? a.Part < b.Part : a.CollectionIndex < b.CollectionIndex;
  });
  if (c.codePoints && !c.codePoints->empty()) out.codePoints = std::move(c.codePoints);
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  warnings.flush();
  return out;
}

}  // namespace tolvey
