#include "internal/printer/printer_ipp.h"

#include <algorithm>

#include "internal/platform/format.h"

namespace printer {

namespace {

constexpr size_t kMaxField = 0xFFFF;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

ippAttributeIterator::ippAttributeIterator(std::span<const uint8_t> section, size_t pos)
    : section_(section), pos_(pos) {
  settle();
}

ippAttributeIterator& ippAttributeIterator::operator++() {
  pos_ = next_;
  settle();
  return *this;
}

void ippAttributeIterator::settle() {
  const size_t end = section_.size();
  while (pos_ < end && section_[pos_] < 0x10) {
    group_ = section_[pos_++];
    current_ = {};
  }
  // The section was written by the decoder or by append, so every record is
  // whole; a cut one ends the walk rather than reading past the bytes.
  if (pos_ + 5 > end) {
    pos_ = next_ = end;
    return;
  }
  const uint8_t* p = section_.data() + pos_;
  const size_t nameLen = be16(p + 1);
  if (pos_ + 5 + nameLen > end) {
    pos_ = next_ = end;
    return;
  }
  const size_t valueLen = be16(p + 3 + nameLen);
  if (pos_ + 5 + nameLen + valueLen > end) {
    pos_ = next_ = end;
    return;
  }
  cur_.group = group_;
  cur_.tag = p[0];
  const std::string_view name(reinterpret_cast<const char*>(p + 3), nameLen);
  if (!name.empty()) {
    current_ = name;
    cur_.name = name;
  } else if (cur_.tag != kTagMemberAttrName && cur_.tag != kTagEndCollection) {
    cur_.name = current_;  // an additional value of the attribute before it
  } else {
    cur_.name = {};
  }
  cur_.raw = std::span<const uint8_t>(p + 5 + nameLen, valueLen);
  next_ = pos_ + 5 + nameLen + valueLen;
}

ippAttributeRange ippMessage::attrs() const {
  return {ippAttributeIterator(section_, 0), ippAttributeIterator(section_, section_.size()), count_};
}

std::string ippMessage::stringValue(std::string_view name) const {
  for (const ippAttribute a : attrs())
    if (a.name == name) return std::string(a.raw.begin(), a.raw.end());
  return {};
}

std::optional<ippAttribute> ippMessage::first(std::string_view name, size_t size) const {
  for (const ippAttribute a : attrs())
    if (a.name == name && a.raw.size() == size) return a;
  return std::nullopt;
}

namespace {

void appendRecord(std::vector<uint8_t>& out, uint8_t tag, std::string_view name, std::span<const uint8_t> value) {
  const size_t n = std::min(name.size(), kMaxField);
  const size_t v = std::min(value.size(), kMaxField);
  out.push_back(tag);
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.push_back(static_cast<uint8_t>(n));
  out.insert(out.end(), name.begin(), name.begin() + n);
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
  out.insert(out.end(), value.begin(), value.begin() + v);
}

}  // namespace

void ippMessage::append(uint8_t group, uint8_t tag, std::string_view name, std::span<const uint8_t> value) {
  if (group != lastGroup_) {
    section_.push_back(group);
    lastGroup_ = group;
  }
  appendRecord(section_, tag, name, value);
  ++count_;
}

const platform::Error& errIPPRequestMemory() {
  static const platform::Error e = platform::Error::New("IPP请求占用内存超过上限");
  return e;
}

platform::Result<ippMessage> readIPPMessage(platform::BufReader& r, std::shared_ptr<platform::ByteBudget> budget) {
  ippMessage m;
  m.charge_ = platform::ByteCharge(std::move(budget));
  uint8_t head[8];
  if (auto e = platform::ReadFull(r, head)) return platform::Errorf("读取IPP头部失败: %w", e);
  m.major = head[0];
  m.minor = head[1];
  m.op = be16(head + 2);
  m.reqID = static_cast<int32_t>((uint32_t{head[4]} << 24) | (uint32_t{head[5]} << 16) |
                                 (uint32_t{head[6]} << 8) | uint32_t{head[7]});

  std::vector<uint8_t>& sec = m.section_;
  // Makes room for `more` bytes, charging the growth before it is allocated.
  // Growth by half keeps the slack small; the bound caps the capacity.
  const auto room = [&](size_t more) -> bool {
    const size_t need = sec.size() + more;
    if (need <= sec.capacity()) return true;
    size_t cap = std::max({need, sec.capacity() + sec.capacity() / 2, size_t{256}});
    // The header (8 bytes) and the end tag are not kept.
    cap = std::min(cap, static_cast<size_t>(kMaxIPPAttributeBytes) - 9);
    cap = std::max(cap, need);
    if (!m.charge_.Grow(static_cast<int64_t>(cap - sec.capacity()))) return false;
    sec.reserve(cap);
    return true;
  };
  // Reads n bytes onto the end of the section.
  const auto take = [&](size_t n) -> platform::Error {
    const size_t old = sec.size();
    sec.resize(old + n);
    return platform::ReadFull(r, std::span<uint8_t>(sec.data() + old, n));
  };

  const auto tooLong = [] { return platform::Error::New("IPP属性段超过长度上限"); };
  int64_t size = 8;
  uint8_t group = 0;
  for (;;) {
    auto tag = r.ReadByte();
    if (!tag.ok()) return platform::Errorf("读取IPP标签失败: %w", tag.error());
    // Counted before the end tag is recognised, so the end tag itself counts.
    if (++size > kMaxIPPAttributeBytes) return tooLong();
    if (*tag == kTagEnd) {
      m.lastGroup_ = group;
      return m;
    }
    if (*tag < 0x10) {
      if (!room(1)) return errIPPRequestMemory();
      sec.push_back(*tag);
      group = *tag;
      continue;
    }

    uint8_t len[2];
    if (auto e = platform::ReadFull(r, len)) return platform::Errorf("读取IPP属性名长度失败: %w", e);
    const uint16_t nameLen = be16(len);
    // Checked before the name is read, so a claimed length never makes the
    // decoder allocate beyond the bound.
    if (size + nameLen + 2 > kMaxIPPAttributeBytes) return tooLong();
    if (!room(3 + size_t{nameLen})) return errIPPRequestMemory();
    sec.push_back(*tag);
    sec.insert(sec.end(), len, len + 2);
    if (nameLen > 0) {
      if (auto e = take(nameLen)) return platform::Errorf("读取IPP属性名失败: %w", e);
    }

    if (auto e = platform::ReadFull(r, len)) return platform::Errorf("读取IPP属性值长度失败: %w", e);
    const uint16_t valueLen = be16(len);
    size += int64_t{nameLen} + valueLen + 4;
    if (size > kMaxIPPAttributeBytes) return tooLong();
    if (!room(2 + size_t{valueLen})) return errIPPRequestMemory();
    sec.insert(sec.end(), len, len + 2);
    if (valueLen > 0) {
      if (auto e = take(valueLen)) return platform::Errorf("读取IPP属性值失败: %w", e);
    }
    ++m.count_;
  }
}

void ippWriter::writeHeader(uint8_t major, uint8_t minor, uint16_t status, int32_t reqID) {
  const auto id = static_cast<uint32_t>(reqID);
  const uint8_t h[8] = {major,
                        minor,
                        static_cast<uint8_t>(status >> 8),
                        static_cast<uint8_t>(status),
                        static_cast<uint8_t>(id >> 24),
                        static_cast<uint8_t>(id >> 16),
                        static_cast<uint8_t>(id >> 8),
                        static_cast<uint8_t>(id)};
  buf.insert(buf.end(), h, h + 8);
}

void ippWriter::writeBase(uint8_t major, uint8_t minor, uint16_t status, int32_t reqID) {
  writeHeader(major, minor, status, reqID);
  buf.push_back(kTagOperationGroup);
  writeStrings(kTagCharset, "attributes-charset", {"utf-8"});
  writeStrings(kTagNaturalLanguage, "attributes-natural-language", {"en-us"});
}

void ippWriter::writeRaw(uint8_t tag, std::string_view name, std::span<const uint8_t> value) {
  appendRecord(buf, tag, name, value);
}

void ippWriter::writeStrings(uint8_t tag, std::string_view name,
                             std::span<const std::string_view> values) {
  for (size_t i = 0; i < values.size(); i++)
    writeRaw(tag, i == 0 ? name : std::string_view(),
             std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(values[i].data()),
                                      values[i].size()));
}

namespace {
void putInt(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u >> 24);
  p[1] = static_cast<uint8_t>(u >> 16);
  p[2] = static_cast<uint8_t>(u >> 8);
  p[3] = static_cast<uint8_t>(u);
}
}  // namespace

