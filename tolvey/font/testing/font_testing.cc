#include "tolvey/font/testing/font_testing.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tolvey::font_testing {

void put8(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)); }
void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put24(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 16));
  put16(b, v);
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v);
}
void putTag(Bytes& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(tag[i]));
}
void set16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
void set32(Bytes& b, size_t at, uint32_t v) {
  set16(b, at, v >> 16);
  set16(b, at + 2, v);
}

namespace {
uint32_t checksum(const Bytes& b, size_t start, size_t len) {
  uint32_t sum = 0;
  for (size_t i = 0; i < len; i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4; ++k) w = (w << 8) | (i + k < len ? b[start + i + k] : 0);
    sum += w;
  }
  return sum;
}
}  // namespace

Bytes buildSfnt(const std::map<std::string, Bytes>& tables, uint32_t version) {
  Bytes out;
  uint16_t n = uint16_t(tables.size());
  uint16_t sel = 0;
  while ((2u << sel) <= n) ++sel;
  put32(out, version);
  put16(out, n);
  put16(out, 16u << sel);
  put16(out, sel);
  put16(out, 16 * n - (16u << sel));
  size_t dir = out.size();
  out.resize(dir + 16 * size_t(n));
  size_t i = 0, headAt = 0;
  for (const auto& [tag, data] : tables) {
    size_t at = out.size();
    out.insert(out.end(), data.begin(), data.end());
    while (out.size() % 4) out.push_back(0);
    size_t rec = dir + 16 * i++;
    for (int k = 0; k < 4; ++k) out[rec + k] = uint8_t(tag[k]);
    uint32_t sum = checksum(out, at, data.size());
    if (tag == "head" && data.size() >= 12) {
      headAt = at;
      sum -= (uint32_t(data[8]) << 24) | (uint32_t(data[9]) << 16) | (uint32_t(data[10]) << 8) | data[11];
    }
    set32(out, rec + 4, sum);
    set32(out, rec + 8, uint32_t(at));
    set32(out, rec + 12, uint32_t(data.size()));
  }
  if (headAt) {
    set32(out, headAt + 8, 0);
    set32(out, headAt + 8, 0xB1B0AFBA - checksum(out, 0, out.size()));
  }
  return out;
}

Bytes headTable(uint16_t unitsPerEm, uint16_t indexToLocFormat) {
  Bytes b;
  put32(b, 0x00010000);
  put32(b, 0x00010000);
  put32(b, 0);
  put32(b, 0x5F0F3CF5);
  put16(b, 0);
  put16(b, unitsPerEm);
  b.resize(50, 0);
  put16(b, indexToLocFormat);
  put16(b, 0);
  return b;
}

Bytes maxpTable(uint16_t numGlyphs, bool version1) {
  Bytes b;
  put32(b, version1 ? 0x00010000 : 0x00005000);
  put16(b, numGlyphs);
  if (version1) b.resize(32, 0);
  return b;
}

Bytes hheaTable(int16_t ascender, int16_t descender, uint16_t longMetrics) {
  Bytes b;
  put32(b, 0x00010000);
  put16(b, uint16_t(ascender));
  put16(b, uint16_t(descender));
  b.resize(34, 0);
  put16(b, longMetrics);
  return b;
}

Bytes hmtxTable(const std::vector<std::pair<uint16_t, int16_t>>& metrics, size_t longMetrics) {
  Bytes b;
  for (size_t i = 0; i < metrics.size(); ++i) {
    if (i < longMetrics) put16(b, metrics[i].first);
    put16(b, uint16_t(metrics[i].second));
  }
  return b;
}

std::optional<Bytes> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string debianFont(const std::string& relative) {
  std::string path = "/usr/share/fonts/" + relative;
  return access(path.c_str(), R_OK) == 0 ? path : "";
}

bool haveFontTools() {
  static const bool have = [] {
    return access("/usr/bin/python3", X_OK) == 0 &&
           std::system("/usr/bin/python3 -c 'import fontTools' >/dev/null 2>&1") == 0;
  }();
  return have;
}

