#include "internal/base/font/table/tables.h"

#include <algorithm>
#include <cstring>

#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

constexpr uint32_t kTagTrue = 0x74727565;  // "true"
constexpr uint32_t kTagOTTO = 0x4F54544F;  // "OTTO"
constexpr uint32_t kTagTTCF = 0x74746366;  // "ttcf"
constexpr uint32_t kVersion1 = 0x00010000;

bool KnownSfntVersion(uint32_t v) { return v == kVersion1 || v == kTagOTTO || v == kTagTrue; }

}  // namespace

Result<int64_t> FileCount(std::span<const uint8_t> data) {
  if (data.size() < 12) return Error::New("invalid font header");
  const uint32_t tag = U32(data, 0);
  if (tag == kTagTTCF) {
    const uint32_t version = U32(data, 4);
    const uint32_t num = U32(data, 8);
    if ((version != 0x00010000 && version != 0x00020000) || num == 0 || (data.size() - 12) / 4 < num) {
      return Error::New("invalid font collection header");
    }
    return static_cast<int64_t>(num);
  }
  if (KnownSfntVersion(tag)) return int64_t{1};
  return Error::New("invalid OpenType header");
}

Result<FontTables> FileTables(const Bytes& data, int64_t index) {
  VARNEL_ASSIGN_OR_RETURN(const int64_t count, FileCount(data.span()));
  if (index < 0 || index >= count) return Errorf("invalid font index %d", index);
  const size_t n = data.size();
  size_t start = 0;
  if (U32(data.data()) == kTagTTCF) start = U32(data.data() + 12 + 4 * static_cast<size_t>(index));
  if (start > n - 12) return Error::New("invalid font offset");
  if (!KnownSfntVersion(U32(data.data() + start))) return Error::New("invalid OpenType header");
  const size_t num = U16(data.data() + start + 4);
  if (num == 0 || (n - start - 12) / 16 < num) return Error::New("invalid font table directory");
  FontTables tables;
  for (size_t i = 0; i < num; ++i) {
    const uint8_t* rec = data.data() + start + 12 + 16 * i;
    std::string tag(reinterpret_cast<const char*>(rec), 4);
    const size_t off = U32(rec + 8);
    const size_t len = U32(rec + 12);
    if (!(off <= n && len <= n - off)) return Errorf("invalid %s font table range", tag);
    if (tables.count(tag) != 0) return Errorf("duplicate %s font table", tag);
    tables.emplace(std::move(tag), data.Sub(off, len));
  }
  return tables;
}

Result<std::vector<uint8_t>> ExtractCollectionFont(const Bytes& data, int64_t index) {
  VARNEL_ASSIGN_OR_RETURN(FontTables tables, FileTables(data, index));
  if (TableOf(tables, "head").size() <= 11) return Error::New("invalid head font table");
  return SerializeOTF(tables);
}

Result<uint64_t> serializedOTFSize(const FontTables& tables) {
  if (tables.size() > 4095) return Error::New("too many font tables");
  uint64_t size = 12 + 16 * static_cast<uint64_t>(tables.size());
  for (const auto& [tag, table] : tables) {
    if (tag.size() != 4) return Errorf("invalid font table tag %q", tag);
    if (tag == "head" && table.size() < 12) return Error::New("invalid head font table");
    size += (static_cast<uint64_t>(table.size()) + 3) & ~uint64_t{3};
    if (size > 0xFFFFFFFFu) return Error::New("font table data too large");
  }
  return size;
}

uint32_t calcTableChecksum(std::span<const uint8_t> data) {
  uint32_t sum = 0;
  const size_t whole = data.size() & ~size_t{3};
  const uint8_t* p = data.data();
  for (size_t i = 0; i < whole; i += 4) sum += U32(p + i);
  if (whole < data.size()) {
    uint8_t last[4] = {0, 0, 0, 0};
    std::memcpy(last, p + whole, data.size() - whole);
    sum += U32(last);
  }
  return sum;
}

Result<std::vector<uint8_t>> SerializeOTF(const FontTables& tables) {
  VARNEL_ASSIGN_OR_RETURN(const uint64_t size, serializedOTFSize(tables));
  std::vector<uint8_t> out(static_cast<size_t>(size), 0);
  const size_t n = tables.size();
  const bool cff = tables.count("CFF ") != 0 || tables.count("CFF2") != 0;
  PutU32(out.data(), cff ? kTagOTTO : kVersion1);
  PutU16(out.data() + 4, static_cast<uint32_t>(n));
  uint32_t selector = 0;
  while (n > 1 && (size_t{2} << selector) <= n) ++selector;
  const uint32_t range = 16u << selector;
  PutU16(out.data() + 6, range);
  PutU16(out.data() + 8, selector);
  PutU16(out.data() + 10, static_cast<uint32_t>(16 * n - range));
  size_t pos = 12 + 16 * n;
  size_t adjust = 0;
  bool has_head = false;
  uint32_t total = 0;
  size_t k = 0;
  for (const auto& [tag, table] : tables) {
    if (!table.empty()) std::memcpy(out.data() + pos, table.data(), table.size());
    const size_t padded = (table.size() + 3) & ~size_t{3};
    if (tag == "head") {
      std::memset(out.data() + pos + 8, 0, 4);
      adjust = pos + 8;
      has_head = true;
    }
    const uint32_t sum = calcTableChecksum({out.data() + pos, padded});
    total += sum;
    uint8_t* rec = out.data() + 12 + 16 * k;
    std::memcpy(rec, tag.data(), 4);
    PutU32(rec + 4, sum);
    PutU32(rec + 8, static_cast<uint32_t>(pos));
    PutU32(rec + 12, static_cast<uint32_t>(table.size()));
    pos += padded;
    ++k;
  }
  if (has_head) {
    total += calcTableChecksum({out.data(), 12 + 16 * n});
    PutU32(out.data() + adjust, 0xB1B0AFBAu - total);
  }
  return out;
}

}  // namespace font
