#include "internal/platform/image/format.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>

namespace platform::image {
namespace {

struct registeredFormat {
  std::string name;
  std::string magic;
  DecodeFunc decode;
  DecodeConfigFunc decodeConfig;
};

struct registry {
  std::mutex mu;
  std::vector<std::shared_ptr<const registeredFormat>> formats;

  registry() {
    auto add = [&](std::string name, std::string magic, DecodeFunc d, DecodeConfigFunc c) {
      formats.push_back(std::make_shared<registeredFormat>(
          registeredFormat{std::move(name), std::move(magic), std::move(d), std::move(c)}));
    };
    add("png", std::string("\x89PNG\r\n\x1a\n", 8), DecodePNG, DecodePNGConfig);
    add("gif", "GIF8?a", DecodeGIF, DecodeGIFConfig);
    add("jpeg", std::string("\xff\xd8", 2), DecodeJPEG, DecodeJPEGConfig);
    add("bmp", std::string("BM????\0\0\0\0", 10), DecodeStandardBMP, DecodeStandardBMPConfig);
  }
};

registry& theRegistry() {
  static registry* r = new registry();
  return *r;
}

std::vector<std::shared_ptr<const registeredFormat>> snapshot() {
  auto& r = theRegistry();
  std::lock_guard lock(r.mu);
  return r.formats;
}

bool matches(const std::string& magic, std::span<const uint8_t> head) {
  if (head.size() < magic.size()) return false;
  for (size_t i = 0; i < magic.size(); ++i)
    if (magic[i] != '?' && static_cast<uint8_t>(magic[i]) != head[i]) return false;
  return true;
}

// A reader that gives back the sniffed bytes before the rest of the stream.
class prefixReader final : public Reader {
 public:
  prefixReader(std::vector<uint8_t> prefix, Reader& rest) : prefix_(std::move(prefix)), rest_(rest) {}
  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (pos_ < prefix_.size()) {
      const size_t n = std::min(buf.size(), prefix_.size() - pos_);
      std::memcpy(buf.data(), prefix_.data() + pos_, n);
      pos_ += n;
      return n;
    }
    return rest_.Read(buf);
  }

 private:
  std::vector<uint8_t> prefix_;
  size_t pos_ = 0;
  Reader& rest_;
};

// Reads up to n bytes (fewer at the end of the stream).
Result<std::vector<uint8_t>> readHead(Reader& r, size_t n) {
  std::vector<uint8_t> head(n);
  size_t got = 0;
  while (got < n) {
    auto k = r.Read(std::span<uint8_t>(head.data() + got, n - got));
    if (!k.ok()) {
      if (Is(k.error(), Eof())) break;
      return k.error();
    }
    got += *k;
  }
  head.resize(got);
  return head;
}

Result<std::pair<std::shared_ptr<const registeredFormat>, std::vector<uint8_t>>> sniff(Reader& r) {
  auto formats = snapshot();
  size_t longest = 0;
  for (const auto& f : formats) longest = std::max(longest, f->magic.size());
  auto head = readHead(r, longest);
  if (!head.ok()) return head.error();
  for (const auto& f : formats)
    if (matches(f->magic, *head)) return std::make_pair(f, std::move(*head));
  return ErrFormat();
}

}  // namespace

const Error& ErrFormat() {
  static const Error e = Error::New("image: unknown format");
  return e;
}

void RegisterFormat(std::string name, std::string magic, DecodeFunc decode, DecodeConfigFunc decodeConfig) {
  auto& r = theRegistry();
  std::lock_guard lock(r.mu);
  r.formats.push_back(std::make_shared<registeredFormat>(
      registeredFormat{std::move(name), std::move(magic), std::move(decode), std::move(decodeConfig)}));
}

Result<Decoded> Decode(Reader& r, const DecodeLimits& limits) {
  auto s = sniff(r);
  if (!s.ok()) return s.error();
  prefixReader pr(std::move(s->second), r);
  auto img = s->first->decode(pr, limits);
  if (!img.ok()) return img.error();
  return Decoded{std::move(*img), s->first->name};
}

Result<DecodedConfig> DecodeConfig(Reader& r) {
  auto s = sniff(r);
  if (!s.ok()) return s.error();
  prefixReader pr(std::move(s->second), r);
  auto c = s->first->decodeConfig(pr);
  if (!c.ok()) return c.error();
  return DecodedConfig{std::move(*c), s->first->name};
}

}  // namespace platform::image