std::optional<std::string> runPython(const std::string& script, const std::vector<std::string>& args) {
  char path[] = "/tmp/tolvey_font_oracle_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  {
    FILE* f = fdopen(fd, "w");
    fwrite(script.data(), 1, script.size(), f);
    fclose(f);
  }
  std::string cmd = "/usr/bin/python3 " + std::string(path);
  for (const auto& a : args) cmd += " '" + a + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    unlink(path);
    return std::nullopt;
  }
  std::string out;
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  unlink(path);
  if (status != 0) return std::nullopt;
  return out;
}

}  // namespace tolvey::font_testing

namespace tolvey::font_testing {

Bytes cmapTable(const std::vector<CmapRecord>& records) {
  Bytes b;
  put16(b, 0);
  put16(b, uint16_t(records.size()));
  uint32_t off = 4 + 8 * uint32_t(records.size());
  for (const auto& r : records) {
    put16(b, r.platform);
    put16(b, r.encoding);
    put32(b, off);
    off += uint32_t(r.subtable.size());
  }
  for (const auto& r : records) b.insert(b.end(), r.subtable.begin(), r.subtable.end());
  return b;
}

Bytes cmapFormat4(std::vector<Segment> segments, uint16_t language) {
  if (segments.empty() || segments.back().end != 0xFFFF) segments.push_back({0xFFFF, 0xFFFF, 1, {}});
  uint16_t n = uint16_t(segments.size());
  uint16_t sel = 0;
  while ((2u << sel) <= n) ++sel;
  Bytes b;
  put16(b, 4);
  put16(b, 0);  // length, set below
  put16(b, language);
  put16(b, 2 * n);
  put16(b, 2u << sel);
  put16(b, sel);
  put16(b, 2 * n - (2u << sel));
  for (const auto& s : segments) put16(b, s.end);
  put16(b, 0);
  for (const auto& s : segments) put16(b, s.start);
  for (const auto& s : segments) put16(b, uint16_t(s.delta));
  // Glyph arrays follow the idRangeOffset array in segment order.
  size_t arrays = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].glyphs.empty()) {
      put16(b, 0);
    } else {
      put16(b, uint16_t(2 * (n - i) + 2 * arrays));
      arrays += segments[i].glyphs.size();
    }
  }
  for (const auto& s : segments)
    for (uint16_t g : s.glyphs) put16(b, g);
  set16(b, 2, uint16_t(b.size()));
  return b;
}

Bytes cmapGroups(uint16_t format, const std::vector<Group>& groups, const Bytes& is32) {
  Bytes b;
  put16(b, format);
  put16(b, 0);
  put32(b, 0);  // length, set below
  put32(b, 0);
  if (format == 8) {
    Bytes bits = is32;
    bits.resize(8192, 0);
    b.insert(b.end(), bits.begin(), bits.end());
  }
  put32(b, uint32_t(groups.size()));
  for (const Group& g : groups) {
    put32(b, g.start);
    put32(b, g.end);
    put32(b, g.glyph);
  }
  set32(b, 4, uint32_t(b.size()));
  return b;
}

Bytes cmapFormat0(const std::vector<uint8_t>& glyphs, uint16_t language) {
  Bytes b;
  put16(b, 0);
  put16(b, 262);
  put16(b, language);
  for (int i = 0; i < 256; ++i) put8(b, i < int(glyphs.size()) ? glyphs[i] : 0);
  return b;
}

Bytes cmapTrimmed(uint16_t format, uint32_t first, const std::vector<uint16_t>& glyphs) {
  Bytes b;
  put16(b, format);
  if (format == 6) {
    put16(b, uint16_t(10 + 2 * glyphs.size()));
    put16(b, 0);
    put16(b, first);
    put16(b, uint16_t(glyphs.size()));
  } else {
    put16(b, 0);
    put32(b, uint32_t(20 + 2 * glyphs.size()));
    put32(b, 0);
    put32(b, first);
    put32(b, uint32_t(glyphs.size()));
  }
  for (uint16_t g : glyphs) put16(b, g);
  return b;
}

std::vector<Group> groupsOf(const std::map<uint32_t, uint16_t>& map) {
  std::vector<Group> out;
  for (const auto& [code, glyph] : map) {
    if (!out.empty() && out.back().end + 1 == code && out.back().glyph + (code - out.back().start) == glyph) {
      out.back().end = code;
    } else {
      out.push_back({code, code, glyph});
    }
  }
  return out;
}

}  // namespace tolvey::font_testing

