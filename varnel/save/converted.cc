// Saving a document the PDF importer has just built, and the mask rule of
// its lossy-image plan: an image that masks or is masked is never
// re-encoded with loss.
#include <algorithm>
#include <cctype>

#include "internal/base/file/file.h"
#include "internal/platform/format.h"
#include "internal/platform/scope.h"
#include "internal/platform/text/xml_values.h"
#include "internal/platform/xml/xml.h"
#include "varnel/model/resource_id.h"
#include "varnel/reader/package_path.h"
#include "varnel/reader/page_headers.h"
#include "varnel/save/save.h"

namespace varnel {

namespace {

bool endsWithXML(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view ext = name.substr(name.size() - 4);
  return ext[0] == '.' && std::tolower(static_cast<unsigned char>(ext[1])) == 'x' &&
         std::tolower(static_cast<unsigned char>(ext[2])) == 'm' &&
         std::tolower(static_cast<unsigned char>(ext[3])) == 'l';
}

struct maskWalk {
  std::set<std::string>& masks;
  int depth = 0;

  void image(const ImageObject& o) {
    if (o.Border) color(o.Border->BorderColor.get());
    if (o.ImageMask.empty()) return;
    // An identifier without canonical form joins as the empty text, which
    // matches only images whose own identifier has none either.
    masks.insert(editorResourceID(o.ImageMask));
    if (!o.ResourceID.empty()) masks.insert(editorResourceID(o.ResourceID));
    if (!o.Substitution.empty()) masks.insert(editorResourceID(o.Substitution));
  }
  void color(const FillColor* c) {
    if (c == nullptr || !c->Pattern || depth > 16) return;
    ++depth;
    container(c->Pattern->CellContent);
    --depth;
  }
  void colors(const FillColor* fill, const FillColor* stroke) {
    color(fill);
    color(stroke);
  }
  void container(const GraphicContainer& c) {
    for (const GraphicObject& g : c.Objects) {
      if (g.Kind == ObjectKind::Path && g.PathObject) {
        colors(g.PathObject->FillColor.get(), g.PathObject->StrokeColor.get());
      } else if (g.Kind == ObjectKind::Text && g.TextObject) {
        colors(g.TextObject->FillColor.get(), g.TextObject->StrokeColor.get());
      } else if (g.Kind == ObjectKind::Image && g.ImageObject) {
        image(*g.ImageObject);
      }
    }
    for (const PageBlock& b : c.blocks()) container(b);
  }
};

// The tokenizer fallback of the mask scan: image objects whose ImageMask is
// a valid identifier. A tokenizer error keeps what was found before it.
void scanMasksWithTokenizer(std::string_view data, std::set<std::string>& masks) {
  platform::xml::Decoder d(data);
  for (;;) {
    auto tok = d.Next();
    if (!tok.ok()) return;
    const platform::xml::Token& t = **tok;
    if (!t.is_start() || t.name.local != "ImageObject") continue;
    std::string mask, res, sub;
    for (const platform::xml::Attr& a : t.attr) {
      if (a.name.local == "ImageMask") mask = editorResourceID(a.value);
      if (a.name.local == "ResourceID") res = editorResourceID(a.value);
      if (a.name.local == "Substitution") sub = editorResourceID(a.value);
    }
    if (mask.empty()) continue;
    masks.insert(mask);
    if (!res.empty()) masks.insert(res);
    if (!sub.empty()) masks.insert(sub);
  }
}

bool xmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A processing instruction up to "?>"; an XML declaration must declare no
// encoding or UTF-8.
bool skipPI(std::string_view b, size_t& i) {
  const size_t end = b.find("?>", i + 2);
  if (end == std::string_view::npos) return false;
  std::string_view body = b.substr(i + 2, end - i - 2);
  if (body.substr(0, 3) == "xml" && (body.size() == 3 || xmlSpace(body[3]))) {
    const size_t enc = body.find("encoding");
    if (enc != std::string_view::npos) {
      size_t q = body.find_first_of("\"'", enc);
      if (q == std::string_view::npos) return false;
      const size_t qe = body.find(body[q], q + 1);
      if (qe == std::string_view::npos) return false;
      std::string v(body.substr(q + 1, qe - q - 1));
      for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (v != "utf-8" && v != "utf8") return false;
    }
  }
  i = end + 2;
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> scanImageMasksFast(std::string_view b) {
  if (b.size() < 12) return std::nullopt;
  size_t i = 0;
  if (b.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  if (b.substr(0, 2) == "\xFE\xFF" || b.substr(0, 2) == "\xFF\xFE" || b[0] == '\0' || b[1] == '\0') {
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (;;) {
    const size_t lt = b.find('<', i);
    if (lt == std::string_view::npos) return out;
    i = lt;
    std::string_view rest = b.substr(i);
    if (rest.substr(0, 4) == "<!--") {
      const size_t end = b.find("-->", i + 4);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
      continue;
    }
    if (rest.substr(0, 9) == "<![CDATA[") {
      const size_t end = b.find("]]>", i + 9);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
      continue;
    }
    if (rest.substr(0, 2) == "<!") return std::nullopt;
    if (rest.substr(0, 2) == "<?") {
      if (!skipPI(b, i)) return std::nullopt;
      continue;
    }
    if (rest.substr(0, 2) == "</") {
      const size_t end = b.find('>', i + 2);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 1;
      continue;
    }
    size_t j = i + 1;
    while (j < b.size() && !xmlSpace(b[j]) && b[j] != '/' && b[j] != '>') ++j;
    if (j >= b.size() || j == i + 1) return std::nullopt;
    std::string_view name = b.substr(i + 1, j - i - 1);
    const size_t colon = name.find(':');
    if (colon != std::string_view::npos && name.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    if (local != "ImageObject") {
      const xmlTagEnd end = scanXMLTagEnd(b, i);
      if (!end.found) return std::nullopt;
      i = end.next;
      continue;
    }
    // Attribute by attribute.
    bool masked = false;
    std::string res, sub;
    size_t k = j;
    for (;;) {
      while (k < b.size() && xmlSpace(b[k])) ++k;
      if (k >= b.size()) return std::nullopt;
      if (b[k] == '>') {
        ++k;
        break;
      }
      if (b[k] == '/') {
        if (k + 1 >= b.size() || b[k + 1] != '>') return std::nullopt;
        k += 2;
        break;
      }
      const size_t ns = k;
      while (k < b.size() && !xmlSpace(b[k]) && b[k] != '/' && b[k] != '=' && b[k] != '>') ++k;
      std::string_view an = b.substr(ns, k - ns);
      const size_t ac = an.rfind(':');
      if (ac != std::string_view::npos) an = an.substr(ac + 1);
      while (k < b.size() && xmlSpace(b[k])) ++k;
      if (k >= b.size() || b[k] != '=') return std::nullopt;
      ++k;
      while (k < b.size() && xmlSpace(b[k])) ++k;
      if (k >= b.size() || (b[k] != '"' && b[k] != '\'')) return std::nullopt;
      const char q = b[k++];
      const size_t vs = k;
      while (k < b.size() && b[k] != q) {
        if (b[k] == '<') return std::nullopt;
        ++k;
      }
      if (k >= b.size()) return std::nullopt;
      std::optional<std::string> value = platform::text::decodeXMLAttrValue(b.substr(vs, k - vs));
      ++k;
      if (!value) return std::nullopt;
      const std::string c = editorResourceID(*value);
      if (an == "ImageMask" && !c.empty()) {
        out.push_back(c);
        masked = true;
      } else if (an == "ResourceID") {
        res = c;
      } else if (an == "Substitution") {
        sub = c;
      }
    }
    if (masked) {
      if (!res.empty()) out.push_back(res);
      if (!sub.empty()) out.push_back(sub);
    }
    i = k;
  }
}

std::set<std::string> convertedLossyImages(const Editor& e) {
  std::set<std::string> masks;
  maskWalk walk{masks};
  for (const PageContent& p : e.Pages()) {
    for (const Layer& l : p.Content.Layer) walk.container(l);
  }
  for (const editorResource& r : e.Resources()) {
    if (!endsWithXML(r.name) || r.data.empty()) continue;
    if (r.data.find("ImageMask") == std::string::npos) continue;
    if (std::optional<std::vector<std::string>> ids = scanImageMasksFast(r.data)) {
      masks.insert(ids->begin(), ids->end());
    } else {
      scanMasksWithTokenizer(r.data, masks);
    }
  }
  std::set<std::string> out;
  for (const editorResource& r : e.Resources()) {
    if (!r.image || r.name.empty()) continue;
    if (masks.count(editorResourceID(r.image->ID)) != 0) continue;
    out.insert(cleanPackagePath(r.name));
  }
  return out;
}

bool hasUnoptimizedLossyImages(const Editor& e, const std::set<std::string>& images, const CompressionOptions& opts) {
  if (images.empty()) return false;
  for (const editorResource& r : e.Resources()) {
    if (!r.image || r.name.empty() || r.data.empty()) continue;
    if (images.count(cleanPackagePath(r.name)) == 0) continue;
    if (!e.imageAlreadyOptimized(opts, sha256Of(r.data))) return true;
  }
  return false;
}

int64_t writeConvertedPDF(Editor& e, const platform::Context& callerCtx, platform::Writer* w, CompressionOptions opts,
                          platform::Error* err) {
  *err = {};
  if (platform::Error e2 = file::sameOutputFile(e.SourceFile(), w)) {
    *err = e2;
    return 0;
  }
  const platform::Context ctx = runtimeContext(e.SharedRuntime().get(), callerCtx);
  if (platform::Error e2 = ctx.Err()) {
    *err = e2;
    return 0;
  }
  if (platform::Error e2 = opts.Validate()) {
    *err = e2;
    return 0;
  }
  saveSession session;
  session.progress = withContext(e.WriteProgress(), ctx);
  auto record = std::make_shared<outputOptimization>();
  record->setOptions(opts);
  record->write.ctx = ctx;
  record->write.progress = session.progress;
  session.output = record;
  platform::ScopeExit releaser([&] { record->write.release(); });

  if (opts.Mode == 2) {
    // Lossy re-encoding is done by the resource pass of an optimising save.
    *err = platform::Errorf("lossy image recompression: %w",
                            platform::Error::New("image recompression is not available in this build"));
    return 0;
  }
  contextOutputWriter out(ctx, w);
  return writeTo(e, session, &out, err);
}

}  // namespace varnel
