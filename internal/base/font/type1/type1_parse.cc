// Reading Type 1 programs: PFB segments, the clear-text header, the eexec
// part and the Subrs and CharStrings it holds; and mending PFB programs
// whose last text segment was damaged on the way into a PDF file.
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "internal/base/font/type1/type1.h"
#include "internal/base/font/type2/matrix.h"
#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }
bool IsDelimiter(uint8_t c) {
  return c == '[' || c == ']' || c == '{' || c == '}' || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' ||
         c == '>';
}
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits PostScript-like text into tokens; binary data after RD is taken
// verbatim.
class type1Scanner {
 public:
  explicit type1Scanner(std::span<const uint8_t> d) : d_(d) {}

  // The next token; empty at the end of the bytes.
  std::string_view next() {
    const size_t n = d_.size();
    while (pos_ < n) {
      const uint8_t c = d_[pos_];
      if (IsSpace(c)) {
        ++pos_;
      } else if (c == '%') {
        while (pos_ < n && d_[pos_] != '\n' && d_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
    if (pos_ >= n) return {};
    const size_t start = pos_;
    const uint8_t c = d_[pos_];
    if (c == '(') {
      int depth = 0;
      while (pos_ < n) {
        const uint8_t b = d_[pos_++];
        if (b == '\\') {
          if (pos_ < n) ++pos_;
        } else if (b == '(') {
          ++depth;
        } else if (b == ')' && --depth == 0) {
          break;
        }
      }
      return View(start);
    }
    if (c == '<') {
      if (pos_ + 1 < n && d_[pos_ + 1] == '<') {
        pos_ += 2;
        return View(start);
      }
      while (pos_ < n && d_[pos_] != '>') ++pos_;
      if (pos_ < n) ++pos_;
      return View(start);
    }
    if (c == '[' || c == ']' || c == '{' || c == '}' || c == ')' || c == '>') {
      ++pos_;
      return View(start);
    }
    ++pos_;  // a leading slash, or the token's first byte
    while (pos_ < n && !IsSpace(d_[pos_]) && !IsDelimiter(d_[pos_])) ++pos_;
    return View(start);
  }

  // The `len` bytes of binary data behind the token just read.
  Result<std::span<const uint8_t>> binary(int64_t len) {
    if (len < 0 || pos_ >= d_.size() || !IsSpace(d_[pos_])) return Error::New("invalid Type1 binary data");
    if (d_[pos_] == '\r' && pos_ + 1 < d_.size() && d_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    if (static_cast<uint64_t>(len) > d_.size() - pos_) return Error::New("truncated Type1 binary data");
    const auto out = d_.subspan(pos_, static_cast<size_t>(len));
    pos_ += static_cast<size_t>(len);
    return out;
  }

  size_t pos() const { return pos_; }

 private:
  std::string_view View(size_t start) const {
    return {reinterpret_cast<const char*>(d_.data() + start), pos_ - start};
  }
  std::span<const uint8_t> d_;
  size_t pos_ = 0;
};

std::optional<int64_t> ParseInteger(std::string_view t) {
  if (t.empty()) return std::nullopt;
  const char* b = t.data();
  const char* e = t.data() + t.size();
  if (*b == '+') ++b;
  int64_t v = 0;
  auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
  return v;
}

std::optional<double> ParseReal(std::string_view t) {
  if (t.empty()) return std::nullopt;
  const char* b = t.data();
  const char* e = t.data() + t.size();
  if (*b == '+') ++b;
  double v = 0;
  auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return std::nullopt;
  return v;
}

struct type1Header {
  size_t eexecEnd = 0;  // just past the "eexec" token
  std::optional<Matrix> matrix;
};

Result<type1Header> readType1Header(std::span<const uint8_t> d) {
  type1Scanner s(d);
  type1Header h;
  while (true) {
    const std::string_view t = s.next();
    if (t.empty()) return Error::New("Type1 font lacks eexec data");
    if (t == "eexec") {
      h.eexecEnd = s.pos();
      return h;
    }
    if (t != "/FontMatrix") continue;
    const std::string_view open = s.next();
    if (open != "[" && open != "{") return Error::New("invalid Type1 FontMatrix array");
    Matrix m{};
    for (double& v : m) {
      const auto r = ParseReal(s.next());
      if (!r) return Error::New("invalid Type1 FontMatrix value");
      v = *r;
    }
    const std::string_view close = s.next();
    if (close != (open == "[" ? "]" : "}")) return Error::New("invalid Type1 FontMatrix length");
    cffDict dict;
    dict[1207] = std::vector<double>(m.begin(), m.end());
    auto checked = readCFFMatrix(dict, kDefaultFontMatrix);
    if (!checked.ok()) return Errorf("invalid Type1 FontMatrix: %w", checked.error());
    h.matrix = m;
  }
}

// The decoded digits of a hexadecimal eexec part.
Result<std::vector<uint8_t>> DecodeHexPart(std::span<const uint8_t> part) {
  const std::string_view text(reinterpret_cast<const char*>(part.data()), part.size());
  const size_t cut = text.find("cleartomark");
  if (cut != std::string_view::npos) part = part.first(cut);
  std::vector<uint8_t> out;
  out.reserve(part.size() / 2);
  int high = -1;
  for (uint8_t c : part) {
    if (IsSpace(c)) continue;
    const int v = HexValue(c);
    if (v < 0) break;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return Errorf("invalid Type1 eexec encoding: %w", Error::New("odd number of hexadecimal digits"));
  return out;
}

}  // namespace

std::vector<uint8_t> type1Decrypt(std::span<const uint8_t> data, uint16_t key, size_t skip) {
  std::vector<uint8_t> out;
  out.reserve(data.size() > skip ? data.size() - skip : 0);
  uint16_t r = key;
  for (size_t i = 0; i < data.size(); ++i) {
    const uint8_t c = data[i];
    const uint8_t p = static_cast<uint8_t>(c ^ (r >> 8));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
    if (i >= skip) out.push_back(p);
  }
  return out;
}

bool type1HexEncoded(std::span<const uint8_t> data) {
  int seen = 0;
  for (uint8_t c : data) {
    if (IsSpace(c)) continue;
    if (HexValue(c) < 0) return false;
    if (++seen == 8) return true;
  }
  return false;
}

Result<std::vector<uint8_t>> flattenType1(std::span<const uint8_t> d) {
  if (d.size() < 2 || d[0] != 0x80) return std::vector<uint8_t>(d.begin(), d.end());
  std::vector<uint8_t> out;
  out.reserve(d.size());
  size_t pos = 0;
  while (true) {
    if (pos >= d.size() || d[pos] != 0x80) return Error::New("missing PFB end marker");
    if (d.size() - pos < 2) return Error::New("invalid PFB segment");
    const uint8_t type = d[pos + 1];
    if (type == 3) return out;
    if ((type != 1 && type != 2) || d.size() - pos < 6) return Error::New("invalid PFB segment");
    const uint32_t len = static_cast<uint32_t>(d[pos + 2]) | static_cast<uint32_t>(d[pos + 3]) << 8 |
                         static_cast<uint32_t>(d[pos + 4]) << 16 | static_cast<uint32_t>(d[pos + 5]) << 24;
    pos += 6;
    if (len > d.size() - pos) return Error::New("truncated PFB segment");
    out.insert(out.end(), d.begin() + static_cast<ptrdiff_t>(pos), d.begin() + static_cast<ptrdiff_t>(pos + len));
    pos += len;
  }
}

Result<Type1Program> ParseType1Program(std::span<const uint8_t> input) {
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> flat, flattenType1(input));
  const std::span<const uint8_t> d(flat);
  VARNEL_ASSIGN_OR_RETURN(const type1Header header, readType1Header(d));
  size_t start = header.eexecEnd;
  while (start < d.size() && IsSpace(d[start])) ++start;
  if (start >= d.size()) return Error::New("empty Type1 eexec data");
  std::span<const uint8_t> part = d.subspan(start);
  std::vector<uint8_t> hex;
  if (type1HexEncoded(part)) {
    VARNEL_ASSIGN_OR_RETURN(hex, DecodeHexPart(part));
    part = hex;
  }
  if (part.size() < 4) return Error::New("invalid Type1 eexec data");
  auto decrypted = std::make_shared<std::vector<uint8_t>>(type1Decrypt(part, 55665, 4));
  const std::span<const uint8_t> plain(*decrypted);

  // Where each charstring lies in `plain`, before its own decryption.
  std::vector<std::pair<size_t, size_t>> subrRanges;
  std::vector<bool> subrDefined;
  struct GlyphRange {
    std::string name;
    size_t off, len;
  };
  std::vector<GlyphRange> glyphRanges;
  int lenIV = 4;
  enum { kNone, kSubrs, kCharStrings } section = kNone;
  type1Scanner s(plain);
  auto offsetOf = [&](std::span<const uint8_t> b) { return static_cast<size_t>(b.data() - plain.data()); };
  while (true) {
    const std::string_view t = s.next();
    if (t.empty() || t == "closefile") break;
    if (t == "/lenIV") {
      const auto v = ParseInteger(s.next());
      if (!v || *v < -1 || *v > INT32_MAX) return Error::New("invalid Type1 lenIV");
      lenIV = static_cast<int>(*v);
      continue;
    }
    if (t == "/Subrs") {
      section = kSubrs;
      continue;
    }
    if (t == "/CharStrings") {
      section = kCharStrings;
      continue;
    }
    if (section == kSubrs && (t == "ND" || t == "|-" || t == "def")) {
      section = kNone;
      continue;
    }
    if (section == kSubrs && t == "dup") {
      const auto index = ParseInteger(s.next());
      if (!index || *index < 0 || *index > 65534 || static_cast<uint64_t>(*index) > plain.size()) {
        return Error::New("invalid Type1 subroutine index");
      }
      const auto len = ParseInteger(s.next());
      if (!len) return Error::New("invalid Type1 subroutine length");
      const std::string_view rd = s.next();
      if (rd != "RD" && rd != "-|") return Error::New("missing Type1 subroutine data");
      VARNEL_ASSIGN_OR_RETURN(const auto bin, s.binary(*len));
      const size_t i = static_cast<size_t>(*index);
      if (subrRanges.size() <= i) {
        subrRanges.resize(i + 1);
        subrDefined.resize(i + 1);
      }
      subrRanges[i] = {offsetOf(bin), bin.size()};
      subrDefined[i] = true;
      continue;
    }
    if (section == kCharStrings && t.size() >= 2 && t[0] == '/') {
      const auto len = ParseInteger(s.next());
      if (!len) continue;
      const std::string_view rd = s.next();
      if (rd != "RD" && rd != "-|") return Error::New("missing Type1 glyph data");
      VARNEL_ASSIGN_OR_RETURN(const auto bin, s.binary(*len));
      glyphRanges.push_back({std::string(t.substr(1)), offsetOf(bin), bin.size()});
      continue;
    }
  }
  if (glyphRanges.empty()) return Error::New("Type1 font has no glyphs");

  Type1Program prog;
  prog.lenIV = lenIV;
  prog.matrix = header.matrix;
  // Decrypted charstrings all go into one buffer; the program's views share it.
  std::shared_ptr<std::vector<uint8_t>> area;
  std::vector<std::pair<size_t, size_t>> placed;  // in `area`, subroutines then glyphs
  if (lenIV >= 0) {
    area = std::make_shared<std::vector<uint8_t>>();
    size_t total = 0;
    for (const auto& r : subrRanges) total += r.second;
    for (const auto& g : glyphRanges) total += g.len;
    area->reserve(total);
  }
  auto decrypt = [&](size_t off, size_t len) -> Result<std::pair<size_t, size_t>> {
    if (lenIV < 0) return std::make_pair(off, len);
    if (len < static_cast<size_t>(lenIV)) return Error::New("truncated Type1 charstring");
    const std::vector<uint8_t> p = type1Decrypt(plain.subspan(off, len), 4330, static_cast<size_t>(lenIV));
    const size_t at = area->size();
    area->insert(area->end(), p.begin(), p.end());
    return std::make_pair(at, p.size());
  };
  for (size_t i = 0; i < subrRanges.size(); ++i) {
    if (!subrDefined[i]) {
      placed.push_back({0, SIZE_MAX});
      continue;
    }
    VARNEL_ASSIGN_OR_RETURN(const auto p, decrypt(subrRanges[i].first, subrRanges[i].second));
    placed.push_back(p);
  }
  for (const auto& g : glyphRanges) {
    auto p = decrypt(g.off, g.len);
    if (!p.ok()) return Errorf("Type1 glyph %s: %w", g.name, p.error());
    placed.push_back(*p);
  }
  const Bytes owner = lenIV < 0 ? Bytes(decrypted, decrypted->data(), decrypted->size())
                                : Bytes(area, area->data(), area->size());
  prog.subrs.resize(subrRanges.size());
  for (size_t i = 0; i < subrRanges.size(); ++i) {
    if (placed[i].second != SIZE_MAX) prog.subrs[i] = owner.Sub(placed[i].first, placed[i].second);
  }
  prog.glyphs.reserve(glyphRanges.size());
  for (size_t i = 0; i < glyphRanges.size(); ++i) {
    const auto& p = placed[subrRanges.size() + i];
    prog.glyphs.push_back({std::move(glyphRanges[i].name), owner.Sub(p.first, p.second)});
  }
  prog.indexNames();
  return prog;
}

Result<NormalizedType1> NormalizePDFType1(const Bytes& data) {
  const auto d = data.span();
  NormalizedType1 unchanged{data, false};
  if (d.size() < 6 || d[0] != 0x80) return unchanged;
  size_t pos = 0;
  bool afterBinary = false;
  std::vector<uint8_t> repaired;
  while (true) {
    if (pos >= d.size() || d[pos] != 0x80) return unchanged;
    if (d.size() - pos < 2) return Error::New("incomplete PFB segment header");
    const uint8_t type = d[pos + 1];
    if (type == 3) return unchanged;
    if (type != 1 && type != 2) return Error::New("incomplete PFB segment header");
    if (d.size() - pos == 6 && type == 1 && afterBinary) {
      // The trailer is missing: the end marker takes the empty header's place.
      repaired.assign(d.begin(), d.begin() + static_cast<ptrdiff_t>(pos));
      repaired.push_back(0x80);
      repaired.push_back(0x03);
      break;
    }
    if (d.size() - pos < 6) return Error::New("incomplete PFB segment header");
    const uint32_t len = static_cast<uint32_t>(d[pos + 2]) | static_cast<uint32_t>(d[pos + 3]) << 8 |
                         static_cast<uint32_t>(d[pos + 4]) << 16 | static_cast<uint32_t>(d[pos + 5]) << 24;
    const size_t body = pos + 6;
    if (type == 1 && afterBinary && len == 0 && body < d.size() && d[body] != 0x80) {
      // A text trailer declared empty although it holds the zeros and
      // cleartomark: the segment gets its real length.
      if (d.size() - body < 2 || d[d.size() - 2] != 0x80 || d[d.size() - 1] != 0x03) {
        return Error::New("unbounded PFB text trailer");
      }
      const size_t end = d.size() - 2;
      std::string_view text(reinterpret_cast<const char*>(d.data() + body), end - body);
      while (!text.empty() && IsSpace(static_cast<uint8_t>(text.back()))) text.remove_suffix(1);
      while (!text.empty() && IsSpace(static_cast<uint8_t>(text.front()))) text.remove_prefix(1);
      constexpr std::string_view kMark = "cleartomark";
      if (text.size() < kMark.size() || text.substr(text.size() - kMark.size()) != kMark) {
        return Error::New("PFB trailer lacks cleartomark");
      }
      for (char c : text.substr(0, text.size() - kMark.size())) {
        if (c != '0' && !IsSpace(static_cast<uint8_t>(c))) return Error::New("unexpected PFB text trailer");
      }
      repaired = data.ToVector();
      const uint32_t real = static_cast<uint32_t>(end - body);
      for (int k = 0; k < 4; ++k) repaired[pos + 2 + static_cast<size_t>(k)] = static_cast<uint8_t>(real >> (8 * k));
      break;
    }
    if (len > d.size() - body) return Error::New("incomplete PFB encrypted or text segment");
    if (type == 2) afterBinary = true;
    pos = body + len;
  }
  auto parsed = ParseType1Program(repaired);
  if (!parsed.ok()) return parsed.error();
  return NormalizedType1{Bytes(std::move(repaired)), true};
}

void Type1Program::indexNames() {
  byName_.clear();
  byName_.reserve(glyphs.size());
  for (size_t i = 0; i < glyphs.size(); ++i) byName_.emplace(glyphs[i].name, i);
}

int64_t Type1Program::glyphNamed(std::string_view name) const {
  auto it = byName_.find(std::string(name));
  return it == byName_.end() ? -1 : static_cast<int64_t>(it->second);
}

}  // namespace font
