#include "varnel/page/fast_scanner.h"

#include <algorithm>
#include <cstring>

#include "internal/platform/pool.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"
#include "internal/platform/text/xml_values.h"

namespace varnel {

namespace xml = platform::xml;

namespace {

bool isWS(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }


// Offset of the first `c` at or after `from`, or npos. Most searches end
// within a few bytes (the closing quote of a short value, the "<" after the
// white space between two tags), so the first bytes are looked at directly
// before the search is handed to memchr.
inline size_t findByte(std::string_view s, size_t from, char c) {
  const size_t n = s.size();
  const size_t direct = std::min(n, from + 16);
  for (size_t i = from; i < direct; ++i) {
    if (s[i] == c) return i;
  }
  if (direct >= n) return std::string_view::npos;
  const void* p = std::memchr(s.data() + direct, c, n - direct);
  return p == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(p) - s.data());
}

size_t findSeq(std::string_view s, size_t from, std::string_view seq) {
  if (from > s.size()) return std::string_view::npos;
  return s.find(seq, from);
}

std::string_view trimRightWS(std::string_view s) {
  while (!s.empty() && isWS(s.back())) s.remove_suffix(1);
  return s;
}

bool hasPrefix(std::string_view s, size_t at, std::string_view p) {
  return s.size() - at >= p.size() && s.compare(at, p.size(), p) == 0;
}

// Position of the first ">" at or after `from` outside quoted runs; npos
// when the data ends first (inside a quoted run or not).
size_t findTagEnd(std::string_view s, size_t from) {
  for (size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '>') return i;
    if (c == '"' || c == '\'') {
      const size_t q = findByte(s, i + 1, c);
      if (q == std::string_view::npos) return std::string_view::npos;
      i = q;
    }
  }
  return std::string_view::npos;
}

// Byte classes of the tag scanner: white space, and the bytes that end an
// element name (white space, "/", ">") or an attribute name (also "=").
constexpr uint8_t kSpace = 1, kElementNameStop = 2, kAttrNameStop = 4;
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] = kSpace | kElementNameStop | kAttrNameStop;
  for (unsigned char c : {'/', '>'}) t[c] = kElementNameStop | kAttrNameStop;
  t['='] = kAttrNameStop;
  return t;
}();

inline bool byteIs(char c, uint8_t cls) { return (kByteClass[static_cast<unsigned char>(c)] & cls) != 0; }

// Length of a name starting at `from`: up to tab, LF, CR, space, "/" or ">"
// (and "=" for attribute names).
size_t nameEnd(std::string_view s, size_t from, bool attr) {
  const uint8_t stop = attr ? kAttrNameStop : kElementNameStop;
  size_t i = from;
  while (i < s.size() && !byteIs(s[i], stop)) ++i;
  return i;
}

constexpr std::string_view kXMLNS = "http://www.w3.org/XML/1998/namespace";

platform::Pool<fastXMLScanner>& scannerPool() {
  static platform::Pool<fastXMLScanner> pool([] { return std::make_unique<fastXMLScanner>(); });
  return pool;
}

}  // namespace

fastXMLScanner::fastXMLScanner() {
  ns.reserve(8);
  attrPool.reserve(32);
  scratchCodes.reserve(16);
  scratchPending.reserve(16);
  scratchCG.reserve(16);
  scratchOffsets.reserve(16);
  scratchLengths.reserve(16);
}

void fastXMLScanner::reset(const platform::Context& c, std::string_view part, size_t start) {
  ctx = c;
  data = part;
  pos = start;
  ns.clear();
  attrPool.clear();
  scratchCodes.clear();
  scratchPending.clear();
  scratchCG.clear();
  scratchOffsets.clear();
  scratchLengths.clear();
  arena = graphicObjectArena{};
  internLen = 0;
  matrixInternLen = 0;
  steps = 0;
  clipDepth = 0;
  openDepth = 0;
  failed = false;
  err = {};
  nsStrings.clear();
}

