// Slash-separated paths: package part names and the locations OFD files
// write. The rules are those of lexical path handling (no file system is
// consulted); every part of the system that splits, joins or cleans such a
// path uses these.
#pragma once

#include <string>
#include <string_view>

namespace platform::path {

// The shortest lexically equal path: repeated "/" collapse, "." segments
// go, ".." removes the segment before it (and stays at the start of a
// relative path, goes at the root of a rooted one), a trailing "/" goes; an
// empty result is ".".
std::string Clean(std::string_view p);

// Clean(a + "/" + b), an empty part left out; "" when both are empty.
std::string Join(std::string_view a, std::string_view b);

// Everything but the last element, cleaned: "." for a path without a "/",
// "/" for a rooted path with one element.
std::string Dir(std::string_view p);

// The last element, trailing slashes removed: "." for "", "/" for a path of
// slashes only.
std::string Base(std::string_view p);

// Backslashes read as slashes.
std::string ToSlash(std::string_view p);

}  // namespace platform::path
