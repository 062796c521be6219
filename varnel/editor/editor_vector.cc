// New vector units made by the editor from objects an importer built: the
// objects are validated under fresh identifiers and written as one unit
// resource file. Every call makes a new unit; sharing identical content is
// the caller's business.
#include <cmath>
#include <set>

#include "internal/platform/format.h"
#include "varnel/editor/editor.h"
#include "varnel/editor/editor_internal.h"
#include "varnel/editor/xmltree/editor_xml.h"
#include "varnel/model/resource_id.h"
#include "varnel/serialize/ofd_xml.h"

namespace varnel {

namespace {

constexpr std::string_view kReferenceNames[] = {"Font",      "RefId",      "PageID",     "PageRef",
                                                "Relative",  "DrawParam",  "ImageMask",  "Thumbnail",
                                                "ColorSpace", "ResourceID", "TemplateID", "Substitution"};

bool ofdVocabulary(std::string_view space) {
  return space.empty() || space == kOFDXMLNamespace || space == kEditorOFDNamespaceLegacy;
}

// Collects the references of the unit while the writer writes it, so the
// written bytes need not be parsed again. The same attributes and texts as
// editorResourceReferencesContext, in canonical form where there is one.
class unitReferenceScan final : public editorReferenceScan {
 public:
  bool accept(const platform::xml::Token& tok) override {
    if (tok.is_start()) {
      seen = true;
      // Text references never hold elements: anything inside one is content
      // this scan cannot account for.
      if (!capture_.empty() && capture_.back()) safe = false;
      const bool ofd = ofdVocabulary(tok.name.space);
      for (const platform::xml::Attr& a : tok.attr) {
        if (!ofd || !a.name.space.empty()) continue;
        for (std::string_view n : kReferenceNames) {
          if (a.name.local == n) {
            add(a.value, true);
            break;
          }
        }
      }
      capture_.push_back(ofd && (tok.name.local == "Thumbnail" || tok.name.local == "Substitution"));
      text_.clear();
    } else if (tok.is_text()) {
      if (!capture_.empty() && capture_.back()) text_.append(tok.data);
    } else if (tok.is_end()) {
      if (capture_.empty()) {
        safe = false;
        return false;
      }
      if (capture_.back()) add(text_, false);
      capture_.pop_back();
    }
    return true;
  }

  bool complete() const { return safe && seen && capture_.empty(); }

  std::set<std::string> objects;
  bool safe = true;
  bool seen = false;

 private:
  void add(std::string_view value, bool keepInvalid) {
    std::string c = editorResourceID(value);
    if (!c.empty()) {
      objects.insert(std::move(c));
    } else if (keepInvalid) {
      objects.insert(std::string(value));
    }
  }

  std::vector<bool> capture_;
  std::string text_;
};

}  // namespace

platform::Result<std::string> addOwnedVector(editorValidation& v, const platform::Context& ctx,
                                             std::vector<GraphicObject>& objects, double width, double height) {
  if (!std::isfinite(width) || width < 0 || !std::isfinite(height) || height < 0) {
    return platform::Error::New("invalid vector dimensions");
  }
  Editor& e = *v.editor;
  editorResourceSnapshot snapshot = snapshotResources(e);
  auto fail = [&](platform::Error err) {
    rollbackResources(e, std::move(snapshot));
    return err;
  };

  for (GraphicObject& g : objects) {
    if (platform::Error err = ctx.Err()) return fail(err);
    auto id = e.nextID();
    if (!id.ok()) return fail(id.error());
    auto prepared = v.prepareObject(*id, g);
    if (!prepared.ok()) return fail(prepared.error());
    g = std::move(prepared).value();
  }
  auto unitID = e.nextID();
  if (!unitID.ok()) return fail(unitID.error());
  const std::string u = std::move(unitID).value();
  const std::string name = e.packageName("Res/Composites/Composite_" + u + ".xml");

  unitReferenceScan scan;
  auto data = encodeOFDXMLContext(ctx, [&](ofdXML& x) {
    x.setReferences(&scan);
    x.root("Res", {{"BaseLoc", "."}});
    x.start("CompositeGraphicUnits");
    ofdAttrs& a = x.attrs();
    a.clear();
    a.add("ID", u);
    // Zero of either sign is written as 0; the extent is always given.
    a.exact("Width", width == 0 ? 0.0 : width);
    a.exact("Height", height == 0 ? 0.0 : height);
    x.start("CompositeGraphicUnit", a);
    x.start("Content");
    for (const GraphicObject& g : objects) {
      if (platform::Error err = ctx.Err()) {
        x.fail(err);
        return;
      }
      x.object(false, objectKindName(g.Kind), g);
    }
    x.end("Content");
    x.end("CompositeGraphicUnit");
    x.end("CompositeGraphicUnits");
    x.end("Res");
  });
  if (!data.ok()) return fail(data.error());

  editorResource entry;
  if (scan.complete()) {
    entry.name = name;
    entry.data = std::move(data).value();
    entry.composite = u;
    entry.references.assign(scan.objects.begin(), scan.objects.end());
  } else {
    auto built = compositeResource(e, u, std::move(data).value());
    if (!built.ok()) return fail(built.error());
    entry = std::move(built).value();
  }
  if (platform::Error err = ctx.Err()) return fail(err);
  editorInternal::state(e).resources.push_back(std::move(entry));
  v.vectors.insert(u);
  return u;
}

}  // namespace varnel
