#include "varnel/editor/xmltree/editor_xml.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>

#include "internal/platform/format.h"
#include "internal/platform/xml/encoder.h"
#include "internal/platform/xml/xml.h"

namespace varnel {

namespace xml = platform::xml;
using platform::Error;

namespace {

// The stack of open elements: the first levels live inline, deeper ones in a
// vector, so that ordinary parts parse without allocating for it.
class OpenStack {
 public:
  bool empty() const { return size_ == 0; }
  editorXML* top() const { return size_ <= kInline ? inline_[size_ - 1] : more_.back(); }
  void push(editorXML* n) {
    if (size_ < kInline) {
      inline_[size_] = n;
    } else {
      more_.push_back(n);
    }
    ++size_;
  }
  void pop() {
    if (size_ > kInline) more_.pop_back();
    --size_;
  }

 private:
  static constexpr size_t kInline = 4;
  std::array<editorXML*, kInline> inline_{};
  std::vector<editorXML*> more_;
  size_t size_ = 0;
};

struct TreeStorage {
  std::deque<editorXML> nodes;
};

editorXMLName ownName(const xml::Name& n) { return {std::string(n.space), std::string(n.local)}; }

bool IsNameEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; }

std::string_view Slice(std::string_view data, int64_t from, int64_t to) {
  if (from < 0) from = 0;
  if (to > static_cast<int64_t>(data.size())) to = static_cast<int64_t>(data.size());
  if (to < from) return {};
  return data.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

void AppendQualified(std::string& out, const xml::Name& n) {
  if (!n.space.empty()) {
    out.append(n.space);
    out += ':';
  }
  out.append(n.local);
}

}  // namespace

bool editorXMLOFDChild(const editorXML& node) {
  const std::string& ns = node.name.space;
  if (ns.empty() || ns == kEditorOFDNamespace || ns == kEditorOFDNamespaceLegacy) return true;
  return node.parent != nullptr && ns == node.parent->name.space;
}

const std::string* editorXML::attr(std::string_view local) const {
  for (const editorXMLAttr& a : attrs) {
    if (a.name.space.empty() && a.name.local == local) return &a.value;
  }
  return nullptr;
}

const editorXML* editorXML::childAt(std::string_view local, size_t index) const {
  for (const editorXML* c : children) {
    if (c->name.local != local || !editorXMLOFDChild(*c)) continue;
    if (index == 0) return c;
    --index;
  }
  return nullptr;
}

platform::Result<std::string> editorXML::containerXML(
    std::string_view local, std::span<const std::pair<std::string_view, std::string_view>> attrs,
    std::string_view inner) const {
  if (local.empty()) return Error::New("xml: start tag with no name");
  std::string out;
  out.reserve(local.size() * 2 + inner.size() + 64);
  out += '<';
  const bool prefixed = !name.space.empty();
  if (prefixed) out += "ofd:";
  out.append(local);
  for (const auto& [n, v] : attrs) {
    out += ' ';
    out.append(n);
    out += "=\"";
    appendEditorXMLEscaped(out, v);
    out += '"';
  }
  if (prefixed) {
    out += " xmlns:ofd=\"";
    appendEditorXMLEscaped(out, name.space);
    out += "\">";
  } else {
    out += " xmlns=\"\">";
  }
  out.append(inner);
  out += "</";
  if (prefixed) out += "ofd:";
  out.append(local);
  out += '>';
  return out;
}

platform::Result<std::string> editorXML::textXML(std::string_view local, std::string_view text) const {
  return containerXML(local, {}, editorXMLEscape(text));
}

void appendEditorXMLEscaped(std::string& out, std::string_view s) { xml::AppendEscaped(out, s); }

std::string editorXMLEscape(std::string_view s) { return xml::Escape(s); }

// ---- reading ----

platform::Result<uint8_t> editorXMLReader::ReadByte() {
  if (offset_ % 4096 == 0) {
    if (Error e = ctx_.Err()) return e;
  }
  if (offset_ >= static_cast<int64_t>(data_.size())) return platform::Eof();
  return static_cast<uint8_t>(data_[static_cast<size_t>(offset_++)]);
}

platform::Result<size_t> editorXMLReader::Read(std::span<uint8_t> buf) {
  if (Error e = ctx_.Err()) return e;
  const int64_t left = static_cast<int64_t>(data_.size()) - offset_;
  if (left <= 0) return platform::Eof();
  const size_t n = std::min(buf.size(), static_cast<size_t>(left));
  if (n > 0) std::memcpy(buf.data(), data_.data() + offset_, n);
  offset_ += static_cast<int64_t>(n);
  return n;
}

editorPeekReader::editorPeekReader(platform::Reader& src, size_t size) : src_(src), buf_(std::max<size_t>(size, 16)) {}

Error editorPeekReader::Fill() {
  if (sticky_) return sticky_;
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (end_ == buf_.size()) return {};
  auto r = src_.Read(std::span<uint8_t>(buf_.data() + end_, buf_.size() - end_));
  if (!r.ok()) {
    sticky_ = r.error();
    return sticky_;
  }
  end_ += *r;
  return {};
}

std::pair<std::span<const uint8_t>, Error> editorPeekReader::Peek(size_t n) {
  n = std::min(n, buf_.size());
  Error err;
  while (end_ - pos_ < n) {
    err = Fill();
    if (err) break;
  }
  const size_t have = std::min(n, end_ - pos_);
  return {std::span<const uint8_t>(buf_.data() + pos_, have), have < n ? err : Error()};
}

size_t editorPeekReader::Discard(size_t n) {
  size_t done = 0;
  while (done < n) {
    if (pos_ == end_ && Fill()) break;
    const size_t k = std::min(n - done, end_ - pos_);
    pos_ += k;
    done += k;
  }
  return done;
}

platform::Result<size_t> editorPeekReader::Read(std::span<uint8_t> buf) {
  if (buf.empty()) return size_t{0};
  if (pos_ == end_) {
    if (Error e = Fill()) return e;
  }
  const size_t n = std::min(buf.size(), end_ - pos_);
  std::memcpy(buf.data(), buf_.data() + pos_, n);
  pos_ += n;
  return n;
}

platform::Result<bool> editorXMLPrefix(editorPeekReader& r) {
  {
    auto [head, err] = r.Peek(3);
    if (err && !platform::Is(err, platform::Eof())) return err;
    if (head.size() == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) r.Discard(3);
  }
  for (;;) {
    auto [one, err] = r.Peek(1);
    if (one.empty()) {
      if (err && !platform::Is(err, platform::Eof())) return err;
      return false;
    }
    auto [all, ignored] = r.Peek(r.Buffered());
    size_t skipped = 0;
    for (const uint8_t c : all) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++skipped;
        continue;
      }
      r.Discard(skipped);
      return c == '<';
    }
    r.Discard(skipped);
  }
}

