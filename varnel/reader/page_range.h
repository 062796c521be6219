// Page selections: the page-range text a user writes ("1,3-5") and lists of
// page indices, both turned into sorted zero-based page lists.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/platform/result.h"

namespace varnel {

// The zero-based pages that a range text selects in a document of `count`
// pages, ascending and without repeats. Items are separated by "," (the
// full-width "，" counts as one); each item, trimmed, is a 1-based page or
// two pages joined by "-". Overlapping and touching ranges merge.
// Errors: "invalid page range %q" for an item that is not a page or a range
// (an empty item too), "page range %q outside 1-%d" for one that starts below
// 1, ends before it starts or ends after the last page.
platform::Result<std::vector<int64_t>> ParsePageRange(std::string_view text, int64_t count);

// The pages to export from a document of `count` pages: all of them for an
// empty selection, else the selection sorted without repeats.
// Errors: "no pages found" for a document without pages, "page index %d out
// of range" for the first selected index outside 0..count-1.
platform::Result<std::vector<int64_t>> exportPageIndices(int64_t count, const std::vector<int64_t>& selected);

}  // namespace varnel
