#include "tolvey/font/usage/usage.h"

#include <algorithm>
#include <set>

#include "internal/platform/strings.h"
#include "tolvey/font/sfnt/bytes.h"
#include "tolvey/geometry/glyphs.h"
#include "tolvey/markup/values.h"
#include "tolvey/package/partname.h"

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
      "RadialGradientBrush.GradientStops", "Canvas.RenderTransform", "Canvas.Clip", "Canvas.OpacityMask",
      "Path.RenderTransform", "Path.Clip", "Path.OpacityMask", "Path.Fill", "Path.Stroke", "Path.Data",
      "Glyphs.RenderTransform", "Glyphs.Clip", "Glyphs.OpacityMask", "Glyphs.Fill", "ImageBrush.Transform",
      "VisualBrush.Transform", "VisualBrush.Visual", "LinearGradientBrush.Transform",
      "RadialGradientBrush.Transform", "PathGeometry.Transform"};
  return known.count(local) > 0;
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
  VARNEL_ASSIGN_OR_RETURN(fontURI uri, ParseFontURI(trim(uriText)));
  VARNEL_ASSIGN_OR_RETURN(g.fontPart, resolvePart(part, uri.part));
  g.collectionIndex = uri.index;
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

  bool understood(std::string_view ns) const {
    return ns.empty() || ns == xpsNS || ns == keyNS || ns == kMC || ns == kXML || ns == kXMLNS;
  }

  platform::Error glyphs(const xmlElement& e, const std::string& part) {
    for (const xmlAttr& a : e.Attr) {
      std::string_view ns = a.Name.Space;
      if (!ns.empty() && ns != kXMLNS && ns != xpsNS && ns != keyNS && ns != kMC && ns != kXML)
        return platform::Errorf("%w: ignorable extension attribute %s", ErrUnsupportedFeature(), a.Name.Local);
    }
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

struct mcScope {
  std::vector<std::string_view> ignorable;
  std::vector<std::pair<std::string_view, std::string_view>> process;  // (namespace, local or "*")
};

// Scans one markup part's tree: every live element, the content of every
// Choice and Fallback of an AlternateContent, the content of ignorable
// elements whose namespace and name ProcessContent lists.
class partScanner {
 public:
  partScanner(collector& c, std::string part) : c_(c), part_(std::move(part)) {}

  platform::Error root(const xmlElement& e) {
    mcScope scope;
    VARNEL_ASSIGN_OR_RETURN(mcScope own, rules(e, scope));
    bool alternate = e.Name.Space == kMC && e.Name.Local == "AlternateContent";
    if (!alternate && skipped(e, own)) return invalid("root element removed by MCE");
    return element(e, scope, true).error();
  }

 private:
  platform::Result<mcScope> rules(const xmlElement& e, const mcScope& inherited) {
    mcScope s = inherited;
    for (const xmlAttr& a : e.Attr) {
      if (a.Name.Space != kMC) continue;
      if (a.Name.Local == "Ignorable") {
        for (std::string_view prefix : split(a.Value)) {
          const std::string_view* uri = e.Namespaces ? e.Namespaces->Lookup(prefix) : nullptr;
          if (!uri) return invalid("unbound prefix in mc:Ignorable");
          s.ignorable.push_back(*uri);
        }
      } else if (a.Name.Local == "ProcessContent") {
        for (std::string_view q : split(a.Value)) {
          size_t colon = q.find(':');
          if (colon == std::string_view::npos) return invalid("mc:ProcessContent requires qualified names");
          const std::string_view* uri = e.Namespaces ? e.Namespaces->Lookup(q.substr(0, colon)) : nullptr;
          if (!uri) return invalid("unbound prefix in mc:ProcessContent");
          s.process.push_back({*uri, q.substr(colon + 1)});
        }
      }
    }
    return s;
  }

  static std::vector<std::string_view> split(std::string_view v) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < v.size()) {
      while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == '\r' || v[i] == '\n')) ++i;
      size_t j = i;
      while (j < v.size() && v[j] != ' ' && v[j] != '\t' && v[j] != '\r' && v[j] != '\n') ++j;
      if (j > i) out.push_back(v.substr(i, j - i));
      i = j;
    }
    return out;
  }

  bool ignorable(std::string_view ns, const mcScope& s) const {
    return !c_.understood(ns) && std::find(s.ignorable.begin(), s.ignorable.end(), ns) != s.ignorable.end();
  }
  bool skipped(const xmlElement& e, const mcScope& s) const { return ignorable(e.Name.Space, s); }
  bool processes(const xmlElement& e, const mcScope& s) const {
    for (const auto& [ns, local] : s.process)
      if (ns == e.Name.Space && (local == "*" || local == e.Name.Local)) return true;
    return false;
  }

  // Counts the live top-level elements an element contributes in place.
  platform::Result<int> element(const xmlElement& e, const mcScope& inherited, bool isRoot) {
    VARNEL_RETURN_IF_ERROR(c_.charge(1));
    VARNEL_ASSIGN_OR_RETURN(mcScope s, rules(e, inherited));
    if (e.Name.Space == kMC) {
      if (e.Name.Local != "AlternateContent")
        return platform::Errorf("%w: unexpected MCE element %s", ErrInvalidDocument(), e.Name.Local);
      return alternate(e, s, isRoot);
    }
    if (skipped(e, s)) {
      if (!processes(e, s)) return 0;
      int n = 0;
      for (const xmlElement* child : e.Children) {
        VARNEL_ASSIGN_OR_RETURN(int k, element(*child, s, false));
        n += k;
      }
      return n;
    }
    if (e.Name.Local == "Glyphs" && e.Name.Space == c_.xpsNS) VARNEL_RETURN_IF_ERROR(c_.glyphs(e, part_));
    for (const xmlElement* child : e.Children) VARNEL_RETURN_IF_ERROR(element(*child, s, false));
    return 1;
  }

  // The Choice and Fallback children of an AlternateContent; ignorable
  // wrappers whose content is processed are transparent.
  platform::Error branches(const xmlElement& e, const mcScope& s, std::vector<std::pair<const xmlElement*, mcScope>>& out) {
    for (const xmlElement* child : e.Children) {
      VARNEL_RETURN_IF_ERROR(c_.charge(1));
      if (child->Name.Space == kMC && (child->Name.Local == "Choice" || child->Name.Local == "Fallback")) {
        out.push_back({child, s});
        continue;
      }
      VARNEL_ASSIGN_OR_RETURN(mcScope inner, rules(*child, s));
      if (!ignorable(child->Name.Space, inner) || !processes(*child, inner))
        return platform::Errorf("%w: unexpected child %s inside AlternateContent", ErrInvalidDocument(),
                                child->Name.Local);
      if (!trim(child->Text).empty()) return invalid("text directly inside AlternateContent");
      VARNEL_RETURN_IF_ERROR(branches(*child, inner, out));
    }
    return {};
  }

  platform::Result<int> alternate(const xmlElement& e, const mcScope& s, bool isRoot) {
    if (!trim(e.Text).empty()) return invalid("text directly inside AlternateContent");
    std::vector<std::pair<const xmlElement*, mcScope>> list;
    VARNEL_RETURN_IF_ERROR(branches(e, s, list));
    int choices = 0, rootElements = -1;
    bool fallbackSeen = false;
    for (const auto& [child, scope] : list) {
      if (fallbackSeen)
        return platform::Errorf("%w: misplaced %s inside AlternateContent", ErrInvalidDocument(), child->Name.Local);
      if (child->FindAttr(kXML, "lang") || child->FindAttr(kXML, "space"))
        return invalid("xml:lang and xml:space are not allowed on markup compatibility elements");
      if (child->Name.Local == "Choice") ++choices;
      else fallbackSeen = true;
      VARNEL_ASSIGN_OR_RETURN(mcScope inner, rules(*child, scope));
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
  collector c{ctx, pkg, ns, std::string(ns) + "/resourcedictionary-key",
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
    partScanner scanner(c, name);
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
