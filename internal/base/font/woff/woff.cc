#include "internal/base/font/woff/woff.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "internal/base/font/table/bytes.h"
#include "internal/base/font/table/tables.h"
#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

uint64_t Round4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }

std::string Tag(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

// The tags a WOFF2 directory names by index.
constexpr std::array<const char*, 63> kKnownTags = {
    "cmap", "head", "hhea", "hmtx", "maxp", "name", "OS/2", "post", "cvt ", "fpgm", "glyf", "loca", "prep",
    "CFF ", "VORG", "EBDT", "EBLC", "gasp", "hdmx", "kern", "LTSH", "PCLT", "VDMX", "vhea", "vmtx", "BASE",
    "GDEF", "GPOS", "GSUB", "EBSC", "JSTF", "MATH", "CBDT", "CBLC", "COLR", "CPAL", "SVG ", "sbix", "acnt",
    "avar", "bdat", "bloc", "bsln", "cvar", "fdsc", "feat", "fmtx", "fvar", "gvar", "hsty", "just", "lcar",
    "mort", "morx", "opbd", "prop", "trak", "Zapf", "Silf", "Glat", "Gloc", "Feat", "Sill"};

// Inflates a zlib stream, producing at most `limit` bytes.
Result<std::vector<uint8_t>> Inflate(std::span<const uint8_t> in, size_t limit) {
  std::vector<uint8_t> out(limit);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return Error::New("zlib: cannot initialise inflate");
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = Z_OK;
  while (rc == Z_OK && z.avail_out > 0) rc = inflate(&z, Z_FINISH);
  const std::string message = z.msg != nullptr ? z.msg : zError(rc);
  const size_t produced = out.size() - z.avail_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) return Error::New(message);
  if (rc == Z_BUF_ERROR && z.avail_out > 0) return Error::New("unexpected end of zlib stream");
  out.resize(produced);
  return out;
}

}  // namespace

Error validateWOFFBlocks(std::span<const uint8_t> d, uint64_t end, size_t h) {
  struct Block {
    uint32_t offset, length, original;
    bool meta;
  };
  const Block blocks[2] = {{U32(d.data() + h), U32(d.data() + h + 4), U32(d.data() + h + 8), true},
                           {U32(d.data() + h + 12), U32(d.data() + h + 16), 0, false}};
  auto zeros = [&](uint64_t from, uint64_t to) {
    for (uint64_t i = from; i < to && i < d.size(); ++i) {
      if (d[i] != 0) return false;
    }
    return true;
  };
  for (const Block& b : blocks) {
    if (b.offset != 0) {
      if (b.length == 0 || b.offset != Round4(end) || static_cast<uint64_t>(b.offset) + b.length > d.size()) {
        return Error::New("invalid WOFF block range");
      }
      if (!zeros(end, b.offset)) return Error::New("invalid WOFF padding");
      end = static_cast<uint64_t>(b.offset) + b.length;
    } else if (b.length != 0 || (b.meta && b.original != 0)) {
      return Error::New("invalid WOFF optional block");
    }
  }
  if (d.size() < end || d.size() > Round4(end)) return Error::New("invalid WOFF trailing data");
  if (!zeros(end, d.size())) return Error::New("invalid WOFF padding");
  return {};
}

Result<std::vector<uint8_t>> DecodeWOFF(std::span<const uint8_t> d) {
  if (d.size() < 44 || U32(d.data() + 8) != d.size() || U16(d.data() + 14) != 0) {
    return Error::New("invalid WOFF header");
  }
  const size_t n = U16(d.data() + 12);
  if (n == 0 || n > (d.size() - 44) / 20) return Error::New("invalid WOFF table count");
  const uint64_t dirEnd = 44 + 20 * static_cast<uint64_t>(n);
  uint64_t size = 12 + 16 * static_cast<uint64_t>(n);
  FontTables tables;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  ranges.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = d.data() + 44 + 20 * i;
    const std::string tag = Tag(e);
    const uint32_t offset = U32(e + 4), comp = U32(e + 8), orig = U32(e + 12);
    size += Round4(orig);
    if (tables.count(tag) != 0 || offset < dirEnd || offset % 4 != 0 || orig < comp ||
        static_cast<uint64_t>(offset) + comp > d.size() || size > kWOFFOutputLimit) {
      return Errorf("invalid WOFF table %q", tag);
    }
    const auto stored = d.subspan(offset, comp);
    if (comp < orig) {
      VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> table, Inflate(stored, static_cast<size_t>(orig) + 1));
      if (table.size() != orig) return Error::New("invalid WOFF expanded length");
      tables[tag] = Bytes(std::move(table));
    } else {
      // A view of the caller's bytes: the tables are written out before
      // this function returns.
      tables[tag] = Bytes(std::shared_ptr<const void>(), stored.data(), stored.size());
    }
    ranges.push_back({offset, comp});
  }
  if (U32(d.data() + 16) != size) return Error::New("invalid WOFF SFNT size");
  std::sort(ranges.begin(), ranges.end());
  uint64_t pos = dirEnd;
  for (const auto& [offset, length] : ranges) {
    if (offset != Round4(pos)) return Error::New("invalid WOFF table ranges");
    pos = offset + length;
  }
  VARNEL_RETURN_IF_ERROR(validateWOFFBlocks(d, pos, 24));
  return SerializeOTF(tables);
}

