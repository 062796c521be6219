// Markup Compatibility processing: the tree a consumer that understands a
// given set of namespaces sees. Ignorable elements are dropped, unwrapped
// (ProcessContent) or preserved (PreserveElements), AlternateContent is
// replaced by its chosen branch, MustUnderstand is enforced, and every
// violation of the rules is an error. The input tree is never changed.
//
// Trees are immutable, so the output shares what it does not change with
// the input: text values, namespace tables (one table per source table,
// never a copy per element) and preserved subtrees, which are the checked
// input elements themselves. The output's arena keeps the input alive.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/markup/content.h"
#include "tolvey/markup/tree.h"

namespace tolvey {

using xmlContentMap = std::unordered_map<const xmlElement*, std::vector<xmlContent>>;

// The compatibility rules in force at an element. Tables are shared with
// the parent's scope until the element changes one (copy on write).
struct compatibilityScope {
  using Names = std::vector<std::pair<std::string_view, std::string_view>>;
  std::shared_ptr<const std::vector<std::string_view>> ignorable;
  std::shared_ptr<const Names> process;
  std::shared_ptr<const Names> preserveElements;
  std::shared_ptr<const Names> preserveAttributes;

  bool isIgnorable(std::string_view ns) const;
  bool processes(const xmlName& n) const;
  bool preservesElement(const xmlName& n) const;
  bool preservesAttribute(const xmlName& n) const;
};

// What processing one input element yields for its parent.
struct compatibilityResult {
  std::vector<const xmlElement*> elements;
  std::vector<const xmlElement*> preserved;
  std::string text;
  std::vector<xmlContent> content;
};

struct compatibilityAlternateState {
  int choices = 0;
  bool fallbackSeen = false;
  const xmlElement* selected = nullptr;
  compatibilityScope selectedScope;
  std::vector<const xmlElement*> preserved;
};

class compatibilityProcessor {
 public:
  // `output` receives every element the run builds; it must keep the input
  // tree alive (Keep) for as long as the output is used.
  compatibilityProcessor(const std::vector<std::string>& understood, platform::Context ctx, xmlArena& output);

  // Ordered-content mode: the map of every input element's content, to
  // which the run adds the output elements.
  xmlContentMap* content = nullptr;
  bool includePreserved = false;
  bool ignorePreservation = false;

  platform::Result<compatibilityResult> element(const xmlElement* e, const compatibilityScope& scope);
  platform::Result<compatibilityScope> rulesChecked(const xmlElement& e, const compatibilityScope& inherited,
                                                    bool testMustUnderstand);
  platform::Error checkMustUnderstand(const xmlElement& e, std::string_view value);
  platform::Error validateAttributesMode(const xmlElement& e, const compatibilityScope& s, bool mcElement,
                                         bool foreignElement);
  platform::Error validateAttributes(const xmlElement& e, const compatibilityScope& s) {
    return validateAttributesMode(e, s, false, false);
  }
  struct AttributeSplit {
    std::vector<xmlAttr> kept;
    std::vector<xmlAttr> preserved;
  };
  platform::Result<AttributeSplit> attributesWithPreserved(const xmlElement& e, const compatibilityScope& s);
  platform::Result<compatibilityResult> contents(const xmlElement& e, const compatibilityScope& s);
  platform::Result<compatibilityResult> orderedContents(const xmlElement& e, const compatibilityScope& s);

  // AlternateContent and preserved markup.
  platform::Result<compatibilityResult> alternate(const xmlElement& a, const compatibilityScope& s);
  platform::Error alternative(const xmlElement* c, const compatibilityScope& s, compatibilityAlternateState& state);
  platform::Result<bool> checkAlternateBranch(const xmlElement& b, const compatibilityScope& cs,
                                              compatibilityAlternateState& state);
  platform::Result<const xmlElement*> preserveElement(const xmlElement& e, const compatibilityScope& s);
  platform::Error preserveDescendant(const xmlElement* d, const compatibilityScope& s);

  bool understands(std::string_view ns) const;

 private:
  platform::Error checkPreservedSubtree(const xmlElement& e, const compatibilityScope& s);

  std::vector<std::string> understoodNames_;
  std::vector<std::string_view> understood_;
  platform::Context ctx_;
  xmlArena& out_;
};

// The namespaces a whitespace-separated list of prefixes is bound to at
// the element.
platform::Result<std::vector<std::string_view>> compatibilityPrefixes(const xmlElement& e, std::string_view value);
// One "prefix:local" (or "prefix:*") word.
platform::Result<xmlName> compatibilityQName(const xmlElement& e, std::string_view word);
// Refuses xml:lang and xml:space on MC elements and unwrapped elements.
platform::Error compatibilityNoXMLContext(const xmlElement& e);
std::vector<std::string_view> compatibilityWords(std::string_view value);

// The tree a consumer understanding `understood` (plus the MC and XML
// namespaces) sees. A tree without MC markup whose namespaces are all
// understood comes back as the very same root.
platform::Result<xmlElementRef> preprocessXMLContext(const xmlElementRef& root,
                                                     const std::vector<std::string>& understood,
                                                     const platform::Context& ctx);

struct xmlProcessedContent {
  xmlElementRef root;
  std::shared_ptr<xmlContentMap> content;  // covers every output element
};
// Parses with ordered content and processes the tree, keeping preserved
// elements in the ordered content that receives them.
platform::Result<xmlProcessedContent> preprocessXMLContentContext(std::string_view data,
                                                                  const std::vector<std::string>& understood,
                                                                  const platform::Context& ctx, const Limits& limits);

// A copy of a tree for a new owner: trees are immutable, so the element
// itself (after a cancellation test).
platform::Result<const xmlElement*> cloneXMLElement(const xmlElement* e, const platform::Context& ctx);

}  // namespace tolvey
