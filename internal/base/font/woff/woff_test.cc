#include "internal/base/font/woff/woff.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "internal/base/font/table/tables.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using Program = std::vector<uint8_t>;
using testing::Builder;

struct Table {
  std::string tag;
  Program data;
  bool compress = false;
};

std::vector<Table> SampleTables() {
  return {{"cmap", Program(30, 7), true}, {"hhea", Program(36, 1)}, {"zzzz", {1, 2, 3, 4, 5}}};
}

Program Deflate(const Program& in) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  Program out(n);
  compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 9);
  out.resize(n);
  return out;
}

struct WOFFOptions {
  uint32_t gap = 0;          // extra bytes before the first table
  Program trailing = {};     // bytes after the last table
  uint32_t metaOrig = 0;     // metaOrigLength with no metadata
  Program meta = {};         // a metadata block placed after the tables
  int64_t sfntSize = -1;     // totalSfntSize (computed when -1)
  uint32_t origDelta = 0;    // added to the first compressed table's origLength
};

Program WOFF(const std::vector<Table>& tables, const WOFFOptions& o = {}) {
  const size_t n = tables.size();
  std::vector<Program> stored;
  uint32_t size = 12 + 16 * static_cast<uint32_t>(n);
  for (const auto& t : tables) {
    stored.push_back(t.compress ? Deflate(t.data) : t.data);
    size += (static_cast<uint32_t>(t.data.size()) + 3) & ~3u;
  }
  Builder dir;
  Builder body;
  uint32_t at = 44 + 20 * static_cast<uint32_t>(n) + o.gap;
  body.zeros(o.gap);
  bool first = true;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t orig = static_cast<uint32_t>(tables[i].data.size()) + (tables[i].compress && first ? o.origDelta : 0);
    if (tables[i].compress) first = false;
    dir.str(tables[i].tag).u32(at).u32(static_cast<uint32_t>(stored[i].size())).u32(orig).u32(0);
    body.bytes(stored[i]);
    at += static_cast<uint32_t>(stored[i].size());
    if (i + 1 < n) {
      while (at % 4 != 0) {
        body.u8(0);
        ++at;
      }
    }
  }
  body.bytes(o.trailing);
  at += static_cast<uint32_t>(o.trailing.size());
  uint32_t metaOffset = 0;
  if (!o.meta.empty()) {
    while (at % 4 != 0) {
      body.u8(0);
      ++at;
    }
    metaOffset = at;
    body.bytes(o.meta);
    at += static_cast<uint32_t>(o.meta.size());
  }
  Builder out;
  out.str("wOFF").u32(0x00010000).u32(at).u16(static_cast<uint32_t>(n)).u16(0);
  out.u32(o.sfntSize >= 0 ? static_cast<uint32_t>(o.sfntSize) : size).u16(1).u16(0);
  out.u32(metaOffset).u32(static_cast<uint32_t>(o.meta.size())).u32(o.meta.empty() ? o.metaOrig : 100);
  out.u32(0).u32(0);
  out.bytes(dir.take()).bytes(body.take());
  return out.take();
}

std::string Err(const platform::Result<std::vector<uint8_t>>& r) { return r.ok() ? "ok" : r.error().Text(); }

FontTables TablesOf(const std::vector<uint8_t>& font) {
  auto t = FileTables(Bytes(font), 0);
  EXPECT_TRUE(t.ok()) << t.error().Text();
  return t.ok() ? *t : FontTables{};
}

TEST(DecodeWOFF, TablesComeOutAsStored) {
  auto out = DecodeWOFF(WOFF(SampleTables()));
  ASSERT_TRUE(out.ok()) << out.error().Text();
  const FontTables t = TablesOf(*out);
  ASSERT_EQ(t.size(), 3u);
  for (const auto& s : SampleTables()) EXPECT_EQ(TableOf(t, s.tag).ToVector(), s.data) << s.tag;
  // Stored bytes that happen to be a zlib stream are taken as they are.
  const Program z = Deflate(Program(40, 9));
  out = DecodeWOFF(WOFF({{"abcd", z}}));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(TableOf(TablesOf(*out), "abcd").ToVector(), z);
}

