// GIF through giflib: the first frame as a paletted image placed at its
// position on the logical screen, with the transparent colour (if any) as
// transparent black.
#include <gif_lib.h>

#include <cstring>

#include "internal/platform/format.h"
#include "internal/platform/image/format.h"

namespace platform::image {
namespace {

struct gifInput {
  Reader* src = nullptr;
  Error err;
};

int gifRead(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<gifInput*>(gif->UserData);
  if (in->err || n <= 0) return 0;
  size_t got = 0;
  while (got < static_cast<size_t>(n)) {
    auto k = in->src->Read(std::span<uint8_t>(out + got, static_cast<size_t>(n) - got));
    if (!k.ok()) {
      if (!Is(k.error(), Eof())) in->err = k.error();
      break;
    }
    got += *k;
  }
  return static_cast<int>(got);
}

struct gifCloser {
  GifFileType* gif = nullptr;
  ~gifCloser() {
    if (gif) DGifCloseFile(gif, nullptr);
  }
};

Error gifError(gifInput& in, int code, const char* what) {
  if (in.err) return in.err;
  const char* msg = GifErrorString(code);
  return Error::New(std::string("gif: ") + what + (msg ? std::string(": ") + msg : std::string()));
}

std::vector<Color> paletteOf(const ColorMapObject* map) {
  std::vector<Color> p;
  if (!map) return p;
  for (int i = 0; i < map->ColorCount && i < 256; ++i)
    p.push_back(Color::RGBA(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue, 0xff));
  return p;
}

Result<GifFileType*> openGIF(gifInput& in, gifCloser& closer) {
  int code = 0;
  GifFileType* gif = DGifOpen(&in, gifRead, &code);
  if (!gif) return gifError(in, code, "can't recognize format");
  closer.gif = gif;
  return gif;
}

}  // namespace

Result<Config> DecodeGIFConfig(Reader& r) {
  gifInput in{&r, {}};
  gifCloser closer;
  auto gif = openGIF(in, closer);
  if (!gif.ok()) return gif.error();
  Config cfg;
  cfg.Width = (*gif)->SWidth;
  cfg.Height = (*gif)->SHeight;
  if ((*gif)->SColorMap) {
    cfg.ColorModel = Model::kPaletted;
    cfg.Palette = paletteOf((*gif)->SColorMap);
  }
  return cfg;
}

Result<std::shared_ptr<Image>> DecodeGIF(Reader& r, const DecodeLimits& limits) {
  gifInput in{&r, {}};
  gifCloser closer;
  auto opened = openGIF(in, closer);
  if (!opened.ok()) return opened.error();
  GifFileType* gif = *opened;
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return gifError(in, gif->Error, "reading record");
    if (type == TERMINATE_RECORD_TYPE) return Error::New("gif: missing image data");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return gifError(in, gif->Error, "reading extension");
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return gifError(in, gif->Error, "reading extension");
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return gifError(in, gif->Error, "reading image descriptor");
    const GifImageDesc& d = gif->Image;
    const int64_t left = d.Left, top = d.Top, w = d.Width, h = d.Height;
    if (left + w > gif->SWidth || top + h > gif->SHeight)
      return Error::New("gif: frame bounds larger than image bounds");
    if (limits.MaxPixels > 0 && w * h > limits.MaxPixels)
      return Errorf("gif: %dx%d pixels exceed the decode limit", w, h);
    std::vector<Color> palette = paletteOf(d.ColorMap ? d.ColorMap : gif->SColorMap);
    if (palette.empty()) return Error::New("gif: no color table");
    if (transparent >= 0) {
      if (static_cast<size_t>(transparent) >= palette.size()) palette.resize(transparent + 1, Color::RGBA(0, 0, 0, 0));
      palette[transparent] = Color::RGBA(0, 0, 0, 0);
    }
    auto img = std::make_shared<Paletted>(
        Rect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(left + w), static_cast<int>(top + h)),
        std::move(palette));
    std::vector<int> order;
    order.reserve(static_cast<size_t>(h));
    if (d.Interlace) {
      static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < h; y += kStep[pass]) order.push_back(y);
    } else {
      for (int y = 0; y < h; ++y) order.push_back(y);
    }
    for (int y : order) {
      uint8_t* row = img->Pix.data() + static_cast<size_t>(y) * img->Stride;
      if (w > 0 && DGifGetLine(gif, row, static_cast<int>(w)) == GIF_ERROR)
        return gifError(in, gif->Error, "reading image data");
    }
    if (img->Palette.size() < 256)
      for (uint8_t v : img->Pix)
        if (v >= img->Palette.size()) return Error::New("gif: invalid pixel value");
    return std::shared_ptr<Image>(std::move(img));
  }
}

}  // namespace platform::image
