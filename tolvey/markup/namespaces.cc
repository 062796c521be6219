#include "tolvey/markup/namespaces.h"

#include "internal/platform/format.h"
#include "tolvey/base/uri.h"
#include "tolvey/markup/values.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;

Error xmlNamespaceBinding(std::string_view prefix, std::string_view uri) {
  const bool illegal = prefix == "xmlns" || uri == kXMLNSNamespaceURI || (prefix == "xml" && uri != kXMLNamespaceURI) ||
                       (prefix != "xml" && uri == kXMLNamespaceURI);
  if (illegal) return Errorf("%w: illegal namespace binding %q", ErrInvalidDocument(), prefix);
  if (prefix.empty()) return {};
  if (uri.empty()) return Errorf("%w: illegal namespace binding %q", ErrInvalidDocument(), prefix);
  if (!xmlNCName(prefix)) return Errorf("%w: invalid namespace prefix %q", ErrInvalidDocument(), prefix);
  return {};
}

platform::Result<xmlName> xmlExpandedName(const xmlNamespaces& bindings, std::string_view prefix,
                                          std::string_view local, bool isElement) {
  if (!xmlNCName(local)) return Errorf("%w: invalid XML name %q", ErrInvalidDocument(), local);
  if (prefix.empty()) {
    if (!isElement) return xmlName{{}, local};
    const std::string_view* def = bindings.Lookup("");
    return xmlName{def ? *def : std::string_view(), local};
  }
  if (prefix != "xmlns") {
    if (const std::string_view* uri = bindings.Lookup(prefix); uri != nullptr) return xmlName{*uri, local};
  }
  return Errorf("%w: undeclared namespace prefix %q", ErrInvalidDocument(), prefix);
}

Error xmlNamespaceOutput(std::string_view prefix, std::string_view uri) {
  if (Error e = xmlNamespaceBinding(prefix, uri); e) return e;
  if (!uriReference(uri)) return Errorf("%w: invalid output namespace URI %q", ErrInvalidDocument(), uri);
  return {};
}

Error xmlNamespaceTreeOutput(const xmlElement& root, const platform::Context& ctx) {
  // Depth first without recursion: trees may be as deep as their budget allows.
  std::vector<const xmlElement*> stack{&root};
  while (!stack.empty()) {
    const xmlElement* el = stack.back();
    stack.pop_back();
    if (Error e = ctx.Err(); e) return e;
    for (const xmlAttr& a : el->Attr) {
      if (a.Name.Space == kXMLNSNamespaceURI) {
        if (Error e = xmlNamespaceOutput(a.Name.Local, a.Value); e) return e;
      } else if (a.Name.Space.empty() && a.Name.Local == "xmlns") {
        if (Error e = xmlNamespaceOutput("", a.Value); e) return e;
      }
    }
    for (size_t i = el->Children.size(); i-- > 0;) stack.push_back(el->Children[i]);
  }
  return {};
}

}  // namespace tolvey
