#include "tolvey/markup/testing.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/format.h"

namespace tolvey {

namespace {

std::vector<const xmlElement*> preorder(const xmlElement& root) {
  std::vector<const xmlElement*> out;
  std::vector<const xmlElement*> stack{&root};
  while (!stack.empty()) {
    const xmlElement* el = stack.back();
    stack.pop_back();
    out.push_back(el);
    for (size_t i = el->Children.size(); i-- > 0;) stack.push_back(el->Children[i]);
  }
  return out;
}

std::string name(const xmlName& n) { return "{" + std::string(n.Space) + "}" + std::string(n.Local); }

}  // namespace

std::string xmlTreeDiff(const xmlElement& a, const xmlElement& b) {
  const auto la = preorder(a), lb = preorder(b);
  if (la.size() != lb.size()) return platform::Sprintf("element counts %d and %d", la.size(), lb.size());
  std::unordered_map<const xmlElement*, size_t> ia, ib;
  std::unordered_map<const xmlNamespaces*, size_t> na, nb;
  for (size_t i = 0; i < la.size(); ++i) {
    ia[la[i]] = i;
    ib[lb[i]] = i;
  }
  for (size_t i = 0; i < la.size(); ++i) {
    const xmlElement& x = *la[i];
    const xmlElement& y = *lb[i];
    const std::string where = platform::Sprintf("element %d %s", i, name(x.Name));
    if (x.Name != y.Name) return where + ": name " + name(y.Name);
    if (x.Attr.size() != y.Attr.size()) return where + ": attribute count";
    for (size_t k = 0; k < x.Attr.size(); ++k) {
      if (x.Attr[k] != y.Attr[k])
        return where + platform::Sprintf(": attribute %d %s=%q against %s=%q", k, name(x.Attr[k].Name), x.Attr[k].Value,
                                         name(y.Attr[k].Name), y.Attr[k].Value);
    }
    if (x.Text != y.Text) return where + platform::Sprintf(": text %q against %q", x.Text, y.Text);
    if (x.Children.size() != y.Children.size()) return where + ": child count";
    if ((x.Namespaces == nullptr) != (y.Namespaces == nullptr)) return where + ": namespace table presence";
    if (x.Namespaces != nullptr && !x.Namespaces->SameBindings(*y.Namespaces)) return where + ": namespace bindings";
    const size_t sa = na.try_emplace(x.Namespaces, i).first->second;
    const size_t sb = nb.try_emplace(y.Namespaces, i).first->second;
    if (sa != sb) return where + platform::Sprintf(": shares its table with element %d against %d", sa, sb);
    auto ownerIndex = [](const std::unordered_map<const xmlElement*, size_t>& m, const xmlElement* o) -> int64_t {
      auto it = m.find(o);
      return it == m.end() ? -1 : static_cast<int64_t>(it->second);
    };
    if (ownerIndex(ia, x.namespaceOwner) != ownerIndex(ib, y.namespaceOwner)) return where + ": namespace owner";
    if (x.PreservedElements.size() != y.PreservedElements.size() ||
        x.PreservedAttributes.size() != y.PreservedAttributes.size())
      return where + ": preserved content";
    for (size_t k = 0; k < x.PreservedAttributes.size(); ++k)
      if (x.PreservedAttributes[k] != y.PreservedAttributes[k]) return where + ": preserved attribute";
    for (size_t k = 0; k < x.PreservedElements.size(); ++k) {
      std::string d = xmlTreeDiff(*x.PreservedElements[k], *y.PreservedElements[k]);
      if (!d.empty()) return where + ": preserved element: " + d;
    }
    if ((x.decoded == nullptr) != (y.decoded == nullptr)) return where + ": decoded presence";
    if (x.decoded != nullptr) {
      if (x.decoded->hasMCE != y.decoded->hasMCE) return where + ": hasMCE";
      if (x.decoded->namespaces.size() != y.decoded->namespaces.size()) return where + ": summary size";
      for (size_t k = 0; k < x.decoded->namespaces.size(); ++k)
        if (x.decoded->namespaces[k] != y.decoded->namespaces[k]) return where + ": summary entry";
    }
  }
  return {};
}

std::string xmlTreeDump(const xmlElement& root, size_t maxElements) {
  std::string out;
  std::vector<std::pair<const xmlElement*, int>> stack{{&root, 0}};
  size_t n = 0;
  while (!stack.empty() && n++ < maxElements) {
    auto [el, depth] = stack.back();
    stack.pop_back();
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += name(el->Name);
    for (const xmlAttr& a : el->Attr) out += " " + name(a.Name) + "=" + platform::Quote(a.Value);
    if (!el->Text.empty()) out += " text=" + platform::Quote(el->Text);
    out += "\n";
    for (size_t i = el->Children.size(); i-- > 0;) stack.push_back({el->Children[i], depth + 1});
  }
  return out;
}

}  // namespace tolvey