namespace tolvey::font_testing {

Bytes cffIndexBytes(const std::vector<Bytes>& objects, int offSize) {
  Bytes b;
  put16(b, uint16_t(objects.size()));
  if (objects.empty()) return b;
  uint32_t last = 1;
  for (const auto& o : objects) last += uint32_t(o.size());
  if (offSize == 0) offSize = last < 0x100 ? 1 : last < 0x10000 ? 2 : last < 0x1000000 ? 3 : 4;
  put8(b, uint32_t(offSize));
  uint32_t off = 1;
  auto putOff = [&](uint32_t v) {
    for (int i = offSize - 1; i >= 0; --i) put8(b, (v >> (8 * i)) & 0xFF);
  };
  putOff(off);
  for (const auto& o : objects) putOff(off += uint32_t(o.size()));
  for (const auto& o : objects) b.insert(b.end(), o.begin(), o.end());
  return b;
}

void dictInt(Bytes& b, int32_t v) {
  put8(b, 29);
  put32(b, uint32_t(v));
}

void dictOp(Bytes& b, uint16_t op) {
  if (op >= 3072) {
    put8(b, 12);
    put8(b, op - 3072);
  } else {
    put8(b, op);
  }
}

Bytes buildCff(const CffFixture& f) {
  // Layout: header, Name, Top DICT, String, Global Subr INDEXes, then the
  // charset, the CharStrings INDEX, the Private DICT and its Subrs.
  std::vector<Bytes> strings;
  for (int i = 0; i < f.strings; ++i) strings.push_back({'s', uint8_t('0' + i % 10)});
  Bytes charset;
  if (f.charsetOffset < 0) {
    put8(charset, 0);
    for (size_t g = 1; g < f.charstrings.size(); ++g) put16(charset, uint32_t(g));
  }
  Bytes csIndex = cffIndexBytes(f.charstrings);
  Bytes priv = f.privateDict;
  Bytes subrs = cffIndexBytes(f.localSubrs);
  if (!f.localSubrs.empty()) {
    dictInt(priv, int32_t(priv.size() + 6));  // Subrs right after the Private DICT (this entry is 6 bytes)
    dictOp(priv, 19);
  }
  auto topDict = [&](uint32_t charsetAt, uint32_t csAt, uint32_t privAt) {
    Bytes t = f.topExtra;
    dictInt(t, int32_t(f.charsetOffset < 0 ? charsetAt : uint32_t(f.charsetOffset)));
    dictOp(t, 15);
    dictInt(t, int32_t(csAt));
    dictOp(t, 17);
    if (f.withPrivate) {
      dictInt(t, int32_t(priv.size()));
      dictInt(t, int32_t(privAt));
      dictOp(t, 18);
    }
    return t;
  };
  Bytes head = {1, 0, 4, 4};
  Bytes names = cffIndexBytes({{'F', 'o', 'n', 't'}});
  size_t topSize = cffIndexBytes({topDict(0, 0, 0)}).size();
  Bytes stringIndex = cffIndexBytes(strings), globals = cffIndexBytes(f.globalSubrs);
  uint32_t charsetAt = uint32_t(head.size() + names.size() + topSize + stringIndex.size() + globals.size());
  uint32_t csAt = charsetAt + uint32_t(charset.size());
  uint32_t privAt = csAt + uint32_t(csIndex.size());
  Bytes out = head;
  for (const Bytes* part : {&names}) out.insert(out.end(), part->begin(), part->end());
  Bytes top = cffIndexBytes({topDict(charsetAt, csAt, privAt)});
  for (const Bytes* part : {&top, &stringIndex, &globals, &charset, &csIndex, &priv}) out.insert(out.end(), part->begin(), part->end());
  if (!f.localSubrs.empty()) out.insert(out.end(), subrs.begin(), subrs.end());
  return out;
}

}  // namespace tolvey::font_testing

