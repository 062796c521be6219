#include "tolvey/image/raster/jpeg_codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE first.
#include <jerror.h>
#include <jpeglib.h>

#include "internal/platform/format.h"

namespace tolvey {

namespace pimg = platform::image;
using platform::Error;

const Error& errJPEGUnsupported() {
  static const Error e = Error::New("unsupported JPEG feature");
  return e;
}

namespace {

Error unsupported(const std::string& what) { return Error::Wrap("unsupported JPEG feature: " + what, errJPEGUnsupported()); }
Error invalid(const std::string& what) { return Error::New("invalid JPEG format: " + what); }

// The frame header as far as the process goes: anything but the 8-bit
// Huffman processes is refused before libjpeg sees it (Debian's build
// decodes arithmetic coding, which the layer does not take).
Error prescanFrame(std::span<const uint8_t> d) {
  const size_t n = d.size();
  if (n < 2 || d[0] != 0xFF || d[1] != 0xD8) return invalid("missing SOI marker");
  size_t p = 2;
  while (p < n) {
    if (d[p] != 0xFF) {
      ++p;  // libjpeg skips stray bytes with a warning; it will report them
      continue;
    }
    while (p < n && d[p] == 0xFF) ++p;
    if (p >= n) return {};
    const uint8_t m = d[p++];
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;
    if (m == 0xD9 || m == 0xDA) return {};
    if (p + 2 > n) return {};
    const size_t len = size_t(d[p]) << 8 | d[p + 1];
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (m > 0xC2) return unsupported(platform::Sprintf("SOF marker %x", m));
      if (p + 2 + 6 > n || len < 8) return {};
      if (d[p + 2] != 8) return unsupported(platform::Sprintf("precision %d", d[p + 2]));
      const int comps = d[p + 7];
      if (comps != 1 && comps != 3 && comps != 4) return unsupported(platform::Sprintf("%d components", comps));
      return {};
    }
    if (len < 2) return {};
    p += len;
  }
  return {};
}

struct codecError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool unsupported;
  bool cancelled;
  bool tooManyScans;
};

bool unsupportedCode(int code) {
  switch (code) {
    case JERR_ARITH_NOTIMPL:
    case JERR_NOT_COMPILED:
    case JERR_BAD_PRECISION:
    case JERR_CCIR601_NOTIMPL:
    case JERR_COMPONENT_COUNT:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_NO_BACKING_STORE: return true;
    default: return false;
  }
}

[[noreturn]] void onFatal(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<codecError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  e->unsupported = unsupportedCode(cinfo->err->msg_code);
  std::longjmp(e->jump, 1);
}

// Warnings about corrupt or missing data end the decode: a picture built
// from damaged data must not pass as a good one.
void onMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  switch (cinfo->err->msg_code) {
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC: return;
    default: onFatal(cinfo);
  }
}

struct codecState;
struct progressHook {
  jpeg_progress_mgr pub;
  codecState* st;
};

struct codecState {
  jpeg_decompress_struct cinfo;
  codecError err;
  progressHook progress;
  const platform::Context* ctx = nullptr;
  bool checkCtx = false;
  int64_t maxPixels = 0;
  bool tooLarge = false;
  jpegConfig config;
  // Decoded samples: raw planes, or interleaved rows.
  std::vector<uint8_t> planes[3];
  int planeStride[3] = {0, 0, 0};
  int planeRows[3] = {0, 0, 0};
  std::vector<uint8_t> pix;
  bool raw = false;
  bool adobe = false;
};

void onProgress(j_common_ptr cinfo) {
  codecState* st = reinterpret_cast<progressHook*>(cinfo->progress)->st;
  if (st->checkCtx && st->ctx->IsDone()) {
    st->err.cancelled = true;
    std::longjmp(st->err.jump, 1);
  }
  if (cinfo->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kJPEGMaxScans) {
      st->err.tooManyScans = true;
      std::longjmp(st->err.jump, 1);
    }
  }
}

bool ratioOf(const jpeg_decompress_struct& c, pimg::SubsampleRatio& out) {
  const auto& y = c.comp_info[0];
  const auto& cb = c.comp_info[1];
  const auto& cr = c.comp_info[2];
  if (cb.h_samp_factor != cr.h_samp_factor || cb.v_samp_factor != cr.v_samp_factor) return false;
  if (y.h_samp_factor % cb.h_samp_factor || y.v_samp_factor % cb.v_samp_factor) return false;
  if (c.max_h_samp_factor != y.h_samp_factor || c.max_v_samp_factor != y.v_samp_factor) return false;
  const int h = y.h_samp_factor / cb.h_samp_factor, v = y.v_samp_factor / cb.v_samp_factor;
  if (h == 1 && v == 1) out = pimg::SubsampleRatio::k444;
  else if (h == 2 && v == 1) out = pimg::SubsampleRatio::k422;
  else if (h == 2 && v == 2) out = pimg::SubsampleRatio::k420;
  else if (h == 1 && v == 2) out = pimg::SubsampleRatio::k440;
  else if (h == 4 && v == 1) out = pimg::SubsampleRatio::k411;
  else if (h == 4 && v == 2) out = pimg::SubsampleRatio::k410;
  else return false;
  return true;
}

