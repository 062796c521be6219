#include "varnel/model/document.h"

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"

namespace varnel {

namespace xml = platform::xml;
using platform::Error;

Error TemplatePage::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  for (const xml::Attr& a : start.attr) {
    const std::string_view n = a.name.local;
    if (n == "ID") {
      ID.assign(a.value);
    } else if (n == "Name") {
      Name.assign(a.value);
    } else if (n == "BaseLoc") {
      BaseLoc.assign(a.value);
    } else if (n == "ZOrder") {
      ZOrder.assign(a.value);
    }
  }
  return d.Skip();
}

Error CommonData::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    const std::string_view n = c.name.local;
    if (n == "MaxUnitID") return decodeOFDTrimmedUint64(dd, c, &MaxUnitID);
    if (n == "DefaultCS") return decodeOFDTrimmedUint64(dd, c, &DefaultCS);
    if (n == "PageArea") return dd.DecodeElement(PageArea, c);
    std::vector<std::string>* texts = n == "PublicRes" ? &PublicRes : n == "DocumentRes" ? &DocumentRes : nullptr;
    if (texts != nullptr) {
      std::string text;
      VARNEL_RETURN_IF_ERROR(dd.ReadText(&text));
      texts->push_back(std::move(text));
      return {};
    }
    if (n == "TemplatePage") {
      varnel::TemplatePage t;
      VARNEL_RETURN_IF_ERROR(dd.DecodeElement(t, c));
      TemplatePage.push_back(std::move(t));
    }
    return {};
  });
}

Error Pages::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  Page.clear();
  return decodeOFDChildren(d, start, [this](xml::Decoder&, const xml::StartElement& c) -> Error {
    if (c.name.local != "Page") return {};
    varnel::Page& p = Page.emplace_back();
    if (const xml::Attr* a = c.FindLast("ID")) p.ID.assign(a->value);
    if (const xml::Attr* a = c.FindLast("BaseLoc")) p.BaseLoc.assign(a->value);
    return {};  // the page's content is skipped by the walk
  });
}

Error OutlineElem::decode(xml::Decoder& d, const xml::StartElement& start, int level) {
  if (level > kMaxOutlineDepth) return platform::Errorf("outline nesting depth exceeds limit %d", kMaxOutlineDepth);
  *this = {};
  Title.assign(firstAttr(start, "Title"));
  for (const xml::Attr& a : start.attr) {
    if (!a.name.space.empty()) continue;
    if (a.name.local == "Count") {
      const std::string_view v = platform::TrimSpace(a.value);
      if (v.empty()) continue;
      auto r = platform::text::ParseInt(v, 10, 64);
      if (!r.ok()) return r.err;
      Count = r.value;
    } else if (a.name.local == "Expanded") {
      Expanded = false;
      const std::string_view v = platform::TrimSpace(a.value);
      if (v.empty()) continue;
      auto r = platform::text::ParseBool(v);
      if (!r.ok()) return r.err;
      Expanded = r.value;
    }
  }
  return decodeOFDChildren(d, start, [this, level](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local == "Actions") return decodeOFDActions(dd, c, Actions);
    if (c.name.local == "OutlineElem") {
      varnel::OutlineElem sub;
      VARNEL_RETURN_IF_ERROR(sub.decode(dd, c, level + 1));
      OutlineElem.push_back(std::move(sub));
    }
    return {};
  });
}

Error Outlines::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  OutlineElem.clear();
  return decodeOFDCollection(d, start, "OutlineElem", OutlineElem);
}

Error Bookmark::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  Name.assign(firstAttr(start, "Name"));
  return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local == "Dest") return dd.DecodeElement(Dest, c);
    return {};
  });
}

Error Bookmarks::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  Bookmark.clear();
  return decodeOFDCollection(d, start, "Bookmark", Bookmark);
}

namespace {

// The attributes of a "Print" child, each absent unless given.
struct print {
  std::optional<bool> Printable;
  std::optional<int64_t> Copies;
};

Error decodePrint(const xml::StartElement& c, print* p) {
  for (const xml::Attr& a : c.attr) {
    if (!a.name.space.empty()) continue;
    if (a.name.local == "Printable") {
      auto r = xmlBoolValue(a.value);
      if (!r.ok()) return r.error();
      p->Printable = *r;
    } else if (a.name.local == "Copies") {
      auto r = xmlIntValue(a.value);
      if (!r.ok()) return r.error();
      p->Copies = *r;
    }
  }
  return {};
}

}  // namespace

Error Permissions::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    const std::string_view n = c.name.local;
    bool* flag = n == "Edit"          ? &Edit
                 : n == "Annot"       ? &Annot
                 : n == "Export"      ? &Export
                 : n == "Signature"   ? &Signature
                 : n == "Watermark"   ? &Watermark
                 : n == "PrintScreen" ? &PrintScreen
                                      : nullptr;
    if (flag != nullptr) return decodeOFDTrimmedBool(dd, c, flag);
    if (n == "Print") {
      print p;
      VARNEL_RETURN_IF_ERROR(decodePrint(c, &p));
      if (p.Printable) Print = *p.Printable;
      if (p.Copies) Copies = *p.Copies;
      return {};
    }
    if (n == "ValidPeriod") {
      varnel::ValidPeriod v;
      for (const xml::Attr& a : c.attr) {
        if (!a.name.space.empty()) continue;
        if (a.name.local == "StartDate") v.StartDate.assign(a.value);
        if (a.name.local == "EndDate") v.EndDate.assign(a.value);
      }
      v.StartDate.assign(platform::TrimSpace(v.StartDate));
      v.EndDate.assign(platform::TrimSpace(v.EndDate));
      ValidPeriod = std::move(v);
    }
    return {};
  });
}

