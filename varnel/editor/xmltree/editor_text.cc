#include "varnel/editor/xmltree/editor_text.h"

#include <array>

#include "internal/platform/format.h"
#include "internal/platform/xml/xml.h"
#include "varnel/page/text_code.h"

namespace varnel {

namespace xml = platform::xml;
using platform::Error;

namespace {

constexpr std::array<std::string_view, 4> kDocBodyOrder = {"DocInfo", "DocRoot", "Versions", "Signatures"};
constexpr std::array<std::string_view, 13> kDocInfoOrder = {
    "DocID",   "Title",    "Author",  "Subject",  "Abstract",       "CreationDate", "ModDate",
    "DocUsage", "Cover",   "Keywords", "Creator", "CreatorVersion", "CustomDatas"};
constexpr std::array<std::string_view, 11> kDocumentOrder = {
    "CommonData",   "Pages",       "Outlines",   "Permissions", "Actions",   "VPreferences",
    "Bookmarks",    "Annotations", "CustomTags", "Attachments", "Extensions"};
constexpr std::array<std::string_view, 4> kPageAreaOrder = {"PhysicalBox", "ApplicationBox", "ContentBox",
                                                            "BleedBox"};

// Position of a name in an order, or -1.
int OrderIndex(std::span<const std::string_view> order, std::string_view name) {
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == name) return static_cast<int>(i);
  }
  return -1;
}

std::string_view Slice(std::string_view data, int64_t from, int64_t to) {
  if (from < 0) from = 0;
  if (to > static_cast<int64_t>(data.size())) to = static_cast<int64_t>(data.size());
  if (to < from) return {};
  return data.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

bool InList(std::string_view list, std::string_view name) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t next = list.find(' ', pos);
    if (next == std::string_view::npos) next = list.size();
    if (next > pos && list.substr(pos, next - pos) == name) return true;
    pos = next + 1;
  }
  return false;
}

}  // namespace

std::span<const std::string_view> editorXMLChildOrder(std::string_view parentLocal) {
  if (parentLocal == "DocBody") return kDocBodyOrder;
  if (parentLocal == "DocInfo") return kDocInfoOrder;
  if (parentLocal == "Document") return kDocumentOrder;
  return kPageAreaOrder;
}

platform::Result<std::string> editorXMLSetText(std::string_view data, const editorXML& parent,
                                               std::span<const editorXMLTextEdit> edits) {
  const std::span<const std::string_view> order = editorXMLChildOrder(parent.name.local);
  std::vector<editorXMLPatch> patches;
  patches.reserve(edits.size() + 1);
  std::string pending;
  for (const auto& [name, text] : edits) {
    const editorXML* child = parent.childAt(name, 0);
    if (child != nullptr) {
      if (text.empty()) {
        patches.push_back({child->start, child->end, {}});
        continue;
      }
      const std::string current = editorImportText(data, *child);
      VARNEL_ASSIGN_OR_RETURN(std::string bytes, editorXMLTextValue(data, *child, current, text));
      patches.push_back({child->start, child->end, std::move(bytes)});
      continue;
    }
    if (text.empty()) continue;
    VARNEL_ASSIGN_OR_RETURN(std::string element, parent.textXML(name, text));
    if (parent.selfClosing()) {
      pending += element;
      continue;
    }
    int64_t at = parent.close;
    const int rank = OrderIndex(order, name);
    if (rank >= 0) {
      for (const editorXML* c : parent.children) {
        if (OrderIndex(order, c->name.local) > rank) {
          at = c->start;
          break;
        }
      }
    }
    patches.push_back({at, at, std::move(element)});
  }
  if (!pending.empty()) patches.push_back(editorXMLContent(data, parent, pending));
  return editorPatchXML(data, patches);
}

platform::Result<std::string> editorXMLTextValue(std::string_view data, const editorXML& node,
                                                 std::string_view current, std::string_view next) {
  if (current == next) return std::string(Slice(data, node.start, node.end));
  const bool textCode = node.name.local == "TextCode" && editorXMLOFDChild(node);
  std::string escaped = editorXMLEscape(textCode ? std::string_view(textCodeXMLValue(next)) : next);
  if (textCode) {
    std::string spaced;
    spaced.reserve(escaped.size() + 16);
    for (const char c : escaped) {
      if (c == ' ') {
        spaced += "&#x20;";
      } else {
        spaced += c;
      }
    }
    escaped = std::move(spaced);
  }
  return editorXMLDirectText(data, node, escaped);
}