bool fastXMLScanner::release() {
  ctx = platform::Context();
  data = {};
  arena = graphicObjectArena{};
  ns.clear();
  attrPool.clear();
  scratchCodes.clear();
  scratchPending.clear();
  scratchCG.clear();
  scratchOffsets.clear();
  scratchLengths.clear();
  for (size_t i = 0; i < internLen; ++i) intern[i] = std::string();
  internLen = 0;
  for (size_t i = 0; i < matrixInternLen; ++i) matrixIntern[i] = MatrixAttr();
  matrixInternLen = 0;
  nsStrings.clear();
  err = {};
  // One huge page must not pin its memory in an idle scanner.
  return scratchCodes.capacity() <= 1024 && scratchPending.capacity() <= 1024 && attrPool.capacity() <= 512;
}

std::unique_ptr<fastXMLScanner> takeFastXMLScanner() { return scannerPool().Get(); }

void returnFastXMLScanner(std::unique_ptr<fastXMLScanner> s) {
  if (s && s->release()) scannerPool().Put(std::move(s));
}

size_t fastXMLScannerPoolIdle() { return scannerPool().Idle(); }

// ---- conversions ----

namespace {

// Unicode white space trimmed at both ends; ASCII white space is cut
// directly, and only a value that then begins or ends with a non-ASCII byte
// is handed to the Unicode trim.
std::string_view trimValue(std::string_view v) {
  auto asciiSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!v.empty() && asciiSpace(v.front())) v.remove_prefix(1);
  while (!v.empty() && asciiSpace(v.back())) v.remove_suffix(1);
  if (!v.empty() && (static_cast<unsigned char>(v.front()) >= 0x80 || static_cast<unsigned char>(v.back()) >= 0x80)) {
    return platform::TrimSpace(v);
  }
  return v;
}

// The text a raw value converts from: references decoded when there are
// any, then trimmed.
bool convertibleText(std::string_view raw, std::string* buf, std::string_view* out) {
  if (raw.find('&') != std::string_view::npos) {
    auto v = platform::text::decodeXMLAttrValue(raw);
    if (!v) return false;
    *buf = std::move(*v);
    *out = trimValue(*buf);
    return true;
  }
  *out = trimValue(raw);
  return true;
}

}  // namespace

bool parseFastXMLFloat(std::string_view raw, double* out) {
  std::string buf;
  std::string_view t;
  if (!convertibleText(raw, &buf, &t) || t.empty()) return false;
  return platform::text::ScanFloat(t, 64, out) == platform::text::NumStatus::kOk;
}

bool parseFastXMLInt(std::string_view raw, int64_t* out) {
  std::string buf;
  std::string_view t;
  if (!convertibleText(raw, &buf, &t) || t.empty()) return false;
  return platform::text::ScanInt(t, 10, 64, out) == platform::text::NumStatus::kOk;
}

bool parseFastXMLBool(std::string_view raw, bool* out) {
  std::string buf;
  std::string_view t;
  if (!convertibleText(raw, &buf, &t)) return false;
  if (t == "true") {
    *out = true;
    return true;
  }
  if (t == "false") {
    *out = false;
    return true;
  }
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "True") {
    *out = true;
    return true;
  }
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "False") {
    *out = false;
    return true;
  }
  return false;
}

// ---- namespaces ----

const std::string* fastXMLScanner::internNS(std::string uri) {
  for (const auto& s : nsStrings) {
    if (*s == uri) return s.get();
  }
  nsStrings.push_back(std::make_unique<std::string>(std::move(uri)));
  return nsStrings.back().get();
}

const std::string* fastXMLScanner::lookupNS(std::string_view prefix) const {
  static const std::string kXMLSpace(kXMLNS);
  static const std::string kEmpty;
  if (prefix == "xml") return &kXMLSpace;
  for (size_t i = ns.size(); i-- > 0;) {
    const std::string_view p = ns[i].prefix;
    // Prefixes are a few bytes: compare them in place.
    if (p.size() == prefix.size() && std::equal(p.begin(), p.end(), prefix.begin())) return ns[i].uri;
  }
  return prefix.empty() ? &kEmpty : nullptr;
}

