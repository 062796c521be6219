// The one decoding of the attributes every graphic object shares (the
// GraphicUnit part), used by the general and the fast page decoder alike so
// that both read an attribute the same way.
//
// The decoders differ only in how a value becomes a field, which they pass
// in as a converter with these members, each returning false when the
// value does not convert (the converter keeps its own reason):
//   bool text(std::string_view raw, std::string* out);
//   bool sharedText(std::string_view raw, std::string* out);  // values that
//       repeat across objects (matrices, draw parameters, caps, joins)
//   bool real(std::string_view raw, double* out);
//   bool integer(std::string_view raw, int64_t* out);
//   bool boolean(std::string_view raw, bool* out);
//   bool blank(std::string_view raw) const;  // nothing but white space
#pragma once

#include <cstdint>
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
    *ok = conv.text(v, &u.Boundary);
  } else if (n == "CTM") {
    *ok = conv.sharedText(v, &u.CTM);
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
    if (n == "Cap") {
      *ok = conv.sharedText(v, &u.Cap);
    } else if (n == "Join") {
      *ok = conv.sharedText(v, &u.Join);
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

}  // namespace varnel
