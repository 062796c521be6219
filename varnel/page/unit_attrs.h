// The one decoding of the attributes of the graphic objects: the part every
// object shares (GraphicUnit) and each kind's own, used by the general and
// the fast page decoder alike so that both read an attribute the same way.
//
// The decoders differ only in how a value becomes a field, which they pass
// in as a converter with these members, each returning false when the
// value does not convert (the converter keeps its own reason):
//   bool text(std::string_view raw, std::string* out);
//   bool sharedText(std::string_view raw, std::string* out);  // values that
//       repeat across objects (draw parameters, fonts)
//   bool matrix(std::string_view raw, MatrixAttr* out);  // a CTM, which
//       repeats across objects too
//   bool box(std::string_view raw, BoxAttr* out);
//   bool real(std::string_view raw, double* out);
//   bool integer(std::string_view raw, int64_t* out);
//   bool boolean(std::string_view raw, bool* out);
//   bool blank(std::string_view raw) const;  // nothing but white space
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "varnel/page/page_model.h"

namespace varnel {

// How a decoding reads the common attributes.
struct unitAttrRule {
  // A blank LineWidth, MiterLimit, DashOffset, Alpha or Visible leaves its
  // field as it was instead of failing: on composite objects an empty
  // attribute stands for one not given.
  bool lenient = false;
  // Only what placing the object needs (ID, Name, Boundary, CTM, DrawParam,
  // Visible), for decodings that keep text and nothing of the stroke.
  bool placementOnly = false;
};

// Applies one unprefixed attribute to the common part. Returns whether the
// name is one of the common attributes (whether or not the rule reads it);
// *ok tells whether its value converted.
template <class Conv>
bool decodeGraphicUnitAttr(GraphicUnit& u, std::string_view n, std::string_view v, Conv& conv, unitAttrRule rule,
                           bool* ok) {
  *ok = true;
  if (n == "ID") {
    *ok = conv.text(v, &u.ID);
  } else if (n == "Name") {
    *ok = conv.text(v, &u.Name);
  } else if (n == "Boundary") {
    *ok = conv.box(v, &u.Boundary);
  } else if (n == "CTM") {
    *ok = conv.matrix(v, &u.CTM);
  } else if (n == "DrawParam") {
    *ok = conv.sharedText(v, &u.DrawParam);
  } else if (n == "Visible") {
    if (rule.lenient && conv.blank(v)) return true;
    bool b = false;
    *ok = conv.boolean(v, &b);
    if (*ok) u.Visible = b;
  } else if (n == "LineWidth" || n == "MiterLimit" || n == "DashOffset" || n == "Alpha" || n == "Cap" ||
             n == "Join" || n == "DashPattern") {
    if (rule.placementOnly) return true;
    if (n == "Cap" || n == "Join") {
      // Short keywords: the text fits the string's inline buffer.
      std::string t;
      *ok = conv.text(v, &t);
      if (!*ok) return true;
      if (n == "Cap") {
        u.Cap = LineCapAttr::parse(t);
      } else {
        u.Join = LineJoinAttr::parse(t);
      }
    } else if (n == "DashPattern") {
      *ok = conv.text(v, &u.DashPattern);
      u.DashPatternSet = u.DashPattern.empty();
    } else if (rule.lenient && conv.blank(v)) {
      return true;
    } else if (n == "LineWidth") {
      *ok = conv.real(v, &u.LineWidth);
      if (*ok) u.LineWidthSet = u.LineWidth == 0;
    } else if (n == "MiterLimit") {
      *ok = conv.real(v, &u.MiterLimit);
      if (*ok) u.MiterLimitSet = u.MiterLimit == 0;
    } else if (n == "DashOffset") {
      double x = 0;
      *ok = conv.real(v, &x);
      if (*ok) u.DashOffset = x;
    } else {
      int64_t x = 0;
      *ok = conv.integer(v, &x);
      if (*ok) u.Alpha = x;
    }
  } else {
    return false;
  }
  return true;
}

// Fill or Stroke of a path or text object.
template <class Object, class Conv>
bool decodePaintSwitch(Object& o, std::string_view n, std::string_view v, Conv& conv) {
  bool b = false;
  if (!conv.boolean(v, &b)) return false;
  (n == "Fill" ? o.Fill : o.Stroke) = b;
  return true;
}

// Applies one unprefixed attribute of an object: its common part, then the
// attributes of its kind. Returns whether the name is one of them; *ok tells
// whether its value converted. Under a placement-only rule a text object
// still reads what drawing its characters needs but not Fill or Stroke.
template <class Conv>
bool decodeObjectAttr(PathObject& o, std::string_view n, std::string_view v, Conv& conv, unitAttrRule rule,
                      bool* ok) {
  if (decodeGraphicUnitAttr(o, n, v, conv, rule, ok)) return true;
  if (n == "Rule") {
    *ok = conv.sharedText(v, &o.Rule);
  } else if (n == "Stroke" || n == "Fill") {
    *ok = decodePaintSwitch(o, n, v, conv);
  } else {
    return false;
  }
  return true;
}

template <class Conv>
bool decodeObjectAttr(TextObject& o, std::string_view n, std::string_view v, Conv& conv, unitAttrRule rule,
                      bool* ok) {
  if (decodeGraphicUnitAttr(o, n, v, conv, rule, ok)) return true;
  if (n == "Font") {
    *ok = conv.sharedText(v, &o.Font);
  } else if (n == "Size") {
    *ok = conv.real(v, &o.Size);
  } else if (n == "HScale") {
    *ok = conv.real(v, &o.HScale);
  } else if (n == "Weight") {
    *ok = conv.integer(v, &o.Weight);
    if (*ok) o.WeightSet = true;
  } else if (n == "Italic") {
    *ok = conv.boolean(v, &o.Italic);
    if (*ok) o.ItalicSet = true;
  } else if (n == "ReadDirection") {
    *ok = conv.integer(v, &o.ReadDirection);
  } else if (n == "CharDirection") {
    *ok = conv.integer(v, &o.CharDirection);
  } else if (n == "Stroke" || n == "Fill") {
    if (!rule.placementOnly) *ok = decodePaintSwitch(o, n, v, conv);
  } else {
    return false;
  }
  return true;
}

template <class Conv>
bool decodeObjectAttr(ImageObject& o, std::string_view n, std::string_view v, Conv& conv, unitAttrRule rule,
                      bool* ok) {
  if (decodeGraphicUnitAttr(o, n, v, conv, rule, ok)) return true;
  if (n == "ResourceID") {
    *ok = conv.sharedText(v, &o.ResourceID);
  } else if (n == "Substitution") {
    *ok = conv.text(v, &o.Substitution);
  } else if (n == "ImageMask") {
    *ok = conv.text(v, &o.ImageMask);
  } else {
    return false;
  }
  return true;
}

// Composite objects read a blank numeric attribute as one not given.
template <class Conv>
bool decodeObjectAttr(CompositeObject& o, std::string_view n, std::string_view v, Conv& conv, unitAttrRule rule,
                      bool* ok) {
  rule.lenient = true;
  if (decodeGraphicUnitAttr(o, n, v, conv, rule, ok)) return true;
  if (n != "ResourceID") return false;
  *ok = conv.text(v, &o.ResourceID);
  return true;
}

}  // namespace varnel
