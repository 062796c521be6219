// The token parser: the element tree built from the raw tokens of the
// platform tokenizer, with the rules markup parts need on top (one root, no
// document type, the declaration first, normalised attribute values,
// namespaces and budgets through the shared tree builder).
#include <limits>
#include <optional>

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

namespace {

bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Errors that pass through unchanged; everything else the tokenizer says is
// a syntax fault of the document.
Error tokenizerError(const Error& e) {
  if (platform::Is(e, ErrResourceLimitExceeded()) || platform::Is(e, ErrUnsupportedFeature()) ||
      platform::Is(e, ErrInvalidDocument()) || platform::Is(e, ErrReaderClosed()) || platform::IsContextError(e))
    return e;
  return Errorf("%w: %w", ErrInvalidDocument(), e);
}

// Keeps the tokenizer's views: a view into the arena-held text stays as it
// is, anything else is copied into the arena.
class Keeper {
 public:
  Keeper(xmlArena& arena, std::string_view text) : arena_(arena), text_(text) {}
  std::string_view operator()(std::string_view s) const {
    if (s.empty()) return {};
    if (!text_.empty() && s.data() >= text_.data() && s.data() + s.size() <= text_.data() + text_.size()) return s;
    return arena_.Copy(s);
  }

 private:
  xmlArena& arena_;
  std::string_view text_;
};

}  // namespace

Result<xmlElementRef> parseXMLTokens(std::shared_ptr<xmlArena> arena, const xmlTokenInput& input,
                                     std::string_view encoding, const xmlSpanVisitor& visitor, bool build,
                                     const Limits& limits) {
  auto scratchOwner = acquireXMLScratch();
  struct Release {
    std::unique_ptr<xmlBuildScratch>& s;
    ~Release() { releaseXMLScratch(std::move(s)); }
  } release{scratchOwner};
  xmlBuildScratch& scratch = *scratchOwner;
  xmlTreeBuilder builder(*arena, scratch, limits, build);
  VARNEL_RETURN_IF_ERROR(builder.Init());

  // The hook's own error is returned as it is, whatever the tokenizer puts
  // in front of it.
  Error hookErr;
  pxml::Options opts;
  opts.raw = true;
  opts.max_depth = std::numeric_limits<int>::max();
  // Streams are read ahead little, so that a visitor that stops early has
  // read little more than what it saw.
  opts.read_size = input.reader != nullptr ? 4096 : 32 * 1024;
  opts.charset = [&hookErr, encoding](std::string_view label) -> Error {
    hookErr = xmlDeclaredEncoding(label, encoding);
    return hookErr;
  };
  std::optional<pxml::Decoder> dec;
  if (input.reader != nullptr) {
    dec.emplace(*input.reader, opts);
  } else {
    dec.emplace(input.data, opts);
  }
  const Keeper keep(*arena, input.reader != nullptr ? std::string_view() : input.data);

  bool first = true;
  for (;; first = false) {
    auto next = dec->Next();
    if (!next.ok()) {
      if (platform::Is(next.error(), platform::Eof())) break;
      if (hookErr && platform::Is(next.error(), hookErr)) return hookErr;
      return tokenizerError(next.error());
    }
    const pxml::Token* tok = *next;
    const int64_t start = tok->begin, end = tok->end;
    const xmlElement* element = builder.Current();
    pxml::Token normalizedTok;
    std::optional<pxml::Decoder> normalizedDec;
    std::string normalizedTag;
    switch (tok->kind) {
      case pxml::Kind::kCharData:
        if (builder.Depth() == 0) {
          for (char c : dec->Raw())
            if (!isXMLSpace(c)) return Errorf("%w: text outside XML root", ErrInvalidDocument());
        } else {
          builder.Text(tok->data, false);
        }
        break;
      case pxml::Kind::kStartElement: {
        VARNEL_ASSIGN_OR_RETURN(auto rewritten, normalizeXMLStart(dec->Raw()));
        if (rewritten) {
          normalizedTag = std::move(*rewritten);
          pxml::Options nopts;
          nopts.raw = true;
          normalizedDec.emplace(std::string_view(normalizedTag), nopts);
          auto nt = normalizedDec->Next();
          if (!nt.ok() || (*nt)->kind != pxml::Kind::kStartElement)
            return Errorf("%w: invalid normalized start tag", ErrInvalidDocument());
          normalizedTok = **nt;
          normalizedTok.begin = start;
          normalizedTok.end = end;
          tok = &normalizedTok;
        }
        scratch.attrs.clear();
        for (const pxml::Attr& a : tok->attr)
          scratch.attrs.push_back({keep(a.name.space), keep(a.name.local), keep(a.value)});
        VARNEL_ASSIGN_OR_RETURN(element, builder.Start(keep(tok->name.space), keep(tok->name.local),
                                                       scratch.attrs, false));
        break;
      }
      case pxml::Kind::kEndElement: {
        VARNEL_ASSIGN_OR_RETURN(element, builder.End(tok->name.space, tok->name.local));
        break;
      }
      case pxml::Kind::kDirective:
        return Errorf("%w: XML document type declarations are forbidden", ErrInvalidDocument());
      case pxml::Kind::kProcInst: {
        const std::string_view raw = dec->Raw();
        const size_t after = 2 + tok->target.size();
        const bool endsThere = raw.size() >= after + 2 && raw.substr(after, 2) == "?>";
        if (!xmlNCName(tok->target) || (!endsThere && (raw.size() <= after || !isXMLSpace(raw[after]))))
          return Errorf("%w: invalid XML processing instruction", ErrInvalidDocument());
        if (tok->target.size() == 3 && platform::AsciiEqualFold(tok->target, "xml")) {
          if (!first || tok->target != "xml") return Errorf("%w: misplaced XML declaration", ErrInvalidDocument());
          VARNEL_RETURN_IF_ERROR(xmlDeclaration(tok->data, encoding));
        }
        break;
      }
      default:
        break;
    }
    if (visitor) VARNEL_RETURN_IF_ERROR(visitor(*tok, element, start, end));
  }
  VARNEL_ASSIGN_OR_RETURN(xmlElement * root, builder.Finish());
  return xmlRootOf(std::move(arena), root);
}

}  // namespace tolvey
