// The front doors of page decoding.
//
// decodePageContentFast runs on every page part in production: it decodes
// ordinary parts straight from their bytes and declines anything unusual
// without an error, so that the caller decodes the same bytes from the start
// with the general decoder (page_decode.h). Where it answers, it gives the
// records the general decoder gives, apart from these documented
// differences:
//  - `typed` off builds the lean form: only the ordered Objects lists, no
//    PageBlock records (block IDs survive in the chains). The general
//    decoder always builds the full form.
//  - `textOnly` on leaves out what text extraction does not need: page
//    actions; path and image objects of layers and blocks (skipped unparsed);
//    the stroke and fill attributes (Fill, Stroke, Alpha, Cap, Join,
//    LineWidth, MiterLimit, DashOffset, DashPattern), colours and actions of
//    text objects; the Cap, Join, LineWidth, MiterLimit, DashOffset,
//    DashPattern and Alpha attributes and the actions of composite objects.
//    Clips are still decoded in full, text and paths of clip areas included.
//  - Objects directly inside one page block share one chain list.
//  - Attribute values are normalised as XML prescribes (tab, LF, CR and CR LF
//    each become one space); the general decoder keeps them as written.
//  - A repeated attribute (which well-formed XML forbids) takes its last
//    occurrence everywhere; the general decoder takes the first for the
//    attributes of layers, clip areas, colours and the text attributes of
//    composite objects.
//
// Both decoders fail alike on the two nesting limits: "page block nesting
// depth exceeds limit 64" and "clip nesting depth exceeds limit 32".
#pragma once

#include <optional>
#include <string_view>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "varnel/page/page_model.h"

namespace varnel {

// The fast decode of a page or template part: the page when it handled the
// part, nullopt when it declined, or an error (a nesting limit, or the
// context's error when it was cancelled), which is final. ID and
// pageResources stay empty. Parts shorter than 7 bytes, UTF-16 parts, parts
// holding "<!DOCTYPE" or "<!ENTITY" anywhere, and parts declaring an
// encoding other than UTF-8 are declined before or during scanning.
platform::Result<std::optional<PageContent>> decodePageContentFast(const platform::Context& ctx,
                                                                   std::string_view data, bool textOnly,
                                                                   bool typed);

// Decodes a page part the way the package reader does: fast first, and the
// general decoder from the first byte when the fast decode declined. The
// fast decoder's errors are final. With `textOnly`, a declined part is
// decoded in full by the general decoder (a superset of what text
// extraction reads).
platform::Result<PageContent> decodePageContent(const platform::Context& ctx, std::string_view data, bool textOnly,
                                                bool typed);

}  // namespace varnel