// ---- parsing ----

platform::Result<std::shared_ptr<const editorXML>> parseEditorXMLContext(const platform::Context& ctx,
                                                                         std::string_view data) {
  auto storage = std::make_shared<TreeStorage>();
  // The data is in memory: the decoder reads it whole, and the context is
  // tested before every token.
  xml::Decoder dec(data);
  editorXML* root = nullptr;
  OpenStack open;
  for (;;) {
    if (Error e = ctx.Err()) return e;
    auto t = dec.Next();
    if (!t.ok()) {
      if (platform::Is(t.error(), platform::Eof())) break;
      return t.error();
    }
    const xml::Token& tok = **t;
    if (tok.kind == xml::Kind::kStartElement) {
      if (open.empty() && root != nullptr) return Error::New("multiple XML roots");
      editorXML& n = storage->nodes.emplace_back();
      n.name = ownName(tok.name);
      n.attrs.reserve(tok.attr.size());
      for (const xml::Attr& a : tok.attr) n.attrs.push_back({ownName(a.name), std::string(a.value)});
      n.start = tok.begin;
      n.open = tok.end;
      if (open.empty()) {
        root = &n;
      } else {
        n.parent = open.top();
        open.top()->children.push_back(&n);
      }
      open.push(&n);
    } else if (tok.kind == xml::Kind::kEndElement) {
      if (open.empty()) continue;  // the tokenizer refuses stray end tags
      editorXML* n = open.top();
      n->close = tok.begin;
      n->end = tok.end;
      open.pop();
    }
  }
  if (root == nullptr) return Error::New("empty XML document");
  return std::shared_ptr<const editorXML>(storage, root);
}

// ---- patches ----

