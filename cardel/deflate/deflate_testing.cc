#include "cardel/deflate/deflate_testing.h"

#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cardel::deflatetest {

std::optional<std::vector<uint8_t>> zlibInflate(std::span<const uint8_t> in, int wbits) {
  z_stream zs{};
  if (inflateInit2(&zs, wbits) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out;
  std::array<uint8_t, 65536> buf;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), buf.data(), buf.data() + (buf.size() - zs.avail_out));
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  const bool ok = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  if (!ok) return std::nullopt;
  return out;
}

uint32_t crc32Of(std::span<const uint8_t> b) {
  return static_cast<uint32_t>(crc32(0L, b.data(), static_cast<uInt>(b.size())));
}

bool havePython() { return access("/usr/bin/python3", X_OK) == 0; }

std::vector<pythonInflated> pythonInflateAll(const std::vector<std::vector<uint8_t>>& streams, int wbits) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/cardel-inflate-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  std::vector<pythonInflated> res(streams.size());
  if (dir == nullptr) {
    for (auto& r : res) r.error = "no temporary folder";
    return res;
  }
  for (size_t i = 0; i < streams.size(); i++) {
    std::ofstream f(fs::path(dir) / std::to_string(i), std::ios::binary);
    f.write(reinterpret_cast<const char*>(streams[i].data()), static_cast<std::streamsize>(streams[i].size()));
  }
  const std::string script =
      "import sys, zlib, os\n"
      "d, n, w = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
      "for i in range(n):\n"
      "    data = open(os.path.join(d, str(i)), 'rb').read()\n"
      "    try:\n"
      "        o = zlib.decompressobj(w)\n"
      "        out = o.decompress(data)\n"
      "        if not o.eof: raise ValueError('stream not ended')\n"
      "        if o.unused_data: raise ValueError('bytes after the end')\n"
      "        print('ok', len(out), zlib.crc32(out))\n"
      "    except Exception as e:\n"
      "        print('err', str(e).replace(' ', '_'))\n";
  const std::string scriptPath = (fs::path(dir) / "check.py").string();
  {
    std::ofstream f(scriptPath);
    f << script;
  }
  const std::string cmd = "/usr/bin/python3 " + scriptPath + " " + dir + " " + std::to_string(streams.size()) + " " +
                          std::to_string(wbits);
  FILE* p = popen(cmd.c_str(), "r");
  std::string text;
  if (p != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
  }
  std::istringstream in(text);
  for (size_t i = 0; i < streams.size(); i++) {
    std::string tag;
    if (!(in >> tag)) {
      res[i].error = "no answer from python3";
      continue;
    }
    if (tag == "ok") {
      res[i].ok = true;
      in >> res[i].len >> res[i].crc;
    } else {
      in >> res[i].error;
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return res;
}

namespace {

class bitReader {
 public:
  explicit bitReader(std::span<const uint8_t> in) : in_(in) {}
  bool bits(int n, uint32_t& v) {
    v = 0;
    for (int i = 0; i < n; i++) {
      if (pos_ >= in_.size() * 8) return false;
      v |= static_cast<uint32_t>((in_[pos_ >> 3] >> (pos_ & 7)) & 1) << i;
      pos_++;
    }
    return true;
  }
  void align() { pos_ = (pos_ + 7) & ~size_t{7}; }
  size_t bytePos() const { return pos_ >> 3; }

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

// A canonical Huffman decoder built from code lengths (bit by bit; tests only).
struct huffman {
  std::array<int, 16> count{};
  std::vector<int> symbols;
  bool build(const std::vector<int>& lens) {
    count.fill(0);
    for (int l : lens) count[static_cast<size_t>(l)]++;
    count[0] = 0;
    std::array<int, 16> offs{};
    for (int l = 1; l < 16; l++) offs[static_cast<size_t>(l)] = offs[static_cast<size_t>(l - 1)] + count[static_cast<size_t>(l - 1)];
    symbols.assign(lens.size(), 0);
    for (size_t s = 0; s < lens.size(); s++) {
      if (lens[s] != 0) symbols[static_cast<size_t>(offs[static_cast<size_t>(lens[s])]++)] = static_cast<int>(s);
    }
    return true;
  }
  bool decode(bitReader& br, int& sym) const {
    int code = 0, first = 0, index = 0;
    for (int l = 1; l < 16; l++) {
      uint32_t b;
      if (!br.bits(1, b)) return false;
      code |= static_cast<int>(b);
      const int c = count[static_cast<size_t>(l)];
      if (code - c < first) {
        sym = symbols[static_cast<size_t>(index + (code - first))];
        return true;
      }
      index += c;
      first += c;
      first <<= 1;
      code <<= 1;
    }
    return false;
  }
};

constexpr int kLBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kDBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

std::optional<std::vector<blockInfo>> walkBlocks(std::span<const uint8_t> in, std::vector<uint8_t>* outp) {
  std::vector<uint8_t> local;
  std::vector<uint8_t>& out = outp != nullptr ? *outp : local;
  out.clear();
  bitReader br(in);
  std::vector<blockInfo> blocks;
  for (;;) {
    blockInfo bi;
    uint32_t fin, type;
    if (!br.bits(1, fin) || !br.bits(2, type)) return std::nullopt;
    bi.final = fin != 0;
    bi.type = static_cast<int>(type);
    const size_t before = out.size();
    if (type == 0) {
      br.align();
      uint32_t len, nlen;
      if (!br.bits(16, len) || !br.bits(16, nlen) || (len ^ 0xffff) != nlen) return std::nullopt;
      const size_t p = br.bytePos();
      if (p + len > in.size()) return std::nullopt;
      out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(p), in.begin() + static_cast<ptrdiff_t>(p + len));
      for (uint32_t i = 0; i < len * 8; i++) {
        uint32_t b;
        if (!br.bits(1, b)) return std::nullopt;
      }
    } else if (type == 1 || type == 2) {
      huffman lit, dist;
      if (type == 1) {
        std::vector<int> ll(288);
        for (int s = 0; s < 288; s++) ll[static_cast<size_t>(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        lit.build(ll);
        dist.build(std::vector<int>(30, 5));
      } else {
        uint32_t hlit, hdist, hclen;
        if (!br.bits(5, hlit) || !br.bits(5, hdist) || !br.bits(4, hclen)) return std::nullopt;
        bi.hlit = static_cast<int>(hlit) + 257;
        bi.hdist = static_cast<int>(hdist) + 1;
        bi.hclen = static_cast<int>(hclen) + 4;
        std::vector<int> cl(19, 0);
        for (int i = 0; i < bi.hclen; i++) {
          uint32_t v;
          if (!br.bits(3, v)) return std::nullopt;
          cl[static_cast<size_t>(kOrder[i])] = static_cast<int>(v);
          bi.maxCLLen = std::max(bi.maxCLLen, static_cast<int>(v));
        }
        huffman clh;
        clh.build(cl);
        std::vector<int> lens;
        while (static_cast<int>(lens.size()) < bi.hlit + bi.hdist) {
          int sym;
          if (!clh.decode(br, sym)) return std::nullopt;
          uint32_t ex = 0;
          bi.rleSyms.push_back(sym);
          if (sym < 16) {
            lens.push_back(sym);
          } else if (sym == 16) {
            if (lens.empty() || !br.bits(2, ex)) return std::nullopt;
            for (uint32_t i = 0; i < ex + 3; i++) lens.push_back(lens.back());
          } else if (sym == 17) {
            if (!br.bits(3, ex)) return std::nullopt;
            lens.insert(lens.end(), ex + 3, 0);
          } else {
            if (!br.bits(7, ex)) return std::nullopt;
            lens.insert(lens.end(), ex + 11, 0);
          }
          bi.rleExtras.push_back(static_cast<int>(ex));
        }
        if (static_cast<int>(lens.size()) != bi.hlit + bi.hdist) return std::nullopt;
        std::vector<int> ll(lens.begin(), lens.begin() + bi.hlit);
        std::vector<int> dl(lens.begin() + bi.hlit, lens.end());
        for (int l : ll) bi.maxLitLen = std::max(bi.maxLitLen, l);
        for (int l : dl) bi.maxDistLen = std::max(bi.maxDistLen, l);
        for (int l : dl) bi.distLens.push_back(static_cast<uint8_t>(l));
        lit.build(ll);
        dist.build(dl);
      }
      for (;;) {
        int sym;
        if (!lit.decode(br, sym)) return std::nullopt;
        if (sym < 256) {
          out.push_back(static_cast<uint8_t>(sym));
          continue;
        }
        if (sym == 256) break;
        sym -= 257;
        if (sym >= 29) return std::nullopt;
        uint32_t ex;
        if (!br.bits(kLExtra[sym], ex)) return std::nullopt;
        const int len = kLBase[sym] + static_cast<int>(ex);
        int ds;
        if (!dist.decode(br, ds) || ds >= 30) return std::nullopt;
        if (!br.bits(kDExtra[ds], ex)) return std::nullopt;
        const size_t d = static_cast<size_t>(kDBase[ds]) + ex;
        if (d > out.size()) return std::nullopt;
        for (int i = 0; i < len; i++) out.push_back(out[out.size() - d]);
      }
    } else {
      return std::nullopt;
    }
    bi.rawLen = out.size() - before;
    blocks.push_back(std::move(bi));
    if (blocks.back().final) break;
  }
  return blocks;
}

}  // namespace cardel::deflatetest