Result<uint32_t> readWOFF2Base128(std::span<const uint8_t> d, size_t& pos) {
  uint32_t v = 0;
  for (int i = 0; i < 5; ++i) {
    if (pos >= d.size()) return Error::New("truncated WOFF2 integer");
    const uint8_t b = d[pos++];
    if (i == 0 && b == 0x80) return Error::New("invalid WOFF2 integer");
    if (v & 0xFE000000u) return Error::New("invalid WOFF2 integer");
    v = (v << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) return v;
  }
  return Error::New("invalid WOFF2 integer");
}

Result<DecodedWOFF2> DecodeWOFF2(std::span<const uint8_t> d) {
  if (d.size() < 48 || std::memcmp(d.data(), "wOF2", 4) != 0 || U32(d.data() + 8) != d.size()) {
    return Error::New("invalid WOFF2 header");
  }
  DecodedWOFF2 out;
  if (std::memcmp(d.data() + 4, "ttcf", 4) == 0) return out;
  const size_t n = U16(d.data() + 12);
  if (n == 0 || n > (d.size() - 48) / 2) return Error::New("invalid WOFF2 table count");
  struct Entry {
    std::string tag;
    uint32_t length;  // as stored in the stream
  };
  std::vector<Entry> entries;
  entries.reserve(n);
  bool transformed = false;
  uint64_t total = 0;
  size_t pos = 48;
  for (size_t i = 0; i < n; ++i) {
    if (pos >= d.size()) return Error::New("truncated WOFF2 directory");
    const uint8_t flags = d[pos++];
    std::string tag;
    if ((flags & 0x3F) == 63) {
      if (d.size() - pos < 4) return Error::New("truncated WOFF2 tag");
      tag = Tag(d.data() + pos);
      pos += 4;
    } else {
      tag = kKnownTags[flags & 0x3F];
    }
    for (const Entry& e : entries) {
      if (e.tag == tag) return Errorf("duplicate WOFF2 table %q", tag);
    }
    VARNEL_ASSIGN_OR_RETURN(const uint32_t orig, readWOFF2Base128(d, pos));
    const int version = flags >> 6;
    bool isTransformed;
    if (tag == "glyf" || tag == "loca") {
      if (version == 1 || version == 2) return Error::New("invalid WOFF2 glyph transform");
      isTransformed = version == 0;
    } else if (version == 0) {
      isTransformed = false;
    } else if (tag == "hmtx" && version == 1) {
      isTransformed = true;
    } else {
      return Errorf("invalid WOFF2 table transform %q", tag);
    }
    uint32_t stored = orig;
    if (isTransformed) {
      VARNEL_ASSIGN_OR_RETURN(stored, readWOFF2Base128(d, pos));
      if (tag == "loca" && stored != 0) return Error::New("invalid WOFF2 loca length");
      transformed = true;
    }
    total += stored;
    if (total + 19 * static_cast<uint64_t>(n) + 12 > kWOFFOutputLimit) {
      return Error::New("WOFF2 font exceeds size limit");
    }
    entries.push_back({std::move(tag), stored});
  }
  const uint64_t compressed = U32(d.data() + 20);
  if (compressed > d.size() - pos) return Error::New("invalid WOFF2 compressed length");
  const auto stream = d.subspan(pos, static_cast<size_t>(compressed));
  VARNEL_RETURN_IF_ERROR(validateWOFFBlocks(d, pos + compressed, 28));
  if (transformed) return out;

  // The output is bounded before anything is allocated: one byte beyond the
  // declared total tells a stream that would run on.
  auto buffer = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(total) + 1);
  size_t availIn = stream.size();
  const uint8_t* nextIn = stream.data();
  size_t availOut = buffer->size();
  uint8_t* nextOut = buffer->data();
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return Errorf("decode WOFF2 data: %w", Error::New("cannot create the Brotli decoder"));
  BrotliDecoderResult r = BrotliDecoderDecompressStream(st, &availIn, &nextIn, &availOut, &nextOut, nullptr);
  const BrotliDecoderErrorCode code = BrotliDecoderGetErrorCode(st);
  BrotliDecoderDestroyInstance(st);
  if (r == BROTLI_DECODER_RESULT_ERROR) {
    return Errorf("decode WOFF2 data: %w", Error::New(BrotliDecoderErrorString(code)));
  }
  if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
    return Errorf("decode WOFF2 data: %w", Error::New("unexpected end of Brotli stream"));
  }
  const size_t produced = buffer->size() - availOut;
  if (r != BROTLI_DECODER_RESULT_SUCCESS || produced != total) return Error::New("invalid WOFF2 expanded length");
  const Bytes all(buffer, buffer->data(), produced);
  FontTables tables;
  size_t at = 0;
  for (const Entry& e : entries) {
    tables[e.tag] = all.Sub(at, e.length);
    at += e.length;
  }
  VARNEL_ASSIGN_OR_RETURN(out.font, SerializeOTF(tables));
  out.handled = true;
  return out;
}

}  // namespace font
