#include "varnel/model/ofd_xml.h"

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"

namespace varnel {

namespace xml = platform::xml;
using platform::Error;

Error DocVersion::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  ID.assign(firstAttr(start, "ID"));
  BaseLoc.assign(firstAttr(start, "BaseLoc"));
  for (const xml::Attr& a : start.attr) {
    if (!a.name.space.empty()) continue;
    if (a.name.local == "Index") {
      const std::string_view v = platform::TrimSpace(a.value);
      if (v.empty()) continue;
      auto r = platform::text::ParseInt(v, 10, 32);
      if (!r.ok()) return platform::Errorf("invalid version Index %q: %w", v, r.err);
      Index = static_cast<int32_t>(r.value);
    } else if (a.name.local == "Current") {
      const std::string_view v = platform::TrimSpace(a.value);
      if (v.empty()) continue;
      if (v == "1" || v == "true") {
        Current = true;
      } else if (v == "0" || v == "false") {
        Current = false;
      } else {
        return platform::Errorf("invalid version Current %q", v);
      }
    }
  }
  return d.Skip();
}

Error DocVersions::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  Version.clear();
  return decodeOFDCollection(d, start, "Version", Version);
}

Error Keywords::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  Keyword.clear();
  return decodeOFDCollection(d, start, "Keyword", Keyword);
}

Error Keywords::MarshalXML(xml::Encoder& e, const xml::StartElement& start) const {
  if (Keyword.empty()) return {};
  VARNEL_RETURN_IF_ERROR(e.Start(start));
  const xml::StartElement item{{start.name.space, "Keyword"}, {}};
  for (const std::string& k : Keyword) VARNEL_RETURN_IF_ERROR(e.TextElement(item, k));
  return e.End(start.name);
}

Error CustomData::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  if (const xml::Attr* a = start.FindLast("Name")) Name.assign(a->value);
  return d.ReadText(&Value);
}

Error CustomDatas::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  CustomData.clear();
  return decodeOFDCollection(d, start, "CustomData", CustomData);
}

Error DocInfo::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    const std::string_view n = c.name.local;
    std::string* text = nullptr;
    if (n == "DocID") {
      text = &DocID;
    } else if (n == "Title") {
      text = &Title;
    } else if (n == "Author") {
      text = &Author;
    } else if (n == "Subject") {
      text = &Subject;
    } else if (n == "Abstract") {
      text = &Abstract;
    } else if (n == "CreationDate") {
      text = &CreationDate;
    } else if (n == "ModDate") {
      text = &ModDate;
    } else if (n == "DocUsage") {
      text = &DocUsage;
    } else if (n == "Cover") {
      text = &Cover;
    } else if (n == "Creator") {
      text = &Creator;
    } else if (n == "CreatorVersion") {
      text = &CreatorVersion;
    } else if (n == "Keywords") {
      return dd.DecodeElement(Keywords, c);
    } else if (n == "CustomDatas") {
      if (!CustomDatas) CustomDatas.emplace();
      return dd.DecodeElement(*CustomDatas, c);
    }
    if (text == nullptr) return {};
    return dd.DecodeElement(*text, c);
  });
}

Error DocBody::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    const std::string_view n = c.name.local;
    if (n == "DocInfo") return dd.DecodeElement(DocInfo, c);
    if (n == "DocRoot") return dd.DecodeElement(DocRoot, c);
    if (n == "Signatures") return dd.DecodeElement(Signatures, c);
    if (n == "Versions") {
      versioned = true;
      if (!Versions) Versions.emplace();
      return dd.DecodeElement(*Versions, c);
    }
    return {};
  });
}

Error OFD::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  if (start.name.local != "OFD") return platform::Errorf("expected OFD root, got %s", start.name.local);
  *this = {};
  XMLName = ownedName(start.name);
  Version.assign(firstAttr(start, "Version"));
  DocType.assign(firstAttr(start, "DocType"));
  return decodeOFDCollection(d, start, "DocBody", DocBody);
}

platform::Result<OFD> decodeOFDXML(std::string_view data) {
  xml::Decoder d(data);
  OFD ofd;
  VARNEL_RETURN_IF_ERROR(d.Decode(ofd));
  return ofd;
}

}  // namespace varnel
