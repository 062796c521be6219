// The parse entry points: encoding first, then the fast parser, and the
// token parser when the fast one declines or a visitor watches the tokens.
#include <algorithm>

#include "tolvey/markup/builder.h"
#include "tolvey/markup/encoding.h"
#include "tolvey/markup/tree.h"

namespace tolvey {

using platform::Error;
using platform::Result;

namespace {

struct Prepared {
  std::shared_ptr<const std::string> text;
  std::string_view encoding;
};

// The UTF-8 text in a buffer that the trees' arenas keep alive: views of
// names, values and texts then point into it without copies of their own.
Result<Prepared> prepare(std::string_view data, const Limits& limits) {
  VARNEL_ASSIGN_OR_RETURN(xmlDecodedText decoded, xmlDecodedUTF8WithLimit(data, limits.MaxPartBytes));
  Prepared p;
  p.encoding = decoded.encoding;
  if (decoded.utf8.owned()) {
    p.text = std::make_shared<const std::string>(decoded.utf8.take());
  } else {
    p.text = std::make_shared<const std::string>(decoded.utf8.text());
  }
  return p;
}

std::shared_ptr<xmlArena> newArena(const Prepared& p) {
  auto arena = std::make_shared<xmlArena>(p.text->size());
  arena->Keep(p.text);
  return arena;
}

}  // namespace

Result<xmlElementRef> decodeXMLContext(std::string_view data, const platform::Context& ctx, const Limits& limits) {
  if (Error e = ctx.Err(); e) return e;
  VARNEL_ASSIGN_OR_RETURN(Prepared p, prepare(data, limits));
  xmlFastResult fast = parseFastUTF8XML(newArena(p), *p.text, p.encoding, &ctx, limits);
  if (fast.handled) {
    if (fast.err) return fast.err;
    if (Error e = ctx.Err(); e) return e;
    return fast.root;
  }
  xmlSpanVisitor watch;
  if (xmlCancellable(ctx)) watch = [&ctx](const xmlToken&, const xmlElement*, int64_t, int64_t) { return ctx.Err(); };
  return parseXMLTokens(newArena(p), xmlTokenInput{*p.text, nullptr}, p.encoding, watch, true, limits);
}

Result<xmlElementRef> decodeXMLVisitSpan(std::string_view data, const xmlSpanVisitor& visitor, const Limits& limits) {
  VARNEL_ASSIGN_OR_RETURN(Prepared p, prepare(data, limits));
  if (!visitor) {
    xmlFastResult fast = parseFastUTF8XML(newArena(p), *p.text, p.encoding, nullptr, limits);
    if (fast.handled) {
      if (fast.err) return fast.err;
      return fast.root;
    }
  }
  return parseXMLTokens(newArena(p), xmlTokenInput{*p.text, nullptr}, p.encoding, visitor, true, limits);
}

Result<xmlElementRef> decodeXMLVisit(std::string_view data, const xmlVisitor& visitor, const Limits& limits) {
  if (!visitor) return decodeXMLVisitSpan(data, nullptr, limits);
  return decodeXMLVisitSpan(
      data, [&visitor](const xmlToken& t, const xmlElement* el, int64_t, int64_t) { return visitor(t, el); }, limits);
}

}  // namespace tolvey
