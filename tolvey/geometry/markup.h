// PathGeometry markup (figures and segment elements, transforms, resource
// references) read strictly into the geometry model, and the small strict
// attribute readers that brush, resource and page parsers share.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/geometry/path.h"
#include "tolvey/markup/tree.h"

namespace tolvey {

// The element input these readers take: an element after markup
// compatibility processing, with expanded names (Space is the namespace
// URI), attributes in document order (declarations included) and the
// concatenated character data directly inside it. Every reader takes either
// the markup parser's element tree (`xmlElement`, what page parsing hands
// over) or this owning record of the same shape (built in code).
struct geometryXMLName {
  std::string Space;
  std::string Local;
};
struct geometryXMLAttr {
  geometryXMLName Name;
  std::string Value;
};
struct geometryXMLElement {
  geometryXMLName Name;
  std::vector<geometryXMLAttr> Attr;
  std::vector<std::shared_ptr<const geometryXMLElement>> Children;
  std::string Text;
};

inline constexpr std::string_view kXPSFixedNamespace = "http://schemas.microsoft.com/xps/2005/06";
inline constexpr std::string_view kOpenXPSFixedNamespace = "http://schemas.openxps.org/oxps/v1.0";

// Resolves a MatrixTransform resource key to its matrix.
using GeometryMatrixLookup = std::function<platform::Result<Matrix>(const std::string& key)>;
// Called with the number of points already read, before each new point.
using GeometryPointFunc = std::function<platform::Error(int64_t read)>;

// The attributes of one element by local name, in document order. Names
// and values are views into the element, which must outlive the table.
// Small tables (the usual case) live inline.
class geometryXMLAttributeMap {
 public:
  using value_type = std::pair<std::string_view, std::string_view>;
  using const_iterator = const value_type*;

  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator find(std::string_view name) const {
    for (const_iterator it = begin(); it != end(); ++it)
      if (it->first == name) return it;
    return end();
  }
  bool contains(std::string_view name) const { return find(name) != end(); }
  // The value of a name that is present (empty otherwise).
  std::string_view at(std::string_view name) const {
    const_iterator it = find(name);
    return it == end() ? std::string_view() : it->second;
  }
  void emplace(std::string_view name, std::string_view value);

 private:
  static constexpr size_t kInline = 12;
  const value_type* data() const { return size_ <= kInline ? inline_ : more_.data(); }
  value_type inline_[kInline];
  std::vector<value_type> more_;
  size_t size_ = 0;
};

// `earlier`, when given, holds figures already parsed for this element:
// they are used and Figures / PathFigure children are not read again.
platform::Result<GeometryRef> parseGeometryElementLimited(const geometryXMLElement& element,
                                                          const GeometryMatrixLookup& lookup, bool inDictionary,
                                                          const GeometryChargeFunc& charge,
                                                          const std::vector<GeometryFigure>* earlier = nullptr);
platform::Result<GeometryRef> parseGeometryElementLimited(const xmlElement& element,
                                                          const GeometryMatrixLookup& lookup, bool inDictionary,
                                                          const GeometryChargeFunc& charge,
                                                          const std::vector<GeometryFigure>* earlier = nullptr);
platform::Result<GeometryFigure> geometryXMLFigureLimited(const geometryXMLElement& element, std::string_view space,
                                                          const GeometryChargeFunc& charge);
platform::Result<GeometryFigure> geometryXMLFigureLimited(const xmlElement& element, std::string_view space,
                                                          const GeometryChargeFunc& charge);
platform::Result<std::vector<GeometrySegment>> geometryXMLSegmentsLimited(const geometryXMLElement& element,
                                                                          std::string_view space,
                                                                          const GeometryChargeFunc& charge);
platform::Result<std::vector<GeometrySegment>> geometryXMLSegmentsLimited(const xmlElement& element,
                                                                          std::string_view space,
                                                                          const GeometryChargeFunc& charge);
// The element must be {space}local with whitespace-only text; declarations
// are skipped; the key attribute is taken (and required) when
// `inDictionary` is set; every other attribute must be unqualified and
// listed.
platform::Result<geometryXMLAttributeMap> geometryXMLAttributes(const geometryXMLElement& element,
                                                                std::string_view space, std::string_view local,
                                                                bool inDictionary,
                                                                std::initializer_list<std::string_view> allowed);
platform::Result<geometryXMLAttributeMap> geometryXMLAttributes(const xmlElement& element, std::string_view space,
                                                                std::string_view local, bool inDictionary,
                                                                std::initializer_list<std::string_view> allowed);
platform::Result<std::string_view> geometryXMLRequired(const geometryXMLAttributeMap& attrs, std::string_view name);
platform::Result<bool> geometryXMLBool(const geometryXMLAttributeMap& attrs, std::string_view name, bool fallback);
platform::Result<std::vector<Point>> geometryXMLPointsLimited(std::string_view text, bool exactlyOne,
                                                              bool nonNegative, const GeometryPointFunc& perPoint = {});
platform::Result<Matrix> geometryXMLTransform(std::string_view value, const GeometryMatrixLookup& lookup = {});

// The plain XPS number of attribute values (trimmed decimal with optional
// fraction and exponent, finite); "%w: empty number", "%w: invalid exponent
// in %q", "%w: invalid number %q" (invalid document).
platform::Result<double> geometryXMLNumberValue(std::string_view text);
// The XPS Name pattern: "_" or a letter (Lu, Ll, Lt, Lo, Nl) first, then
// "_", those letters, Mn, Mc or Nd.
bool geometryNamePattern(std::string_view text);

}  // namespace tolvey