void fastXMLScanner::skipWS() {
  while (pos < data.size() && isWS(data[pos])) ++pos;
}

bool fastXMLScanner::checkCancel() {
  ++steps;
  if (steps % 256 == 0 && ctx.Err()) return decline();
  return true;
}

// ---- start tags ----

bool fastXMLScanner::parseStartTag(size_t p, fastXMLStartTag* tag) {
  const size_t nb = p + 1;
  const size_t ne = nameEnd(data, nb, false);
  if (ne == nb || ne >= data.size()) return decline();
  const std::string_view name = data.substr(nb, ne - nb);
  const size_t colon = name.find(':');
  std::string_view prefix, local = name;
  if (colon != std::string_view::npos) {
    if (name.find(':', colon + 1) != std::string_view::npos) return decline();
    if (colon == 0 || colon == name.size() - 1) return decline();
    prefix = name.substr(0, colon);
    local = name.substr(colon + 1);
  }
  if (openDepth >= xml::kDefaultMaxDepth) return decline();
  tag->start = p;
  tag->name = name;
  tag->prefix = prefix;
  tag->local = local;
  tag->selfClosing = false;
  tag->nsLen = ns.size();
  attrPool.clear();
  size_t i = ne;
  for (;;) {
    while (i < data.size() && isWS(data[i])) ++i;
    if (i >= data.size()) return decline();
    const char c = data[i];
    if (c == '>') {
      ++i;
      break;
    }
    if (c == '/') {
      if (i + 1 < data.size() && data[i + 1] == '>') {
        tag->selfClosing = true;
        i += 2;
        break;
      }
      return decline();
    }
    const size_t ab = i;
    const size_t ae = nameEnd(data, ab, true);
    if (ae == ab) return decline();
    const std::string_view aname = data.substr(ab, ae - ab);
    i = ae;
    while (i < data.size() && isWS(data[i])) ++i;
    if (i >= data.size() || data[i] != '=') return decline();
    ++i;
    while (i < data.size() && isWS(data[i])) ++i;
    if (i >= data.size() || (data[i] != '"' && data[i] != '\'')) return decline();
    const char quote = data[i];
    const size_t vb = i + 1;
    const size_t ve = findByte(data, vb, quote);
    if (ve == std::string_view::npos) return decline();
    const std::string_view raw = data.substr(vb, ve - vb);
    i = ve + 1;
    const size_t acolon = aname.find(':');
    if (acolon != std::string_view::npos) {
      if (aname.find(':', acolon + 1) != std::string_view::npos) return decline();
      if (acolon == 0 || acolon == aname.size() - 1) return decline();
      if (aname.substr(0, acolon) == "xmlns") {
        auto uri = platform::text::decodeXMLAttrValue(raw);
        if (!uri) return decline();
        ns.push_back({aname.substr(acolon + 1), internNS(std::move(*uri))});
      } else if (raw.find('&') != std::string_view::npos) {
        return decline();
      }
      continue;
    }
    if (aname == "xmlns") {
      auto uri = platform::text::decodeXMLAttrValue(raw);
      if (!uri) return decline();
      ns.push_back({std::string_view(), internNS(std::move(*uri))});
      continue;
    }
    attrPool.push_back({aname, raw});
  }
  pos = i;
  if (!tag->selfClosing) ++openDepth;
  const std::string* space = lookupNS(prefix);
  if (!prefix.empty() && (space == nullptr || space->empty())) return decline();
  tag->space = space != nullptr ? std::string_view(*space) : std::string_view();
  tag->attrs = std::span<const fastXMLAttr>(attrPool.data(), attrPool.size());
  return true;
}

bool fastXMLScanner::nextStartTag(fastXMLStartTag* root) {
  for (;;) {
    skipWS();
    if (pos >= data.size()) return decline();
    if (data[pos] != '<') return decline();
    if (hasPrefix(data, pos, "<!--")) {
      pos += 4;
      if (!skipComment()) return false;
      continue;
    }
    if (hasPrefix(data, pos, "<?")) {
      pos += 2;
      if (!skipPI()) return false;
      continue;
    }
    if (pos + 1 >= data.size() || data[pos + 1] == '/' || data[pos + 1] == '!') return decline();
    return parseStartTag(pos, root);
  }
}

