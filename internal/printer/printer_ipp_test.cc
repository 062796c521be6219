#include "internal/printer/printer_ipp.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "internal/platform/format.h"

namespace printer {
namespace {

using Bytes = std::vector<uint8_t>;

// Hands out one byte per read, as a slow socket does, so that every multi-byte
// field of the decoder is assembled from several reads.
class Trickle final : public platform::Reader {
 public:
  explicit Trickle(const Bytes& b) : b_(b) {}
  platform::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (pos_ >= b_.size()) return platform::Eof();
    buf[0] = b_[pos_++];
    return size_t{1};
  }

 private:
  const Bytes& b_;
  size_t pos_ = 0;
};

platform::Result<ippMessage> decode(const Bytes& b) {
  platform::BytesReader src(b);
  platform::BufReader br(src, 32768);
  return readIPPMessage(br);
}

std::string errorOf(const Bytes& b) {
  auto m = decode(b);
  return m.ok() ? "<ok>" : m.error().Text();
}

Bytes header(uint8_t major = 2, uint8_t minor = 0, uint16_t op = 0x000B, int32_t id = 1) {
  ippWriter w;
  w.writeHeader(major, minor, op, id);
  return w.buf;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::span<const uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The records of a message, walked once into a list.
std::vector<ippAttribute> recordsOf(const ippMessage& m) { return {m.attrs().begin(), m.attrs().end()}; }

std::string textOf(const ippAttribute& a) { return std::string(a.raw.begin(), a.raw.end()); }

int32_t intOf(const ippAttribute& a) {
  EXPECT_EQ(a.raw.size(), 4u) << a.name;
  if (a.raw.size() != 4) return INT32_MIN;
  return static_cast<int32_t>((uint32_t{a.raw[0]} << 24) | (uint32_t{a.raw[1]} << 16) |
                              (uint32_t{a.raw[2]} << 8) | a.raw[3]);
}

// ---------------------------------------------------------------------------
// Decoder

TEST(ReadIPPMessage, HeaderDecodesAnyValuesAndStopsAfterEndTag) {
  struct Case {
    uint8_t major, minor;
    uint16_t op;
    int32_t id;
  };
  for (const Case& c : {Case{1, 1, 0x0002, 1}, Case{2, 0, 0x000B, 0x7FFFFFFF},
                        Case{0xFF, 0xFE, 0xABCD, -2}, Case{0, 0, 0, 0}}) {
    SCOPED_TRACE(platform::Sprintf("%d.%d op %x id %d", c.major, c.minor, c.op, c.id));
    const Bytes body = cat(header(c.major, c.minor, c.op, c.id), {kTagEnd, 'D', 'O', 'C'});
    platform::BytesReader src(body);
    platform::BufReader br(src, 16);
    auto m = readIPPMessage(br);
    ASSERT_TRUE(m.ok()) << m.error().Text();
    EXPECT_EQ(m->major, c.major);
    EXPECT_EQ(m->minor, c.minor);
    EXPECT_EQ(m->op, c.op);
    EXPECT_EQ(m->reqID, c.id);
    EXPECT_TRUE(m->attrs().empty());
    EXPECT_TRUE(m->section().empty());
    // The document data after the end tag is left in the stream.
    auto rest = platform::ReadAll(br);
    ASSERT_TRUE(rest.ok());
    EXPECT_EQ(std::string(rest->begin(), rest->end()), "DOC");
  }
}

TEST(ReadIPPMessage, EveryTruncationNamesItsStepAndWrapsTheReadError) {
  const Bytes h = header();
  struct Case {
    const char* what;
    Bytes body;
    const char* text;
    bool partial;  // unexpected EOF rather than EOF
  };
  const Case cases[] = {
      {"empty body", {}, "读取IPP头部失败: EOF", false},
      {"7-byte body", Bytes(h.begin(), h.begin() + 7), "读取IPP头部失败: unexpected EOF", true},
      {"no end tag", h, "读取IPP标签失败: EOF", false},
      {"after a delimiter", cat(h, {0x01}), "读取IPP标签失败: EOF", false},
      {"no name length", cat(h, {0x01, 0x44}), "读取IPP属性名长度失败: EOF", false},
      {"half a name length", cat(h, {0x01, 0x44, 0x00}), "读取IPP属性名长度失败: unexpected EOF",
       true},
      {"no name", cat(h, {0x01, 0x44, 0x00, 0x03}), "读取IPP属性名失败: EOF", false},
      {"part of the name", cat(h, {0x01, 0x44, 0x00, 0x03, 'a'}),
       "读取IPP属性名失败: unexpected EOF", true},
      {"no value length", cat(h, {0x01, 0x44, 0x00, 0x01, 'a'}), "读取IPP属性值长度失败: EOF",
       false},
      {"half a value length", cat(h, {0x01, 0x44, 0x00, 0x01, 'a', 0x00}),
       "读取IPP属性值长度失败: unexpected EOF", true},
      {"no value", cat(h, {0x01, 0x44, 0x00, 0x01, 'a', 0x00, 0x02}), "读取IPP属性值失败: EOF",
       false},
      {"part of the value", cat(h, {0x01, 0x44, 0x00, 0x01, 'a', 0x00, 0x02, 'x'}),
       "读取IPP属性值失败: unexpected EOF", true},
      {"end tag missing after a record", cat(h, {0x01, 0x44, 0x00, 0x01, 'a', 0x00, 0x00}),
       "读取IPP标签失败: EOF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool trickle : {false, true}) {
      Trickle slow(c.body);
      platform::BytesReader fast(c.body);
      platform::BufReader br(trickle ? static_cast<platform::Reader&>(slow) : fast, 16);
      auto m = readIPPMessage(br);
      ASSERT_FALSE(m.ok());
      EXPECT_EQ(m.error().Text(), c.text);
      EXPECT_TRUE(platform::Is(m.error(), c.partial ? platform::UnexpectedEof() : platform::Eof()));
    }
  }
}

// Propagates a transport failure that is not an end of data.
class Broken final : public platform::Reader {
 public:
  explicit Broken(size_t good) : good_(good) {}
  platform::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (good_ == 0) return err;
    const size_t n = std::min(good_, buf.size());
    std::fill_n(buf.begin(), n, 0x00);
    good_ -= n;
    return n;
  }
  platform::Error err = platform::Error::New("i/o timeout");

 private:
  size_t good_;
};

TEST(ReadIPPMessage, TransportErrorsStayAttached) {
  for (size_t good : {size_t{0}, size_t{5}, size_t{8}}) {
    Broken src(good);
    platform::BufReader br(src, 16);
    auto m = readIPPMessage(br);
    ASSERT_FALSE(m.ok());
    EXPECT_TRUE(platform::Is(m.error(), src.err)) << m.error().Text();
    EXPECT_EQ(m.error().Text(),
              good == 8 ? "读取IPP标签失败: i/o timeout" : "读取IPP头部失败: i/o timeout");
  }
}

TEST(ReadIPPMessage, AdditionalValuesTakeTheNameUntilADelimiter) {
  ippWriter w;
  w.writeHeader(1, 1, 0x0002, 9);
  w.writeStrings(kTagKeyword, "before-any-group", {"g0"});
  w.buf.push_back(kTagOperationGroup);
  w.writeStrings(kTagKeyword, "requested-attributes", {"a", "b", "c"});
  w.writeRaw(kTagInteger, "", std::vector<uint8_t>{0, 0, 0, 5});  // additional, other syntax
  w.buf.push_back(kTagJobGroup);
  w.writeRaw(kTagKeyword, "", bytesOf("orphan"));
  w.writeRaw(kTagName, "job-name", {});  // empty value
  w.buf.push_back(kTagEnd);

  for (bool trickle : {false, true}) {
    Trickle slow(w.buf);
    platform::BytesReader fast(w.buf);
    platform::BufReader br(trickle ? static_cast<platform::Reader&>(slow) : fast, 16);
    auto m = readIPPMessage(br);
    ASSERT_TRUE(m.ok()) << m.error().Text();
    struct Want {
      uint8_t group, tag;
      const char* name;
      const char* value;
    };
    const Want want[] = {
        {0x00, kTagKeyword, "before-any-group", "g0"},
        {0x01, kTagKeyword, "requested-attributes", "a"},
        {0x01, kTagKeyword, "requested-attributes", "b"},
        {0x01, kTagKeyword, "requested-attributes", "c"},
        {0x01, kTagInteger, "requested-attributes", "\0\0\0\5"},
        {0x02, kTagKeyword, "", "orphan"},
        {0x02, kTagName, "job-name", ""},
    };
    const auto attrs = recordsOf(*m);
    ASSERT_EQ(m->attrs().size(), std::size(want));
    ASSERT_EQ(attrs.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
      SCOPED_TRACE(i);
      const auto& a = attrs[i];
      EXPECT_EQ(a.group, want[i].group);
      EXPECT_EQ(a.tag, want[i].tag);
      EXPECT_EQ(a.name, want[i].name);
      EXPECT_EQ(textOf(a), std::string(want[i].value, i == 4 ? 4 : strlen(want[i].value)));
    }
    EXPECT_TRUE(attrs[6].raw.empty());
  }
}

TEST(ReadIPPMessage, CollectionMembersKeepEmptyNamesAndValuesTakeTheCollectionName) {
  ippWriter w;
  w.writeHeader(2, 0, 0x0002, 3);
  w.buf.push_back(kTagJobGroup);
  w.writeMediaCol("media-col", 21000, 29700);
  w.writeMediaSize("", 100, 200);  // an additional collection value
  w.writeStrings(kTagKeyword, "sides", {"one-sided"});
  w.buf.push_back(kTagEnd);
  auto m = decode(w.buf);
  ASSERT_TRUE(m.ok()) << m.error().Text();
  const auto attrs = recordsOf(*m);
  ASSERT_EQ(attrs.size(), 21u + 6u + 1u);

  std::vector<std::string> members;
  for (size_t i = 0; i < 27; i++) {
    const auto& a = attrs[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(a.group, kTagJobGroup);
    if (a.tag == kTagMemberAttrName) {
      EXPECT_TRUE(a.name.empty());
      members.push_back(textOf(a));
    } else if (a.tag == kTagEndCollection) {
      EXPECT_TRUE(a.name.empty());
      EXPECT_TRUE(a.raw.empty());
    } else {
      EXPECT_EQ(a.name, "media-col");
    }
  }
  EXPECT_EQ(members, (std::vector<std::string>{
                         "media-size", "x-dimension", "y-dimension", "media-bottom-margin",
                         "media-left-margin", "media-right-margin", "media-top-margin",
                         "media-source", "media-type", "x-dimension", "y-dimension"}));
  EXPECT_EQ(attrs[21].tag, kTagBegCollection);
  EXPECT_EQ(intOf(attrs[23]), 100);
  EXPECT_EQ(attrs[27].name, "sides");
}

// Builds a request of exactly `total` bytes (header, records, end tag) from
// records named "a" with values as long as possible.
Bytes requestOfSize(size_t total) {
  ippWriter w;
  w.writeHeader(2, 0, 0x0002, 1);
  w.buf.push_back(kTagOperationGroup);
  size_t left = total - w.buf.size() - 1;
  while (left > 0) {
    const size_t v = std::min<size_t>(left - 6, 0xFFFF);
    // Keep the last record at least 6 bytes long.
    const size_t take = (left - (v + 6) != 0 && left - (v + 6) < 6) ? v - 6 : v;
    w.writeRaw(kTagText, "a", Bytes(take, 'x'));
    left -= take + 6;
  }
  w.buf.push_back(kTagEnd);
  return w.buf;
}

TEST(ReadIPPMessage, AttributeSectionBoundIsExactlyOneMiB) {
  const Bytes exact = requestOfSize(1 << 20);
  ASSERT_EQ(exact.size(), 1u << 20);
  auto m = decode(exact);
  ASSERT_TRUE(m.ok()) << m.error().Text();
  size_t valueBytes = 0;
  for (const ippAttribute a : m->attrs()) valueBytes += a.raw.size();
  EXPECT_EQ(valueBytes + 6 * m->attrs().size() + 8 + 1 + 1, exact.size());
  // The decoder keeps the bytes of the section once: delimiter and records.
  EXPECT_EQ(m->section().size(), exact.size() - 8 - 1);

  // One byte more, wherever it falls: the end tag itself, a record, or a delimiter.
  EXPECT_EQ(errorOf(requestOfSize((1 << 20) + 1)), "IPP属性段超过长度上限");
  Bytes withDelimiter = exact;
  withDelimiter.insert(withDelimiter.end() - 1, kTagJobGroup);
  EXPECT_EQ(errorOf(withDelimiter), "IPP属性段超过长度上限");
  Bytes withRecord = exact;
  withRecord.insert(withRecord.end() - 1, {kTagKeyword, 0, 0, 0, 0});
  EXPECT_EQ(errorOf(withRecord), "IPP属性段超过长度上限");
  // Document data after the end tag does not count.
  EXPECT_TRUE(decode(cat(exact, Bytes(100, 'D'))).ok());
}

TEST(ReadIPPMessage, ClaimedNameLengthIsBoundedBeforeTheNameIsRead) {
  // 15 records of 65,541 bytes, then a record claiming a 65,535-byte name
  // that would cross the bound: refused for its size, not for the missing
  // bytes, so the decoder never allocates beyond the bound.
  ippWriter w;
  w.writeHeader(2, 0, 0x0002, 1);
  w.buf.push_back(kTagOperationGroup);
  for (int i = 0; i < 15; i++) w.writeRaw(kTagText, "a", Bytes(0xFFFF, 'x'));
  w.buf.insert(w.buf.end(), {kTagText, 0xFF, 0xFF});
  EXPECT_EQ(errorOf(w.buf), "IPP属性段超过长度上限");
  // The same claim within the bound fails only on the missing bytes.
  ippWriter small;
  small.writeHeader(2, 0, 0x0002, 1);
  small.buf.insert(small.buf.end(), {kTagOperationGroup, kTagText, 0xFF, 0xFF});
  EXPECT_EQ(errorOf(small.buf), "读取IPP属性名失败: EOF");
}

// A request of the smallest records (5 bytes each, empty names and values)
// filling the attribute-section bound.
Bytes tinyRecords() {
  ippWriter w;
  w.writeHeader(2, 0, 0x0002, 1);
  w.buf.push_back(kTagOperationGroup);
  w.writeStrings(kTagKeyword, "a", {"b"});
  while (w.buf.size() + 5 + 1 <= (1 << 20)) w.writeRaw(kTagKeyword, "", {});
  w.buf.push_back(kTagEnd);
  return w.buf;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VARNEL_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VARNEL_OWN_ALLOCATOR 0
#endif
#endif
#ifndef VARNEL_OWN_ALLOCATOR
#define VARNEL_OWN_ALLOCATOR 1
#endif

TEST(ReadIPPMessage, HoldsLittleMoreThanTheBytesReceived) {
#if !VARNEL_OWN_ALLOCATOR
  GTEST_SKIP() << "heap figures come from glibc's allocator, which the sanitizers replace";
#else
  // Hundreds of waiting requests each hold what their decoder keeps, so it
  // must stay near the bytes received, however small the records are.
  const Bytes body = tinyRecords();
  // Small blocks and mapped ones (large buffers) together.
  const auto inUse = [] {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
  };
  const size_t before = inUse();
  auto m = decode(body);
  ASSERT_TRUE(m.ok()) << m.error().Text();
  const size_t held = inUse() - before;
  EXPECT_GT(m->attrs().size(), 200000u);
  EXPECT_LT(held, body.size() * 3 / 2) << "bytes held for a request of " << body.size();
#endif
}

TEST(ReadIPPMessage, ChargesItsBytesToTheRequestBudgetWhileItLives) {
  const Bytes body = tinyRecords();
  auto budget = std::make_shared<platform::ByteBudget>(3 << 19);  // 1.5 MiB
  {
    platform::BytesReader src(body);
    platform::BufReader br(src, 32768);
    auto m = readIPPMessage(br, budget);
    ASSERT_TRUE(m.ok()) << m.error().Text();
    EXPECT_GE(budget->used(), static_cast<int64_t>(m->section().size()));
    EXPECT_LE(budget->used(), static_cast<int64_t>(body.size()));
    // A second request fits only in what is left.
    platform::BytesReader src2(body);
    platform::BufReader br2(src2, 32768);
    auto refused = readIPPMessage(br2, budget);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(platform::Is(refused.error(), errIPPRequestMemory()));
    EXPECT_LE(budget->used(), static_cast<int64_t>(body.size()));  // the refused one gave back its part
  }
  EXPECT_EQ(budget->used(), 0);
}

TEST(ReadIPPMessage, StringValueFindsTheFirstExactName) {
  ippWriter w;
  w.writeHeader(2, 0, 0x0002, 1);
  w.buf.push_back(kTagOperationGroup);
  w.writeStrings(kTagName, "Job-Name", {"upper"});
  w.writeStrings(kTagKeyword, "document-format", {"application/pdf", "application/ofd"});
  w.buf.push_back(kTagJobGroup);
  w.writeStrings(kTagName, "job-name", {"report"});
  w.writeStrings(kTagName, "job-name", {"second"});
  w.buf.push_back(kTagEnd);
  auto m = decode(w.buf);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->stringValue("job-name"), "report");
  EXPECT_EQ(m->stringValue("Job-Name"), "upper");
  EXPECT_EQ(m->stringValue("document-format"), "application/pdf");
  EXPECT_EQ(m->stringValue("job"), "");
  EXPECT_EQ(m->stringValue(""), "");
}

// Additional values share the attribute's name rather than copying it, so a
// long name followed by many empty-named records stays cheap; the shared
// name must still read correctly from every record and survive the message.
TEST(ReadIPPMessage, LongNameSharedByManyAdditionalValues) {
  ippWriter w;
  w.writeHeader(2, 0, 0x0002, 1);
  w.buf.push_back(kTagOperationGroup);
  const std::string longName(0xFFFF, 'n');
  w.writeRaw(kTagKeyword, longName, {});
  const size_t count = ((1 << 20) - w.buf.size() - 1) / 5;
  for (size_t i = 0; i < count; i++) w.writeRaw(kTagKeyword, "", {});
  w.buf.push_back(kTagEnd);
  auto m = decode(w.buf);
  ASSERT_TRUE(m.ok()) << m.error().Text();
  const auto attrs = recordsOf(*m);
  ASSERT_EQ(attrs.size(), count + 1);
  EXPECT_EQ(attrs[count / 2].name, longName);
  EXPECT_EQ(attrs.back().name, longName);
  // One copy of the long name, not one per record.
  EXPECT_EQ(m->section().size(), w.buf.size() - 8 - 1);
}

// ---------------------------------------------------------------------------
// Writer

TEST(IPPWriter, BaseAndRawLayout) {
  ippWriter w;
  w.writeBase(1, 1, 0x0406, -1);
  const std::string want = std::string("\x01\x01\x04\x06\xFF\xFF\xFF\xFF\x01", 9) +
                           std::string("\x47\x00\x12", 3) + "attributes-charset" +
                           std::string("\x00\x05", 2) + "utf-8" + std::string("\x48\x00\x1B", 3) +
                           "attributes-natural-language" + std::string("\x00\x05", 2) + "en-us";
  EXPECT_EQ(std::string(w.buf.begin(), w.buf.end()), want);

  ippWriter r;
  r.writeRange("copies-supported", 1, 999);
  r.writeResolutions("res", {300, -600});
  r.writeInts(kTagEnum, "e", {-2});
  const std::string rw =
      std::string("\x33\x00\x10", 3) + "copies-supported" +
      std::string("\x00\x08\x00\x00\x00\x01\x00\x00\x03\xE7", 10) + std::string("\x32\x00\x03", 3) +
      "res" + std::string("\x00\x09\x00\x00\x01\x2C\x00\x00\x01\x2C\x03", 11) +
      std::string("\x32\x00\x00\x00\x09\xFF\xFF\xFD\xA8\xFF\xFF\xFD\xA8\x03", 14) +
      std::string("\x23\x00\x01", 3) + "e" + std::string("\x00\x04\xFF\xFF\xFF\xFE", 6);
  EXPECT_EQ(std::string(r.buf.begin(), r.buf.end()), rw);
}

TEST(IPPWriter, OverlongNameAndValueAreCut) {
  ippWriter w;
  const std::string name(70000, 'n');
  const Bytes value(65536, 'v');
  w.writeRaw(kTagText, name, value);
  ASSERT_EQ(w.buf.size(), 1u + 2 + 65535 + 2 + 65535);
  EXPECT_EQ(w.buf[1], 0xFF);
  EXPECT_EQ(w.buf[2], 0xFF);
  EXPECT_EQ(w.buf[3 + 65535], 0xFF);
  EXPECT_EQ(w.buf[4 + 65535], 0xFF);
  // Still a well-formed record.
  w.buf.insert(w.buf.begin(), {2, 0, 0, 0, 0, 0, 0, 1, kTagOperationGroup});
  w.buf.push_back(kTagEnd);
  auto m = decode(w.buf);
  ASSERT_TRUE(m.ok()) << m.error().Text();
  const auto attrs = recordsOf(*m);
  ASSERT_EQ(attrs.size(), 1u);
  EXPECT_EQ(attrs[0].name.size(), 65535u);
  EXPECT_EQ(attrs[0].raw.size(), 65535u);
}

// Counts the records of a writer's output with the name length of each.
std::vector<std::pair<uint8_t, size_t>> records(const Bytes& b) {
  std::vector<std::pair<uint8_t, size_t>> out;
  size_t p = 0;
  while (p + 5 <= b.size()) {
    const size_t n = (b[p + 1] << 8) | b[p + 2];
    if (p + 5 + n > b.size()) break;
    const size_t v = (b[p + 3 + n] << 8) | b[p + 4 + n];
    out.emplace_back(b[p], n);
    p += 5 + n + v;
  }
  EXPECT_EQ(p, b.size());
  return out;
}

TEST(IPPWriter, MultipleValuesCarryTheNameOnTheFirstOnly) {
  using R = std::vector<std::pair<uint8_t, size_t>>;
  ippWriter one, three, none, ints, res;
  one.writeStrings(kTagKeyword, "sides", {"one-sided"});
  three.writeStrings(kTagKeyword, "sides", {"a", "b", "c"});
  none.writeStrings(kTagKeyword, "sides", std::span<const std::string_view>());
  ints.writeInts(kTagEnum, "ops", {2, 4});
  res.writeResolutions("res", {300, 600, 1200});
  EXPECT_EQ(records(one.buf), (R{{kTagKeyword, 5}}));
  EXPECT_EQ(records(three.buf), (R{{kTagKeyword, 5}, {kTagKeyword, 0}, {kTagKeyword, 0}}));
  EXPECT_TRUE(none.buf.empty());
  EXPECT_EQ(records(ints.buf), (R{{kTagEnum, 3}, {kTagEnum, 0}}));
  EXPECT_EQ(records(res.buf), (R{{kTagResolution, 3}, {kTagResolution, 0}, {kTagResolution, 0}}));
}

TEST(IPPWriter, MediaCollections) {
  ippWriter size, col;
  size.writeMediaSize("media-size", 14800, 21000);
  col.writeMediaCol("media-col", 21590, 27940);
  const auto sizeRecs = records(size.buf);
  const auto colRecs = records(col.buf);
  ASSERT_EQ(sizeRecs.size(), 6u);
  ASSERT_EQ(colRecs.size(), 21u);
  // Only the outer begCollection carries a name.
  for (size_t i = 1; i < colRecs.size(); i++) EXPECT_EQ(colRecs[i].second, 0u) << i;
  EXPECT_EQ(colRecs.front(), std::make_pair(kTagBegCollection, size_t{9}));
  EXPECT_EQ(colRecs.back(), std::make_pair(kTagEndCollection, size_t{0}));

  // The nested media-size follows its member name and matches writeMediaSize.
  ippWriter bare;
  bare.writeMediaSize("", 21590, 27940);
  const std::string member = std::string("\x4A\x00\x00\x00\x0A", 5) + "media-size";
  const std::string colText(col.buf.begin(), col.buf.end());
  const size_t at = colText.find(member);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(colText.substr(at + member.size(), bare.buf.size()),
            std::string(bare.buf.begin(), bare.buf.end()));

  const std::string tail = std::string("\x4A\x00\x00\x00\x0C", 5) + "media-source" +
                           std::string("\x44\x00\x00\x00\x04", 5) + "auto" +
                           std::string("\x4A\x00\x00\x00\x0A", 5) + "media-type" +
                           std::string("\x44\x00\x00\x00\x0A", 5) + "stationery" +
                           std::string("\x37\x00\x00\x00\x00", 5);
  EXPECT_TRUE(colText.ends_with(tail));
}

// ---------------------------------------------------------------------------
// Attribute groups

struct Medium {
  const char* name;
  int x, y;
};
constexpr Medium kMedia[] = {
    {"iso_a4_210x297mm", 21000, 29700},  {"iso_a3_297x420mm", 29700, 42000},
    {"iso_a5_148x210mm", 14800, 21000},  {"iso_b4_250x353mm", 25000, 35300},
    {"iso_b5_176x250mm", 17600, 25000},  {"na_letter_8.5x11in", 21590, 27940},
    {"na_legal_8.5x14in", 21590, 35560},
};

std::string mediaSizeText(const Medium& m) {
  return platform::Sprintf("{x-dimension=%d y-dimension=%d}", m.x, m.y);
}
std::string mediaColText(const Medium& m) {
  return "{media-size=" + mediaSizeText(m) +
         " media-bottom-margin=0 media-left-margin=0 media-right-margin=0 media-top-margin=0"
         " media-source=auto media-type=stationery}";
}
template <class F>
std::string perMedium(F f) {
  std::string s;
  for (const auto& m : kMedia) s += (s.empty() ? "" : ",") + f(m);
  return s;
}

struct Expected {
  std::string name;
  uint8_t tag;
  std::string values;  // as the independent decoder renders them
};

std::vector<Expected> expectedPrinterGroup(const PrinterAttributes& p) {
  const std::string names = perMedium([](const Medium& m) { return std::string(m.name); });
  return {
      {"printer-uri-supported", 0x45, p.printerURI},
      {"uri-security-supported", 0x44, "none"},
      {"uri-authentication-supported", 0x44, "none"},
      {"printer-name", 0x42, p.name},
      {"printer-info", 0x41, p.name},
      {"printer-make-and-model", 0x41, p.name},
      {"printer-uuid", 0x45, p.uuid},
      {"printer-state", 0x23, "3"},
      {"printer-state-reasons", 0x44, "none"},
      {"printer-is-accepting-jobs", 0x22, "true"},
      {"queued-job-count", 0x21, std::to_string(p.queuedJobCount)},
      {"printer-up-time", 0x21, std::to_string(p.upTime)},
      {"ipp-versions-supported", 0x44, "1.1,2.0"},
      {"ipp-features-supported", 0x44, "ipp-everywhere"},
      {"operations-supported", 0x23, "2,4,5,6,8,9,10,11"},
      {"charset-configured", 0x47, "utf-8"},
      {"charset-supported", 0x47, "utf-8"},
      {"natural-language-configured", 0x48, "en-us"},
      {"generated-natural-language-supported", 0x48, "en-us"},
      {"document-format-default", 0x49, "application/oxps"},
      {"document-format-supported", 0x49,
       "application/oxps,application/pdf,application/PCLm,application/ofd,"
       "application/octet-stream"},
      {"pdl-override-supported", 0x44, "attempted"},
      {"compression-supported", 0x44, "none"},
      {"color-supported", 0x22, "true"},
      {"print-color-mode-default", 0x44, "color"},
      {"print-color-mode-supported", 0x44, "color,monochrome,auto"},
      {"sides-default", 0x44, "one-sided"},
      {"sides-supported", 0x44, "one-sided,two-sided-long-edge,two-sided-short-edge"},
      {"copies-default", 0x21, "1"},
      {"copies-supported", 0x33, "1-999"},
      {"orientation-requested-default", 0x23, "3"},
      {"orientation-requested-supported", 0x23, "3,4,5,6"},
      {"print-quality-default", 0x23, "4"},
      {"print-quality-supported", 0x23, "3,4,5"},
      {"printer-resolution-default", 0x32, "300x300dpi"},
      {"printer-resolution-supported", 0x32, "300x300dpi,600x600dpi"},
      {"media-default", 0x44, "iso_a4_210x297mm"},
      {"media-supported", 0x44, names},
      {"media-ready", 0x44, names},
      {"media-type-supported", 0x44, "stationery"},
      {"media-source-supported", 0x44, "auto"},
      {"media-bottom-margin-supported", 0x21, "0"},
      {"media-left-margin-supported", 0x21, "0"},
      {"media-right-margin-supported", 0x21, "0"},
      {"media-top-margin-supported", 0x21, "0"},
      {"media-col-supported", 0x44,
       "media-bottom-margin,media-left-margin,media-right-margin,media-size,media-source,"
       "media-top-margin,media-type"},
      {"media-size-supported", 0x34, perMedium(mediaSizeText)},
      {"media-col-default", 0x34, mediaColText(kMedia[0])},
      {"media-col-ready", 0x34, perMedium(mediaColText)},
      {"media-col-database", 0x34, perMedium(mediaColText)},
      {"finishings-default", 0x23, "3"},
      {"finishings-supported", 0x23, "3"},
      {"output-bin-default", 0x44, "face-down"},
      {"output-bin-supported", 0x44, "face-down"},
      {"pages-per-minute", 0x21, "30"},
      {"pages-per-minute-color", 0x21, "30"},
      {"multiple-document-jobs-supported", 0x22, "false"},
      {"job-creation-attributes-supported", 0x44,
       "copies,media,media-col,orientation-requested,print-color-mode,print-quality,sides"},
      {"pdf-versions-supported", 0x44, "adobe-1.7,iso-32000-1_2008"},
      {"pclm-compression-method-preferred", 0x44, "flate"},
      {"pclm-raster-back-side", 0x44, "normal"},
      {"pclm-source-resolution-default", 0x32, "300x300dpi"},
      {"pclm-source-resolution-supported", 0x32, "300x300dpi"},
      {"pclm-strip-height-preferred", 0x21, "16"},
      {"pclm-strip-height-supported", 0x21, "16"},
      {"pwg-raster-document-resolution-supported", 0x32, "300x300dpi"},
      {"pwg-raster-document-sheet-back", 0x44, "normal"},
      {"pwg-raster-document-type-supported", 0x44, "srgb_8,sgray_8"},
  };
}

PrinterAttributes samplePrinter() {
  return {"ipp://127.0.0.1:8631/ipp/print", "Varnel Virtual Printer",
          "urn:uuid:6f1c3c2e-0d4b-4c55-9a3e-2f0f1b7f9a10", 4, 3600};
}

TEST(PrinterAttributes, SixtyEightAttributesInOrderDecodedByOurReader) {
  const PrinterAttributes p = samplePrinter();
  const auto want = expectedPrinterGroup(p);
  ASSERT_EQ(want.size(), 68u);
  ippWriter w;
  w.writeBase(2, 0, 0, 42);
  writePrinterAttributes(w, p);
  w.buf.push_back(kTagEnd);
  auto m = decode(w.buf);
  ASSERT_TRUE(m.ok()) << m.error().Text();

  // Distinct names in order of first appearance, with the tag of that record.
  std::vector<std::pair<std::string, uint8_t>> seen;
  for (const ippAttribute a : m->attrs()) {
    if (a.group != kTagPrinterGroup || a.name.empty()) continue;
    if (seen.empty() || seen.back().first != a.name) {
      for (const auto& s : seen) ASSERT_NE(s.first, a.name) << "attribute repeated";
      seen.emplace_back(std::string(a.name), a.tag);
    }
  }
  ASSERT_EQ(seen.size(), 68u);
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(seen[i].first, want[i].name) << i;
    EXPECT_EQ(seen[i].second, want[i].tag) << want[i].name;
  }
  EXPECT_EQ(m->stringValue("printer-uri-supported"), p.printerURI);
  EXPECT_EQ(m->stringValue("printer-uuid"), p.uuid);
  for (const ippAttribute a : m->attrs()) {
    if (a.name == "queued-job-count") {
      EXPECT_EQ(intOf(a), 4);
    }
    if (a.name == "printer-up-time") {
      EXPECT_EQ(intOf(a), 3600);
    }
  }
}

// Runs the independent RFC 8010 decoder over `body`; nullopt when python3 is
// missing.
std::optional<std::pair<int, std::string>> pythonDump(const Bytes& body) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) return std::nullopt;
  const std::string path = testing::TempDir() + "ipp_dump_" + std::to_string(::getpid()) + "_" +
                           testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
  }
  const std::string cmd = std::string("python3 ") + VARNEL_SOURCE_DIR +
                          "/internal/printer/testdata/ipp_dump.py " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  const int status = pclose(p);
  std::remove(path.c_str());
  return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, out);
}