std::string editorPatchXML(std::string_view data, std::span<const editorXMLPatch> patches) {
  std::vector<const editorXMLPatch*> sorted;
  sorted.reserve(patches.size());
  for (const editorXMLPatch& p : patches) sorted.push_back(&p);
  std::stable_sort(sorted.begin(), sorted.end(), [](const editorXMLPatch* a, const editorXMLPatch* b) {
    if (a->start != b->start) return a->start < b->start;
    return a->end < b->end;
  });
  const auto size = static_cast<int64_t>(data.size());
  std::vector<const editorXMLPatch*> kept;
  kept.reserve(sorted.size());
  int64_t last = 0;
  int64_t grow = 0;
  for (const editorXMLPatch* p : sorted) {
    if (p->start < 0 || p->start > p->end || p->end > size || p->start < last) continue;
    kept.push_back(p);
    last = p->end;
    grow += static_cast<int64_t>(p->data.size()) - (p->end - p->start);
  }
  std::string out;
  out.reserve(static_cast<size_t>(size + std::max<int64_t>(grow, 0)));
  int64_t pos = 0;
  for (const editorXMLPatch* p : kept) {
    out.append(data.substr(static_cast<size_t>(pos), static_cast<size_t>(p->start - pos)));
    out.append(p->data);
    pos = p->end;
  }
  out.append(data.substr(static_cast<size_t>(pos)));
  return out;
}

editorXMLPatch editorXMLContent(std::string_view data, const editorXML& node, std::string_view content) {
  if (!node.selfClosing()) return {node.open, node.close, std::string(content)};
  std::string_view tag = Slice(data, node.start, node.open);
  std::string_view qname = tag.empty() ? tag : tag.substr(1);
  for (size_t i = 0; i < qname.size(); ++i) {
    if (IsNameEnd(qname[i])) {
      qname = qname.substr(0, i);
      break;
    }
  }
  if (tag.size() >= 2 && tag.substr(tag.size() - 2) == "/>") tag.remove_suffix(2);
  std::string out;
  out.reserve(tag.size() + content.size() + qname.size() + 4);
  out.append(tag);
  out += '>';
  out.append(content);
  out += "</";
  out.append(qname);
  out += '>';
  return {node.start, node.end, std::move(out)};
}

platform::Result<editorXMLPatch> editorXMLAttributeChange(std::string_view data, const editorXML& node,
                                                          std::string_view local,
                                                          std::optional<std::string_view> value) {
  const std::string_view tag = Slice(data, node.start, node.open);
  const std::string* current = node.attr(local);
  if ((!value && current == nullptr) || (value && current != nullptr && *current == *value)) {
    return editorXMLPatch{node.start, node.open, std::string(tag)};
  }
  xml::Options opts;
  opts.raw = true;
  xml::Decoder dec(tag, std::move(opts));
  auto t = dec.Next();
  if (!t.ok()) return t.error();
  const xml::Token& tok = **t;
  if (tok.kind != xml::Kind::kStartElement) return Error::New("xml: start tag expected");
  std::string out;
  out.reserve(tag.size() + (value ? value->size() : 0) + local.size() + 8);
  out += '<';
  AppendQualified(out, tok.name);
  bool done = false;
  auto write = [&out](const xml::Name& n, std::string_view v) {
    out += ' ';
    AppendQualified(out, n);
    out += "=\"";
    appendEditorXMLEscaped(out, v);
    out += '"';
  };
  for (const xml::Attr& a : tok.attr) {
    if (!done && a.name.space.empty() && a.name.local == local) {
      done = true;
      if (value) write(a.name, *value);
      continue;
    }
    write(a.name, a.value);
  }
  if (!done && value) write({"", local}, *value);
  out += node.selfClosing() ? "/>" : ">";
  return editorXMLPatch{node.start, node.open, std::move(out)};
}

// ---- text ----

std::string editorImportText(std::string_view data, const editorXML& node) {
  if (node.open < node.close && node.children.empty()) {
    const std::string_view content = Slice(data, node.open, node.close);
    if (content.find_first_of("&<\r") == std::string_view::npos) return std::string(content);
  }
  std::string out;
  xml::Decoder dec(Slice(data, node.start, node.end));
  for (;;) {
    auto t = dec.Next();
    if (!t.ok()) break;
    const xml::Token& tok = **t;
    if (tok.kind == xml::Kind::kCharData && dec.Depth() == 1) out.append(tok.data);
    if (tok.kind == xml::Kind::kEndElement && dec.Depth() == 0) break;
  }
  return out;
}

}  // namespace varnel
