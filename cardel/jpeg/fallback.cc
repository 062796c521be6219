// The standard decoder (libjpeg-turbo) for every JPEG our own decoder does
// not take: progressive, arithmetic-coded, CMYK, RGB and damaged files.
// Its warnings about corrupt data are errors here, so a damaged file never
// comes back as a silently grey-padded image.
#include <csetjmp>
#include <cstdio>
#include <string>

// jpeglib.h needs size_t and FILE first.
#include <jerror.h>
#include <jpeglib.h>

#include "cardel/jpeg/decoder_internal.h"
#include "internal/platform/format.h"

namespace cardel {

namespace {

struct fallbackErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void onFatal(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<fallbackErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace output
  switch (cinfo->err->msg_code) {
    // Not about the image data: the pixels decode as they should.
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC: return;
    default: onFatal(cinfo);
  }
}

enum class fallbackStatus { kOK, kLibraryError, kTooLarge, kTooShort, kCancelled, kUnsupported };

struct fallbackState {
  jpeg_decompress_struct cinfo;
  fallbackErrorMgr err;
  const platform::Context* ctx = nullptr;
  int64_t maxPixels = 0;
  std::unique_ptr<platform::image::Image> img;
  uint8_t* pix = nullptr;
  int64_t stride = 0;
  bool cmyk = false;
  // Colour files come back as YCbCr with each chroma sample repeated over
  // the pixels it covers, so the conversion to RGB is the exact fixed-point
  // one of the image model, as for every other YCbCr image.
  platform::image::YCbCr* ycc = nullptr;
  std::vector<uint8_t> rowBuf;
};

// Lower bound of the blocks the first scan codes: each costs at least one
// bit of Huffman-coded data.
int64_t firstScanBlocks(const jpeg_decompress_struct& c) {
  int maxH = 1, maxV = 1;
  for (int i = 0; i < c.num_components; i++) {
    maxH = std::max(maxH, c.comp_info[i].h_samp_factor);
    maxV = std::max(maxV, c.comp_info[i].v_samp_factor);
  }
  int64_t blocks = 0;
  for (int i = 0; i < c.comps_in_scan; i++) {
    const jpeg_component_info* ci = c.cur_comp_info[i];
    if (ci == nullptr) continue;
    const int64_t w = (static_cast<int64_t>(c.image_width) * ci->h_samp_factor + maxH - 1) / maxH;
    const int64_t h = (static_cast<int64_t>(c.image_height) * ci->v_samp_factor + maxV - 1) / maxV;
    blocks += ((w + 7) / 8) * ((h + 7) / 8);
  }
  return blocks;
}

// Spreads interleaved Y, Cb, Cr rows into the planes of the YCbCr image.
void splitYCbCrRows(fallbackState* st, JDIMENSION first, JDIMENSION count) {
  platform::image::YCbCr& img = *st->ycc;
  const size_t w = static_cast<size_t>(img.Rect.Dx());
  for (JDIMENSION i = 0; i < count; i++) {
    const uint8_t* src = st->rowBuf.data() + static_cast<size_t>(i) * st->stride;
    const size_t off = static_cast<size_t>(first + i) * w;
    for (size_t x = 0; x < w; x++) {
      img.Y[off + x] = src[3 * x];
      img.Cb[off + x] = src[3 * x + 1];
      img.Cr[off + x] = src[3 * x + 2];
    }
  }
}

// Everything that may jump back from the library lives in here, with only
// trivially destructible locals, so a long jump skips no destructor.
fallbackStatus runFallback(fallbackState* st, const uint8_t* data, size_t size) {
  jpeg_decompress_struct* c = &st->cinfo;
  c->err = jpeg_std_error(&st->err.pub);
  st->err.pub.error_exit = onFatal;
  st->err.pub.emit_message = onMessage;
  if (setjmp(st->err.jump)) return fallbackStatus::kLibraryError;
  jpeg_create_decompress(c);
  jpeg_mem_src(c, data, static_cast<unsigned long>(size));
  jpeg_read_header(c, TRUE);
  if (st->maxPixels > 0 &&
      static_cast<int64_t>(c->image_width) * static_cast<int64_t>(c->image_height) > st->maxPixels)
    return fallbackStatus::kTooLarge;
  if (!c->arith_code && c->Ss == 0 &&
      static_cast<int64_t>(c->src->bytes_in_buffer) * 8 < firstScanBlocks(*c))
    return fallbackStatus::kTooShort;
  const auto r = platform::image::Rect(0, 0, static_cast<int>(c->image_width), static_cast<int>(c->image_height));
  switch (c->jpeg_color_space) {
    case JCS_GRAYSCALE: {
      c->out_color_space = JCS_GRAYSCALE;
      auto g = std::make_unique<platform::image::Gray>(r);
      st->pix = g->Pix.data();
      st->stride = g->Stride;
      st->img = std::move(g);
      break;
    }
    case JCS_YCbCr: {
      c->out_color_space = JCS_YCbCr;
      c->do_fancy_upsampling = FALSE;
      auto g = std::make_unique<platform::image::YCbCr>(r, platform::image::SubsampleRatio::k444);
      st->ycc = g.get();
      st->rowBuf.resize(static_cast<size_t>(c->image_width) * 3 * 16);
      st->pix = st->rowBuf.data();
      st->stride = static_cast<int64_t>(c->image_width) * 3;
      st->img = std::move(g);
      break;
    }
    case JCS_RGB: {
      c->out_color_space = JCS_EXT_RGBA;
      auto g = std::make_unique<platform::image::RGBA>(r);
      st->pix = g->Pix.data();
      st->stride = g->Stride;
      st->img = std::move(g);
      break;
    }
    case JCS_CMYK:
    case JCS_YCCK: {
      c->out_color_space = JCS_CMYK;
      auto g = std::make_unique<platform::image::CMYK>(r);
      st->pix = g->Pix.data();
      st->stride = g->Stride;
      st->img = std::move(g);
      st->cmyk = true;
      break;
    }
    default: return fallbackStatus::kUnsupported;
  }
  jpeg_start_decompress(c);
  JSAMPROW rows[16];
  while (c->output_scanline < c->output_height) {
    if ((c->output_scanline & 63) == 0 && st->ctx->IsDone()) return fallbackStatus::kCancelled;
    const JDIMENSION want = std::min<JDIMENSION>(16, c->output_height - c->output_scanline);
    const JDIMENSION first = c->output_scanline;
    for (JDIMENSION i = 0; i < want; i++) rows[i] = st->pix + (st->ycc ? i : first + i) * st->stride;
    const JDIMENSION got = jpeg_read_scanlines(c, rows, want);
    if (got == 0) break;
    if (st->ycc) splitYCbCrRows(st, first, got);
  }
  jpeg_finish_decompress(c);
  return fallbackStatus::kOK;
}

}  // namespace

platform::Result<std::unique_ptr<platform::image::Image>> decodeJPEGFallback(const platform::Context& ctx,
                                                                             std::span<const uint8_t> data,
                                                                             int64_t maxPixels) {
  auto st = std::make_unique<fallbackState>();
  st->ctx = &ctx;
  st->maxPixels = maxPixels;
  const fallbackStatus status = runFallback(st.get(), data.data(), data.size());
  const int64_t w = st->cinfo.image_width, h = st->cinfo.image_height;
  const int components = st->cinfo.num_components;
  jpeg_destroy_decompress(&st->cinfo);
  switch (status) {
    case fallbackStatus::kOK: break;
    case fallbackStatus::kLibraryError: return platform::Error::New(std::string("jpeg: ") + st->err.message);
    case fallbackStatus::kTooLarge: return checkJPEGPixelLimit(w, h, maxPixels);
    // What the library reports once it runs out of data, said before it
    // takes the memory for the declared size.
    case fallbackStatus::kTooShort: return platform::Error::New("jpeg: Premature end of JPEG file");
    case fallbackStatus::kCancelled: return ctx.Err();
    case fallbackStatus::kUnsupported:
      return platform::Errorf("jpeg: unsupported colour model with %d components", components);
  }
  if (st->cmyk) {
    // CMYK JPEGs hold inverted inks (the convention of the writers that
    // make them); the image model holds plain ink values.
    for (auto& b : static_cast<platform::image::CMYK&>(*st->img).Pix) b = static_cast<uint8_t>(255 - b);
  }
  return std::move(st->img);
}

}  // namespace cardel