// ---- comments, instructions, trailing content ----

bool fastXMLScanner::skipComment() {
  const size_t e = findSeq(data, pos, "-->");
  if (e == std::string_view::npos) return decline();
  pos = e + 3;
  return true;
}

bool fastXMLScanner::skipPI() {
  const size_t e = findSeq(data, pos, "?>");
  if (e == std::string_view::npos) return decline();
  const std::string_view content = data.substr(pos, e - pos);
  pos = e + 2;
  if (content.size() < 3) return true;
  auto is = [&](size_t i, char lo) { return content[i] == lo || content[i] == lo - ('a' - 'A'); };
  if (!(is(0, 'x') && is(1, 'm') && is(2, 'l'))) return true;
  if (content.size() > 3 && !isWS(content[3])) return true;
  // An XML declaration: only UTF-8 may be declared.
  const size_t enc = content.find("encoding");
  if (enc == std::string_view::npos) return true;
  const size_t eq = content.find('=', enc + 8);
  if (eq == std::string_view::npos) return decline();
  size_t i = eq + 1;
  while (i < content.size() && isWS(content[i])) ++i;
  if (content.size() - i >= 2 && (content[i] == '"' || content[i] == '\'')) {
    const size_t close = content.find(content[i], i + 1);
    if (close != std::string_view::npos) {
      const std::string label = platform::ToLower(platform::TrimSpace(content.substr(i + 1, close - i - 1)));
      if (label.empty() || label == "utf-8" || label == "utf8") return true;
    }
  }
  return decline();
}

bool fastXMLScanner::skipTrailingMisc() {
  for (;;) {
    skipWS();
    if (pos >= data.size()) return true;
    if (hasPrefix(data, pos, "<!--")) {
      pos += 4;
      if (!skipComment()) return false;
      continue;
    }
    if (hasPrefix(data, pos, "<?")) {
      pos += 2;
      if (!skipPI()) return false;
      continue;
    }
    return false;
  }
}

// ---- children ----

bool fastXMLScanner::nextChildOrEndSkip(std::string_view endName, bool skip, fastXMLStartTag* child) {
  if (!checkCancel()) return false;
  for (;;) {
    if (pos >= data.size()) return decline();
    const size_t lt = findByte(data, pos, '<');
    if (lt == std::string_view::npos) return decline();
    pos = lt;
    if (pos + 1 >= data.size()) return decline();
    const char c = data[pos + 1];
    if (c == '/') {
      const size_t gt = findByte(data, pos + 2, '>');
      if (gt == std::string_view::npos) return decline();
      if (trimRightWS(data.substr(pos + 2, gt - pos - 2)) != endName) return decline();
      pos = gt + 1;
      --openDepth;
      return false;
    }
    if (c == '?') {
      pos += 2;
      if (!skipPI()) return false;
      continue;
    }
    if (c == '!') {
      if (hasPrefix(data, pos, "<!--")) {
        pos += 4;
        if (!skipComment()) return false;
        continue;
      }
      if (hasPrefix(data, pos, "<![CDATA[")) {
        const size_t e = findSeq(data, pos + 9, "]]>");
        if (e == std::string_view::npos) return decline();
        pos = e + 3;
        continue;
      }
      return decline();
    }
    if (skip) {
      bool handled = false;
      const bool ok = tryFastSkipPathOrImage(&handled);
      if (handled) {
        if (!ok) return decline();
        continue;
      }
    }
    return parseStartTag(pos, child);
  }
}

