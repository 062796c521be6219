// JPEG through libjpeg-turbo. Colour images come back as YCbCr planes in
// their coded subsampling so that the conversion to RGB is ours and exact;
// corrupt-data warnings are errors, and working memory is bounded.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "internal/platform/format.h"
#include "internal/platform/image/format.h"

namespace platform::image {
namespace {

constexpr int kMaxScans = 1000;

struct jpegSource {
  jpeg_source_mgr pub{};
  Reader* src = nullptr;
  Error readErr;
  uint8_t buf[4096];
};

struct jpegError {
  jpeg_error_mgr pub{};
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {0};
};

void errorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<jpegError*>(cinfo->err);
  if (!err->message[0]) (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

// Warnings (corrupt data, premature end) end the decode: a picture built
// from damaged data must not pass as a good one.
void emitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) errorExit(cinfo);
}

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
  auto* s = reinterpret_cast<jpegSource*>(cinfo->src);
  size_t n = 0;
  if (!s->readErr) {
    auto k = s->src->Read(std::span<uint8_t>(s->buf, sizeof s->buf));
    if (k.ok()) n = *k;
    else if (!Is(k.error(), Eof())) s->readErr = k.error();
  }
  if (s->readErr) ERREXIT(cinfo, JERR_FILE_READ);
  if (n == 0) {
    // End of data: libjpeg then sees an end marker after a warning, which
    // emitMessage turns into an error.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    s->buf[0] = 0xFF;
    s->buf[1] = JPEG_EOI;
    n = 2;
  }
  s->pub.next_input_byte = s->buf;
  s->pub.bytes_in_buffer = n;
  return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long n) {
  auto* s = reinterpret_cast<jpegSource*>(cinfo->src);
  while (n > 0) {
    if (s->pub.bytes_in_buffer == 0) fillInput(cinfo);
    const long k = std::min<long>(n, static_cast<long>(s->pub.bytes_in_buffer));
    s->pub.next_input_byte += k;
    s->pub.bytes_in_buffer -= static_cast<size_t>(k);
    n -= k;
  }
}

void termSource(j_decompress_ptr) {}

void progressMonitor(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    std::snprintf(reinterpret_cast<jpegError*>(cinfo->err)->message, JMSG_LENGTH_MAX, "more than %d scans", kMaxScans);
    longjmp(reinterpret_cast<jpegError*>(cinfo->err)->jump, 1);
  }
}

enum class jpegKind { gray, ycbcr, rgb, cmyk };

struct jpegState {
  jpeg_decompress_struct cinfo{};
  jpegError err;
  jpegSource src;
  jpeg_progress_mgr progress{};
  jpegKind kind = jpegKind::gray;
  bool adobeInverted = false;
  bool raw = false;
  SubsampleRatio ratio = SubsampleRatio::k444;
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> planes;  // raw mode: padded component planes
  std::vector<int> planeStride, planeRows;
  std::vector<uint8_t> pix;  // interleaved output otherwise
  int outComponents = 0;
};

void setup(jpegState& st, Reader& r) {
  st.cinfo.err = jpeg_std_error(&st.err.pub);
  st.err.pub.error_exit = errorExit;
  st.err.pub.emit_message = emitMessage;
  jpeg_create_decompress(&st.cinfo);
  st.src.src = &r;
  st.src.pub.init_source = initSource;
  st.src.pub.fill_input_buffer = fillInput;
  st.src.pub.skip_input_data = skipInput;
  st.src.pub.resync_to_restart = jpeg_resync_to_restart;
  st.src.pub.term_source = termSource;
  st.cinfo.src = &st.src.pub;
  st.progress.progress_monitor = progressMonitor;
  st.cinfo.progress = &st.progress;
}

bool ratioOf(const jpeg_decompress_struct& c, SubsampleRatio& out) {
  const auto& y = c.comp_info[0];
  const auto& cb = c.comp_info[1];
  const auto& cr = c.comp_info[2];
  if (cb.h_samp_factor != cr.h_samp_factor || cb.v_samp_factor != cr.v_samp_factor) return false;
  if (y.h_samp_factor % cb.h_samp_factor || y.v_samp_factor % cb.v_samp_factor) return false;
  const int h = y.h_samp_factor / cb.h_samp_factor, v = y.v_samp_factor / cb.v_samp_factor;
  if (c.max_h_samp_factor != y.h_samp_factor || c.max_v_samp_factor != y.v_samp_factor) return false;
  if (h == 1 && v == 1) out = SubsampleRatio::k444;
  else if (h == 2 && v == 1) out = SubsampleRatio::k422;
  else if (h == 2 && v == 2) out = SubsampleRatio::k420;
  else if (h == 1 && v == 2) out = SubsampleRatio::k440;
  else if (h == 4 && v == 1) out = SubsampleRatio::k411;
  else if (h == 4 && v == 2) out = SubsampleRatio::k410;
  else return false;
  return true;
}

