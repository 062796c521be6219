#include "tolvey/markup/content.h"

#include <algorithm>
#include <limits>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "tolvey/markup/builder.h"
#include "tolvey/markup/encoding.h"
#include "tolvey/markup/values.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;
namespace pxml = platform::xml;

// ---- ordered content ----

Error xmlContentReader::visit(const xmlToken& token, const xmlElement* element) {
  VARNEL_RETURN_IF_ERROR(ctx_.Err());
  if (token.kind != pxml::Kind::kEndElement && ++count_ > limit_)
    return Errorf("%w: ordered XML token count", ErrResourceLimitExceeded());
  switch (token.kind) {
    case pxml::Kind::kStartElement:
      if (!stack_.empty()) nodes_[stack_.back()].push_back(xmlContent{element, {}});
      nodes_.try_emplace(element);
      stack_.push_back(element);
      break;
    case pxml::Kind::kEndElement:
      if (!stack_.empty()) stack_.pop_back();
      break;
    case pxml::Kind::kCharData:
    case pxml::Kind::kComment:
      if (element != nullptr)
        nodes_[element].push_back(xmlContent{nullptr, xmlContentToken{token.kind, std::string(token.data), {}}});
      break;
    case pxml::Kind::kProcInst:
      if (element != nullptr && token.target != "xml")
        nodes_[element].push_back(
            xmlContent{nullptr, xmlContentToken{token.kind, std::string(token.data), std::string(token.target)}});
      break;
    default:
      break;
  }
  return {};
}

const std::vector<xmlContent>& xmlContentReader::Content(const xmlElement* element) const {
  static const std::vector<xmlContent> kEmpty;
  auto it = nodes_.find(element);
  return it == nodes_.end() ? kEmpty : it->second;
}

Result<xmlContentTree> decodeXMLContent(std::string_view data, const platform::Context& ctx, const Limits& limits) {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  auto reader = std::make_shared<xmlContentReader>(ctx, limits.MaxXMLNodes);
  VARNEL_ASSIGN_OR_RETURN(
      xmlElementRef root,
      decodeXMLVisit(data, [&reader](const xmlToken& t, const xmlElement* el) { return reader->visit(t, el); },
                     limits));
  return xmlContentTree{std::move(root), std::move(reader)};
}

// ---- attribute ranges ----