std::string line(uint8_t group, const std::string& name, uint8_t tag, const std::string& v) {
  return platform::Sprintf("0x%02x\t%s\t0x%02x\t%s\n", group, name, tag, v);
}

TEST(PrinterAttributes, IndependentDecoderReadsEveryValue) {
  const PrinterAttributes p = samplePrinter();
  ippWriter w;
  w.writeBase(2, 0, 0, 42);
  writePrinterAttributes(w, p);
  w.buf.push_back(kTagEnd);
  auto dump = pythonDump(w.buf);
  if (!dump) GTEST_SKIP() << "python3 not available";

  std::string want = "version 2.0 code 0x0000 request 42\n" +
                     line(1, "attributes-charset", 0x47, "utf-8") +
                     line(1, "attributes-natural-language", 0x48, "en-us");
  for (const auto& e : expectedPrinterGroup(p)) want += line(4, e.name, e.tag, e.values);
  EXPECT_EQ(dump->first, 0) << dump->second;
  EXPECT_EQ(dump->second, want);
}

TEST(PrinterAttributes, IndependentDecoderRejectsBrokenEncodings) {
  // Guards the cross-check itself: the decoder must notice framing faults.
  ippWriter good;
  good.writeBase(2, 0, 0, 1);
  good.buf.push_back(kTagPrinterGroup);
  good.writeMediaCol("media-col-default", 1, 2);
  good.buf.push_back(kTagEnd);
  auto ok = pythonDump(good.buf);
  if (!ok) GTEST_SKIP() << "python3 not available";
  EXPECT_EQ(ok->first, 0) << ok->second;

  Bytes noEnd = good.buf;
  noEnd.pop_back();
  Bytes unclosed = good.buf;
  unclosed.erase(unclosed.end() - 6, unclosed.end() - 1);  // drop the outer endCollection
  ippWriter shortInt;
  shortInt.writeBase(2, 0, 0, 1);
  shortInt.buf.push_back(kTagPrinterGroup);
  shortInt.writeRaw(kTagInteger, "copies-default", std::vector<uint8_t>{0, 1});
  shortInt.buf.push_back(kTagEnd);
  for (const Bytes& bad : {noEnd, unclosed, shortInt.buf}) {
    auto d = pythonDump(bad);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->first, 1) << d->second;
  }
}

