// Helpers shared by the xml tests.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "internal/platform/io.h"
#include "internal/platform/xml/xml.h"

namespace platform::xml::testing {

// A compact rendering of one token, for comparing whole token streams:
//   <{ns}a {ns}x="v"> </{ns}a> T"text" C"cdata" !"comment" ?pi"inst" D"directive"
inline std::string Render(const Token& t) {
  auto name = [](const Name& n) {
    std::string s;
    if (!n.space.empty()) s += "{" + std::string(n.space) + "}";
    s += n.local;
    return s;
  };
  switch (t.kind) {
    case Kind::kStartElement: {
      std::string s = "<" + name(t.name);
      for (const Attr& a : t.attr) s += " " + name(a.name) + "=\"" + std::string(a.value) + "\"";
      return s + (t.empty ? "/>" : ">");
    }
    case Kind::kEndElement:
      return "</" + name(t.name) + ">";
    case Kind::kCharData:
      return (t.cdata ? "C\"" : "T\"") + std::string(t.data) + "\"";
    case Kind::kComment:
      return "!\"" + std::string(t.data) + "\"";
    case Kind::kProcInst:
      return "?" + std::string(t.target) + "\"" + std::string(t.data) + "\"";
    case Kind::kDirective:
      return "D\"" + std::string(t.data) + "\"";
    default:
      return "?";
  }
}

// Every token rendered and joined with blanks; a failure appends "!ERR:" and
// the error's text.
inline std::string RenderAll(Decoder& d) {
  std::string out;
  for (;;) {
    auto t = d.Next();
    if (!t.ok()) {
      if (!Is(t.error(), Eof())) out += (out.empty() ? "" : " ") + std::string("!ERR:") + t.error().Text();
      return out;
    }
    if (!out.empty()) out += ' ';
    out += Render(**t);
  }
}

inline std::string RenderAll(std::string_view doc, Options opts = {}) {
  Decoder d(doc, std::move(opts));
  return RenderAll(d);
}

// A reader that hands out at most `chunk` bytes per read.
class ChunkReader final : public Reader {
 public:
  ChunkReader(std::string_view data, size_t chunk) : data_(data), chunk_(chunk) {}
  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (buf.empty()) return size_t{0};
    if (pos_ >= data_.size()) return Eof();
    const size_t n = std::min({buf.size(), chunk_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, reinterpret_cast<char*>(buf.data()));
    pos_ += n;
    return n;
  }

 private:
  std::string_view data_;
  size_t chunk_;
  size_t pos_ = 0;
};

}  // namespace platform::xml::testing
