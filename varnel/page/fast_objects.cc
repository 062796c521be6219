// The fast decoding of path, image and composite objects, colours and clips.
#include "internal/platform/format.h"
#include "internal/platform/scope.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/xml_values.h"
#include "varnel/page/fast_scanner.h"
#include "varnel/page/page_decode.h"

namespace varnel {

namespace {

bool copyAttr(std::string_view raw, std::string* out) {
  out->clear();
  return platform::text::AppendDecodedXMLAttrValue(*out, raw);
}

// Whether a raw value is blank: nothing but white space once references are
// decoded. An undecodable value is not blank (its conversion then fails).
bool blankValue(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) return platform::TrimSpace(raw).empty();
  auto v = platform::text::decodeXMLAttrValue(raw);
  return v && platform::TrimSpace(*v).empty();
}

bool isWS(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Converts as the fast decoder does: raw attribute text with its references
// decoded, short repeated texts through the scanner's intern table.
struct fastConv {
  fastXMLScanner& scanner;

  bool text(std::string_view raw, std::string* out) { return copyAttr(raw, out); }
  bool sharedText(std::string_view raw, std::string* out) { return scanner.decodeAttrIntern(raw, out); }
  bool matrix(std::string_view raw, MatrixAttr* out) { return scanner.decodeMatrixIntern(raw, out); }
  bool box(std::string_view raw, BoxAttr* out) {
    std::string t;
    if (!copyAttr(raw, &t)) return false;
    out->set(std::move(t));
    return true;
  }
  bool real(std::string_view raw, double* out) { return parseFastXMLFloat(raw, out); }
  bool integer(std::string_view raw, int64_t* out) { return parseFastXMLInt(raw, out); }
  bool boolean(std::string_view raw, bool* out) { return parseFastXMLBool(raw, out); }
  bool blank(std::string_view raw) const { return blankValue(raw); }
};

}  // namespace

template <class Object>
bool fastXMLScanner::decodeAttrs(Object* obj, const fastXMLStartTag& tag, unitAttrRule rule) {
  fastConv conv{*this};
  for (const fastXMLAttr& a : tag.attrs) {
    bool ok = true;
    decodeObjectAttr(*obj, a.local, a.val, conv, rule, &ok);
    if (!ok) return false;
  }
  return true;
}

template bool fastXMLScanner::decodeAttrs(TextObject*, const fastXMLStartTag&, unitAttrRule);

bool fastXMLScanner::decodePathObject(PathObject* obj, const fastXMLStartTag& tag) {
  if (!decodeAttrs(obj, tag, {})) return decline();
  if (tag.selfClosing) {
    popNS(tag.nsLen);
    return true;
  }
  fastXMLStartTag child;
  while (nextChildOrEnd(tag.name, &child)) {
    const std::string_view local = child.local;
    const bool accepted = childAccepted(child, tag);
    bool ok = true;
    if (accepted && is(local, "Clips")) {
      ok = decodeClips(child, &obj->Clips);
    } else if (accepted && is(local, "Actions")) {
      ok = handOverActions(child, &obj->Actions);
    } else if (accepted && is(local, "FillColor")) {
      ok = decodeFillColor(child, &obj->FillColor);
    } else if (accepted && is(local, "StrokeColor")) {
      ok = decodeFillColor(child, &obj->StrokeColor);
    } else if (accepted && is(local, "AbbreviatedData")) {
      ok = readCharData(child, &obj->AbbreviatedData);
    } else {
      ok = skipElement(child);
    }
    if (!ok) return decline();
  }
  if (failed) return false;
  popNS(tag.nsLen);
  return true;
}

bool fastXMLScanner::decodeImageObject(ImageObject* obj, const fastXMLStartTag& tag) {
  if (!decodeAttrs(obj, tag, {})) return decline();
  if (tag.selfClosing) {
    popNS(tag.nsLen);
    return true;
  }
  fastXMLStartTag child;
  while (nextChildOrEnd(tag.name, &child)) {
    const std::string_view local = child.local;
    const bool accepted = childAccepted(child, tag);
    bool ok = true;
    if (accepted && is(local, "Clips")) {
      ok = decodeClips(child, &obj->Clips);
    } else if (accepted && is(local, "Actions")) {
      ok = handOverActions(child, &obj->Actions);
    } else if (accepted && is(local, "Border")) {
      Ref<ImageBorder> border = makeRef<ImageBorder>();
      ok = decodeSubtreeViaStd(
          [&border](platform::xml::Decoder& d, const platform::xml::StartElement& s) {
            return border->UnmarshalXML(d, s);
          },
          child);
      if (ok) obj->Border = std::move(border);
    } else {
      ok = skipElement(child);
    }
    if (!ok) return decline();
  }
  if (failed) return false;
  popNS(tag.nsLen);
  return true;
}

bool fastXMLScanner::decodeCompositeObject(CompositeObject* obj, bool textOnly, const fastXMLStartTag& tag) {
  if (!decodeAttrs(obj, tag, {.placementOnly = textOnly})) return decline();
  if (tag.selfClosing) {
    popNS(tag.nsLen);
    return true;
  }
  fastXMLStartTag child;
  while (nextChildOrEnd(tag.name, &child)) {
    const std::string_view local = child.local;
    const bool accepted = childAccepted(child, tag);
    bool ok = true;
    if (accepted && is(local, "Clips")) {
      ok = decodeClips(child, &obj->Clips);
    } else if (accepted && is(local, "Actions") && !textOnly) {
      ok = handOverActions(child, &obj->Actions);
    } else {
      ok = skipElement(child);
    }
    if (!ok) return decline();
  }
  if (failed) return false;
  popNS(tag.nsLen);
  return true;
}

// ---- colours ----

bool fastXMLScanner::decodeFillColor(const fastXMLStartTag& tag, Ref<FillColor>* out) {
  if (!tag.selfClosing) {
    const size_t afterTag = pos;
    size_t i = pos;
    while (i < data.size() && isWS(data[i])) ++i;
    if (data.size() - i >= 2 && data[i] == '<' && data[i + 1] == '/') {
      const size_t gt = data.find('>', i + 2);
      if (gt == std::string_view::npos) return decline();
      std::string_view name = data.substr(i + 2, gt - i - 2);
      while (!name.empty() && isWS(name.back())) name.remove_suffix(1);
      if (name != tag.name) return decline();
      pos = gt + 1;
      --openDepth;
    } else {
      // A colour with content (a pattern, a shading, anything) is the general
      // decoder's.
      pos = afterTag;
      Ref<FillColor> c = makeRef<FillColor>();
      const bool ok = decodeSubtreeViaStd(
          [&c](platform::xml::Decoder& d, const platform::xml::StartElement& s) { return c->UnmarshalXML(d, s); },
          tag);
      if (!ok) return false;
      *out = std::move(c);
      return true;
    }
  }
  Ref<FillColor> c = arena.allocFillColor();
  for (const fastXMLAttr& a : tag.attrs) {
    bool ok = true;
    if (is(a.local, "Value")) {
      ok = decodeAttrIntern(a.val, &c->Value);
    } else if (is(a.local, "ColorSpace")) {
      ok = decodeAttrIntern(a.val, &c->ColorSpace);
    } else if (is(a.local, "Alpha") || is(a.local, "Index")) {
      int64_t x = 0;
      if (!blankValue(a.val)) ok = parseFastXMLInt(a.val, &x);
      (is(a.local, "Alpha") ? c->Alpha : c->Index) = x;
    }
    if (!ok) return decline();
  }
  popNS(tag.nsLen);
  *out = std::move(c);
  return true;
}

// ---- clips ----

bool fastXMLScanner::decodeClips(const fastXMLStartTag& tag, Ref<Clips>* out) {
  if (clipDepth >= kMaxClipDepth) {
    return fail(platform::Errorf("clip nesting depth exceeds limit %d", kMaxClipDepth));
  }
  ++clipDepth;
  platform::ScopeExit leave([this] { --clipDepth; });

  Ref<Clips> clips = makeRef<Clips>();
  // The older namespace applied the object's CTM to clip areas by default.
  if (tag.space == kOFDNamespaceLegacy) clips->TransFlag = true;
  for (const fastXMLAttr& a : tag.attrs) {
    if (!is(a.local, "TransFlag")) continue;
    bool b = false;
    if (!parseFastXMLBool(a.val, &b)) return decline();
    clips->TransFlag = b;
  }
  if (tag.selfClosing) {
    popNS(tag.nsLen);
    *out = std::move(clips);
    return true;
  }
  fastXMLStartTag child;
  while (nextChildOrEnd(tag.name, &child)) {
    if (childAccepted(child, tag) && is(child.local, "Clip")) {
      Clip clip;
      if (!decodeClip(child, &clip)) return false;
      clips->Clip.push_back(std::move(clip));
    } else if (!skipElement(child)) {
      return false;
    }
  }
  if (failed) return false;
  popNS(tag.nsLen);
  *out = std::move(clips);
  return true;
}

bool fastXMLScanner::decodeClip(const fastXMLStartTag& tag, Clip* out) {
  if (tag.selfClosing) {
    popNS(tag.nsLen);
    return true;
  }
  fastXMLStartTag child;
  while (nextChildOrEnd(tag.name, &child)) {
    if (childAccepted(child, tag) && is(child.local, "Area")) {
      ClipArea area;
      if (!decodeClipArea(child, &area)) return false;
      out->Area.push_back(std::move(area));
    } else if (!skipElement(child)) {
      return false;
    }
  }
  if (failed) return false;
  popNS(tag.nsLen);
  return true;
}

bool fastXMLScanner::decodeClipArea(const fastXMLStartTag& tag, ClipArea* out) {
  for (const fastXMLAttr& a : tag.attrs) {
    bool ok = true;
    if (is(a.local, "CTM")) ok = copyAttr(a.val, &out->CTM);
    if (is(a.local, "DrawParam")) ok = copyAttr(a.val, &out->DrawParam);
    if (!ok) return decline();
  }
  if (tag.selfClosing) {
    popNS(tag.nsLen);
    return true;
  }
  fastXMLStartTag child;
  while (nextChildOrEnd(tag.name, &child)) {
    const bool accepted = childAccepted(child, tag);
    if (accepted && is(child.local, "Path")) {
      PathObject p;
      if (!decodePathObject(&p, child)) return false;
      out->Path.push_back(std::move(p));
    } else if (accepted && is(child.local, "Text")) {
      TextObject t;
      if (!decodeTextObject(&t, false, child)) return false;
      out->Text.push_back(std::move(t));
    } else if (!skipElement(child)) {
      return false;
    }
  }
  if (failed) return false;
  popNS(tag.nsLen);
  return true;
}

}  // namespace varnel
