#include "internal/platform/xml/encoder.h"

#include "internal/platform/format.h"
#include "internal/platform/xml/chars.h"

namespace platform::xml {

namespace {

void AppendEscapedImpl(std::string& out, std::string_view s, bool escape_newline) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const e = p + s.size();
  const auto* last = p;
  while (p < e) {
    const unsigned char c = *p;
    const char* esc = nullptr;
    int width = 1;
    switch (c) {
      case '"':
        esc = "&#34;";
        break;
      case '\'':
        esc = "&#39;";
        break;
      case '&':
        esc = "&amp;";
        break;
      case '<':
        esc = "&lt;";
        break;
      case '>':
        esc = "&gt;";
        break;
      case '\t':
        esc = "&#x9;";
        break;
      case '\n':
        if (escape_newline) esc = "&#xA;";
        break;
      case '\r':
        esc = "&#xD;";
        break;
      default:
        if (c < 0x20) {
          esc = "\xEF\xBF\xBD";
        } else if (c >= 0x80) {
          char32_t r;
          width = DecodeUTF8Sequence(p, e, &r);
          if (width == 0) {
            width = 1;
            esc = "\xEF\xBF\xBD";
          } else if (!internal::IsInCharacterRange(r)) {
            esc = "\xEF\xBF\xBD";
          }
        }
        break;
    }
    if (esc != nullptr) {
      out.append(reinterpret_cast<const char*>(last), static_cast<size_t>(p - last));
      out.append(esc);
      p += width;
      last = p;
    } else {
      p += width;
    }
  }
  out.append(reinterpret_cast<const char*>(last), static_cast<size_t>(e - last));
}

bool IsValidDirective(std::string_view dir) {
  int depth = 0;
  char inquote = 0;
  bool incomment = false;
  for (size_t i = 0; i < dir.size(); ++i) {
    const char c = dir[i];
    if (incomment) {
      if (c == '>' && i + 1 >= 3 && dir.substr(i - 2, 3) == "-->") incomment = false;
    } else if (inquote != 0) {
      if (c == inquote) inquote = 0;
    } else if (c == '\'' || c == '"') {
      inquote = c;
    } else if (c == '<') {
      if (i + 4 < dir.size() && dir.substr(i, 4) == "<!--") {
        incomment = true;
      } else {
        ++depth;
      }
    } else if (c == '>') {
      if (depth == 0) return false;
      --depth;
    }
  }
  return depth == 0 && inquote == 0 && !incomment;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view s) { AppendEscapedImpl(out, s, true); }
void AppendEscapedCharData(std::string& out, std::string_view s) { AppendEscapedImpl(out, s, false); }

std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendEscaped(out, s);
  return out;
}

Encoder::Encoder(Writer& w) : w_(&w), out_(&own_) {}
Encoder::Encoder(std::string* out) : out_(out) {}

Error Encoder::Check() {
  if (closed_) return Error::New("use of closed Encoder");
  return err_;
}

// After each token: buffered output goes to the writer once it is large.
Error Encoder::Written() {
  wrote_ = true;
  if (w_ != nullptr && own_.size() >= 64 * 1024) return Flush();
  return {};
}

Error Encoder::Flush() {
  if (err_) return err_;
  if (w_ == nullptr || own_.empty()) return {};
  Error e = w_->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(own_.data()), own_.size()));
  own_.clear();
  if (e) err_ = e;
  return e;
}

Error Encoder::Close() {
  if (closed_) return {};
  closed_ = true;
  VARNEL_RETURN_IF_ERROR(Flush());
  if (ntags_ > 0) return Errorf("unclosed tag <%s>", tags_[ntags_ - 1].local);
  return {};
}

std::string_view Encoder::AttrPrefix(std::string_view url) {
  for (size_t i = prefixes_.size(); i-- > 0;)
    if (prefixes_[i].second == url) return prefixes_[i].first;
  if (url == kXMLNamespace) return "xml";
  // Pick a name from the last path segment of the namespace, else "_".
  std::string_view seg = url;
  while (!seg.empty() && seg.back() == '/') seg.remove_suffix(1);
  if (size_t i = seg.rfind('/'); i != std::string_view::npos) seg = seg.substr(i + 1);
  std::string prefix(seg);
  if (prefix.empty() || !internal::IsName(prefix) || prefix.find(':') != std::string::npos) prefix = "_";
  // Names beginning with "xml" in any letter case are reserved.
  if (prefix.size() >= 3 && (prefix[0] | 0x20) == 'x' && (prefix[1] | 0x20) == 'm' && (prefix[2] | 0x20) == 'l')
    prefix = "_" + prefix;
  auto taken = [&](const std::string& p) {
    for (const auto& [pp, u] : prefixes_)
      if (pp == p) return true;
    return false;
  };
  if (taken(prefix)) {
    for (++seq_;; ++seq_) {
      std::string id = prefix + "_" + std::to_string(seq_);
      if (!taken(id)) {
        prefix = std::move(id);
        break;
      }
    }
  }
  out_->append("xmlns:");
  out_->append(prefix);
  out_->append("=\"");
  AppendEscaped(*out_, url);
  out_->append("\" ");
  prefixes_.emplace_back(std::move(prefix), std::string(url));
  return prefixes_.back().first;
}