// Runs with only trivially destructible locals, so that a long jump out of
// libjpeg skips no destructor. Returns 0 on success.
int runHeader(codecState* st, const uint8_t* data, size_t size) {
  jpeg_decompress_struct* c = &st->cinfo;
  if (setjmp(st->err.jump)) return 1;
  jpeg_mem_src(c, data, static_cast<unsigned long>(size));
  jpeg_read_header(c, TRUE);
  st->config.width = static_cast<int>(c->image_width);
  st->config.height = static_cast<int>(c->image_height);
  st->config.components = c->num_components;
  st->adobe = c->saw_Adobe_marker;
  switch (c->num_components) {
    case 1: st->config.kind = jpegColorKind::kGray; break;
    case 3:
      st->config.kind = c->jpeg_color_space == JCS_RGB ? jpegColorKind::kRGB : jpegColorKind::kYCbCr;
      if (st->config.kind == jpegColorKind::kYCbCr) st->config.ratioKnown = ratioOf(*c, st->config.ratio);
      break;
    case 4: st->config.kind = jpegColorKind::kCMYK; break;
    default: ERREXIT1(c, JERR_COMPONENT_COUNT, c->num_components);
  }
  return 0;
}

int runBody(codecState* st) {
  jpeg_decompress_struct* c = &st->cinfo;
  if (setjmp(st->err.jump)) return 1;
  if (st->maxPixels > 0 && int64_t(c->image_width) * int64_t(c->image_height) > st->maxPixels) {
    st->tooLarge = true;
    return 1;
  }
  const int64_t pixels = int64_t(c->image_width) * int64_t(c->image_height);
  c->mem->max_memory_to_use =
      static_cast<long>(std::min<int64_t>(std::max<int64_t>(int64_t{64} << 20, pixels * 16), int64_t{2} << 30));
  switch (st->config.kind) {
    case jpegColorKind::kGray: c->out_color_space = JCS_GRAYSCALE; break;
    case jpegColorKind::kRGB: c->out_color_space = JCS_RGB; break;
    case jpegColorKind::kCMYK: c->out_color_space = JCS_CMYK; break;
    case jpegColorKind::kYCbCr:
      c->out_color_space = JCS_YCbCr;
      c->do_fancy_upsampling = FALSE;
      st->raw = st->config.ratioKnown;
      c->raw_data_out = st->raw ? TRUE : FALSE;
      break;
  }
  jpeg_start_decompress(c);
  if (st->raw) {
    const int maxV = c->max_v_samp_factor;
    const int mcuRows = maxV * DCTSIZE;
    const int total = static_cast<int>((c->output_height + mcuRows - 1) / mcuRows) * mcuRows;
    for (int k = 0; k < 3; ++k) {
      const jpeg_component_info& ci = c->comp_info[k];
      st->planeStride[k] = static_cast<int>(ci.width_in_blocks) * DCTSIZE;
      st->planeRows[k] = total * ci.v_samp_factor / maxV;
      st->planes[k].resize(static_cast<size_t>(st->planeStride[k]) * st->planeRows[k]);
    }
    JSAMPROW rowPtrs[3][4 * DCTSIZE];
    JSAMPARRAY arrays[3] = {rowPtrs[0], rowPtrs[1], rowPtrs[2]};
    for (int y = 0; y < total; y += mcuRows) {
      for (int k = 0; k < 3; ++k) {
        const int n = c->comp_info[k].v_samp_factor * DCTSIZE;
        const int first = y * c->comp_info[k].v_samp_factor / maxV;
        for (int i = 0; i < n; ++i)
          rowPtrs[k][i] = st->planes[k].data() + static_cast<size_t>(first + i) * st->planeStride[k];
      }
      jpeg_read_raw_data(c, arrays, static_cast<JDIMENSION>(mcuRows));
      if (st->checkCtx && st->ctx->IsDone()) {
        st->err.cancelled = true;
        return 1;
      }
    }
  } else {
    const size_t stride = static_cast<size_t>(c->output_width) * c->output_components;
    st->pix.resize(stride * c->output_height);
    while (c->output_scanline < c->output_height) {
      JSAMPROW row = st->pix.data() + stride * c->output_scanline;
      jpeg_read_scanlines(c, &row, 1);
    }
  }
  jpeg_finish_decompress(c);
  return 0;
}

