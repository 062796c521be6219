// Page parts and the document's resource part.
#include "varnel/serialize/ofd_xml.h"

namespace varnel {

void ofdXML::page(const PageContent& p) {
  root("Page");
  pageHeader(p);
  if (!p.Content.Layer.empty()) {
    start("Content");
    for (const Layer& l : p.Content.Layer) {
      if (err_) break;
      layer(l);
    }
    end("Content");
  }
  actions(p.Actions);
  end("Page");
}

void ofdXML::pageHeader(const PageContent& p) {
  for (const Template& t : p.Template) {
    if (err_) return;
    if (t.ZOrder.empty()) {
      start("Template", {{"TemplateID", t.TemplateID}});
    } else {
      start("Template", {{"TemplateID", t.TemplateID}, {"ZOrder", t.ZOrder}});
    }
    end("Template");
  }
  for (const std::string& res : p.PageRes) text("PageRes", res);
  const PageArea& a = p.Area;
  if (!a.PhysicalBox.empty()) pageArea("Area", a.PhysicalBox, a.ApplicationBox, a.ContentBox, a.BleedBox);
}

void ofdXML::pageArea(std::string_view name, std::string_view physical, std::string_view application,
                      std::string_view content, std::string_view bleed) {
  start(name);
  text("PhysicalBox", physical);
  if (!application.empty()) text("ApplicationBox", application);
  if (!content.empty()) text("ContentBox", content);
  if (!bleed.empty()) text("BleedBox", bleed);
  end(name);
}

void ofdXML::layer(const Layer& l) {
  if (!check()) return;
  ofdAttrs& a = attrs_;
  a.clear();
  a.text("ID", l.ID);
  a.text("Type", l.Type);
  a.text("DrawParam", l.DrawParam);
  start("Layer", a);
  graphicObjects(l.Objects, l.PageBlock);
  end("Layer");
}

void ofdXML::resources(std::span<const Font* const> fonts, std::span<const MultiMedia* const> media,
                       std::span<const ColorSpace* const> spaces) {
  root("Res", {{"BaseLoc", "Res"}});
  if (!spaces.empty()) {
    start("ColorSpaces");
    for (const ColorSpace* cs : spaces) {
      if (err_) break;
      ofdAttrs& a = attrs_;
      a.clear();
      a.add("ID", cs->ID);
      a.add("Type", cs->Type);
      a.integer("BitsPerComponent", cs->BitsPerComponent < 1 ? 8 : cs->BitsPerComponent);
      a.text("Profile", cs->Profile);
      start("ColorSpace", a);
      if (!cs->Palette.empty()) {
        start("Palette");
        for (const std::string& cv : cs->Palette) text("CV", cv);
        end("Palette");
      }
      end("ColorSpace");
    }
    end("ColorSpaces");
  }
  if (!fonts.empty()) {
    start("Fonts");
    for (const Font* f : fonts) {
      if (err_) break;
      ofdAttrs& a = attrs_;
      a.clear();
      a.text("ID", f->ID);
      a.text("FontName", f->FontName);
      a.text("FamilyName", f->FamilyName);
      a.text("Charset", f->Charset);
      if (f->Bold) a.add("Bold", "true");
      if (f->Italic) a.add("Italic", "true");
      if (f->Serif) a.add("Serif", "true");
      if (f->FixedWidth) a.add("FixedWidth", "true");
      start("Font", a);
      if (!f->FontFile.empty()) text("FontFile", f->FontFile);
      end("Font");
    }
    end("Fonts");
  }
  if (!media.empty()) {
    start("MultiMedias");
    for (const MultiMedia* m : media) {
      if (err_) break;
      ofdAttrs& a = attrs_;
      a.clear();
      a.text("ID", m->ID);
      a.text("Type", m->Type);
      a.text("Format", m->Format);
      start("MultiMedia", a);
      text("MediaFile", m->MediaFile);
      end("MultiMedia");
    }
    end("MultiMedias");
  }
  end("Res");
}

}  // namespace varnel
