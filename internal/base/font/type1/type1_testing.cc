#include "internal/base/font/type1/type1_testing.h"

#include <cstdio>

namespace font::testing {

T1& T1::n(int32_t v) {
  if (v >= -107 && v <= 107) {
    bytes.push_back(static_cast<uint8_t>(v + 139));
  } else if (v >= 108 && v <= 1131) {
    bytes.push_back(static_cast<uint8_t>((v - 108) / 256 + 247));
    bytes.push_back(static_cast<uint8_t>((v - 108) % 256));
  } else if (v >= -1131 && v <= -108) {
    bytes.push_back(static_cast<uint8_t>((-v - 108) / 256 + 251));
    bytes.push_back(static_cast<uint8_t>((-v - 108) % 256));
  } else {
    const uint32_t u = static_cast<uint32_t>(v);
    bytes.insert(bytes.end(), {255, static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                               static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)});
  }
  return *this;
}

T1& T1::op(int code) {
  if (code >= 1200) {
    bytes.push_back(12);
    bytes.push_back(static_cast<uint8_t>(code - 1200));
  } else {
    bytes.push_back(static_cast<uint8_t>(code));
  }
  return *this;
}

std::vector<uint8_t> Type1Encrypt(const std::vector<uint8_t>& plain, uint16_t key, size_t lead) {
  std::vector<uint8_t> in(lead, 0);
  for (size_t i = 0; i < lead; ++i) in[i] = static_cast<uint8_t>(0x41 + i);
  in.insert(in.end(), plain.begin(), plain.end());
  std::vector<uint8_t> out;
  uint16_t r = key;
  for (uint8_t p : in) {
    const uint8_t c = static_cast<uint8_t>(p ^ (r >> 8));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
    out.push_back(c);
  }
  return out;
}

std::string Type1Header(const Type1Spec& spec) {
  std::string h = "%!PS-AdobeFont-1.0: " + spec.fontName + " 001.000\n";
  h += "11 dict begin\n/FontName /" + spec.fontName + " def\n";
  h += "/PaintType 0 def\n/FontType 1 def\n";
  if (spec.matrix) h += "/FontMatrix " + *spec.matrix + " readonly def\n";
  h += "/Encoding StandardEncoding def\n/FontBBox {0 -200 1000 800} readonly def\n";
  h += "currentdict end\ncurrentfile eexec\n";
  return h;
}

std::vector<uint8_t> Type1Private(const Type1Spec& spec) {
  std::string p = "dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n";
  p += "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n";
  if (spec.writeLenIV) p += "/lenIV " + std::to_string(spec.lenIV) + " def\n";
  p += "/BlueValues [-15 0 700 715] def\n";
  std::vector<uint8_t> out(p.begin(), p.end());
  auto add = [&](const std::string& s) { out.insert(out.end(), s.begin(), s.end()); };
  auto charstring = [&](const std::vector<uint8_t>& cs) {
    const std::vector<uint8_t> enc = spec.lenIV < 0 ? cs : Type1Encrypt(cs, 4330, static_cast<size_t>(spec.lenIV));
    add(std::to_string(enc.size()) + " RD ");
    out.insert(out.end(), enc.begin(), enc.end());
  };
  if (!spec.subrs.empty()) {
    int max = 0;
    for (const auto& s : spec.subrs) max = std::max(max, s.first + 1);
    add("/Subrs " + std::to_string(max) + " array\n");
    for (const auto& s : spec.subrs) {
      add("dup " + std::to_string(s.first) + " ");
      charstring(s.second);
      add(" NP\n");
    }
    add("ND\n");
  }
  add("2 index /CharStrings " + std::to_string(spec.glyphs.size()) + " dict dup begin\n");
  for (const auto& g : spec.glyphs) {
    add("/" + g.first + " ");
    charstring(g.second);
    add(" ND\n");
  }
  add("end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\nmark currentfile closefile\n");
  return out;
}

std::string Type1Trailer() {
  std::string t;
  for (int i = 0; i < 8; ++i) t += std::string(64, '0') + "\n";
  return t + "cleartomark\n";
}

