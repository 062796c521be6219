// Parses arbitrary bytes into the editor tree and checks what the tree
// promises: offsets nest inside the input, and patches built from the tree
// (content replacement, attribute changes) give bytes that parse again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "varnel/editor/xmltree/editor_text.h"
#include "varnel/editor/xmltree/editor_xml.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Walk(std::string_view data, const varnel::editorXML& n, std::vector<const varnel::editorXML*>& all) {
  std::vector<const varnel::editorXML*> stack = {&n};
  while (!stack.empty()) {
    const varnel::editorXML* e = stack.back();
    stack.pop_back();
    all.push_back(e);
    Check(0 <= e->start && e->start < e->open && e->open <= e->close && e->close <= e->end &&
          e->end <= static_cast<int64_t>(data.size()));
    Check(data[static_cast<size_t>(e->start)] == '<');
    int64_t prev = e->open;
    for (const varnel::editorXML* c : e->children) {
      Check(c->parent == e && c->start >= prev && c->end <= e->close);
      prev = c->end;
      stack.push_back(c);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto tree = varnel::parseEditorXMLContext(platform::Context(), in);
  if (!tree.ok()) return 0;
  std::vector<const varnel::editorXML*> all;
  Walk(in, **tree, all);
  for (size_t i = 0; i < all.size() && i < 8; ++i) {
    const varnel::editorXML& n = *all[i];
    std::vector<varnel::editorXMLPatch> patches = {varnel::editorXMLContent(in, n, "<ofd:X>v</ofd:X>")};
    Check(varnel::parseEditorXMLContext(platform::Context(), varnel::editorPatchXML(in, patches)).ok());
    auto change = varnel::editorXMLAttributeChange(in, n, "ID", std::string_view("a\"<&\t"));
    if (change.ok()) {
      patches = {*change};
      Check(varnel::parseEditorXMLContext(platform::Context(), varnel::editorPatchXML(in, patches)).ok());
    }
    auto direct = varnel::editorXMLDirectText(in, n, "t&amp;");
    (void)direct;
    (void)varnel::editorImportText(in, n);
  }
  varnel::editorXMLObjectIndex index;
  (void)varnel::editorXMLObjects(**tree, index);
  const varnel::editorXMLTextEdit edits[] = {{"Title", "t"}, {"DocID", ""}, {"Author", "a b"}};
  auto set = varnel::editorXMLSetText(in, **tree, edits);
  if (set.ok()) Check(varnel::parseEditorXMLContext(platform::Context(), *set).ok());
  return 0;
}
