#include "tolvey/visitor/testing/walk_testing.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "internal/platform/format.h"
#include "tolvey/package/testing.h"

namespace tolvey::walk_testing {

namespace {

const char kNS[] = "http://schemas.microsoft.com/xps/2005/06";

platform::Result<std::unique_ptr<Reader>> openBytes(const std::string& bytes, bool lenient) {
  ReaderOptions o;
  if (lenient) o.Warning = [](const Diagnostic&) {};
  return Reader::NewReader(platform::Context(), tolvey::testing::StringSource(bytes), int64_t(bytes.size()), &o);
}

std::string num(double v) { return platform::Sprintf("%.10g", v); }
std::string str(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      out += platform::Sprintf("\\u%04x", int(c));
      continue;
    }
    out += c;
  }
  return out + "\"";
}
std::string matrix(const Matrix& m) {
  return "[" + num(m.A) + "," + num(m.B) + "," + num(m.C) + "," + num(m.D) + "," + num(m.E) + "," + num(m.F) + "]";
}
std::string brush(const BrushRef& b) { return b ? str(String(b->Kind)) : "null"; }
std::string state(const WalkState& s) {
  std::string clips = "[";
  for (size_t i = 0; i < s.Clip.size(); ++i) {
    if (i) clips += ",";
    clips += "{\"matrix\":" + matrix(s.Clip[i].Matrix) + ",\"aliased\":" + (s.Clip[i].Aliased ? "true" : "false") + "}";
  }
  clips += "]";
  return "\"state\":{\"matrix\":" + matrix(s.Matrix) + ",\"clips\":" + clips + ",\"opacity\":" + num(s.Opacity) +
         ",\"mask\":" + brush(s.OpacityMask) + ",\"edgeMode\":" + str(s.EdgeMode) + ",\"name\":" + str(s.Name) +
         ",\"navigate\":" + str(s.NavigateURI) + ",\"lang\":" + str(s.Language) + "}";
}
std::string fallback(bool raster, FallbackReason r) {
  return std::string(",\"raster\":") + (raster ? "true" : "false") + ",\"reasons\":" + str(String(r));
}

}  // namespace

std::string RequiredResource(const std::string& part) {
  static int id = 0;
  return platform::Sprintf("<Relationship Id=\"R%d\" Type=\"%s/required-resource\" Target=\"%s\"/>", ++id, kNS,
                           part);
}

platform::Result<std::unique_ptr<Reader>> OpenPage(const PagePackage& p, bool lenient) {
  tolvey::testing::PackageSpec spec;
  spec.extraTypes = p.types;
  for (const auto& part : p.parts) spec.extraParts.push_back(part);
  tolvey::testing::ZipSpec z;
  z.entries = tolvey::testing::PackageEntries(spec);
  const std::string page = std::string("<FixedPage xmlns=\"") + kNS + "\" " + p.pageAttrs + " xml:lang=\"en-US\">" +
                           p.body + "</FixedPage>";
  for (auto& e : z.entries)
    if (e.name == "Documents/1/Pages/1.fpage") e.data = page;
  if (!p.pageRels.empty()) {
    tolvey::testing::ZipEntrySpec e;
    e.name = "Documents/1/Pages/_rels/1.fpage.rels";
    e.data = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + p.pageRels +
             "</Relationships>";
    z.entries.push_back(e);
  }
  return openBytes(tolvey::testing::BuildZip(z), lenient);
}

platform::Result<std::unique_ptr<Reader>> OpenFile(const std::string& path, bool lenient) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return platform::Errorf("cannot open %s", path);
  std::stringstream ss;
  ss << in.rdbuf();
  return openBytes(ss.str(), lenient);
}

std::string EventJSON(const WalkGroupEvent& e, bool leave) {
  return std::string("{\"event\":\"") + (leave ? "leave" : "enter") + "\",\"kind\":" + str(String(e.Kind)) + "," +
         state(e.State) + ",\"brush\":" + brush(e.Brush) + ",\"localOpacity\":" + num(e.LocalOpacity) +
         fallback(e.NeedsRasterFallback, e.FallbackReasons) + "}";
}