Error Permissions::MarshalXML(xml::Encoder& e, const xml::StartElement& start) const {
  xml::StartElement s = start;
  if (s.name.local.empty()) s.name.local = "Permissions";
  VARNEL_RETURN_IF_ERROR(e.Start(s));
  const std::string_view ns = s.name.space;
  auto flag = [&](std::string_view name, bool v) {
    return e.TextElement({{ns, name}, {}}, v ? "true" : "false");
  };
  VARNEL_RETURN_IF_ERROR(flag("Edit", Edit));
  VARNEL_RETURN_IF_ERROR(flag("Annot", Annot));
  VARNEL_RETURN_IF_ERROR(flag("Export", Export));
  VARNEL_RETURN_IF_ERROR(flag("Signature", Signature));
  VARNEL_RETURN_IF_ERROR(flag("Watermark", Watermark));
  VARNEL_RETURN_IF_ERROR(flag("PrintScreen", PrintScreen));
  const std::string copies = platform::text::Itoa(Copies);
  const xml::Attr printAttrs[] = {{{"", "Printable"}, Print ? "true" : "false"}, {{"", "Copies"}, copies}};
  VARNEL_RETURN_IF_ERROR(e.Start({{ns, "Print"}, printAttrs}));
  VARNEL_RETURN_IF_ERROR(e.End({ns, "Print"}));
  if (ValidPeriod) {
    std::vector<xml::Attr> attrs;
    const std::string_view startDate = platform::TrimSpace(ValidPeriod->StartDate);
    const std::string_view endDate = platform::TrimSpace(ValidPeriod->EndDate);
    if (!startDate.empty()) attrs.push_back({{"", "StartDate"}, startDate});
    if (!endDate.empty()) attrs.push_back({{"", "EndDate"}, endDate});
    VARNEL_RETURN_IF_ERROR(e.Start({{ns, "ValidPeriod"}, attrs}));
    VARNEL_RETURN_IF_ERROR(e.End({ns, "ValidPeriod"}));
  }
  return e.End(s.name);
}

Error VPreferences::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  bool zoomSeen = false;
  VARNEL_RETURN_IF_ERROR(decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    const std::string_view n = c.name.local;
    if (n == "PageMode") return decodeOFDTrimmedString(dd, c, &PageMode);
    if (n == "PageLayout") return decodeOFDTrimmedString(dd, c, &PageLayout);
    if (n == "TabDisplay") return decodeOFDTrimmedString(dd, c, &TabDisplay);
    std::optional<bool>* hide = n == "HideToolbar"    ? &HideToolbar
                                : n == "HideMenubar"  ? &HideMenubar
                                : n == "HideWindowUI" ? &HideWindowUI
                                                      : nullptr;
    if (hide != nullptr) {
      bool v = false;
      VARNEL_RETURN_IF_ERROR(decodeOFDTrimmedBool(dd, c, &v));
      *hide = v;
      return {};
    }
    if (n == "Zoom") {
      zoomSeen = true;
      ZoomMode.clear();
      double v = 0;
      Zoom.reset();
      VARNEL_RETURN_IF_ERROR(decodeOFDTrimmedFloat(dd, c, &v));
      Zoom = v;
      return {};
    }
    if (n == "ZoomMode") {
      zoomSeen = true;
      Zoom.reset();
      return decodeOFDTrimmedString(dd, c, &ZoomMode);
    }
    return {};
  }));
  if (!zoomSeen) ZoomMode = "Default";
  return {};
}

Error Document::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  if (start.name.local != "Document") return platform::Errorf("expected Document root, got %s", start.name.local);
  *this = {};
  XMLName = ownedName(start.name);
  return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    const std::string_view n = c.name.local;
    if (n == "CommonData") return dd.DecodeElement(CommonData, c);
    if (n == "Pages") return dd.DecodeElement(Pages, c);
    if (n == "Outlines") return dd.DecodeElement(Outlines, c);
    if (n == "Permissions") {
      hasPermissions = true;
      return dd.DecodeElement(Permissions, c);
    }
    if (n == "Actions") return decodeOFDActions(dd, c, Actions);
    if (n == "VPreferences") {
      VPreferences.emplace();
      return dd.DecodeElement(*VPreferences, c);
    }
    if (n == "Bookmarks") return dd.DecodeElement(Bookmarks, c);
    if (n == "Annotations") return dd.DecodeElement(Annotations, c);
    if (n == "Attachments") return dd.DecodeElement(Attachments, c);
    if (n == "CustomTags") return dd.DecodeElement(CustomTags, c);
    if (n == "Extensions") return dd.DecodeElement(Extensions, c);
    return {};
  });
}

}  // namespace varnel