// ---------------------------------------------------------------------------
// Job groups

TEST(JobAttributes, ConditionalAttributesFollowTheState) {
  struct Case {
    const char* what;
    int32_t state, processingAt, completed;
    int pages;
    const char* reason;
    std::optional<int32_t> timeCompleted, impressions, timeProcessing;
  };
  const Case cases[] = {
      {"pending", 3, 0, 0, 0, "none", {}, {}, {}},
      {"held", 4, 0, 0, 0, "none", {}, {}, {}},
      {"processing", 5, 7, 0, 0, "job-printing", {}, {}, 7},
      {"completed with pages", 9, 7, 12, 3, "job-completed-successfully", 12, 3, 7},
      {"completed with 0 pages", 9, 7, 12, 0, "job-completed-successfully", 12, 1, 7},
      {"completed, time not set", 9, 7, 0, 2, "job-completed-successfully", 0, 2, 7},
      {"canceled while held", 7, 0, 9, 0, "job-canceled-by-user", 9, {}, {}},
      {"canceled, time not set", 7, 0, 0, 0, "job-canceled-by-user", {}, {}, {}},
      {"aborted while processing", 8, 4, 10, 0, "aborted-by-system", 10, {}, 4},
  };
  const std::string uri = "ipp://localhost:8631/ipp/print";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JobAttributes j{17, "报告.pdf", "alice", c.state, 2, c.processingAt, c.completed, c.pages};
    ippWriter w;
    w.writeBase(2, 0, 0, 1);
    writeJobAttributes(w, uri, j, 99);
    w.buf.push_back(kTagEnd);
    auto m = decode(w.buf);
    ASSERT_TRUE(m.ok()) << m.error().Text();

    std::vector<std::string> names, wantNames = {"job-id",
                                                 "job-uri",
                                                 "job-printer-uri",
                                                 "job-name",
                                                 "job-originating-user-name",
                                                 "job-state",
                                                 "job-state-reasons"};
    if (c.timeCompleted) wantNames.push_back("time-at-completed");
    if (c.impressions) wantNames.push_back("job-impressions-completed");
    wantNames.push_back("time-at-creation");
    if (c.timeProcessing) wantNames.push_back("time-at-processing");
    wantNames.push_back("job-printer-up-time");
    std::map<std::string, int32_t> wantInts = {{"job-id", 17},
                                               {"job-state", c.state},
                                               {"time-at-creation", 2},
                                               {"job-printer-up-time", 99}};
    if (c.timeCompleted) wantInts["time-at-completed"] = *c.timeCompleted;
    if (c.impressions) wantInts["job-impressions-completed"] = *c.impressions;
    if (c.timeProcessing) wantInts["time-at-processing"] = *c.timeProcessing;
    for (const ippAttribute a : m->attrs()) {
      if (a.group != kTagJobGroup) continue;
      names.push_back(std::string(a.name));
      const uint8_t wantTag = a.name == "job-uri" || a.name == "job-printer-uri" ? kTagURI
                              : a.name == "job-name" || a.name == "job-originating-user-name"
                                  ? kTagName
                              : a.name == "job-state"         ? kTagEnum
                              : a.name == "job-state-reasons" ? kTagKeyword
                                                              : kTagInteger;
      EXPECT_EQ(a.tag, wantTag) << a.name;
      if (auto it = wantInts.find(std::string(a.name)); it != wantInts.end()) {
        EXPECT_EQ(intOf(a), it->second) << a.name;
      }
    }
    EXPECT_EQ(names, wantNames);
    EXPECT_EQ(m->stringValue("job-state-reasons"), c.reason);
    EXPECT_EQ(m->stringValue("job-uri"), uri + "/jobs/17");
    EXPECT_EQ(m->stringValue("job-printer-uri"), uri);
    EXPECT_EQ(m->stringValue("job-name"), "报告.pdf");
    EXPECT_EQ(m->stringValue("job-originating-user-name"), "alice");
  }
}

