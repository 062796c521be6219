// Forward-only markup input: parsing a part while it is read from the
// package, without holding the whole part in memory. Small UTF-8 parts are
// read whole and handed to the fast parser; everything else streams through
// `xmlUTF8Stream` into the token parser.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/markup/tree.h"

namespace tolvey {

// A byte buffer over a forward-only source with look-ahead.
class xmlBufferedInput {
 public:
  xmlBufferedInput(platform::Reader& src, size_t size);
  // Makes at least n bytes (or all that is left) available; Eof when none
  // is; other read errors as they come.
  platform::Error Ensure(size_t n);
  std::span<const uint8_t> Available() const { return {buf_.data() + pos_, end_ - pos_}; }
  void Consume(size_t n) { pos_ += n; }
  void Unread(size_t n) { pos_ -= n; }
  // Whether the source has ended (everything left is buffered).
  bool AtEnd() const { return eof_; }
  size_t Capacity() const { return buf_.size(); }

 private:
  platform::Reader& src_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  platform::Error err_;
};

// The part as validated UTF-8, counting every input byte (as stored, mark
// included) against a budget and testing cancellation as it goes.
class xmlUTF8Stream final : public platform::Reader {
 public:
  xmlUTF8Stream(xmlBufferedInput& in, const platform::Context& ctx, std::string_view encoding, int64_t limit,
                int64_t consumed);
  platform::Result<uint8_t> ReadByte();
  platform::Result<size_t> Read(std::span<uint8_t> p) override;
  int64_t Consumed() const { return consumed_; }

 private:
  // Decodes the next character into pending_.
  platform::Error next();
  platform::Error nextUTF8();
  platform::Error nextUTF16();
  platform::Result<char16_t> unit();
  platform::Error count(int64_t n);
  platform::Error bulk(std::span<uint8_t> p, size_t* handed, bool* fallback);

  xmlBufferedInput& in_;
  platform::Context ctx_;
  bool utf16_ = false;
  bool bigEndian_ = false;
  uint8_t pending_[4] = {};
  int position_ = 0;
  int count_ = 0;
  int64_t limit_;
  int64_t consumed_;
  platform::Error err_;  // a fault met after bytes were handed out, reported by the next read
};

// Parses a part from its stream. `build` asks for the whole tree; without
// it only the visitor sees the elements. The budget is the smaller of
// MaxPartBytes and MaxPackageBytes.
platform::Result<xmlElementRef> decodeXMLInput(platform::Reader* reader, const platform::Context& ctx,
                                               const xmlSpanVisitor& visitor, bool build, const Limits& limits);

}  // namespace tolvey