// 0 on success, 1 when libjpeg failed, 2 for the pixel limit.
int readHeader(jpegState& st, int64_t maxPixels) {
  if (setjmp(st.err.jump)) return 1;
  jpeg_read_header(&st.cinfo, TRUE);
  st.width = static_cast<int>(st.cinfo.image_width);
  st.height = static_cast<int>(st.cinfo.image_height);
  if (maxPixels > 0 && static_cast<int64_t>(st.width) * st.height > maxPixels) return 2;
  st.adobeInverted = st.cinfo.saw_Adobe_marker;
  switch (st.cinfo.num_components) {
    case 1: st.kind = jpegKind::gray; break;
    case 3: st.kind = st.cinfo.jpeg_color_space == JCS_RGB ? jpegKind::rgb : jpegKind::ycbcr; break;
    case 4: st.kind = jpegKind::cmyk; break;
    default: ERREXIT1(&st.cinfo, JERR_BAD_J_COLORSPACE, st.cinfo.num_components);
  }
  return 0;
}

int decodeBody(jpegState& st, int64_t maxPixels) {
  if (setjmp(st.err.jump)) return 1;
  st.cinfo.mem->max_memory_to_use = static_cast<long>(std::min<int64_t>(std::max<int64_t>(int64_t{64} << 20, maxPixels * 8), int64_t{1} << 30));
  switch (st.kind) {
    case jpegKind::gray: st.cinfo.out_color_space = JCS_GRAYSCALE; break;
    case jpegKind::rgb: st.cinfo.out_color_space = JCS_RGB; break;
    case jpegKind::cmyk: st.cinfo.out_color_space = JCS_CMYK; break;
    case jpegKind::ycbcr:
      st.cinfo.out_color_space = JCS_YCbCr;
      st.cinfo.do_fancy_upsampling = FALSE;
      st.raw = ratioOf(st.cinfo, st.ratio);
      st.cinfo.raw_data_out = st.raw ? TRUE : FALSE;
      break;
  }
  jpeg_start_decompress(&st.cinfo);
  if (st.raw) {
    const int maxV = st.cinfo.max_v_samp_factor;
    const int mcuRows = maxV * DCTSIZE;
    const int total = static_cast<int>((st.cinfo.output_height + mcuRows - 1) / mcuRows) * mcuRows;
    for (int c = 0; c < 3; ++c) {
      const auto& ci = st.cinfo.comp_info[c];
      const int stride = static_cast<int>(ci.width_in_blocks) * DCTSIZE;
      const int rows = total * ci.v_samp_factor / maxV;
      st.planeStride.push_back(stride);
      st.planeRows.push_back(rows);
      st.planes.emplace_back(static_cast<size_t>(stride) * rows);
    }
    JSAMPROW rowPtrs[3][4 * DCTSIZE];
    JSAMPARRAY arrays[3] = {rowPtrs[0], rowPtrs[1], rowPtrs[2]};
    for (int y = 0; y < total; y += mcuRows) {
      for (int c = 0; c < 3; ++c) {
        const int n = st.cinfo.comp_info[c].v_samp_factor * DCTSIZE;
        const int first = y * st.cinfo.comp_info[c].v_samp_factor / maxV;
        for (int i = 0; i < n; ++i)
          rowPtrs[c][i] = st.planes[c].data() + static_cast<size_t>(first + i) * st.planeStride[c];
      }
      jpeg_read_raw_data(&st.cinfo, arrays, static_cast<JDIMENSION>(mcuRows));
    }
  } else {
    st.outComponents = st.cinfo.output_components;
    const size_t stride = static_cast<size_t>(st.cinfo.output_width) * st.outComponents;
    st.pix.resize(stride * st.cinfo.output_height);
    while (st.cinfo.output_scanline < st.cinfo.output_height) {
      JSAMPROW row = st.pix.data() + stride * st.cinfo.output_scanline;
      jpeg_read_scanlines(&st.cinfo, &row, 1);
    }
  }
  jpeg_finish_decompress(&st.cinfo);
  return 0;
}

std::shared_ptr<Image> buildImage(jpegState& st) {
  const Rectangle rect = Rect(0, 0, st.width, st.height);
  const int w = st.width, h = st.height;
  switch (st.kind) {
    case jpegKind::gray: {
      auto img = std::make_shared<Gray>(rect);
      img->Pix = std::move(st.pix);
      return img;
    }
    case jpegKind::rgb: {
      auto img = std::make_shared<RGBA>(rect);
      for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) {
        std::memcpy(&img->Pix[4 * i], &st.pix[3 * i], 3);
        img->Pix[4 * i + 3] = 0xff;
      }
      return img;
    }
    case jpegKind::cmyk: {
      auto img = std::make_shared<CMYK>(rect);
      img->Pix = std::move(st.pix);
      if (st.adobeInverted)
        for (auto& b : img->Pix) b = static_cast<uint8_t>(255 - b);
      return img;
    }
    case jpegKind::ycbcr: {
      if (!st.raw) {
        auto img = std::make_shared<YCbCr>(rect, SubsampleRatio::k444);
        for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) {
          img->Y[i] = st.pix[3 * i];
          img->Cb[i] = st.pix[3 * i + 1];
          img->Cr[i] = st.pix[3 * i + 2];
        }
        return img;
      }
      auto img = std::make_shared<YCbCr>(rect, st.ratio);
      std::vector<uint8_t>* dst[3] = {&img->Y, &img->Cb, &img->Cr};
      const int dstStride[3] = {img->YStride, img->CStride, img->CStride};
      for (int c = 0; c < 3; ++c) {
        const int rows = static_cast<int>(dst[c]->size() / std::max(dstStride[c], 1));
        for (int y = 0; y < rows && y < st.planeRows[c]; ++y)
          std::memcpy(dst[c]->data() + static_cast<size_t>(y) * dstStride[c],
                      st.planes[c].data() + static_cast<size_t>(y) * st.planeStride[c],
                      static_cast<size_t>(std::min(dstStride[c], st.planeStride[c])));
      }
      return img;
    }
  }
  return nullptr;
}