TEST(JobAttributes, SeveralGroupsThroughTheIndependentDecoder) {
  ippWriter w;
  w.writeBase(1, 1, 0, 5);
  writeJobAttributes(w, "ipp://h/ipp", {1, "a", "u", 9, 3, 4, 8, 0}, 20);
  writeJobAttributes(w, "ipp://h/ipp", {2, "", "", 4, 10, 0, 0, 0}, 20);
  w.buf.push_back(kTagEnd);
  auto dump = pythonDump(w.buf);
  if (!dump) GTEST_SKIP() << "python3 not available";
  const std::string want =
      "version 1.1 code 0x0000 request 5\n" + line(1, "attributes-charset", 0x47, "utf-8") +
      line(1, "attributes-natural-language", 0x48, "en-us") + line(2, "job-id", 0x21, "1") +
      line(2, "job-uri", 0x45, "ipp://h/ipp/jobs/1") +
      line(2, "job-printer-uri", 0x45, "ipp://h/ipp") + line(2, "job-name", 0x42, "a") +
      line(2, "job-originating-user-name", 0x42, "u") + line(2, "job-state", 0x23, "9") +
      line(2, "job-state-reasons", 0x44, "job-completed-successfully") +
      line(2, "time-at-completed", 0x21, "8") + line(2, "job-impressions-completed", 0x21, "1") +
      line(2, "time-at-creation", 0x21, "3") + line(2, "time-at-processing", 0x21, "4") +
      line(2, "job-printer-up-time", 0x21, "20") + line(2, "job-id", 0x21, "2") +
      line(2, "job-uri", 0x45, "ipp://h/ipp/jobs/2") +
      line(2, "job-printer-uri", 0x45, "ipp://h/ipp") + line(2, "job-name", 0x42, "") +
      line(2, "job-originating-user-name", 0x42, "") + line(2, "job-state", 0x23, "4") +
      line(2, "job-state-reasons", 0x44, "none") + line(2, "time-at-creation", 0x21, "10") +
      line(2, "job-printer-up-time", 0x21, "20");
  EXPECT_EQ(dump->first, 0) << dump->second;
  EXPECT_EQ(dump->second, want);
}

}  // namespace
}  // namespace printer
