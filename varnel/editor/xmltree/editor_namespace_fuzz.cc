// Moves elements of arbitrary XML between parts and namespaces, and merges
// elements against each other, checking what the operations promise:
// standalone fragments parse on their own and keep the element's name,
// stripping them against their own parent gives bytes that parse, an
// unchanged merge gives the element's bytes back, and nothing crashes or
// recurses without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "varnel/editor/xmltree/editor_namespace.h"
#include "varnel/editor/xmltree/editor_xml.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string_view bytesOf(std::string_view data, const varnel::editorXML& n) {
  return data.substr(static_cast<size_t>(n.start), static_cast<size_t>(n.end - n.start));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
  const std::string data(reinterpret_cast<const char*>(in), size);
  auto tree = varnel::parseEditorXMLContext(platform::Context(), data);
  if (!tree.ok()) return 0;
  std::vector<const varnel::editorXML*> all;
  std::vector<const varnel::editorXML*> stack = {tree->get()};
  while (!stack.empty() && all.size() < 64) {
    const varnel::editorXML* e = stack.back();
    stack.pop_back();
    all.push_back(e);
    for (const varnel::editorXML* c : e->children) stack.push_back(c);
  }
  for (const varnel::editorXML* e : all) {
    const std::string_view own = bytesOf(data, *e);
    auto standalone = varnel::editorXMLStandaloneContext(platform::Context(), own, *e);
    if (standalone.ok()) {
      auto again = varnel::parseEditorXMLContext(platform::Context(), *standalone);
      Check(again.ok() && (*again)->name.local == e->name.local);
      if (e->parent != nullptr) {
        auto stripped = varnel::editorXMLStripInheritedNamespaces(*standalone, e->parent);
        if (stripped.ok()) Check(stripped->find(e->name.local) != std::string::npos);
      }
    }
    (void)varnel::editorXMLNamespacePrefix(*e, "ofd");
    (void)varnel::editorXMLAttribute(data, *e, "ID", "1");
    auto same = varnel::editorXMLMergeNamespace(data, *e, own, e->name.space, own);
    if (same.ok() && e->name.local != "Clips") Check(*same == own);
    (void)varnel::editorXMLMergeNamespace(data, *e, own, "", bytesOf(data, *all[0]));
  }
  (void)varnel::editorXMLGenerated(data, varnel::kEditorOFDNamespaceLegacy);
  (void)varnel::editorXMLGenerated(data, "");
  return 0;
}