bool fastXMLScanner::tryFastSkipPathOrImage(bool* handled) {
  *handled = false;
  const size_t nb = pos + 1;
  const size_t ne = nameEnd(data, nb, false);
  if (ne == nb || ne >= data.size()) return true;
  const std::string_view name = data.substr(nb, ne - nb);
  const size_t colon = name.find(':');
  if (colon != std::string_view::npos && name.find(':', colon + 1) != std::string_view::npos) return true;
  const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
  if (local != "PathObject" && local != "ImageObject") return true;
  *handled = true;
  if (openDepth >= xml::kDefaultMaxDepth) return decline();
  const size_t gt = findTagEnd(data, ne);
  if (gt == std::string_view::npos) return decline();
  if (data[gt - 1] == '/') {
    pos = gt + 1;
    return true;
  }
  pos = gt + 1;
  ++openDepth;
  fastXMLStartTag tag;
  tag.start = nb - 1;
  tag.name = name;
  tag.nsLen = ns.size();
  return skipElement(tag);
}

bool fastXMLScanner::skipElement(const fastXMLStartTag& tag) {
  if (tag.selfClosing) {
    popNS(tag.nsLen);
    return true;
  }
  int64_t depth = 1;
  while (depth > 0) {
    if (pos >= data.size()) return decline();
    if (!checkCancel()) return false;
    const size_t lt = findByte(data, pos, '<');
    if (lt == std::string_view::npos) return decline();
    pos = lt;
    if (pos + 1 >= data.size()) return decline();
    const char c = data[pos + 1];
    if (c == '/') {
      const size_t gt = findByte(data, pos + 2, '>');
      if (gt == std::string_view::npos) return decline();
      if (depth == 1 && trimRightWS(data.substr(pos + 2, gt - pos - 2)) != tag.name) return decline();
      pos = gt + 1;
      --depth;
      continue;
    }
    if (c == '?') {
      pos += 2;
      if (!skipPI()) return false;
      continue;
    }
    if (c == '!') {
      if (hasPrefix(data, pos, "<!--")) {
        pos += 4;
        if (!skipComment()) return false;
        continue;
      }
      if (hasPrefix(data, pos, "<![CDATA[")) {
        const size_t e = findSeq(data, pos + 9, "]]>");
        if (e == std::string_view::npos) return decline();
        pos = e + 3;
        continue;
      }
      return decline();
    }
    if (openDepth + depth - 1 >= xml::kDefaultMaxDepth) return decline();
    const size_t gt = findTagEnd(data, pos + 2);
    if (gt == std::string_view::npos) return decline();
    if (data[gt - 1] != '/') ++depth;
    pos = gt + 1;
  }
  --openDepth;
  popNS(tag.nsLen);
  return true;
}

// ---- character data ----

namespace {

// Whether data at `at` is the end tag "</name>" (white space allowed before
// ">"); *after is the offset past it.
bool isOwnEndTag(std::string_view data, size_t at, std::string_view name, size_t* after) {
  if (!hasPrefix(data, at, "</")) return false;
  const size_t nb = at + 2;
  if (!hasPrefix(data, nb, name)) return false;
  size_t i = nb + name.size();
  while (i < data.size() && isWS(data[i])) ++i;
  if (i >= data.size() || data[i] != '>') return false;
  *after = i + 1;
  return true;
}

}  // namespace

bool fastXMLScanner::readCharData(const fastXMLStartTag& tag, std::string* out) {
  out->clear();
  if (tag.selfClosing) {
    popNS(tag.nsLen);
    return true;
  }
  const size_t lt = findByte(data, pos, '<');
  size_t after = 0;
  if (lt != std::string_view::npos && isOwnEndTag(data, lt, tag.name, &after)) {
    const std::string_view text = data.substr(pos, lt - pos);
    pos = after;
    --openDepth;
    popNS(tag.nsLen);
    return platform::text::AppendDecodedXMLTextChunk(*out, text);
  }
  for (;;) {
    const size_t next = findByte(data, pos, '<');
    if (next == std::string_view::npos) return decline();
    if (next > pos && !platform::text::AppendDecodedXMLTextChunk(*out, data.substr(pos, next - pos))) {
      return decline();
    }
    pos = next;
    if (isOwnEndTag(data, pos, tag.name, &after)) {
      pos = after;
      --openDepth;
      popNS(tag.nsLen);
      return true;
    }
    if (hasPrefix(data, pos, "</")) return decline();
    if (hasPrefix(data, pos, "<!--")) {
      pos += 4;
      if (!skipComment()) return false;
      continue;
    }
    if (hasPrefix(data, pos, "<?")) {
      pos += 2;
      if (!skipPI()) return false;
      continue;
    }
    if (hasPrefix(data, pos, "<![CDATA[")) {
      const size_t e = findSeq(data, pos + 9, "]]>");
      if (e == std::string_view::npos) return decline();
      const std::string_view section = data.substr(pos + 9, e - pos - 9);
      if (section.find('\r') != std::string_view::npos) {
        out->append(platform::text::normalizeXMLNewlines(section));
      } else {
        out->append(section);
      }
      pos = e + 3;
      continue;
    }
    return decline();
  }
}

