#include <cstring>

#include "cardel/jpeg/decoder_internal.h"
#include "internal/platform/pool.h"

namespace cardel {

void jpegDecFrame::clear() {
  width = height = nComp = 0;
  for (auto& c : comps) c = jpegDecComp{};
  for (int i = 0; i < 4; i++) {
    qtValid[i] = false;
    dcHuff[i].valid = false;
    acHuff[i].valid = false;
  }
  ri = 0;
  hasJFIF = hasAdobe = false;
  adobeTransform = 0;
  scanStart = 0;
  sawSOF = false;
}

namespace {

platform::Pool<jpegDecFrame>& framePool() {
  static platform::Pool<jpegDecFrame> pool([] { return std::make_unique<jpegDecFrame>(); }, 16);
  return pool;
}

inline int be16(const uint8_t* p) { return p[0] << 8 | p[1]; }

bool parseSOF0(std::span<const uint8_t> body, jpegDecFrame& f) {
  if (f.sawSOF) return false;
  f.sawSOF = true;
  if (body.size() < 6) return false;
  if (body[0] != 8) return false;
  const int h = be16(&body[1]), w = be16(&body[3]), nf = body[5];
  if (h == 0 || w == 0 || (nf != 1 && nf != 3)) return false;
  if (body.size() != static_cast<size_t>(3 * nf + 6)) return false;
  f.width = w;
  f.height = h;
  f.nComp = nf;
  for (int i = 0; i < nf; i++) {
    const uint8_t* c = &body[6 + 3 * i];
    const int hs = c[1] >> 4, vs = c[1] & 15;
    if (hs < 1 || vs < 1 || c[2] > 3) return false;
    f.comps[i].id = c[0];
    f.comps[i].h = static_cast<uint8_t>(hs);
    f.comps[i].v = static_cast<uint8_t>(vs);
    f.comps[i].qtIdx = c[2];
  }
  if (nf == 1) {
    f.comps[0].h = f.comps[0].v = 1;
  } else {
    for (int i = 1; i < 3; i++)
      if (f.comps[i].h != 1 || f.comps[i].v != 1) return false;
    if (f.comps[0].h > 2 || f.comps[0].v > 2) return false;
  }
  return true;
}

bool parseSOS(std::span<const uint8_t> body, jpegDecFrame& f) {
  if (!f.sawSOF) return false;
  if (f.nComp == 3) {
    if (f.hasAdobe) {
      if (f.adobeTransform != 1) return false;
    } else if (!f.hasJFIF) {
      if (f.comps[0].id == 'R' && f.comps[1].id == 'G' && f.comps[2].id == 'B') return false;
    }
  }
  if (body.empty()) return false;
  const int ns = body[0];
  if (ns != f.nComp || body.size() != static_cast<size_t>(2 * ns + 4)) return false;
  for (int i = 0; i < ns; i++) {
    const uint8_t id = body[1 + 2 * i], tabs = body[2 + 2 * i];
    if (id != f.comps[i].id) return false;
    const int td = tabs >> 4, ta = tabs & 15;
    if (td > 3 || ta > 3) return false;
    if (!f.qtValid[f.comps[i].qtIdx] || !f.dcHuff[td].valid || !f.acHuff[ta].valid) return false;
    f.comps[i].dcTab = static_cast<uint8_t>(td);
    f.comps[i].acTab = static_cast<uint8_t>(ta);
  }
  const uint8_t* tail = &body[1 + 2 * ns];
  return tail[0] == 0 && tail[1] == 63 && tail[2] == 0;
}

}  // namespace

std::unique_ptr<jpegDecFrame> acquireJPEGDecFrame() {
  auto f = framePool().Get();
  f->clear();
  return f;
}

void releaseJPEGDecFrame(std::unique_ptr<jpegDecFrame> f) { framePool().Put(std::move(f)); }

bool parseJPEGDQT(std::span<const uint8_t> body, jpegDecFrame& f) {
  size_t p = 0;
  while (p < body.size()) {
    const uint8_t pq = body[p];
    if (pq > 15 || (pq & 15) > 3) return false;
    if (body.size() - p - 1 < 64) return false;
    const int t = pq & 15;
    for (int k = 0; k < 64; k++) f.qt[t][k] = body[p + 1 + k];
    f.qtValid[t] = true;
    p += 65;
  }
  return true;
}

bool parseJPEGDHT(std::span<const uint8_t> body, jpegDecFrame& f) {
  size_t p = 0;
  while (p < body.size()) {
    const uint8_t tcth = body[p];
    if (tcth >= 32 || (tcth & 15) > 3) return false;
    if (body.size() - p - 1 < 16) return false;
    const uint8_t* counts = &body[p + 1];
    int n = 0;
    for (int i = 0; i < 16; i++) n += counts[i];
    if (n > 256) return false;
    if (body.size() - p - 17 < static_cast<size_t>(n)) return false;
    jpegDecHuff& h = (tcth >> 4) == 0 ? f.dcHuff[tcth & 15] : f.acHuff[tcth & 15];
    if (!buildJPEGDecHuff(h, counts, body.subspan(p + 17, static_cast<size_t>(n)))) return false;
    p += 17 + static_cast<size_t>(n);
  }
  return true;
}

bool parseJPEGBaselineHeader(std::span<const uint8_t> data, jpegDecFrame& f) {
  const size_t n = data.size();
  if (n < 2 || data[0] != 0xFF || data[1] != 0xD8) return false;
  size_t p = 2;
  for (;;) {
    if (p >= n || data[p] != 0xFF) return false;
    while (p < n && data[p] == 0xFF) p++;
    if (p >= n) return false;
    const uint8_t m = data[p++];
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
    if (m == 0xD9) return false;
    if (n - p < 2) return false;
    const size_t len = static_cast<size_t>(be16(&data[p]));
    if (len < 2 || n - p < len) return false;
    const auto body = data.subspan(p + 2, len - 2);
    const size_t next = p + len;
    switch (m) {
      case 0xC0:
        if (len < 8 || !parseSOF0(body, f)) return false;
        break;
      case 0xC4:
        if (!parseJPEGDHT(body, f)) return false;
        break;
      case 0xDB:
        if (!parseJPEGDQT(body, f)) return false;
        break;
      case 0xDD:
        if (len != 4) return false;
        f.ri = be16(body.data());
        break;
      case 0xE0:
        if (len > 6 && std::memcmp(body.data(), "JFIF\0", 5) == 0) f.hasJFIF = true;
        break;
      case 0xEE:
        if (len > 13 && std::memcmp(body.data(), "Adobe", 5) == 0) {
          f.hasAdobe = true;
          f.adobeTransform = body[11];
        }
        break;
      case 0xDA:
        if (len < 6 || !parseSOS(body, f)) return false;
        f.scanStart = static_cast<int64_t>(next);
        return true;
      default:
        if ((m >= 0xE1 && m <= 0xEF) || m == 0xFE) break;
        return false;
    }
    p = next;
  }
}

jpegDecGeometry jpegDecFrameGeometry(const jpegDecFrame& f) {
  jpegDecGeometry g;
  if (f.nComp == 3) {
    g.mcuW = 8 * f.comps[0].h;
    g.mcuH = 8 * f.comps[0].v;
    g.blocksPerMCU = f.comps[0].h * f.comps[0].v + 2;
  }
  g.mcuCols = (f.width + g.mcuW - 1) / g.mcuW;
  g.mcuRows = (f.height + g.mcuH - 1) / g.mcuH;
  g.total = static_cast<int64_t>(g.mcuCols) * g.mcuRows;
  return g;
}

}  // namespace cardel
