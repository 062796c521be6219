// The XPS library's vocabulary and the part of its package reader that
// format detection needs: an OPC package over a ZIP archive with its part
// names (interleaved pieces included), content types and relationships.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "internal/platform/zip/zip.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

struct Relationship {
  std::string ID;
  std::string Type;
  std::string Target;
  std::string TargetMode;
};

// XPS 1.0 and OpenXPS namespaces and the fixed-document-sequence content type.
inline constexpr char kXPSNamespace[] = "http://schemas.microsoft.com/xps/2005/06";
inline constexpr char kOpenXPSNamespace[] = "http://schemas.openxps.org/oxps/v1.0";
inline constexpr char kFixedDocumentSequenceContentType[] =
    "application/vnd.ms-package.xps-fixeddocumentsequence+xml";

// A minimal read-only OPC package: parts by lower-cased name, content types
// and relationships, read under the package limits.
class Package {
 public:
  static platform::Result<std::unique_ptr<Package>> Open(const platform::Context& ctx,
                                                         std::shared_ptr<const platform::ReaderAt> src, int64_t size,
                                                         const Limits& limits = DefaultLimits());

  bool HasPart(const std::string& name) const;
  // The declared content type of a part: its Override, else the Default of its extension.
  platform::Result<std::string> ContentType(const std::string& name) const;
  platform::Result<std::vector<uint8_t>> ReadPart(const platform::Context& ctx, const std::string& name,
                                                  int64_t limit) const;
  // The relationships whose source is the part (or "/" for the package).
  platform::Result<std::vector<Relationship>> Relationships(const platform::Context& ctx,
                                                            const std::string& source) const;

 private:
  struct Part {
    std::vector<platform::zip::File> pieces;  // one entry, or the interleaved pieces in order
    int64_t size = 0;
  };
  Package() = default;
  platform::Error LoadContentTypes(const platform::Context& ctx);

  Limits limits_;
  platform::zip::Reader zip_;
  std::map<std::string, Part> parts_;  // by lower-cased part name
  std::map<std::string, std::string> defaults_;   // lower-cased extension → content type
  std::map<std::string, std::string> overrides_;  // lower-cased part name → content type
};

// Resolves a relationship target against the source part's folder ("/" for
// the package): the absolute part name, or an error for a target that
// leaves the package or is no part name.
platform::Result<std::string> resolvePartReference(const std::string& source, const std::string& target);

// Compares a declared content type with a standard one: letter case is
// ignored, a value with parameters does not match.
bool matchesStandardContentType(const std::string& declared, const std::string& standard);

}  // namespace tolvey