// ---- interning ----

namespace {

// Whether a value may go through an intern table as it stands: short, and
// with no reference or white space the attribute-value rules would change.
bool internable(std::string_view raw) {
  if (raw.size() > 48) return false;
  for (const char c : raw) {
    if (c == '\t' || c == '\n' || c == '\r' || c == '&') return false;
  }
  return true;
}

}  // namespace

bool fastXMLScanner::decodeAttrIntern(std::string_view raw, std::string* out) {
  out->clear();
  if (raw.empty()) return true;
  if (!internable(raw)) return platform::text::AppendDecodedXMLAttrValue(*out, raw);
  for (size_t i = 0; i < internLen; ++i) {
    if (intern[i] == raw) {
      *out = intern[i];
      return true;
    }
  }
  out->assign(raw);
  if (internLen < intern.size()) intern[internLen++] = *out;
  return true;
}

bool fastXMLScanner::decodeMatrixIntern(std::string_view raw, MatrixAttr* out) {
  if (!internable(raw)) {
    std::string text;
    if (!platform::text::AppendDecodedXMLAttrValue(text, raw)) return false;
    out->set(std::move(text));
    return true;
  }
  for (size_t i = 0; i < matrixInternLen; ++i) {
    if (matrixIntern[i].text() == raw) {
      *out = matrixIntern[i];
      return true;
    }
  }
  out->set(std::string(raw));
  if (matrixInternLen < matrixIntern.size()) matrixIntern[matrixInternLen++] = *out;
  return true;
}

// ---- hand-over to the general decoder ----

namespace {

void appendAttrText(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: out.push_back(c);
    }
  }
}

}  // namespace

bool fastXMLScanner::decodeSubtreeViaStd(const fastSubtreeCallback& fn, const fastXMLStartTag& tag) {
  const std::vector<fastXMLNSBinding> outer(ns.begin(), ns.begin() + static_cast<std::ptrdiff_t>(std::min(tag.nsLen, ns.size())));
  if (!skipElement(tag)) return false;
  const std::string_view element = data.substr(tag.start, pos - tag.start);
  std::string doc;
  doc.reserve(element.size() + 48 * outer.size() + 64);
  doc += "<_w";
  std::vector<std::string_view> written;
  for (size_t i = outer.size(); i-- > 0;) {
    const fastXMLNSBinding& b = outer[i];
    if (std::find(written.begin(), written.end(), b.prefix) != written.end()) continue;
    written.push_back(b.prefix);
    if (b.prefix.empty()) {
      doc += " xmlns=\"";
    } else {
      doc += " xmlns:";
      doc += b.prefix;
      doc += "=\"";
    }
    appendAttrText(doc, *b.uri);
    doc += '"';
  }
  doc += '>';
  doc += element;
  doc += "</_w>";

  xml::Decoder d(doc);
  bool sawWrapper = false;
  for (;;) {
    auto t = d.Next();
    if (!t.ok()) return decline();
    const xml::Token& tok = **t;
    if (tok.kind != xml::Kind::kStartElement) continue;
    if (!sawWrapper) {
      if (tok.name.local == "_w") sawWrapper = true;
      continue;
    }
    std::vector<xml::Attr> kept;
    const xml::StartElement start = withoutNamespacedAttrs(tok.start(), &kept);
    if (fn(d, start)) return decline();
    return true;
  }
}

}  // namespace varnel