platform::Result<std::string> editorXMLDirectText(std::string_view data, const editorXML& node,
                                                  std::string_view escaped) {
  std::string content(escaped);
  if (node.open < node.close) {
    const std::string_view old = Slice(data, node.open, node.close);
    xml::Options opts;
    opts.raw = true;
    xml::Decoder dec(old, std::move(opts));
    int64_t depth = 0;
    for (;;) {
      auto t = dec.Next();
      if (!t.ok()) {
        if (platform::Is(t.error(), platform::Eof())) break;
        return t.error();
      }
      const xml::Token& tok = **t;
      if (tok.kind == xml::Kind::kCharData && depth == 0) continue;
      content.append(Slice(old, tok.begin, tok.end));
      if (tok.kind == xml::Kind::kStartElement) ++depth;
      if (tok.kind == xml::Kind::kEndElement) --depth;
    }
  }
  if (node.selfClosing()) return std::move(editorXMLContent(data, node, content).data);
  std::string out;
  const std::string_view head = Slice(data, node.start, node.open);
  const std::string_view tail = Slice(data, node.close, node.end);
  out.reserve(head.size() + content.size() + tail.size());
  out.append(head);
  out.append(content);
  out.append(tail);
  return out;
}

platform::Error editorXMLObjects(const editorXML& node, editorXMLObjectIndex& index) {
  // Depth first without recursion: nesting is bounded only by the tokenizer.
  struct Frame {
    const editorXML* node;
    size_t next;
  };
  std::vector<Frame> stack;
  stack.push_back({&node, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.node->children.size()) {
      stack.pop_back();
      continue;
    }
    const editorXML* c = f.node->children[f.next++];
    if (!editorXMLOFDChild(*c)) continue;
    const std::string* id = c->attr("ID");
    if (id != nullptr && !id->empty()) {
      if (!index.emplace(*id, c).second) return platform::Errorf("duplicate object ID %q", *id);
    }
    if (c->name.local == "PageBlock") stack.push_back({c, 0});
  }
  return {};
}

bool editorXMLAttributes(const editorXML& node, std::string_view allowed) {
  const std::string& ns = node.name.space;
  if (!ns.empty() && ns != kEditorOFDNamespace && ns != kEditorOFDNamespaceLegacy) return false;
  for (const editorXMLAttr& a : node.attrs) {
    if (a.name.space == xml::kXMLNSPrefix) continue;
    if (a.name.space.empty() && a.name.local == "xmlns") continue;
    if (!a.name.space.empty()) return false;
    if (!InList(allowed, a.name.local)) return false;
  }
  return true;
}

bool editorXMLTransformable(const editorXML& node) {
  const std::string& n = node.name.local;
  if (n == "PathObject") {
    return editorXMLAttributes(node,
                               "ID Name Boundary CTM DrawParam LineWidth MiterLimit Join Cap Rule DashPattern "
                               "DashOffset Visible Stroke Fill Alpha");
  }
  if (n == "TextObject") {
    return editorXMLAttributes(node,
                               "ID Name Boundary CTM DrawParam Font Size HScale Weight ReadDirection CharDirection "
                               "LineWidth MiterLimit Join Cap DashPattern DashOffset Italic Visible Stroke Fill Alpha");
  }
  if (n == "ImageObject") {
    return editorXMLAttributes(node,
                               "ID Name Boundary CTM ResourceID Substitution ImageMask DrawParam LineWidth Cap Join "
                               "MiterLimit DashOffset DashPattern Visible Alpha");
  }
  if (n == "CompositeObject" || n == "CompositeGraphicUnit") {
    return editorXMLAttributes(node,
                               "ID Name Boundary CTM ResourceID DrawParam LineWidth Cap Join MiterLimit DashOffset "
                               "DashPattern Visible Alpha");
  }
  return false;
}

}  // namespace varnel