void ippWriter::writeInts(uint8_t tag, std::string_view name, std::span<const int32_t> values) {
  for (size_t i = 0; i < values.size(); i++) {
    uint8_t b[4];
    putInt(b, values[i]);
    writeRaw(tag, i == 0 ? name : std::string_view(), b);
  }
}

void ippWriter::writeRange(std::string_view name, int32_t lower, int32_t upper) {
  uint8_t b[8];
  putInt(b, lower);
  putInt(b + 4, upper);
  writeRaw(kTagRange, name, b);
}

void ippWriter::writeResolutions(std::string_view name, std::span<const int32_t> dpi) {
  for (size_t i = 0; i < dpi.size(); i++) {
    uint8_t b[9];
    putInt(b, dpi[i]);
    putInt(b + 4, dpi[i]);
    b[8] = 3;  // dots per inch
    writeRaw(kTagResolution, i == 0 ? name : std::string_view(), b);
  }
}

namespace {
void writeMember(ippWriter& w, std::string_view member) {
  w.writeRaw(
      kTagMemberAttrName, {},
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(member.data()), member.size()));
}
}  // namespace

void ippWriter::writeMediaSize(std::string_view name, int32_t x, int32_t y) {
  writeRaw(kTagBegCollection, name, {});
  writeMember(*this, "x-dimension");
  writeInts(kTagInteger, {}, {x});
  writeMember(*this, "y-dimension");
  writeInts(kTagInteger, {}, {y});
  writeRaw(kTagEndCollection, {}, {});
}

