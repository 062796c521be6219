// The strict ZIP layer of the package reader: the end records and the
// archive layout (where the archive starts inside the input, where its
// central directory lies), and every entry record checked against the raw
// bytes (central against local headers, ZIP64 fields, overlaps, data
// descriptors). Anything a strict reading of the ZIP format does not allow
// is refused before an entry is trusted.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "internal/platform/zip/zip.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

struct packageZIPLayout {
  int64_t base = 0;     // bytes of the input before the archive
  int64_t central = 0;  // absolute offset of the first central record
  int64_t end = 0;      // absolute offset just past the central directory
  int64_t footer = 0;   // absolute offset of the end record
  uint64_t count = 0;   // entries the end records declare
};

struct packageZIPLocal {
  const platform::zip::File* file = nullptr;
  int64_t start = 0;   // local header
  int64_t data = 0;    // entry data
  int64_t end = 0;     // data + compressed size
  int64_t finish = 0;  // end + data descriptor
  uint16_t localVersion = 0;
  bool zip64 = false;
  bool cdSizeZIP64 = false;
};

// Fills buf from off without reading at or past limit.
platform::Error readPackageZIPAt(const platform::ReaderAt& src, int64_t limit, int64_t off, std::span<uint8_t> buf);
// Name, extra field and comment together fit the 16-bit length fields.
platform::Error validateZIPMetadata(int64_t nameLen, int64_t extraLen, int64_t commentLen);

platform::Result<packageZIPLayout> readPackageZIPEnd(const platform::Context& ctx, const platform::ReaderAt& src,
                                                     int64_t size, const Limits& limits);

// Checks the listed entries against the archive's bytes; the placements
// sorted by their local header offset.
platform::Result<std::vector<packageZIPLocal>> validatePackageZIP(const platform::Context& ctx,
                                                                  const platform::ReaderAt& src,
                                                                  const packageZIPLayout& layout,
                                                                  const std::vector<platform::zip::File>& files);

}  // namespace tolvey