namespace {

bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

Result<xmlAttributeRanges> xmlStartAttributeFullRanges(std::string_view tag) {
  if (tag.size() <= 2 || tag[0] != '<') return Errorf("%w: XML start tag range", ErrInvalidDocument());
  auto bad = [] { return Errorf("%w: XML attribute range", ErrInvalidDocument()); };
  size_t i = 1;
  while (i < tag.size() && !isXMLSpace(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
  xmlAttributeRanges r;
  for (;;) {
    const size_t from = i;
    while (i < tag.size() && isXMLSpace(tag[i])) ++i;
    if (i >= tag.size()) return bad();
    if (tag[i] == '/' || tag[i] == '>') return r;
    if (i == from) return Errorf("%w: XML attribute delimiter", ErrInvalidDocument());
    while (i < tag.size() && !isXMLSpace(tag[i]) && tag[i] != '=') ++i;
    while (i < tag.size() && isXMLSpace(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') return bad();
    ++i;
    while (i < tag.size() && isXMLSpace(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return bad();
    const char quote = tag[i++];
    const size_t close = tag.find(quote, i);
    if (close == std::string_view::npos) return bad();
    r.whole.push_back({static_cast<int64_t>(from), static_cast<int64_t>(close + 1)});
    r.values.push_back({static_cast<int64_t>(i), static_cast<int64_t>(close)});
    i = close + 1;
  }
}

// ---- budgeted buffer and escaping ----

Result<size_t> xmlRewriteBuffer::Write(std::string_view p) {
  VARNEL_RETURN_IF_ERROR(ctx_->Err());
  if (maximum_ - static_cast<int64_t>(buf_.size()) < static_cast<int64_t>(p.size()))
    return Errorf("%w: XML attribute escape byte budget", ErrResourceLimitExceeded());
  if (buf_.capacity() - buf_.size() < p.size()) {
    const size_t cap = buf_.capacity();
    size_t want = std::max(2 * cap, buf_.size() + p.size());
    if (static_cast<int64_t>(cap) > maximum_ / 2) want = static_cast<size_t>(maximum_);
    buf_.reserve(want);
  }
  buf_.append(p);
  return p.size();
}

Error xmlEscapeAttrValue(xmlRewriteBuffer& out, std::string_view v) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(v.data());
  const unsigned char* const e = p + v.size();
  const unsigned char* run = p;
  auto flush = [&](const unsigned char* upto) -> Error {
    if (upto > run) {
      auto n = out.Write(std::string_view(reinterpret_cast<const char*>(run), static_cast<size_t>(upto - run)));
      if (!n.ok()) return n.error();
    }
    return {};
  };
  auto put = [&](std::string_view s) -> Error {
    auto n = out.Write(s);
    return n.ok() ? Error() : n.error();
  };
  while (p < e) {
    const unsigned char c = *p;
    std::string_view esc;
    int width = 1;
    switch (c) {
      case '"': esc = "&#34;"; break;
      case '\'': esc = "&#39;"; break;
      case '&': esc = "&amp;"; break;
      case '<': esc = "&lt;"; break;
      case '>': esc = "&gt;"; break;
      case '\t': esc = "&#x9;"; break;
      case '\n': esc = "&#xA;"; break;
      case '\r': esc = "&#xD;"; break;
      default:
        if (c < 0x20) {
          esc = "\xEF\xBF\xBD";
        } else if (c >= 0x80) {
          char32_t r;
          width = platform::DecodeUTF8Sequence(p, e, &r);
          if (width == 0 || !xmlAcceptedChar(r)) {
            esc = "\xEF\xBF\xBD";
            width = width == 0 ? 1 : width;
          }
        }
    }
    if (esc.empty()) {
      p += width;
      continue;
    }
    VARNEL_RETURN_IF_ERROR(flush(p));
    VARNEL_RETURN_IF_ERROR(put(esc));
    p += width;
    run = p;
  }
  return flush(e);
}

// ---- rewriting ----

namespace {

bool isDeclarationName(const xmlName& n) {
  return n.Space == kXMLNSNamespaceURI || (n.Space.empty() && n.Local == "xmlns");
}

}  // namespace

Result<xmlRewriteResult> rewriteXMLAttributes(std::string_view data, const platform::Context& ctx,
                                              const std::map<std::string, std::string>* namespaceMap,
                                              const xmlRewriteFilter& filter, const xmlAttrRewriter& rewriter,
                                              const Limits& limits) {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  if (!rewriter) return Errorf("%w: missing XML attribute rewriter", ErrInvalidDocument());
  const int64_t budget = std::min(limits.MaxPartBytes, limits.MaxPackageBytes);
  if (budget <= 0) return Errorf("%w: XML attribute rewrite byte limit", ErrInvalidDocument());
  if (static_cast<int64_t>(data.size()) > budget)
    return Errorf("%w: XML attribute rewrite input budget", ErrResourceLimitExceeded());
  VARNEL_ASSIGN_OR_RETURN(xmlDecodedText decoded, xmlDecodedUTF8WithLimit(data, 0));
  const std::string_view encoding = decoded.encoding;
  auto text = std::make_shared<const std::string>(decoded.utf8.owned() ? decoded.utf8.take()
                                                                       : std::string(decoded.utf8.text()));
  int64_t utf8Budget = budget;
  if (encoding != kEncodingUTF8) {
    const int64_t half = budget / 2;
    utf8Budget = budget > std::numeric_limits<int64_t>::max() - half ? std::numeric_limits<int64_t>::max()
                                                                     : budget + half;
  }

  std::vector<xmlValueReplacement> replacements;
  int64_t replacementBytes = 0;
  int64_t expected = static_cast<int64_t>(text->size());
  const xmlSpanVisitor span = [&](const xmlToken& tok, const xmlElement* el, int64_t start, int64_t end) -> Error {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    if (filter) {
      VARNEL_ASSIGN_OR_RETURN(bool skip, filter(tok, el));
      if (skip) return {};
    }
    if (tok.kind != pxml::Kind::kStartElement || el == nullptr) return {};
    const std::string_view raw(text->data() + start, static_cast<size_t>(end - start));
    VARNEL_ASSIGN_OR_RETURN(xmlAttributeRanges ranges, xmlStartAttributeFullRanges(raw));
    if (ranges.values.size() != el->Attr.size()) return Errorf("%w: XML attribute range count", ErrInvalidDocument());
    for (size_t i = 0; i < el->Attr.size(); ++i) {
      const xmlAttr& a = el->Attr[i];
      VARNEL_ASSIGN_OR_RETURN(xmlAttrRewrite w, rewriter(*el, a.Name, a.Value));
      if (!w.replace || w.value == a.Value) continue;
      if (isDeclarationName(a.Name)) {
        bool permitted = false;
        if (namespaceMap != nullptr) {
          const auto it = namespaceMap->find(std::string(a.Value));
          permitted = it != namespaceMap->end() && it->second == w.value;
        }
        if (!permitted) return Errorf("%w: XML namespace rewrite is not permitted", ErrInvalidDocument());
      }
      const int64_t left = utf8Budget - replacementBytes;
      if (static_cast<int64_t>(w.value.size()) > left)
        return Errorf("%w: XML attribute replacement byte budget", ErrResourceLimitExceeded());
      if (!xmlTextValid(w.value)) return Errorf("%w: XML attribute replacement text", ErrInvalidDocument());
      xmlRewriteBuffer buf(left, ctx);
      VARNEL_RETURN_IF_ERROR(xmlEscapeAttrValue(buf, w.value));
      xmlValueReplacement r;
      r.start = start + ranges.values[i].start;
      r.end = start + ranges.values[i].end;
      r.data = buf.content();
      replacementBytes += static_cast<int64_t>(r.data.size());
      expected += static_cast<int64_t>(r.data.size()) - (r.end - r.start);
      replacements.push_back(std::move(r));
    }
    return {};
  };
  auto arena = std::make_shared<xmlArena>(text->size());
  arena->Keep(text);
  auto parsed = parseXMLTokens(arena, xmlTokenInput{*text, nullptr}, encoding, span, true, limits);
  if (!parsed.ok()) return parsed.error();

  if (replacements.empty()) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    return xmlRewriteResult{std::string(data), false};
  }
  if (expected > utf8Budget) return Errorf("%w: XML attribute rewrite output budget", ErrResourceLimitExceeded());
  std::string out;
  out.reserve(static_cast<size_t>(expected));
  int64_t at = 0;
  for (const xmlValueReplacement& r : replacements) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    out.append(*text, static_cast<size_t>(at), static_cast<size_t>(r.start - at));
    out.append(r.data);
    at = r.end;
  }
  out.append(*text, static_cast<size_t>(at));
  VARNEL_ASSIGN_OR_RETURN(std::string restored, restoreXMLEncoding(data, out, budget, ctx));
  // Never hand out a result that is not well-formed.
  auto check = decodeXMLVisit(
      restored, [&ctx](const xmlToken&, const xmlElement*) { return ctx.Err(); }, limits);
  if (!check.ok()) return check.error();
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  return xmlRewriteResult{std::move(restored), true};
}

}  // namespace tolvey