Error jpegFailure(jpegState& st) {
  if (st.src.readErr) return st.src.readErr;
  return Error::New(std::string("jpeg: ") + (st.err.message[0] ? st.err.message : "invalid data"));
}

}  // namespace

// The configuration comes from the markers up to the frame header alone, so
// that damage in later tables does not hide the size of a picture.
Result<Config> DecodeJPEGConfig(Reader& r) {
  auto readN = [&](uint8_t* p, size_t n) -> Error {
    Error e = ReadFull(r, std::span<uint8_t>(p, n));
    if (e && Is(e, Eof())) return UnexpectedEof();
    return e;
  };
  uint8_t b[16];
  if (auto e = readN(b, 2)) return e;
  if (b[0] != 0xFF || b[1] != 0xD8) return Error::New("jpeg: invalid format: missing SOI marker");
  bool jfif = false, adobe = false;
  uint8_t adobeTransform = 0;
  for (;;) {
    if (auto e = readN(b, 1)) return e;
    if (b[0] != 0xFF) continue;  // stray bytes between segments
    uint8_t marker = 0xFF;
    while (marker == 0xFF) {
      if (auto e = readN(&marker, 1)) return e;
    }
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9 || marker == 0xDA) return Error::New("jpeg: invalid format: missing frame header");
    if (auto e = readN(b, 2)) return e;
    const int len = b[0] << 8 | b[1];
    if (len < 2) return Error::New("jpeg: invalid format: short segment length");
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (len < 8) return Error::New("jpeg: invalid format: short frame header");
      if (auto e = readN(b, 6)) return e;
      const int height = b[1] << 8 | b[2], width = b[3] << 8 | b[4], comps = b[5];
      if (width == 0 || height == 0) return Error::New("jpeg: invalid format: zero dimension");
      uint8_t ids[4] = {0, 0, 0, 0};
      for (int i = 0; i < comps && i < 4; ++i) {
        uint8_t c[3];
        if (auto e = readN(c, 3)) return e;
        ids[i] = c[0];
      }
      Config cfg;
      cfg.Width = width;
      cfg.Height = height;
      switch (comps) {
        case 1: cfg.ColorModel = Model::kGray; break;
        case 3: {
          bool rgb = false;
          if (jfif) rgb = false;
          else if (adobe) rgb = adobeTransform == 0;
          else rgb = ids[0] == 'R' && ids[1] == 'G' && ids[2] == 'B';
          cfg.ColorModel = rgb ? Model::kRGBA : Model::kYCbCr;
          break;
        }
        case 4: cfg.ColorModel = Model::kCMYK; break;
        default: return Error::New("jpeg: unsupported feature: number of components");
      }
      return cfg;
    }
    int left = len - 2;
    if ((marker == 0xE0 || marker == 0xEE) && left >= 5) {
      const int n = std::min(left, 12);
      if (auto e = readN(b, static_cast<size_t>(n))) return e;
      left -= n;
      if (marker == 0xE0 && std::memcmp(b, "JFIF\0", 5) == 0) jfif = true;
      if (marker == 0xEE && n >= 12 && std::memcmp(b, "Adobe", 5) == 0) adobe = true, adobeTransform = b[11];
    }
    uint8_t skip[512];
    while (left > 0) {
      const int n = std::min<int>(left, sizeof skip);
      if (auto e = readN(skip, static_cast<size_t>(n))) return e;
      left -= n;
    }
  }
}

Result<std::shared_ptr<Image>> DecodeJPEG(Reader& r, const DecodeLimits& limits) {
  auto st = std::make_unique<jpegState>();
  setup(*st, r);
  int rc = readHeader(*st, limits.MaxPixels);
  if (rc == 0) rc = decodeBody(*st, limits.MaxPixels);
  jpeg_destroy_decompress(&st->cinfo);
  if (rc == 2) return Errorf("jpeg: %dx%d pixels exceed the decode limit", st->width, st->height);
  if (rc != 0) return jpegFailure(*st);
  return buildImage(*st);
}

}  // namespace platform::image
