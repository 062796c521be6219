#include "cardel/png/png_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "cardel/base/errors.h"
#include "cardel/deflate/deflate_testing.h"
#include "cardel/png/png_encoder.h"
#include "cardel/png/png_testing.h"

namespace cardel {
namespace {

namespace img = platform::image;

struct source {
  std::unique_ptr<img::Image> m;
  const std::vector<uint8_t>* pix = nullptr;
  int64_t stride = 0;
  bool premultiplied = false;
};

// A source fitting a colour model: grey or colour, opaque or not, with
// repeated rows and edges.
source makeSource(bool grey, bool opaque, bool premultiplied, int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::unique_ptr<img::Image> m;
  std::vector<uint8_t>* pix;
  int stride;
  if (premultiplied) {
    auto r = std::make_unique<img::RGBA>(img::Rect(0, 0, w, h));
    pix = &r->Pix;
    stride = r->Stride;
    m = std::move(r);
  } else {
    auto r = std::make_unique<img::NRGBA>(img::Rect(0, 0, w, h));
    pix = &r->Pix;
    stride = r->Stride;
    m = std::move(r);
  }
  for (int y = 0; y < h; y++) {
    uint8_t* row = pix->data() + static_cast<size_t>(y) * static_cast<size_t>(stride);
    if (y % 4 == 2) {
      std::memcpy(row, row - stride, static_cast<size_t>(w) * 4);
      continue;
    }
    for (int x = 0; x < w; x++) {
      uint8_t* p = row + 4 * x;
      const uint8_t a = opaque ? 255 : static_cast<uint8_t>((x * 5 + y * 3) % 256);
      uint8_t c[3] = {static_cast<uint8_t>(((x / 8 + y / 8) % 2) * 180 + rng() % 3), static_cast<uint8_t>(x + y),
                      static_cast<uint8_t>(rng())};
      if (grey) c[1] = c[2] = c[0];
      for (int k = 0; k < 3; k++) p[k] = premultiplied ? static_cast<uint8_t>(c[k] * a / 255) : c[k];
      p[3] = a;
    }
  }
  return {std::move(m), pix, stride, premultiplied};
}

std::vector<uint8_t> streamEncode(const source& s, bool grey, bool opaque, int level, const std::vector<int>& bands) {
  platform::VectorWriter w;
  const auto b = s.m->Bounds();
  auto enc = NewPNGStreamEncoder(&w, b.Dx(), b.Dy(), opaque, grey, level, {}, nullptr);
  EXPECT_TRUE(enc.ok());
  int y = 0;
  size_t i = 0;
  while (y < b.Dy()) {
    const int rows = std::min(bands[i++ % bands.size()], b.Dy() - y);
    const std::span<const uint8_t> p(s.pix->data() + static_cast<size_t>(y) * static_cast<size_t>(s.stride),
                                     s.pix->size() - static_cast<size_t>(y) * static_cast<size_t>(s.stride));
    EXPECT_TRUE((*enc)->WriteRGBARows(platform::Context(), p, s.stride, rows, s.premultiplied).ok());
    y += rows;
  }
  EXPECT_TRUE((*enc)->Close().ok());
  EXPECT_TRUE((*enc)->Close().ok()) << "a second Close does nothing";
  return w.buf;
}

TEST(PNGStream, EveryColourModelMatchesTheOneShotEncoder) {
  struct model {
    bool grey, opaque;
    int colorType;
  };
  const model models[] = {{true, true, 0}, {true, false, 4}, {false, true, 2}, {false, false, 6}};
  std::vector<std::vector<uint8_t>> files;
  std::vector<std::vector<uint8_t>> wants;
  std::vector<bool> pm;
  std::vector<std::string> names;
  bool paethInStream = false;
  for (const model& md : models) {
    for (bool premultiplied : {false, true}) {
      if (md.opaque && premultiplied) continue;
      const source s = makeSource(md.grey, md.opaque, premultiplied, 67, 150, 3);
      for (int level : {1, 4, 5, 6, 9}) {
        const auto streamed = streamEncode(s, md.grey, md.opaque, level, {1, 7, 32, 100});
        auto d = pngtest::decodeForTesting(streamed, false);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->colorType, md.colorType);
        EXPECT_EQ(d->depth, 8);
        EXPECT_EQ(d->zlib[1], pngZlibHeader(level)[1]);
        for (size_t i = 0; i + 1 < d->filters.size(); i++) {
          EXPECT_FALSE(d->filters[i] == 4 && level != 5 && level < 6) << "Paeth only at level 5 and above";
        }
        if (level == 5) {
          for (int f : d->filters) paethInStream = paethInStream || f == 4;
        }
        PNGEncodeOptions o;
        o.CompressionLevel = level;
        const std::string name = "type " + std::to_string(md.colorType) + (premultiplied ? " premultiplied" : "") +
                                 " level " + std::to_string(level);
        platform::VectorWriter one;
        ASSERT_TRUE(EncodePNGContext(platform::Context(), &one, s.m.get(), o).ok());
        auto od = pngtest::decodeForTesting(one.buf, false);
        ASSERT_TRUE(od.has_value());
        if (level == 5) {
          for (int f : od->filters) EXPECT_NE(f, 4) << name << ": the one-shot encoder never takes Paeth";
        }
        using bytesp = const std::vector<uint8_t>*;
        for (bytesp f : {bytesp{&streamed}, bytesp{&one.buf}}) {
          files.push_back(*f);
          wants.push_back(pngtest::expectedStraightRGBA(*s.m));
          pm.push_back(premultiplied);
          names.push_back(name + (f == &streamed ? " streamed" : " one-shot"));
        }
      }
    }
  }
  EXPECT_TRUE(paethInStream) << "the level-5 stream chooser considers Paeth";
  if (!pngtest::haveOracles()) GTEST_SKIP() << "pngcheck or python3 PIL missing";
  const auto res = pngtest::checkWithOracles(files, pm);
  for (size_t i = 0; i < files.size(); i++) {
    EXPECT_TRUE(res[i].pngcheckOK) << names[i] << res[i].error << res[i].pngcheckText;
    ASSERT_TRUE(res[i].pilOK) << names[i] << res[i].error;
    if (pm[i]) {
      EXPECT_EQ(pngtest::compareRGBA(res[i].rgba, wants[i], true), "") << names[i];
    } else {
      EXPECT_EQ(res[i].rgbaCRC, deflatetest::crc32Of(wants[i])) << names[i];
    }
  }
}

TEST(PNGStream, RepeatedRowsAndTheFirstRow) {
  // Three all-zero rows: the first is filtered without a row above (Sub),
  // the others are Up rows of zeros.
  for (int level : {1, 9}) {
    platform::VectorWriter w;
    auto enc = NewPNGStreamEncoder(&w, 5, 3, true, false, level, {}, nullptr);
    ASSERT_TRUE(enc.ok());
    std::vector<uint8_t> zeros(5 * 4 * 3, 0);
    for (size_t i = 3; i < zeros.size(); i += 4) zeros[i] = 255;
    ASSERT_TRUE((*enc)->WriteRGBARows(platform::Context(), zeros, 20, 3, false).ok());
    ASSERT_TRUE((*enc)->Close().ok());
    auto d = pngtest::decodeForTesting(w.buf);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->filters, (std::vector<int>{level <= 5 ? 1 : 0, 2, 2})) << level;
    EXPECT_EQ(d->filtered, (std::vector<uint8_t>{static_cast<uint8_t>(level <= 5 ? 1 : 0), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
}

TEST(PNGStream, BadCallsChangeNothing) {
  platform::VectorWriter w;
  const platform::Context bg;
  EXPECT_TRUE(platform::Is(NewPNGStreamEncoder(nullptr, 4, 4, true, true, 5, {}, nullptr).error(), ErrInvalidArgument()));
  EXPECT_TRUE(platform::Is(NewPNGStreamEncoder(&w, 0, 4, true, true, 5, {}, nullptr).error(), ErrInvalidArgument()));
  EXPECT_TRUE(platform::Is(NewPNGStreamEncoder(&w, 4, int64_t{1} << 31, true, true, 5, {}, nullptr).error(), ErrInvalidArgument()));
  EXPECT_TRUE(w.buf.empty());

  const source s = makeSource(false, false, false, 6, 8, 1);
  auto enc = NewPNGStreamEncoder(&w, 6, 8, false, false, 5, {}, nullptr);
  ASSERT_TRUE(enc.ok());
  PNGStreamEncoder& e = **enc;
  const size_t head = w.buf.size();
  std::vector<uint8_t> ten(24 * 10, 7);
  EXPECT_TRUE(platform::Is(e.WriteRGBARows(bg, ten, 24, 10, false), ErrInvalidArgument())) << "rows past the height";
  EXPECT_TRUE(platform::Is(e.WriteRGBARows(bg, ten, 23, 2, false), ErrInvalidArgument())) << "stride below a row";
  EXPECT_TRUE(platform::Is(e.WriteRGBARows(bg, std::span<const uint8_t>(ten).first(47), 24, 2, false), ErrInvalidArgument()));
  EXPECT_TRUE(platform::Is(e.WriteRGBARows(bg, {}, 24, 1, false), ErrInvalidArgument()));
  EXPECT_TRUE(platform::Is(e.WriteRGBARows(bg, ten, 24, -1, false), ErrInvalidArgument()));
  EXPECT_TRUE(e.WriteRGBARows(bg, ten, 24, 0, false).ok());
  Surface narrow{0, 5, 1, 20, 4, FormatRGBA8, {}, false, std::span<uint8_t>(ten.data(), 20)};
  EXPECT_TRUE(platform::Is(e.WriteSurfaceBand(bg, &narrow), ErrInvalidArgument()));
  EXPECT_TRUE(platform::Is(e.WriteSurfaceBand(bg, nullptr), ErrInvalidArgument()));
  EXPECT_EQ(w.buf.size(), head) << "nothing written by a bad call";

  // The stream goes on as if they never happened; closing short fails.
  ASSERT_TRUE(e.WriteRGBARows(bg, *s.pix, s.stride, 7, false).ok());
  EXPECT_TRUE(platform::Is(e.Close(), ErrInvalidArgument())) << "7 of 8 rows";
  EXPECT_TRUE(e.Close().ok()) << "a second Close does nothing";
  EXPECT_TRUE(platform::Is(e.WriteRGBARows(bg, *s.pix, s.stride, 1, false), ErrInvalidArgument())) << "closed";
}

TEST(PNGStream, SurfaceBands) {
  const int w = 9;
  // Grey bytes into an RGBA stream: (g, g, g, 255). Then formats read
  // through the pixel accessor.
  std::vector<uint8_t> grey(w * 2);
  for (size_t i = 0; i < grey.size(); i++) grey[i] = static_cast<uint8_t>(i * 13);
  std::vector<uint8_t> bgra(w * 4 * 2);
  for (size_t i = 0; i < bgra.size(); i++) bgra[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 255;  // opaque, so the bytes come back exactly
  std::vector<uint8_t> rgba16(w * 8 * 2);
  for (size_t i = 0; i < rgba16.size(); i += 2) {
    const uint16_t v = static_cast<uint16_t>(i * 200 + 5);
    rgba16[i] = static_cast<uint8_t>(v);
    rgba16[i + 1] = static_cast<uint8_t>(v >> 8);
  }
  for (size_t i = 6; i < rgba16.size(); i += 8) rgba16[i] = rgba16[i + 1] = 0xff;
  std::vector<uint8_t> alpha(w * 2, 0);
  for (size_t i = 0; i < alpha.size(); i++) alpha[i] = static_cast<uint8_t>(i * 14);

  platform::VectorWriter out;
  auto enc = NewPNGStreamEncoder(&out, w, 8, false, false, 6, {}, nullptr);
  ASSERT_TRUE(enc.ok());
  const platform::Context bg;
  Surface g{0, w, 2, w, 1, FormatGray8, {}, true, grey};
  Surface b{0, w, 2, w * 4, 4, FormatBGRA8, {}, true, bgra};
  Surface r{0, w, 2, w * 8, 4, FormatRGBA16, {}, true, rgba16};
  Surface a{0, w, 2, w, 1, FormatA8, {}, false, alpha};
  for (const Surface* s : {&g, &b, &r, &a}) ASSERT_TRUE((*enc)->WriteSurfaceBand(bg, s).ok());
  ASSERT_TRUE((*enc)->Close().ok());

  std::vector<uint8_t> want;
  for (uint8_t v : grey) want.insert(want.end(), {v, v, v, 255});
  for (size_t i = 0; i < bgra.size(); i += 4) want.insert(want.end(), {bgra[i + 2], bgra[i + 1], bgra[i], 255});
  for (size_t i = 0; i < rgba16.size(); i += 8) {
    for (int k = 0; k < 3; k++) {
      const double v = (rgba16[i + 2 * k] | rgba16[i + 2 * k + 1] << 8) / 65535.0;
      want.push_back(static_cast<uint8_t>(std::floor(v * 255 + 0.5)));
    }
    want.push_back(255);
  }
  // A8 reads as premultiplied white: straight white under its alpha.
  for (uint8_t v : alpha) want.insert(want.end(), {static_cast<uint8_t>(v == 0 ? 0 : 255), static_cast<uint8_t>(v == 0 ? 0 : 255), static_cast<uint8_t>(v == 0 ? 0 : 255), v});
  if (!pngtest::haveOracles()) GTEST_SKIP() << "pngcheck or python3 PIL missing";
  const auto res = pngtest::checkWithOracles({out.buf});
  EXPECT_TRUE(res[0].pngcheckOK) << res[0].pngcheckText;
  ASSERT_TRUE(res[0].pilOK) << res[0].error;
  EXPECT_EQ(pngtest::compareRGBA(res[0].rgba, want, false), "");
}

TEST(PNGStream, GreyStreamMixingGreyBandsAndRGBARows) {
  // RGBA row A, a grey band row B, then RGBA row A again: the third row
  // must not be taken for a repeat of the second.
  const int w = 4;
  std::vector<uint8_t> rowA = {10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255, 40, 40, 40, 255};
  std::vector<uint8_t> rowB = {90, 80, 70, 60};
  platform::VectorWriter out;
  auto enc = NewPNGStreamEncoder(&out, w, 4, true, true, 1, {}, nullptr);
  ASSERT_TRUE(enc.ok());
  const platform::Context bg;
  Surface band{0, w, 1, w, 1, FormatGray8, {}, true, rowB};
  ASSERT_TRUE((*enc)->WriteRGBARows(bg, rowA, 16, 1, false).ok());
  ASSERT_TRUE((*enc)->WriteSurfaceBand(bg, &band).ok());
  ASSERT_TRUE((*enc)->WriteRGBARows(bg, rowA, 16, 1, false).ok());
  ASSERT_TRUE((*enc)->WriteSurfaceBand(bg, &band).ok());
  ASSERT_TRUE((*enc)->Close().ok());
  auto d = pngtest::decodeForTesting(out.buf);
  ASSERT_TRUE(d.has_value());
  std::vector<uint8_t> want;
  for (int y = 0; y < 4; y++) {
    for (int x = 0; x < w; x++) {
      const uint8_t v = y % 2 == 0 ? rowA[4 * static_cast<size_t>(x)] : rowB[static_cast<size_t>(x)];
      want.insert(want.end(), {v, v, v, 255});
    }
  }
  EXPECT_EQ(d->rgba, want);
}

// A sink that cancels a context, or fails, after its first few writes.
class afterSink final : public platform::Writer {
 public:
  platform::Error Write(std::span<const uint8_t> p) override {
    if (++writes > after) {
      if (cancel) {
        cancel({});
      } else {
        return failure;
      }
    }
    buf.insert(buf.end(), p.begin(), p.end());
    return {};
  }
  int writes = 0;
  int after = 1;
  platform::CancelFunc cancel;
  platform::Error failure = platform::Error::New("disk full");
  std::vector<uint8_t> buf;
};

TEST(PNGStream, ErrorsStickAndCloseGivesBackTheState) {
  const source s = makeSource(false, true, false, 300, 400, 5);
  {
    // Cancelled between calls: the next call stores and returns the
    // context's error, and so do all later ones.
    PNGEncoder pool;
    auto [ctx, cancel] = platform::WithCancel(platform::Context());
    platform::VectorWriter w;
    auto enc = NewPNGStreamEncoder(&w, 300, 400, true, false, 5, {}, &pool);
    ASSERT_TRUE(enc.ok());
    ASSERT_TRUE((*enc)->WriteRGBARows(ctx, *s.pix, s.stride, 100, false).ok());
    cancel({});
    EXPECT_TRUE(platform::Is((*enc)->WriteRGBARows(ctx, *s.pix, s.stride, 100, false), platform::Canceled()));
    EXPECT_TRUE(platform::Is((*enc)->WriteRGBARows(platform::Context(), *s.pix, s.stride, 1, false), platform::Canceled()));
    const size_t written = w.buf.size();
    EXPECT_TRUE(platform::Is((*enc)->Close(), platform::Canceled()));
    EXPECT_EQ(w.buf.size(), written) << "closing a failed stream writes nothing more";
    EXPECT_EQ(pool.slotsForTesting(), 1u);
  }
  {
    // The sink fails once compressed data flows: the error is kept.
    PNGEncoder pool;
    afterSink sink;
    auto enc = NewPNGStreamEncoder(&sink, 300, 400, true, false, 1, {}, &pool);
    ASSERT_TRUE(enc.ok());
    platform::Error werr;
    for (int y = 0; y < 400 && !werr; y += 50) {
      werr = (*enc)->WriteRGBARows(platform::Context(),
                                   std::span<const uint8_t>(*s.pix).subspan(static_cast<size_t>(y) * static_cast<size_t>(s.stride)),
                                   s.stride, 50, false);
    }
    if (werr) {
      EXPECT_TRUE(platform::Is(werr, sink.failure));
    }
    EXPECT_TRUE(platform::Is((*enc)->Close(), sink.failure)) << "the stored error, or the trailer's";
    EXPECT_TRUE((*enc)->Close().ok());
    EXPECT_EQ(pool.slotsForTesting(), 1u);
  }
  {
    // Dropped without Close: the state still goes back.
    PNGEncoder pool;
    platform::VectorWriter w;
    auto enc = NewPNGStreamEncoder(&w, 300, 400, true, false, 9, {}, &pool);
    ASSERT_TRUE(enc.ok());
    ASSERT_TRUE((*enc)->WriteRGBARows(platform::Context(), *s.pix, s.stride, 10, false).ok());
    EXPECT_EQ(pool.slotsForTesting(), 0u);
    (*enc).reset();
    EXPECT_EQ(pool.slotsForTesting(), 1u);
  }
}

// Encodes the image as concurrent bands joined like the band renderer does.
std::vector<uint8_t> bandEncode(const source& s, uint8_t colorType, int bpp, int level, int bandRows, PNGEncoder* enc) {
  const auto b = s.m->Bounds();
  const int w = b.Dx(), h = b.Dy();
  const int n = (h + bandRows - 1) / bandRows;
  std::vector<stripeResult> results(static_cast<size_t>(n));
  std::vector<std::thread> threads;
  for (int i = 0; i < n; i++) {
    threads.emplace_back([&, i] {
      const int64_t y0 = static_cast<int64_t>(i) * bandRows;
      const int64_t rows = std::min<int64_t>(bandRows, h - y0);
      const std::span<const uint8_t> pix(s.pix->data() + y0 * s.stride, static_cast<size_t>(rows * s.stride));
      std::span<const uint8_t> prev;
      if (y0 > 0) prev = std::span<const uint8_t>(s.pix->data() + (y0 - 1) * s.stride, static_cast<size_t>(w) * 4);
      results[static_cast<size_t>(i)] = encodePNGRGBABand(platform::Context(), enc, pix, prev, w, rows, s.stride,
                                                          colorType, bpp, level, s.premultiplied, i == n - 1);
    });
  }
  for (auto& t : threads) t.join();
  platform::VectorWriter out;
  EXPECT_TRUE(writePNGSignatureAndIHDR(out, static_cast<uint32_t>(w), static_cast<uint32_t>(h), 8, colorType, {}).ok());
  auto iw = acquirePNGIDATWriterRef(&out);
  EXPECT_TRUE(iw->Write(pngZlibHeader(level)).ok());
  uint32_t adler = 1;
  for (int i = 0; i < n; i++) {
    stripeResult& r = results[static_cast<size_t>(i)];
    EXPECT_TRUE(r.err.ok());
    EXPECT_TRUE(iw->Write(r.state->buf.unread()).ok());
    adler = i == 0 ? r.adler : pngAdler32Combine(adler, r.adler, r.rawLen);
    r.state.reset();
  }
  const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                              static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
  EXPECT_TRUE(iw->Write(trailer).ok());
  EXPECT_TRUE(iw->flush().ok());
  EXPECT_TRUE(writePNGIEND(out).ok());
  return out.buf;
}

TEST(PNGStream, ConcurrentBandsJoinIntoOneStream) {
  PNGEncoder enc;
  std::vector<std::vector<uint8_t>> files;
  std::vector<std::vector<uint8_t>> wants;
  std::vector<bool> pm;
  struct tc {
    bool grey, opaque, premultiplied;
    uint8_t type;
    int bpp;
  };
  for (const tc c : {tc{false, true, false, 2, 3}, tc{false, false, true, 6, 4}, tc{true, false, false, 4, 2}, tc{true, true, false, 0, 1}}) {
    const source s = makeSource(c.grey, c.opaque, c.premultiplied, 83, 700, 11);
    for (int level : {1, 5, 7}) {
      const auto joined = bandEncode(s, c.type, c.bpp, level, 128, &enc);
      // The same pixels as the one-shot encoding, and the same filtered rows
      // as a one-stripe band encode.
      const auto single = bandEncode(s, c.type, c.bpp, level, 700, &enc);
      auto dj = pngtest::decodeForTesting(joined);
      auto ds = pngtest::decodeForTesting(single);
      ASSERT_TRUE(dj.has_value() && ds.has_value()) << int(c.type) << " " << level;
      EXPECT_EQ(dj->filtered, ds->filtered) << int(c.type) << " " << level;
      files.push_back(joined);
      wants.push_back(pngtest::expectedStraightRGBA(*s.m));
      pm.push_back(c.premultiplied);
    }
  }
  EXPECT_LE(enc.slotsForTesting(), 8u);

  // A previous row of the wrong length counts as none.
  const source s = makeSource(false, true, false, 20, 10, 2);
  auto seg = [&](std::span<const uint8_t> prev) {
    stripeResult r = encodePNGRGBABand(platform::Context(), nullptr, *s.pix, prev, 20, 10, s.stride, 2, 3, 3, false, true);
    EXPECT_TRUE(r.err.ok());
    return deflatetest::zlibInflate(r.state->buf.unread(), -15).value_or(std::vector<uint8_t>{});
  };
  const std::vector<uint8_t> wrong(79, 1), right(80, 1);
  EXPECT_EQ(seg(wrong), seg({}));
  EXPECT_NE(seg(right), seg({}));
  EXPECT_TRUE(platform::Is(encodePNGRGBABand(platform::Context(), nullptr, *s.pix, {}, 20, 10, s.stride, 3, 1, 3, false, true).err, ErrInvalidArgument()));

  if (!pngtest::haveOracles()) GTEST_SKIP() << "pngcheck or python3 PIL missing";
  const auto res = pngtest::checkWithOracles(files, pm);
  for (size_t i = 0; i < files.size(); i++) {
    EXPECT_TRUE(res[i].pngcheckOK) << i << res[i].pngcheckText;
    ASSERT_TRUE(res[i].pilOK) << res[i].error;
    if (pm[i]) {
      EXPECT_EQ(pngtest::compareRGBA(res[i].rgba, wants[i], true), "") << i;
    } else {
      EXPECT_EQ(res[i].rgbaCRC, deflatetest::crc32Of(wants[i])) << i;
    }
  }
}

}  // namespace
}  // namespace cardel