TEST(DecodeWOFF, Errors) {
  Program bad = WOFF(SampleTables());
  struct Case {
    std::string name;
    Program data;
    std::string want;
  };
  auto patched = [&](size_t at, std::initializer_list<uint8_t> b) {
    Program p = bad;
    std::copy(b.begin(), b.end(), p.begin() + static_cast<ptrdiff_t>(at));
    return p;
  };
  std::vector<Table> dup = SampleTables();
  dup[1].tag = "cmap";
  std::vector<Table> dupSorted = {dup[0], dup[1]};
  const std::vector<Case> cases = {
      {"short", Program(40, 0), "invalid WOFF header"},
      {"length", patched(8, {0, 0, 0, 1}), "invalid WOFF header"},
      {"reserved", patched(14, {0, 1}), "invalid WOFF header"},
      {"no tables", patched(12, {0, 0}), "invalid WOFF table count"},
      {"too many tables", patched(12, {1, 0}), "invalid WOFF table count"},
      {"duplicate", WOFF(dupSorted), "invalid WOFF table \"cmap\""},
      {"unaligned", patched(44 + 4 + 3, {0x87}), "invalid WOFF table \"cmap\""},
      {"orig below comp", patched(44 + 12, {0, 0, 0, 1}), "invalid WOFF table \"cmap\""},
      {"sfnt size", WOFF(SampleTables(), {.sfntSize = 7}), "invalid WOFF SFNT size"},
      {"gap", WOFF(SampleTables(), {.gap = 4}), "invalid WOFF table ranges"},
      {"expanded", WOFF(SampleTables(), {.origDelta = 4}), "invalid WOFF expanded length"},
      {"padding", WOFF(SampleTables(), {.trailing = {0, 1}}), "invalid WOFF padding"},
      {"trailing", WOFF(SampleTables(), {.trailing = {0, 0, 0, 0, 0}}), "invalid WOFF trailing data"},
      {"optional block", WOFF(SampleTables(), {.metaOrig = 10}), "invalid WOFF optional block"},
  };
  for (const auto& c : cases) EXPECT_EQ(Err(DecodeWOFF(c.data)), c.want) << c.name;
  // A zlib error is passed on as the decoder words it.
  Program broken = WOFF(SampleTables());
  const uint32_t cmapAt = U32(broken.data() + 44 + 4);
  broken[cmapAt] ^= 0xFF;
  EXPECT_NE(Err(DecodeWOFF(broken)), "ok");
}

TEST(DecodeWOFF, PaddingAndBlocks) {
  for (const Program& tail : {Program{}, Program{0}, Program{0, 0, 0}}) {
    EXPECT_EQ(Err(DecodeWOFF(WOFF(SampleTables(), {.trailing = tail}))), "ok") << tail.size();
  }
  EXPECT_EQ(Err(DecodeWOFF(WOFF(SampleTables(), {.meta = Program(10, 5)}))), "ok");
  Program misplaced = WOFF(SampleTables(), {.meta = Program(10, 5)});
  PutU32(misplaced.data() + 24, U32(misplaced.data() + 24) + 4);
  EXPECT_EQ(Err(DecodeWOFF(misplaced)), "invalid WOFF block range");
}