std::string EventJSON(const WalkPathEvent& e) {
  return "{\"event\":\"path\"," + state(e.State) + ",\"fill\":" + brush(e.Fill) + ",\"stroke\":" + brush(e.Stroke) +
         ",\"figures\":" + std::to_string(e.Data ? e.Data->Figures.size() : 0) +
         ",\"localOpacity\":" + num(e.LocalOpacity) + fallback(e.NeedsRasterFallback, e.FallbackReasons) + "}";
}

std::string EventJSON(const WalkImageEvent& e) {
  return "{\"event\":\"image\"," + state(e.State) + ",\"image\":" + str(e.ImagePart) + ",\"extent\":[" +
         num(e.ImageExtent.X) + "," + num(e.ImageExtent.Y) + "],\"imageTransform\":" + matrix(e.ImageTransform) +
         ",\"tileMode\":" + str(String(e.TileMode)) + ",\"localOpacity\":" + num(e.LocalOpacity) +
         fallback(e.NeedsRasterFallback, e.FallbackReasons) + "}";
}

std::string EventJSON(const WalkGlyphsEvent& e) {
  std::string glyphs = "[";
  for (size_t i = 0; i < e.Glyphs.size(); ++i) {
    const GlyphPosition& g = e.Glyphs[i];
    if (i) glyphs += ",";
    glyphs += "{\"index\":" + std::to_string(g.Index) + ",\"cluster\":" + std::to_string(g.Cluster) + ",\"origin\":[" +
              num(g.Origin.X) + "," + num(g.Origin.Y) + "],\"advance\":[" + num(g.Advance.X) + "," +
              num(g.Advance.Y) + "]}";
  }
  glyphs += "]";
  return "{\"event\":\"glyphs\"," + state(e.State) + ",\"font\":" + str(e.FontURI) + ",\"size\":" + num(e.FontSize) +
         ",\"text\":" + str(e.Text) + ",\"fill\":" + brush(e.Fill) + ",\"glyphs\":" + glyphs +
         fallback(e.NeedsRasterFallback, e.FallbackReasons) + "}";
}

SceneVisitor Recorder::Visitor() {
  SceneVisitor v;
  v.EnterGroup = [this](const platform::Context&, const WalkGroupEvent& e) {
    groups.push_back(e);
    lines.push_back("enter " + String(e.Kind) + " raster=" + std::to_string(e.NeedsRasterFallback) +
                    " reasons=" + String(e.FallbackReasons));
    json.push_back(EventJSON(e, false));
    return platform::Error();
  };
  v.LeaveGroup = [this](const platform::Context&, const WalkGroupEvent& e) {
    lines.push_back("leave " + String(e.Kind));
    json.push_back(EventJSON(e, true));
    return platform::Error();
  };
  v.Path = [this](const platform::Context&, const WalkPathEvent& e) {
    paths.push_back(e);
    lines.push_back("path fill=" + (e.Fill ? String(e.Fill->Kind) : std::string("-")) +
                    " stroke=" + (e.Stroke ? String(e.Stroke->Kind) : std::string("-")) +
                    " raster=" + std::to_string(e.NeedsRasterFallback) + " reasons=" + String(e.FallbackReasons));
    json.push_back(EventJSON(e));
    return platform::Error();
  };
  v.Image = [this](const platform::Context&, const WalkImageEvent& e) {
    images.push_back(e);
    lines.push_back("image raster=" + std::to_string(e.NeedsRasterFallback) + " reasons=" + String(e.FallbackReasons));
    json.push_back(EventJSON(e));
    return platform::Error();
  };
  v.Glyphs = [this](const platform::Context&, const WalkGlyphsEvent& e) {
    glyphs.push_back(e);
    lines.push_back("glyphs n=" + std::to_string(e.Glyphs.size()) + " raster=" +
                    std::to_string(e.NeedsRasterFallback) + " reasons=" + String(e.FallbackReasons));
    json.push_back(EventJSON(e));
    return platform::Error();
  };
  v.Diagnostic = [this](const tolvey::Diagnostic& d) {
    diagnostics.push_back(d);
    lines.push_back("diag " + d.Element + " " + d.Attribute + ": " + d.Message);
  };
  return v;
}

}  // namespace tolvey::walk_testing