std::vector<uint8_t> Type1PFA(const Type1Spec& spec) {
  const std::string h = Type1Header(spec);
  std::vector<uint8_t> out(h.begin(), h.end());
  const auto enc = Type1Encrypt(Type1Private(spec), 55665);
  out.insert(out.end(), enc.begin(), enc.end());
  out.push_back('\n');
  const std::string t = Type1Trailer();
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

std::vector<uint8_t> Type1Hex(const Type1Spec& spec) {
  const std::string h = Type1Header(spec);
  std::vector<uint8_t> out(h.begin(), h.end());
  const auto enc = Type1Encrypt(Type1Private(spec), 55665);
  char buf[3];
  for (size_t i = 0; i < enc.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", enc[i]);
    out.push_back(static_cast<uint8_t>(buf[0]));
    out.push_back(static_cast<uint8_t>(buf[1]));
    if (i % 32 == 31) out.push_back('\n');
  }
  out.push_back('\n');
  const std::string t = Type1Trailer();
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

std::vector<uint8_t> Type1PFB(const Type1Spec& spec) {
  std::vector<uint8_t> out;
  auto segment = [&](uint8_t type, const std::vector<uint8_t>& body) {
    out.push_back(0x80);
    out.push_back(type);
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(n >> (8 * k)));
    out.insert(out.end(), body.begin(), body.end());
  };
  const std::string h = Type1Header(spec);
  segment(1, std::vector<uint8_t>(h.begin(), h.end()));
  segment(2, Type1Encrypt(Type1Private(spec), 55665));
  const std::string t = Type1Trailer();
  segment(1, std::vector<uint8_t>(t.begin(), t.end()));
  out.push_back(0x80);
  out.push_back(0x03);
  return out;
}

Type1Spec SampleType1() {
  Type1Spec s;
  // The standard Flex and hint replacement subroutines.
  s.subrs.push_back({0, T1().n(3).n(0).op(1216).op(1217).op(1217).op(1233).op(11).done()});
  s.subrs.push_back({1, T1().n(0).n(1).op(1216).op(11).done()});
  s.subrs.push_back({2, T1().n(0).n(2).op(1216).op(11).done()});
  s.subrs.push_back({3, T1().op(11).done()});
  s.subrs.push_back({4, T1().n(0).n(700).op(1).op(11).done()});
  s.glyphs.push_back({".notdef", T1().n(0).n(500).op(13).op(14).done()});
  s.glyphs.push_back({"A", T1().n(50).n(600).op(13).n(4).n(1).n(3).op(1216).op(1217).op(10)
                               .n(0).n(100).op(21).n(500).op(6).n(700).op(7).n(-500).op(6).op(9).op(14).done()});
  s.glyphs.push_back({"acute", T1().n(20).n(300).op(13).n(100).n(750).op(21).n(50).n(0).n(50).n(80).op(31)
                                   .n(-100).op(6).op(9).op(14).done()});
  s.glyphs.push_back({"Aacute", T1().n(50).n(600).op(13).n(20).n(150).n(10).n(65).n(194).op(1206).done()});
  // A Flex from (100, 0) over a dip to (400, 0).
  T1 flex;
  flex.n(100).n(500).op(13).n(0).n(0).op(21);
  flex.n(1).op(10);
  flex.n(150).n(0).op(21).n(2).op(10);  // reference point (250, 0)
  flex.n(-100).n(0).op(21).n(2).op(10);
  flex.n(50).n(-20).op(21).n(2).op(10);
  flex.n(50).n(0).op(21).n(2).op(10);
  flex.n(50).n(0).op(21).n(2).op(10);
  flex.n(50).n(20).op(21).n(2).op(10);
  flex.n(50).n(0).op(21).n(2).op(10);
  flex.n(50).n(400).n(0).n(0).op(10);
  flex.n(0).n(300).op(5).op(9).op(14);
  s.glyphs.push_back({"flex", flex.done()});
  return s;
}

}  // namespace font::testing
