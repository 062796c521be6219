// The binary IPP message encoding (RFC 8010, IPP/1.1 and IPP/2.0) as the
// print service uses it: a decoder for requests that keeps every attribute
// record uninterpreted, a response builder with one method per value shape,
// and the printer and job attribute groups the service answers with.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/byte_budget.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"

namespace printer {

// Upper bound of a request's header and attribute section, end tag included:
// no request can make the decoder hold more than this.
inline constexpr int64_t kMaxIPPAttributeBytes = 1 << 20;

// IPP delimiter and value tags used by the service.
inline constexpr uint8_t kTagOperationGroup = 0x01;
inline constexpr uint8_t kTagJobGroup = 0x02;
inline constexpr uint8_t kTagEnd = 0x03;
inline constexpr uint8_t kTagPrinterGroup = 0x04;
inline constexpr uint8_t kTagInteger = 0x21;
inline constexpr uint8_t kTagBoolean = 0x22;
inline constexpr uint8_t kTagEnum = 0x23;
inline constexpr uint8_t kTagResolution = 0x32;
inline constexpr uint8_t kTagRange = 0x33;
inline constexpr uint8_t kTagBegCollection = 0x34;
inline constexpr uint8_t kTagEndCollection = 0x37;
inline constexpr uint8_t kTagText = 0x41;
inline constexpr uint8_t kTagName = 0x42;
inline constexpr uint8_t kTagKeyword = 0x44;
inline constexpr uint8_t kTagURI = 0x45;
inline constexpr uint8_t kTagCharset = 0x47;
inline constexpr uint8_t kTagNaturalLanguage = 0x48;
inline constexpr uint8_t kTagMimeMediaType = 0x49;
inline constexpr uint8_t kTagMemberAttrName = 0x4A;

// One attribute record as sent: a view into the message it came from, valid
// while that message lives and is not changed.
struct ippAttribute {
  uint8_t group = 0;              // delimiter tag of the group it stands in; 0 before any delimiter
  uint8_t tag = 0;                // value tag as sent
  std::string_view name;          // for an additional value, the name of the attribute it belongs to
  std::span<const uint8_t> raw;   // value bytes as sent
};

// Walks the records of a message in the order read, settling each record's
// group and inherited name on the way.
class ippAttributeIterator {
 public:
  using value_type = ippAttribute;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::input_iterator_tag;

  ippAttributeIterator() = default;
  ippAttributeIterator(std::span<const uint8_t> section, size_t pos);
  ippAttribute operator*() const { return cur_; }
  ippAttributeIterator& operator++();
  ippAttributeIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const ippAttributeIterator& a, const ippAttributeIterator& b) { return a.pos_ == b.pos_; }

 private:
  void settle();  // skips delimiters and decodes the record at pos_

  std::span<const uint8_t> section_;
  size_t pos_ = 0;
  size_t next_ = 0;
  uint8_t group_ = 0;
  std::string_view current_;
  ippAttribute cur_;
};

struct ippAttributeRange {
  ippAttributeIterator first, last;
  size_t count = 0;
  ippAttributeIterator begin() const { return first; }
  ippAttributeIterator end() const { return last; }
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
};

// A decoded request: the operation header and every attribute record in the
// order read. Values are not interpreted; the operations read what they need.
//
// The records stay in their wire form, one copy of the bytes received with
// delimiters and all, and are decoded in place when walked: the decoder holds
// no more than the attribute section it has read (a request of a million
// one-byte records costs a megabyte, not a record object each), and an
// additional value shares its attribute's name rather than copying it.
struct ippMessage {
  uint8_t major = 0;
  uint8_t minor = 0;
  uint16_t op = 0;
  int32_t reqID = 0;

  ippAttributeRange attrs() const;

  // The value of the first record with exactly this name (any group, any
  // tag) as text; empty when there is none.
  std::string stringValue(std::string_view name) const;
  // The first record with exactly this name whose value has `size` bytes.
  std::optional<ippAttribute> first(std::string_view name, size_t size) const;

