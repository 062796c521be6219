// Reference collection for the save: the identifiers page objects refer to,
// read from the model, and a scan that records the identifiers of a part
// while the OFD XML writer writes it.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/xml/xml.h"
#include "varnel/serialize/ofd_xml.h"

namespace varnel {

// The canonical form of an identifier, or the text as written when it has
// none (such a reference matches only an identifier written the same way).
std::string canonicalOrRaw(std::string_view id);

// Collects the identifiers of the reference vocabulary from the tokens the
// writer hands it: the attributes Font, RefId, PageID, PageRef, Relative,
// DrawParam, ImageMask, Thumbnail, ColorSpace, ResourceID, TemplateID and
// Substitution, and the text of Thumbnail and Substitution elements;
// canonical where valid. A value holding a byte no identifier list can hold
// (a control character) makes the scan unsafe: whoever relies on it must
// keep every resource.
class editorReferenceCollector final : public editorReferenceScan {
 public:
  bool accept(const platform::xml::Token& tok) override;

  std::set<std::string> ids;
  bool safe = true;
  bool seen = false;       // the root element was seen
  std::vector<std::string> stack;  // elements still open

  // Safe, saw its root and closed every element.
  bool complete() const { return safe && seen && stack.empty(); }

 private:
  void add(std::string_view value);
  std::string text_;
  bool capturing_ = false;
};

}  // namespace varnel