void ippWriter::writeMediaCol(std::string_view name, int32_t x, int32_t y) {
  writeRaw(kTagBegCollection, name, {});
  writeMember(*this, "media-size");
  writeMediaSize({}, x, y);
  for (std::string_view margin :
       {"media-bottom-margin", "media-left-margin", "media-right-margin", "media-top-margin"}) {
    writeMember(*this, margin);
    writeInts(kTagInteger, {}, {0});
  }
  writeMember(*this, "media-source");
  writeStrings(kTagKeyword, {}, {"auto"});
  writeMember(*this, "media-type");
  writeStrings(kTagKeyword, {}, {"stationery"});
  writeRaw(kTagEndCollection, {}, {});
}

const std::array<ippMedia, 7> printerMedia = {{
    {"iso_a4_210x297mm", 21000, 29700},
    {"iso_a3_297x420mm", 29700, 42000},
    {"iso_a5_148x210mm", 14800, 21000},
    {"iso_b4_250x353mm", 25000, 35300},
    {"iso_b5_176x250mm", 17600, 25000},
    {"na_letter_8.5x11in", 21590, 27940},
    {"na_legal_8.5x14in", 21590, 35560},
}};

namespace {
void writeBool(ippWriter& w, std::string_view name, bool v) {
  const uint8_t b = v ? 1 : 0;
  w.writeRaw(kTagBoolean, name, std::span<const uint8_t>(&b, 1));
}
}  // namespace