void setup(codecState* st, const platform::Context* ctx) {
  std::memset(&st->cinfo, 0, sizeof st->cinfo);
  std::memset(&st->err, 0, sizeof st->err);
  std::memset(&st->progress, 0, sizeof st->progress);
  st->cinfo.err = jpeg_std_error(&st->err.pub);
  st->err.pub.error_exit = onFatal;
  st->err.pub.emit_message = onMessage;
  jpeg_create_decompress(&st->cinfo);
  st->ctx = ctx;
  st->checkCtx = ctx != nullptr && ctx->CanBeCancelled();
  st->progress.pub.progress_monitor = onProgress;
  st->progress.st = st;
  st->cinfo.progress = &st->progress.pub;
}

Error failure(const codecState& st) {
  if (st.err.cancelled) return st.ctx->Err() ? st.ctx->Err() : platform::Canceled();
  if (st.err.tooManyScans) return invalid(platform::Sprintf("more than %d scans", kJPEGMaxScans));
  const std::string msg = st.err.message[0] ? st.err.message : "invalid data";
  if (st.err.unsupported) return unsupported(msg);
  return invalid(msg);
}

std::shared_ptr<pimg::Image> buildImage(codecState& st) {
  const int w = st.config.width, h = st.config.height;
  const pimg::Rectangle rect = pimg::Rect(0, 0, w, h);
  switch (st.config.kind) {
    case jpegColorKind::kGray: {
      auto img = std::make_shared<pimg::Gray>();
      img->Rect = rect;
      img->Stride = w;
      img->Pix = std::move(st.pix);
      return img;
    }
    case jpegColorKind::kRGB: {
      auto img = std::make_shared<pimg::RGBA>(rect);
      for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) {
        std::memcpy(&img->Pix[4 * i], &st.pix[3 * i], 3);
        img->Pix[4 * i + 3] = 0xff;
      }
      return img;
    }
    case jpegColorKind::kCMYK: {
      auto img = std::make_shared<pimg::CMYK>();
      img->Rect = rect;
      img->Stride = 4 * w;
      img->Pix = std::move(st.pix);
      if (st.adobe)
        for (auto& b : img->Pix) b = static_cast<uint8_t>(255 - b);
      return img;
    }
    case jpegColorKind::kYCbCr: {
      if (!st.raw) {
        auto img = std::make_shared<pimg::YCbCr>(rect, pimg::SubsampleRatio::k444);
        for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) {
          img->Y[i] = st.pix[3 * i];
          img->Cb[i] = st.pix[3 * i + 1];
          img->Cr[i] = st.pix[3 * i + 2];
        }
        return img;
      }
      auto img = std::make_shared<pimg::YCbCr>(rect, st.config.ratio);
      std::vector<uint8_t>* dst[3] = {&img->Y, &img->Cb, &img->Cr};
      const int dstStride[3] = {img->YStride, img->CStride, img->CStride};
      for (int k = 0; k < 3; ++k) {
        if (dstStride[k] <= 0) continue;
        const int rows = static_cast<int>(dst[k]->size() / static_cast<size_t>(dstStride[k]));
        for (int y = 0; y < rows && y < st.planeRows[k]; ++y)
          std::memcpy(dst[k]->data() + static_cast<size_t>(y) * dstStride[k],
                      st.planes[k].data() + static_cast<size_t>(y) * st.planeStride[k],
                      static_cast<size_t>(std::min(dstStride[k], st.planeStride[k])));
      }
      return img;
    }
  }
  return nullptr;
}

}  // namespace

platform::Result<jpegConfig> readJPEGConfig(std::span<const uint8_t> data) {
  if (Error e = prescanFrame(data); e) return e;
  auto st = std::make_unique<codecState>();
  setup(st.get(), nullptr);
  const int rc = runHeader(st.get(), data.data(), data.size());
  jpeg_destroy_decompress(&st->cinfo);
  if (rc != 0) return failure(*st);
  return st->config;
}

platform::Result<std::shared_ptr<pimg::Image>> decodeJPEGImage(const platform::Context& ctx,
                                                               std::span<const uint8_t> data, int64_t maxPixels) {
  if (Error e = prescanFrame(data); e) return e;
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  auto st = std::make_unique<codecState>();
  setup(st.get(), &ctx);
  st->maxPixels = maxPixels;
  int rc = runHeader(st.get(), data.data(), data.size());
  if (rc == 0) rc = runBody(st.get());
  jpeg_destroy_decompress(&st->cinfo);
  if (st->tooLarge)
    return Error::New(platform::Sprintf("jpeg: %dx%d pixels exceed the decode limit", st->config.width,
                                        st->config.height));
  if (rc != 0) return failure(*st);
  return buildImage(*st);
}

}  // namespace tolvey