TEST(WOFF2, Base128) {
  struct Case {
    Program in;
    std::string want;
    uint32_t value;
  };
  const std::vector<Case> cases = {
      {{0x3F}, "ok", 63},
      {{0x81, 0x00}, "ok", 128},
      {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, "ok", 4294967295u},
      {{0x80, 0x01}, "invalid WOFF2 integer", 0},
      {{0x90, 0x80, 0x80, 0x80, 0x00}, "invalid WOFF2 integer", 0},
      {{0x81, 0x80, 0x80, 0x80, 0x80, 0x00}, "invalid WOFF2 integer", 0},
      {{0x81, 0x80}, "truncated WOFF2 integer", 0},
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    auto r = readWOFF2Base128(c.in, pos);
    EXPECT_EQ(r.ok() ? "ok" : r.error().Text(), c.want) << testing::Hex(c.in);
    if (r.ok()) {
      EXPECT_EQ(*r, c.value);
      EXPECT_EQ(pos, c.in.size());
    }
  }
}

struct Entry2 {
  int index;        // 63 for an explicit tag
  std::string tag;  // the table's tag (written when index is 63)
  Program data;
  int version = 0;
  std::optional<uint32_t> transformLength = {};
};

Program Base128(uint32_t v) {
  Program out;
  do {
    out.insert(out.begin(), static_cast<uint8_t>(v & 0x7F));
    v >>= 7;
  } while (v != 0);
  for (size_t i = 0; i + 1 < out.size(); ++i) out[i] |= 0x80;
  return out;
}

const Program kTrueType = {0, 1, 0, 0};

Program WOFF2(const std::vector<Entry2>& entries, const Program& flavor = kTrueType, int64_t lengthDelta = 0,
              const Program* stream = nullptr) {
  Builder dir;
  Program all;
  for (const auto& e : entries) {
    dir.u8(static_cast<uint32_t>(e.version << 6 | e.index));
    if (e.index == 63) dir.str(e.tag);
    dir.bytes(Base128(static_cast<uint32_t>(e.data.size())));
    if (e.transformLength) dir.bytes(Base128(*e.transformLength));
    all.insert(all.end(), e.data.begin(), e.data.end());
  }
  Program compressed(BrotliEncoderMaxCompressedSize(all.size()) + 16);
  size_t n = compressed.size();
  BrotliEncoderCompress(9, 22, BROTLI_MODE_FONT, all.size(), all.data(), &n, compressed.data());
  compressed.resize(n);
  if (stream != nullptr) compressed = *stream;
  Program d = dir.take();
  uint64_t total = 48 + d.size() + compressed.size();
  const uint64_t padded = (total + 3) & ~uint64_t{3};
  Builder out;
  out.str("wOF2").bytes(flavor).u32(static_cast<uint32_t>(padded + lengthDelta)).u16(static_cast<uint32_t>(entries.size()));
  out.u16(0).u32(0).u32(static_cast<uint32_t>(compressed.size())).u16(1).u16(0).zeros(20);
  out.bytes(d).bytes(compressed).zeros(padded - total);
  return out.take();
}

std::string Err2(const platform::Result<DecodedWOFF2>& r) {
  if (!r.ok()) return r.error().Text();
  return r->handled ? "ok" : "not handled";
}

TEST(DecodeWOFF2, UntransformedTables) {
  const std::vector<Entry2> entries = {{0, "cmap", Program(20, 3)},      {10, "glyf", Program(12, 4), 3},
                                       {11, "loca", Program(6, 0), 3},   {63, "abcd", {1, 2, 3}},
                                       {3, "hmtx", Program(8, 1)}};
  auto out = DecodeWOFF2(WOFF2(entries));
  ASSERT_EQ(Err2(out), "ok");
  const FontTables t = TablesOf(out->font);
  ASSERT_EQ(t.size(), 5u);
  for (const auto& e : entries) EXPECT_EQ(TableOf(t, e.tag).ToVector(), e.data) << e.tag;

  // glyf with the null transform version is transformed: not handled.
  std::vector<Entry2> transformed = entries;
  transformed[1].version = 0;
  transformed[1].transformLength = 12;
  transformed[2].version = 0;
  transformed[2].transformLength = 0;
  EXPECT_EQ(Err2(DecodeWOFF2(WOFF2(transformed))), "not handled");
  std::vector<Entry2> hmtx = entries;
  hmtx[4].version = 1;
  hmtx[4].transformLength = 8;
  EXPECT_EQ(Err2(DecodeWOFF2(WOFF2(hmtx))), "not handled");
  // A collection is not handled, whatever its directory holds.
  Program ttc = WOFF2(entries, {'t', 't', 'c', 'f'});
  ttc[12] = 0xFF;
  EXPECT_EQ(Err2(DecodeWOFF2(ttc)), "not handled");
}

