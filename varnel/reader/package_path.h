// Package paths: the one canonical form in which every part of an OFD package
// is named, and the joining of the relative references written inside XML
// parts (BaseLoc, DocRoot, FileRef, resource locations) to the part that
// holds them.
//
// A path in clean form is not empty, neither begins nor ends with "/", has no
// empty segment, contains no backslash, ":" or NUL byte, and has no segment
// that is exactly "." or "..". Letter case is kept and significant; nothing
// is unescaped; spaces belong to the name. A location written into XML is "/"
// followed by the clean path.
//
// Every function here is pure and safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "internal/platform/zip/zip.h"

namespace varnel {

// Hash for string-keyed maps that are looked up with views as well.
struct stringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class V>
using stringMap = std::unordered_map<std::string, V, stringHash, std::equal_to<>>;
using stringSet = std::unordered_set<std::string, stringHash, std::equal_to<>>;

// The value that a lower-case path map holds for a form shared by two
// different paths: one zero byte, which no valid package path can equal.
inline constexpr std::string_view kAmbiguousLowerPath{"\0", 1};

// Whether `name` is already in clean form (one pass, no allocation).
bool isCleanValidPackagePath(std::string_view name);

// Brings a name into clean form where it can: names already clean come back
// unchanged; others have backslashes turned into "/", leading "/" stripped
// and are cleaned lexically ("." segments dropped, ".." removing the segment
// before it when there is one, repeated and trailing "/" removed, an empty
// result becoming "."). The result may still be invalid ("..", "../x", names
// with ":" or NUL): test it with validPackagePath.
std::string cleanPackagePath(std::string_view name);

// Not empty, not "." or "..", not beginning with "../" or "/", and free of
// ":" and NUL. Every clean path is valid.
bool validPackagePath(std::string_view path);

// Whether an archive entry is a folder (a name ending in "/" or a folder mode).
bool isZipDirEntry(const platform::zip::File& f);

// Joins `reference` to the folder of the part `owner` and, when given, the
// base location `base` (a resource file's BaseLoc). A reference beginning with
// "/" is package-absolute; a blank reference gives the empty text.
std::string resolveResourcePath(std::string_view owner, std::string_view base, std::string_view reference);

// Records `path` in a map from lower-case form to path: the first path of a
// form is stored, the same path again changes nothing, a different path
// marks the form ambiguous (kAmbiguousLowerPath).
void recordLowerPath(stringMap<std::string>& lower, std::string_view path);

}  // namespace varnel