namespace tolvey::font_testing {


std::pair<Bytes, Bytes> bitmapTables(const std::vector<StrikeSpec>& strikes) {
  Bytes ebdt;
  put32(ebdt, 0x00020000);
  Bytes eblc;
  put32(eblc, 0x00020000);
  put32(eblc, uint32_t(strikes.size()));
  size_t records = eblc.size();
  eblc.resize(records + 48 * strikes.size(), 0);
  for (size_t s = 0; s < strikes.size(); ++s) {
    const StrikeSpec& spec = strikes[s];
    size_t arrayAt = eblc.size();
    uint32_t n = uint32_t(spec.subtables.size());
    Bytes array, subs;
    uint16_t lo = 0xFFFF, hi = 0;
    for (const auto& glyphs : spec.subtables) {
      uint16_t first = glyphs.front().gid, last = glyphs.back().gid;
      lo = std::min(lo, first);
      hi = std::max(hi, last);
      put16(array, first);
      put16(array, last);
      put32(array, uint32_t(8 * n + subs.size()));
      put16(subs, 1);
      put16(subs, glyphs.front().imageFormat);
      put32(subs, uint32_t(ebdt.size()));
      uint32_t off = 0;
      for (const BitmapGlyph& g : glyphs) {
        put32(subs, off);
        off += uint32_t(g.data.size());
        ebdt.insert(ebdt.end(), g.data.begin(), g.data.end());
      }
      put32(subs, off);
    }
    eblc.insert(eblc.end(), array.begin(), array.end());
    eblc.insert(eblc.end(), subs.begin(), subs.end());
    size_t r = records + 48 * s;
    set32(eblc, r, uint32_t(arrayAt));
    set32(eblc, r + 4, uint32_t(array.size() + subs.size()));
    set32(eblc, r + 8, n);
    set32(eblc, r + 12, spec.colorRef);
    set16(eblc, r + 40, lo);
    set16(eblc, r + 42, hi);
    eblc[r + 44] = spec.ppem;
    eblc[r + 45] = spec.ppemY ? spec.ppemY : spec.ppem;
    eblc[r + 46] = spec.bitDepth;
    eblc[r + 47] = spec.flags;
    while (eblc.size() % 4) eblc.push_back(0);
  }
  return {eblc, ebdt};
}

Bytes smallBitmap(uint8_t w, uint8_t h, Bytes pixels) {
  Bytes b = {h, w, 0, h, w};
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

}  // namespace tolvey::font_testing

namespace tolvey::font_testing {

Bytes glyfSimple(const std::vector<std::vector<GlyfPoint>>& contours) {
  Bytes b;
  put16(b, uint16_t(contours.size()));
  int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  bool first = true;
  for (const auto& c : contours)
    for (const GlyfPoint& p : c) {
      if (first) xMin = xMax = p.x, yMin = yMax = p.y, first = false;
      xMin = std::min(xMin, p.x), xMax = std::max(xMax, p.x), yMin = std::min(yMin, p.y), yMax = std::max(yMax, p.y);
    }
  for (int v : {xMin, yMin, xMax, yMax}) put16(b, uint16_t(v));
  int n = 0;
  for (const auto& c : contours) put16(b, uint16_t((n += int(c.size())) - 1));
  put16(b, 0);
  for (const auto& c : contours)
    for (const GlyfPoint& p : c) put8(b, p.on ? 1 : 0);
  int px = 0, py = 0;
  for (const auto& c : contours)
    for (const GlyfPoint& p : c) put16(b, uint16_t(p.x - px)), px = p.x;
  for (const auto& c : contours)
    for (const GlyfPoint& p : c) put16(b, uint16_t(p.y - py)), py = p.y;
  return b;
}

Bytes trueTypeFontBytes(const std::vector<Bytes>& glyphs, const std::vector<std::pair<uint16_t, int16_t>>& hmtx,
                   std::map<std::string, Bytes> extra, uint16_t unitsPerEm) {
  Bytes glyf, loca;
  for (const Bytes& g : glyphs) {
    put32(loca, uint32_t(glyf.size()));
    glyf.insert(glyf.end(), g.begin(), g.end());
  }
  put32(loca, uint32_t(glyf.size()));
  std::map<std::string, Bytes> t = {{"head", headTable(unitsPerEm, 1)},
                                    {"maxp", maxpTable(uint16_t(glyphs.size()))},
                                    {"hhea", hheaTable(800, -200, uint16_t(glyphs.size()))},
                                    {"hmtx", hmtxTable(hmtx, glyphs.size())},
                                    {"loca", loca},
                                    {"glyf", glyf}};
  for (auto& [tag, data] : extra) t[tag] = std::move(data);
  return buildSfnt(t);
}

}  // namespace tolvey::font_testing