  // Appends a record (a delimiter first when the group changes): for
  // messages built in memory. A record with an empty name inherits the
  // name before it, as on the wire.
  void append(uint8_t group, uint8_t tag, std::string_view name, std::span<const uint8_t> value);
  void append(uint8_t group, uint8_t tag, std::string_view name, std::string_view value) {
    append(group, tag, name, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
  }

  // The attribute section as received, end tag excluded, and what it costs.
  const std::vector<uint8_t>& section() const { return section_; }

 private:
  friend platform::Result<ippMessage> readIPPMessage(platform::BufReader& r,
                                                     std::shared_ptr<platform::ByteBudget> budget);
  std::vector<uint8_t> section_;
  size_t count_ = 0;
  uint8_t lastGroup_ = 0;
  // The bytes of section_ charged to the request budget while the message lives.
  platform::ByteCharge charge_;
};

// Refused when the request budget cannot hold a request's attribute section.
const platform::Error& errIPPRequestMemory();

// Decodes the header and attribute section of a request, leaving `r` on the
// first byte after the end tag (the document data is not touched). The
// header and attribute section together are bounded by kMaxIPPAttributeBytes.
// With a budget, the bytes kept are charged to it before they are read; a
// request it cannot hold fails with errIPPRequestMemory.
platform::Result<ippMessage> readIPPMessage(platform::BufReader& r,
                                            std::shared_ptr<platform::ByteBudget> budget = nullptr);

// Builds a response body one record at a time. Cannot fail: it appends to
// memory. Names and values longer than 65,535 bytes are cut to that length.
struct ippWriter {
  std::vector<uint8_t> buf;

  void writeHeader(uint8_t major, uint8_t minor, uint16_t status, int32_t reqID);
  // The header and the operation group every response starts with
  // (attributes-charset "utf-8", attributes-natural-language "en-us").
  void writeBase(uint8_t major, uint8_t minor, uint16_t status, int32_t reqID);
  void writeRaw(uint8_t tag, std::string_view name, std::span<const uint8_t> value);
  // One record per value, the name on the first only; nothing for no values.
  void writeStrings(uint8_t tag, std::string_view name, std::span<const std::string_view> values);
  void writeStrings(uint8_t tag, std::string_view name,
                    std::initializer_list<std::string_view> values) {
    writeStrings(tag, name, std::span<const std::string_view>(values.begin(), values.size()));
  }
  void writeInts(uint8_t tag, std::string_view name, std::span<const int32_t> values);
  void writeInts(uint8_t tag, std::string_view name, std::initializer_list<int32_t> values) {
    writeInts(tag, name, std::span<const int32_t>(values.begin(), values.size()));
  }
  void writeRange(std::string_view name, int32_t lower, int32_t upper);
  // Each value as both cross-feed and feed resolution in dots per inch.
  void writeResolutions(std::string_view name, std::span<const int32_t> dpi);
  void writeResolutions(std::string_view name, std::initializer_list<int32_t> dpi) {
    writeResolutions(name, std::span<const int32_t>(dpi.begin(), dpi.size()));
  }
  // A media-size collection: x-dimension and y-dimension.
  void writeMediaSize(std::string_view name, int32_t x, int32_t y);
  // A media-col collection: media-size, four zero margins, source "auto",
  // type "stationery".
  void writeMediaCol(std::string_view name, int32_t x, int32_t y);
};

// One supported medium; sizes in hundredths of millimetres, as IPP requires.
struct ippMedia {
  std::string_view name;
  int32_t x;
  int32_t y;
};

// The supported media; the first is the default.
extern const std::array<ippMedia, 7> printerMedia;

// The live values of the printer attribute group; everything else is fixed.
struct PrinterAttributes {
  std::string printerURI;      // the printer URI of the request
  std::string name;            // the printer's name
  std::string uuid;            // the server's UUID URN
  int32_t queuedJobCount = 0;  // jobs pending, held or processing
  int32_t upTime = 0;          // server up-time in seconds
};

// Appends the printer attribute group (all 68 attributes, whatever the
// request asked for).
void writePrinterAttributes(ippWriter& w, const PrinterAttributes& p);

// A copy of a job record. Times are server up-time seconds, 0 when not set.
struct JobAttributes {
  int32_t id = 0;
  std::string name, user;
  int32_t state = 0;  // IPP job-state: 3, 4, 5, 7, 8 or 9
  int32_t createdAt = 0, processingAt = 0, completed = 0;
  int pages = 0;
};

// The job-state-reasons keyword of a job state.
std::string_view jobStateReason(int32_t state);

// Appends one job attribute group; `upTime` is the server's up-time now.
void writeJobAttributes(ippWriter& w, std::string_view printerURI, const JobAttributes& j,
                        int32_t upTime);

}  // namespace printer