void writePrinterAttributes(ippWriter& w, const PrinterAttributes& p) {
  std::array<std::string_view, printerMedia.size()> mediaNames;
  for (size_t i = 0; i < printerMedia.size(); i++) mediaNames[i] = printerMedia[i].name;

  // The group is about 7.5 KiB: one allocation instead of a dozen regrowths
  // (growing at least geometrically, so repeated groups stay linear).
  const size_t need = 8192 + p.printerURI.size() + 3 * p.name.size() + p.uuid.size();
  if (w.buf.capacity() - w.buf.size() < need)
    w.buf.reserve(std::max(w.buf.size() + need, 2 * w.buf.capacity()));
  w.buf.push_back(kTagPrinterGroup);
  w.writeStrings(kTagURI, "printer-uri-supported", {p.printerURI});
  w.writeStrings(kTagKeyword, "uri-security-supported", {"none"});
  w.writeStrings(kTagKeyword, "uri-authentication-supported", {"none"});
  w.writeStrings(kTagName, "printer-name", {p.name});
  w.writeStrings(kTagText, "printer-info", {p.name});
  w.writeStrings(kTagText, "printer-make-and-model", {p.name});
  w.writeStrings(kTagURI, "printer-uuid", {p.uuid});
  // The printer never stops: a full job table refuses jobs as busy instead.
  w.writeInts(kTagEnum, "printer-state", {3});
  w.writeStrings(kTagKeyword, "printer-state-reasons", {"none"});
  writeBool(w, "printer-is-accepting-jobs", true);
  w.writeInts(kTagInteger, "queued-job-count", {p.queuedJobCount});
  w.writeInts(kTagInteger, "printer-up-time", {p.upTime});
  w.writeStrings(kTagKeyword, "ipp-versions-supported", {"1.1", "2.0"});
  w.writeStrings(kTagKeyword, "ipp-features-supported", {"ipp-everywhere"});
  w.writeInts(kTagEnum, "operations-supported", {2, 4, 5, 6, 8, 9, 10, 11});
  w.writeStrings(kTagCharset, "charset-configured", {"utf-8"});
  w.writeStrings(kTagCharset, "charset-supported", {"utf-8"});
  w.writeStrings(kTagNaturalLanguage, "natural-language-configured", {"en-us"});
  w.writeStrings(kTagNaturalLanguage, "generated-natural-language-supported", {"en-us"});
  w.writeStrings(kTagMimeMediaType, "document-format-default", {"application/oxps"});
  w.writeStrings(kTagMimeMediaType, "document-format-supported",
                 {"application/oxps", "application/pdf", "application/PCLm", "application/ofd",
                  "application/octet-stream"});
  w.writeStrings(kTagKeyword, "pdl-override-supported", {"attempted"});
  w.writeStrings(kTagKeyword, "compression-supported", {"none"});
  writeBool(w, "color-supported", true);
  w.writeStrings(kTagKeyword, "print-color-mode-default", {"color"});
  w.writeStrings(kTagKeyword, "print-color-mode-supported", {"color", "monochrome", "auto"});
  w.writeStrings(kTagKeyword, "sides-default", {"one-sided"});
  w.writeStrings(kTagKeyword, "sides-supported",
                 {"one-sided", "two-sided-long-edge", "two-sided-short-edge"});
  w.writeInts(kTagInteger, "copies-default", {1});
  w.writeRange("copies-supported", 1, 999);
  w.writeInts(kTagEnum, "orientation-requested-default", {3});
  w.writeInts(kTagEnum, "orientation-requested-supported", {3, 4, 5, 6});
  w.writeInts(kTagEnum, "print-quality-default", {4});
  w.writeInts(kTagEnum, "print-quality-supported", {3, 4, 5});
  w.writeResolutions("printer-resolution-default", {300});
  w.writeResolutions("printer-resolution-supported", {300, 600});
  w.writeStrings(kTagKeyword, "media-default", {printerMedia[0].name});
  w.writeStrings(kTagKeyword, "media-supported", mediaNames);
  w.writeStrings(kTagKeyword, "media-ready", mediaNames);
  w.writeStrings(kTagKeyword, "media-type-supported", {"stationery"});
  w.writeStrings(kTagKeyword, "media-source-supported", {"auto"});
  w.writeInts(kTagInteger, "media-bottom-margin-supported", {0});
  w.writeInts(kTagInteger, "media-left-margin-supported", {0});
  w.writeInts(kTagInteger, "media-right-margin-supported", {0});
  w.writeInts(kTagInteger, "media-top-margin-supported", {0});
  w.writeStrings(kTagKeyword, "media-col-supported",
                 {"media-bottom-margin", "media-left-margin", "media-right-margin", "media-size",
                  "media-source", "media-top-margin", "media-type"});
  for (size_t i = 0; i < printerMedia.size(); i++)
    w.writeMediaSize(i == 0 ? "media-size-supported" : "", printerMedia[i].x, printerMedia[i].y);
  w.writeMediaCol("media-col-default", printerMedia[0].x, printerMedia[0].y);
  for (std::string_view name : {"media-col-ready", "media-col-database"})
    for (size_t i = 0; i < printerMedia.size(); i++)
      w.writeMediaCol(i == 0 ? name : "", printerMedia[i].x, printerMedia[i].y);
  w.writeInts(kTagEnum, "finishings-default", {3});
  w.writeInts(kTagEnum, "finishings-supported", {3});
  w.writeStrings(kTagKeyword, "output-bin-default", {"face-down"});
  w.writeStrings(kTagKeyword, "output-bin-supported", {"face-down"});
  w.writeInts(kTagInteger, "pages-per-minute", {30});
  w.writeInts(kTagInteger, "pages-per-minute-color", {30});
  writeBool(w, "multiple-document-jobs-supported", false);
  w.writeStrings(kTagKeyword, "job-creation-attributes-supported",
                 {"copies", "media", "media-col", "orientation-requested", "print-color-mode",
                  "print-quality", "sides"});
  w.writeStrings(kTagKeyword, "pdf-versions-supported", {"adobe-1.7", "iso-32000-1_2008"});
  w.writeStrings(kTagKeyword, "pclm-compression-method-preferred", {"flate"});
  w.writeStrings(kTagKeyword, "pclm-raster-back-side", {"normal"});
  w.writeResolutions("pclm-source-resolution-default", {300});
  w.writeResolutions("pclm-source-resolution-supported", {300});
  w.writeInts(kTagInteger, "pclm-strip-height-preferred", {16});
  w.writeInts(kTagInteger, "pclm-strip-height-supported", {16});
  w.writeResolutions("pwg-raster-document-resolution-supported", {300});
  w.writeStrings(kTagKeyword, "pwg-raster-document-sheet-back", {"normal"});
  w.writeStrings(kTagKeyword, "pwg-raster-document-type-supported", {"srgb_8", "sgray_8"});
}

