#include "varnel/packaging/entry_compression.h"

#include <gtest/gtest.h>

#include "internal/platform/context.h"
#include "internal/platform/zip/flate.h"
#include "varnel/packaging/zip_testing.h"

namespace varnel {
namespace {

namespace pz = platform::zip;
using ziptest::randomBytes;
using ziptest::textBytes;
using ziptest::vec;

TEST(PrecompressedExtension, DecidedByLastSegmentIgnoringCase) {
  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      {"Doc_0/Res/Image_1.PNG", true},  {"a.jpeg", true},   {"a.JBIG2", true},  {"x/y.ofd", true},
      {"Doc_0/Res/image.png/data", false},  // the folder's dot is not an extension
      {"Doc_0/Content.xml", false},     {"noext", false},   {"a.tif", false},   {"a.png.xml", false},
      {"a.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPrecompressedOutputExt(c.path), c.want) << c.path;
}

// A TIFF built from a chain of directories, each with one compression tag.
struct tiffDir {
  uint16_t type = 3;      // SHORT
  uint32_t count = 1;
  uint16_t value = 5;     // LZW
  bool omitTag = false;
};

std::vector<uint8_t> classicTIFF(const std::vector<tiffDir>& dirs, bool bigEndian, int loopTo = -1) {
  std::vector<uint8_t> b;
  auto put16 = [&](size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = bigEndian ? v >> 8 : v & 0xFF;
    b[at + 1] = bigEndian ? v & 0xFF : v >> 8;
  };
  auto put32 = [&](size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; i++) b[at + (bigEndian ? 3 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  b = {static_cast<uint8_t>(bigEndian ? 'M' : 'I'), static_cast<uint8_t>(bigEndian ? 'M' : 'I')};
  put16(2, 42);
  put32(4, 8);
  // Each directory: count(2) + 2 entries(24) + next(4) = 30 bytes.
  for (size_t i = 0; i < dirs.size(); i++) {
    const size_t off = 8 + 30 * i;
    put16(off, 2);
    put16(off + 2, 256);  // ImageWidth
    put16(off + 4, 3);
    put32(off + 6, 1);
    put16(off + 10, 8);
    const size_t e = off + 14;
    put16(e, dirs[i].omitTag ? 262 : 259);
    put16(e + 2, dirs[i].type);
    put32(e + 4, dirs[i].count);
    put16(e + 8, dirs[i].value);
    uint32_t next = i + 1 < dirs.size() ? static_cast<uint32_t>(8 + 30 * (i + 1)) : 0;
    if (i + 1 == dirs.size() && loopTo >= 0) next = static_cast<uint32_t>(8 + 30 * loopTo);
    put32(off + 26, next);
  }
  return b;
}

TEST(CompressedTIFF, EveryDirectoryMustDeclareCompression) {
  const tiffDir lzw;
  tiffDir none;
  none.value = 1;
  tiffDir packbits;
  packbits.value = 32773;
  tiffDir longType;
  longType.type = 4;
  tiffDir missing;
  missing.omitTag = true;
  std::vector<tiffDir> sixtyFive(64, lzw);
  sixtyFive.push_back(none);  // beyond the 64 directories looked at

  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    bool want;
  } cases[] = {
      {"LZW everywhere, little-endian", classicTIFF({lzw, lzw}, false), true},
      {"LZW everywhere, big-endian", classicTIFF({lzw, packbits}, true), true},
      {"second directory uncompressed", classicTIFF({lzw, none}, false), false},
      {"compression tag of type LONG", classicTIFF({longType}, false), false},
      {"no compression tag", classicTIFF({missing}, false), false},
      {"chain loops back", classicTIFF({lzw, lzw, lzw}, false, 0), true},
      {"judged on the first 64 directories", classicTIFF(sixtyFive, false), true},
      {"bad byte order", [&] { auto b = classicTIFF({lzw}, false); b[0] = 'X'; return b; }(), false},
      {"truncated directory", [&] { auto b = classicTIFF({lzw}, false); b.resize(20); return b; }(), false},
      {"first offset outside", [&] { auto b = classicTIFF({lzw}, false); b[4] = 0xF0; return b; }(), false},
      {"too short", {'I', 'I', 42, 0, 8, 0, 0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isCompressedTIFF(c.data), c.want) << c.what;
}

TEST(CompressedTIFF, BigTIFF) {
  // Header(16) then one directory at 16: count(8) + one entry(20) + next(8).
  std::vector<uint8_t> b(16 + 8 + 20 + 8, 0);
  b[0] = b[1] = 'I';
  b[2] = 43;
  b[4] = 8;
  b[8] = 16;
  b[16] = 1;           // one entry
  b[24] = 259 & 0xFF;  // tag 259
  b[25] = 259 >> 8;
  b[26] = 3;           // SHORT
  b[28] = 1;           // count 1
  b[36] = 7;           // JPEG
  EXPECT_TRUE(isCompressedTIFF(b));
  b[36] = 1;
  EXPECT_FALSE(isCompressedTIFF(b));
  b[36] = 7;
  b[16] = 200;  // more entries than the data holds
  EXPECT_FALSE(isCompressedTIFF(b));
}

TEST(OutputZIPExtra, DropsOnlyZip64Records) {
  const std::vector<uint8_t> extra = {0x55, 0x54, 1, 0, 0xAA,            // timestamp, 1 byte
                                      0x01, 0x00, 4, 0, 1, 2, 3, 4,      // ZIP64
                                      0x0A, 0x00, 2, 0, 0xBB, 0xCC,      // NTFS, 2 bytes
                                      0x99, 0x99, 9, 0, 1};              // truncated record
  const std::vector<uint8_t> want = {0x55, 0x54, 1, 0, 0xAA, 0x0A, 0x00, 2, 0, 0xBB, 0xCC, 0x99, 0x99, 9, 0, 1};
  EXPECT_EQ(outputZIPExtra(extra), want);
  EXPECT_TRUE(outputZIPExtra({}).empty());
}

TEST(PrepareOutputHeader, FieldsAndUTF8Flag) {
  struct Case {
    std::string name;
    std::string comment;
    bool nonUTF8;
    uint16_t flagsIn;
    uint16_t flagsOut;
  } cases[] = {
      {"Doc_0/Res/图像.png", "", false, 0x0008, 0x0800},
      {"a\\b.xml", "", false, 0, 0x0800},
      {"a~b.xml", "", false, 0, 0x0800},
      {"plain/name.xml", "", false, 0x0002, 0x0002},
      {"plain.xml", "注释", false, 0, 0x0800},
      {"bad\xff.xml", "", false, 0, 0},  // not valid UTF-8: flags kept
      {"x\xe4.xml", "", true, 0x0808, 0},
  };
  for (const auto& c : cases) {
    pz::FileHeader h;
    h.name = c.name;
    h.comment = c.comment;
    h.non_utf8 = c.nonUTF8;
    h.flags = c.flagsIn;
    h.creator_version = 0x0314;  // Unix, 2.0
    h.extra = {0x01, 0x00, 0, 0};
    prepareOutputHeader(h, pz::kDeflate, 100, 40, 0xDEADBEEF);
    EXPECT_EQ(h.flags, c.flagsOut) << c.name;
    EXPECT_EQ(h.method, pz::kDeflate);
    EXPECT_EQ(h.reader_version, 20);
    EXPECT_EQ(h.creator_version, 0x0314);
    EXPECT_EQ(h.uncompressed_size64, 100u);
    EXPECT_EQ(h.compressed_size64, 40u);
    EXPECT_EQ(h.crc32, 0xDEADBEEFu);
    EXPECT_TRUE(h.extra.empty());
  }
}

TEST(CompressOutputBytes, ResultOnlyWhenStrictlyShorter) {
  const auto data = textBytes(5000, 1);
  auto d = acquireOutputDeflater(nullptr);
  ASSERT_TRUE(d.ok());
  auto full = compressDefaultBytesWithDeflater(platform::Context::Background(), **d, data);
  ASSERT_TRUE(full.ok());
  const int64_t len = static_cast<int64_t>((*full)->size());
  ASSERT_LT(len, 5000);
  // The same level-9 compressor gives the same bytes, so len is exact.
  auto atLimit = compressOutputBytesWithDeflater(platform::Context::Background(), **d, data, len);
  ASSERT_TRUE(atLimit.ok());
  EXPECT_FALSE(*atLimit);
  auto above = compressOutputBytesWithDeflater(platform::Context::Background(), **d, data, len + 1);
  ASSERT_TRUE(above.ok());
  ASSERT_TRUE(*above);
  EXPECT_EQ(**above, **full);

  auto empty = compressOutputBytesWithDeflater(platform::Context::Background(), **d, {}, 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(*empty);
  auto noise = randomBytes(100000, 2);
  auto incompressible = compressOutputBytesWithDeflater(platform::Context::Background(), **d, noise,
                                                        static_cast<int64_t>(noise.size()));
  ASSERT_TRUE(incompressible.ok());
  EXPECT_FALSE(*incompressible);
}

TEST(CompressOutputBytes, CancelledContextFails) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel(platform::Error());
  auto d = acquireDefaultDeflater(nullptr);
  ASSERT_TRUE(d.ok());
  const auto data = textBytes(200000, 3);
  auto a = compressDefaultBytesWithDeflater(ctx, **d, data);
  ASSERT_FALSE(a.ok());
  EXPECT_TRUE(platform::Is(a.error(), platform::Canceled()));
  auto b = compressOutputBytesWithDeflater(ctx, **d, data, 1000000);
  ASSERT_FALSE(b.ok());
  EXPECT_TRUE(platform::Is(b.error(), platform::Canceled()));
  // The compressor is usable again afterwards.
  auto c = compressDefaultBytesWithDeflater(platform::Context::Background(), **d, data);
  ASSERT_TRUE(c.ok());
  std::vector<uint8_t> back(data.size());
  auto n = pz::InflateBytes(**c, back);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(back, data);
}

TEST(BytesBufPool, LargeBuffersAreNotKept) {
  const size_t before = outputBytesBufPoolIdle();
  {
    auto big = acquireOutputBytesBuf(0);
    big->resize(kOutputBytesBufPoolMax + 1);
  }
  EXPECT_LE(outputBytesBufPoolIdle(), before);
  {
    auto small = acquireOutputBytesBuf(1000);
    EXPECT_GE(small->capacity(), 1000u);
    EXPECT_TRUE(small->empty());
  }
  EXPECT_GE(outputBytesBufPoolIdle(), 1u);
}

// A source archive with entries of every decision of the copy path.
std::vector<uint8_t> sourceArchive() {
  platform::VectorWriter out;
  pz::Writer w(out);
  auto add = [&](const std::string& name, const std::vector<uint8_t>& data, uint16_t method, int level) {
    if (method == pz::kDeflate) {
      w.RegisterCompressor(pz::kDeflate, pz::PooledDeflateCompressor(level));
    }
    pz::FileHeader h;
    h.name = name;
    h.method = method;
    auto ew = w.CreateHeader(h);
    ASSERT_TRUE(ew.ok());
    ASSERT_TRUE((*ew)->Write(data).ok());
  };
  add("Doc_0/Content.xml", textBytes(30000, 4), pz::kStore, 0);      // compressible, stored
  add("Doc_0/Res/a.png", randomBytes(20000, 5), pz::kDeflate, 0);    // deflate made it longer
  add("Doc_0/Res/b.bin", randomBytes(20000, 6), pz::kStore, 0);      // cannot get shorter
  add("Doc_0/Res/c.xml", textBytes(30000, 7), pz::kDeflate, 1);      // level 9 beats level 1
  EXPECT_TRUE(w.Close().ok());
  return out.buf;
}

TEST(SerialWriters, OptimisingSaveChoosesPerEntry) {
  const auto src = sourceArchive();
  platform::BytesReader srcBytes(src);
  auto reader = pz::Reader::Open(srcBytes, static_cast<int64_t>(src.size()));
  ASSERT_TRUE(reader.ok());

  outputWriteState save;
  save.optimize = true;
  std::vector<int64_t> reports;
  save.progress = [&](std::string_view stage, int64_t done, int64_t total) {
    EXPECT_EQ(stage, "compress");
    EXPECT_EQ(total, 0);
    reports.push_back(done);
    return platform::Error();
  };
  platform::VectorWriter out;
  {
    pz::Writer archive(out);
    configureOutputArchive(archive, save.optimize);
    auto copy = acquireOutputCopyBuffer();
    pz::FileHeader h;
    h.method = pz::kDeflate;
    h.name = "Doc_0/Page.xml";
    ASSERT_TRUE(writeOutputEntry(&save, archive, textBytes(10000, 8), h).ok());
    h.name = "Doc_0/Res/d.JPG";
    ASSERT_TRUE(writeOutputEntry(&save, archive, randomBytes(3000, 9), h).ok());
    h.name = "Doc_0/empty.xml";
    ASSERT_TRUE(writeOutputEntry(&save, archive, {}, h).ok());
    for (const auto& f : reader->Files()) ASSERT_TRUE(writeOutputFile(save, archive, f, *copy).ok()) << f.name;
    ASSERT_TRUE(archive.Close().ok());
  }
  save.release();
  EXPECT_EQ(save.completed, 7);
  EXPECT_EQ(reports, (std::vector<int64_t>{0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7}));

  platform::BytesReader outBytes(out.buf);
  auto got = pz::Reader::Open(outBytes, static_cast<int64_t>(out.buf.size()));
  ASSERT_TRUE(got.ok());
  std::map<std::string, uint16_t> methods;
  for (const auto& f : got->Files()) {
    methods[f.name] = f.method;
    // Everything but the raw copy got a prepared header; the raw copy keeps
    // the source's own (which has a data descriptor).
    EXPECT_EQ(f.HasDataDescriptor(), f.name == "Doc_0/Res/b.bin") << f.name;
  }
  EXPECT_EQ(methods["Doc_0/Page.xml"], pz::kDeflate);
  EXPECT_EQ(methods["Doc_0/Res/d.JPG"], pz::kStore);
  EXPECT_EQ(methods["Doc_0/empty.xml"], pz::kStore);
  EXPECT_EQ(methods["Doc_0/Content.xml"], pz::kDeflate);
  EXPECT_EQ(methods["Doc_0/Res/a.png"], pz::kStore);  // decompressed, since that is shorter
  EXPECT_EQ(methods["Doc_0/Res/b.bin"], pz::kStore);  // raw copy of the stored entry
  EXPECT_EQ(methods["Doc_0/Res/c.xml"], pz::kDeflate);
  const pz::File* c = nullptr;
  for (const auto& f : got->Files()) if (f.name == "Doc_0/Res/c.xml") c = &f;
  const pz::File* cSrc = &reader->Files()[3];
  ASSERT_TRUE(c != nullptr);
  EXPECT_LT(c->compressed_size64, cSrc->compressed_size64);

  std::vector<std::pair<std::string, std::vector<uint8_t>>> want = {
      {"Doc_0/Page.xml", textBytes(10000, 8)}, {"Doc_0/Res/d.JPG", randomBytes(3000, 9)}, {"Doc_0/empty.xml", {}}};
  for (const auto& f : reader->Files()) want.emplace_back(f.name, *f.ReadAll());
  EXPECT_EQ(ziptest::readArchive(out.buf), want);
  ziptest::checkWithExternalTools(out.buf, want);
}

TEST(SerialWriters, PlainAndStoreOnlySaves) {
  const auto text = textBytes(8000, 10);
  struct Case {
    const char* what;
    bool haveSave;
    bool storeOnly;
    uint16_t wantText;
    uint16_t wantPNG;
  } cases[] = {
      {"no record: the archive's compressor", false, false, pz::kDeflate, pz::kStore},
      {"Mode 0 record", true, false, pz::kDeflate, pz::kStore},
      {"store only", true, true, pz::kStore, pz::kStore},
  };
  for (const auto& c : cases) {
    outputWriteState save;
    save.storeOnly = c.storeOnly;
    platform::VectorWriter out;
    pz::Writer archive(out);
    configureOutputArchive(archive, false);
    pz::FileHeader h;
    h.method = pz::kDeflate;
    h.name = "Doc_0/Page.xml";
    ASSERT_TRUE(writeOutputEntry(c.haveSave ? &save : nullptr, archive, text, h).ok());
    h.name = "img.png";
    ASSERT_TRUE(writeOutputEntry(c.haveSave ? &save : nullptr, archive, vec("not really png"), h).ok());
    ASSERT_TRUE(archive.Close().ok());
    platform::BytesReader outBytes(out.buf);
    auto got = pz::Reader::Open(outBytes, static_cast<int64_t>(out.buf.size()));
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->Files().size(), 2u);
    EXPECT_EQ(got->Files()[0].method, c.wantText) << c.what;
    EXPECT_EQ(got->Files()[1].method, c.wantPNG) << c.what;
    EXPECT_EQ(*got->Files()[0].ReadAll(), text) << c.what;
    EXPECT_EQ(save.completed, 0) << c.what;
  }
}

TEST(SerialWriters, CancelledSaveWritesNothingMore) {
  outputWriteState save;
  save.optimize = true;
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  save.ctx = ctx;
  cancel(platform::Error());
  platform::VectorWriter out;
  pz::Writer archive(out);
  pz::FileHeader h;
  h.name = "a.xml";
  const auto err = writeOutputEntry(&save, archive, textBytes(1000, 11), h);
  EXPECT_TRUE(platform::Is(err, platform::Canceled()));
}

TEST(SerialWriters, ProgressFailureStopsTheEntry) {
  outputWriteState save;
  save.optimize = true;
  const auto stop = platform::Error::New("stop");
  save.progress = [&](std::string_view, int64_t, int64_t) { return stop; };
  platform::VectorWriter out;
  pz::Writer archive(out);
  pz::FileHeader h;
  h.name = "a.xml";
  EXPECT_TRUE(platform::Is(writeOutputEntry(&save, archive, textBytes(1000, 12), h), stop));
  EXPECT_EQ(save.completed, 0);
}

}  // namespace
}  // namespace varnel
