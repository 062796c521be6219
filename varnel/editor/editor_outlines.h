// The document outline of a new document: entries added under a parent
// path (the child positions from the top), each with an optional go-to
// action to a page, and their actions replaced after validation. The save
// writes the tree into Document.xml.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/platform/result.h"
#include "varnel/editor/editor.h"
#include "varnel/model/action.h"

namespace varnel {

// Adds an entry titled `title` as the last child of the entry at `parent`
// (the top level when empty), with a CLICK go-to action that fits page
// `pageIndex` unless it is -1, and returns the new entry's path. Fails with
// "outline title must not be empty" for a blank title, "page index %d out of
// range" for a page below -1 or not below the page count, "outline path %v
// not found" for a parent that does not exist, and "outline nesting depth
// exceeds limit %d" beyond the depth the reader accepts.
platform::Result<std::vector<int64_t>> AddOutline(Editor& e, const std::vector<int64_t>& parent,
                                                  std::string_view title, int64_t pageIndex);

// Replaces the actions of the entry at `path` once they pass the CLICK
// action checks. "outline path must not be empty"; "outline path %v not
// found".
platform::Error SetOutlineActions(Editor& e, const std::vector<int64_t>& path, const std::vector<Action>& actions);

}  // namespace varnel
