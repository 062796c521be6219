// Decoding Document.xml, fast path first.
//
// Document.xml holds one element whose size grows with the document: the
// page list, one `Page` element with `ID` and `BaseLoc` per page. The fast
// scanner reads the document's outline itself, collects the page list into
// one text buffer, cuts the `Pages` element out of the text and lets the
// general XML decoder decode only the rest. In counting mode it only counts
// the pages and decodes nothing at all.
//
// The scanner is conservative: it follows a strict, common subset of XML and
// declines whenever the text leaves it; the general decoder then decodes the
// whole text and is the authority on what Document.xml means and on format
// errors. For every text the general decoder accepts, the fast path either
// declines or yields the same Document. Inside the page list the scanner
// checks less than the general decoder (so a fault there may still count).
// The only error the fast path reports is the context's.
//
// Every text handed out is a copy: nothing refers into the input bytes,
// which callers return to a pool right after decoding.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "internal/platform/xml/xml.h"
#include "varnel/model/document.h"
#include "varnel/runtime/conversion_pool.h"

namespace varnel {

// What the fast path made of a text: handled with this many pages, or
// declined (handled false).
struct fastDocResult {
  int64_t count = 0;
  bool handled = false;
};

// The fast path. In full mode (counting false) a handled text fills *out;
// in counting mode *out is not touched and may be null. The errors are the
// context's, and in full mode errMemoryBudget when `memory` cannot hold the
// page list: its records are charged to `memory` (when given) as they are
// collected, before the list is built, and stay charged there.
platform::Result<fastDocResult> decodeDocumentFastCore(const platform::Context& ctx, std::string_view data,
                                                       bool counting, Document* out, memoryCharge* memory = nullptr);

// Decodes Document.xml: the fast path, and the general decoder (strict, UTF-8
// only, reading through a stream that tests the context before every read)
// when the fast path declines. Errors: the decoder's, unchanged, or the
// context's; with `memory`, errMemoryBudget when it cannot hold the page
// list (which the general decoder can only charge once it has built it).
platform::Result<Document> decodeDocumentXMLContext(const platform::Context& ctx, std::string_view data,
                                                    memoryCharge* memory = nullptr);

// The bytes a page list holds, as charged to a conversion's memory.
int64_t pageListBytes(const std::vector<Page>& pages);

// Charges what a stream decoder may hold while it decodes a part of `size`
// bytes held in memory: its window grows to the longest token (a run of
// blanks as long as the part, say), up to twice the part. Held for the time
// of the decode; errMemoryBudget when the memory cannot hold it.
platform::Result<memoryCharge> chargeForDecoding(memoryCharge memory, size_t size);

// Decoder settings for a part held in memory and read through a stream that
// tests the context before every read: the strict defaults, with reads no
// larger than the part needs (at most 64 KiB each).
platform::xml::Options partDecoderOptions(size_t partSize);

// A decoding target that keeps only the page list of a Document.xml: what a
// page count decodes when the fast path declines.
struct documentPageList {
  varnel::Pages Pages;

  // Fails with "expected Document root, got %s" unless the root's local name
  // is "Document" (any namespace). Only accepted children named "Pages" are
  // decoded, the last one winning; everything else is skipped unread.
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
};

// The same as documentPageList, counting the pages without keeping a record
// of any: a page count needs no page list, however long the list is.
struct documentPageCount {
  int64_t count = 0;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
};

}  // namespace varnel