TEST(DecodeWOFF2, Errors) {
  const std::vector<Entry2> ok = {{0, "cmap", Program(20, 3)}, {1, "head", Program(54, 1)}};
  auto with = [&](std::function<void(std::vector<Entry2>&)> f) {
    std::vector<Entry2> e = ok;
    f(e);
    return WOFF2(e);
  };
  const Program garbage = {0x1B, 0xFF, 0xFF, 0xFF, 0xFF};
  // Headers over a directory that ends early.
  auto bare = [](uint16_t n, Program dir) {
    Builder b;
    b.str("wOF2").bytes(kTrueType).u32(static_cast<uint32_t>(48 + dir.size())).u16(n).u16(0).zeros(32);
    b.bytes(dir);
    return b.take();
  };
  Program longStream = WOFF2(ok);
  PutU32(longStream.data() + 20, 5000);
  struct Case {
    std::string name;
    Program data;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"short", Program(40, 0), "invalid WOFF2 header"},
      {"length", WOFF2(ok, kTrueType, 4), "invalid WOFF2 header"},
      {"count", with([](auto& e) { e.clear(); }), "invalid WOFF2 table count"},
      {"duplicate", with([](auto& e) { e[1].index = 0; }), "duplicate WOFF2 table \"cmap\""},
      {"transform", with([](auto& e) { e[0].version = 1; }), "invalid WOFF2 table transform \"cmap\""},
      {"glyph transform", with([](auto& e) { e[0] = {10, "glyf", Program(4, 0), 2}; }),
       "invalid WOFF2 glyph transform"},
      {"loca length", with([](auto& e) { e[0] = {11, "loca", Program(4, 0), 0, 4}; }), "invalid WOFF2 loca length"},
      {"truncated tag", bare(1, {63, 'a', 'b'}), "truncated WOFF2 tag"},
      {"truncated directory", bare(2, {63, 'a', 'b', 'c', 'd', 5}), "truncated WOFF2 directory"},
      {"stream", longStream, "invalid WOFF2 compressed length"},
      {"brotli", WOFF2(ok, kTrueType, 0, &garbage), "decode WOFF2 data: "},
  };
  for (const auto& c : cases) {
    const std::string got = Err2(DecodeWOFF2(c.data));
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name << ": " << got;
  }

  // A declared length of 256 MiB is refused before anything is decoded.
  Program huge = WOFF2(ok);
  const Program big = Base128(268435456);
  huge.erase(huge.begin() + 49, huge.begin() + 50);  // cmap's one-byte length
  huge.insert(huge.begin() + 49, big.begin(), big.end());
  PutU32(huge.data() + 8, static_cast<uint32_t>(huge.size()));
  EXPECT_EQ(Err2(DecodeWOFF2(huge)), "WOFF2 font exceeds size limit");
  // A stream that decodes to other than the declared lengths.
  Program stream;
  {
    Program all(70, 1);
    Program c(BrotliEncoderMaxCompressedSize(all.size()) + 16);
    size_t n = c.size();
    BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, all.size(), all.data(), &n, c.data());
    c.resize(n);
    stream = c;
  }
  EXPECT_EQ(Err2(DecodeWOFF2(WOFF2(ok, kTrueType, 0, &stream))), "invalid WOFF2 expanded length");
}

}  // namespace
}  // namespace font