std::string_view jobStateReason(int32_t state) {
  switch (state) {
    case 5:
      return "job-printing";
    case 7:
      return "job-canceled-by-user";
    case 8:
      return "aborted-by-system";
    case 9:
      return "job-completed-successfully";
    default:
      return "none";
  }
}

void writeJobAttributes(ippWriter& w, std::string_view printerURI, const JobAttributes& j,
                        int32_t upTime) {
  w.buf.push_back(kTagJobGroup);
  w.writeInts(kTagInteger, "job-id", {j.id});
  const std::string jobURI = platform::Sprintf("%s/jobs/%d", printerURI, j.id);
  w.writeStrings(kTagURI, "job-uri", {jobURI});
  w.writeStrings(kTagURI, "job-printer-uri", {printerURI});
  w.writeStrings(kTagName, "job-name", {j.name});
  w.writeStrings(kTagName, "job-originating-user-name", {j.user});
  w.writeInts(kTagEnum, "job-state", {j.state});
  w.writeStrings(kTagKeyword, "job-state-reasons", {jobStateReason(j.state)});
  // 0 means the completion time was never set; a completed job reports it
  // whatever it holds.
  if (j.state == 9 || ((j.state == 7 || j.state == 8) && j.completed > 0))
    w.writeInts(kTagInteger, "time-at-completed", {j.completed});
  // A finished job never reports that it printed nothing.
  if (j.state == 9) w.writeInts(kTagInteger, "job-impressions-completed", {std::max(j.pages, 1)});
  w.writeInts(kTagInteger, "time-at-creation", {j.createdAt});
  if (j.processingAt > 0) w.writeInts(kTagInteger, "time-at-processing", {j.processingAt});
  w.writeInts(kTagInteger, "job-printer-up-time", {upTime});
}

}  // namespace printer