Error Encoder::Start(const StartElement& s) {
  VARNEL_RETURN_IF_ERROR(Check());
  if (s.name.local.empty()) return Error::New("xml: start tag with no name");
  if (ntags_ == tags_.size()) tags_.emplace_back();
  Tag& t = tags_[ntags_++];
  t.space.assign(s.name.space);
  t.local.assign(s.name.local);
  t.prefix_mark = prefixes_.size();
  std::string& o = *out_;
  o.push_back('<');
  o.append(s.name.local);
  if (!s.name.space.empty()) {
    o.append(" xmlns=\"");
    AppendEscaped(o, s.name.space);
    o.push_back('"');
  }
  for (const Attr& a : s.attr) {
    if (a.name.local.empty()) continue;
    o.push_back(' ');
    if (a.name.space == kXMLNSPrefix) {
      o.append("xmlns:");
    } else if (!a.name.space.empty()) {
      o.append(AttrPrefix(a.name.space));
      o.push_back(':');
    }
    o.append(a.name.local);
    o.append("=\"");
    AppendEscaped(o, a.value);
    o.push_back('"');
  }
  o.push_back('>');
  return Written();
}

Error Encoder::End(const Name& n) {
  VARNEL_RETURN_IF_ERROR(Check());
  if (n.local.empty()) return Error::New("xml: end tag with no name");
  if (ntags_ == 0) return Errorf("xml: end tag </%s> without start tag", n.local);
  const Tag& top = tags_[ntags_ - 1];
  if (top.local != n.local)
    return Errorf("xml: end tag </%s> does not match start tag <%s>", n.local, top.local);
  if (top.space != n.space)
    return Errorf("xml: end tag </%s> in namespace %s does not match start tag <%s> in namespace %s", n.local,
                  n.space, top.local, top.space);
  --ntags_;
  out_->append("</");
  out_->append(n.local);
  out_->push_back('>');
  prefixes_.resize(top.prefix_mark);
  return Written();
}

Error Encoder::CharData(std::string_view text) {
  VARNEL_RETURN_IF_ERROR(Check());
  AppendEscapedCharData(*out_, text);
  return Written();
}

Error Encoder::Comment(std::string_view text) {
  VARNEL_RETURN_IF_ERROR(Check());
  if (text.find("-->") != std::string_view::npos)
    return Error::New("xml: EncodeToken of Comment containing --> marker");
  out_->append("<!--");
  out_->append(text);
  out_->append("-->");
  return Written();
}

Error Encoder::ProcInst(std::string_view target, std::string_view inst) {
  VARNEL_RETURN_IF_ERROR(Check());
  // An XML declaration may only open the document.
  if (target == "xml" && wrote_)
    return Error::New("xml: EncodeToken of ProcInst xml target only valid for xml declaration, first token encoded");
  if (!internal::IsName(target)) return Error::New("xml: EncodeToken of ProcInst with invalid Target");
  if (inst.find("?>") != std::string_view::npos) return Error::New("xml: EncodeToken of ProcInst containing ?> marker");
  out_->append("<?");
  out_->append(target);
  if (!inst.empty()) {
    out_->push_back(' ');
    out_->append(inst);
  }
  out_->append("?>");
  return Written();
}

Error Encoder::Directive(std::string_view text) {
  VARNEL_RETURN_IF_ERROR(Check());
  if (!IsValidDirective(text)) return Error::New("xml: EncodeToken of Directive containing wrong < or > markers");
  out_->append("<!");
  out_->append(text);
  out_->push_back('>');
  return Written();
}

Error Encoder::Raw(std::string_view markup) {
  VARNEL_RETURN_IF_ERROR(Check());
  out_->append(markup);
  return Written();
}

Error Encoder::TextElement(const StartElement& s, std::string_view text) {
  VARNEL_RETURN_IF_ERROR(Start(s));
  VARNEL_RETURN_IF_ERROR(Check());
  AppendEscaped(*out_, text);
  return End(s.name);
}

Error Encoder::EncodeToken(const Token& t) {
  switch (t.kind) {
    case Kind::kStartElement:
      return Start(t.start());
    case Kind::kEndElement:
      return End(t.name);
    case Kind::kCharData:
      return CharData(t.data);
    case Kind::kComment:
      return Comment(t.data);
    case Kind::kProcInst:
      return ProcInst(t.target, t.data);
    case Kind::kDirective:
      return Directive(t.data);
    default:
      return Error::New("xml: EncodeToken of invalid token type");
  }
}

}  // namespace platform::xml
