// The image tool's decoders for BMP, GIF, TIFF and JBIG2 files. BMP and GIF
// files are fed whole through the module's progressive decoder: BMP rows
// become a 24-bit bitmap; GIF frames 0 to N are composed onto the logical
// screen. A TIFF page is decoded from a stream over the file into 32-bit
// RGB. The first JBIG2 page stays the module's 1-bpp page, with a palette
// of white (0) and black (1).
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/codecs/codec_host.h"
#include "core/foundation/zr_memory.h"
#include "core/foundation/zr_stream.h"
#include "core/graphics/zr_dib.h"
#include "tools/imgconv/imgconv.h"
#include "tools/imgconv/imgconv_rows.h"

namespace {

// A bitmap cleared to opaque black, or null with "out of memory".
CZR_DIBitmap* NewBitmap(int width, int height, uint32_t format, std::string& error) {
  std::unique_ptr<CZR_DIBitmap> bitmap(new CZR_DIBitmap);  // null when memory runs out
  if (!bitmap || !bitmap->Create(width, height, format)) {
    error = kImgConvOutOfMemory;
    return nullptr;
  }
  bitmap->Clear(0xFF000000);
  return bitmap.release();
}

// A bitmap whose every pixel the caller writes, not cleared; null with "out
// of memory".
CZR_DIBitmap* NewBitmapForOverwrite(int width, int height, uint32_t format, std::string& error) {
  CZR_DIBitmap* bitmap = ImgConvBlockBitmap::ForOverwrite(width, height, format);
  if (!bitmap) error = kImgConvOutOfMemory;
  return bitmap;
}

// The colour of a palette index: black beyond the palette.
uint32_t PaletteColour(const uint32_t* palette, int entries, int index) {
  return index < entries ? palette[index] & 0xFFFFFF : 0;
}

struct BmpClient {
  const std::vector<uint8_t>* file;
  size_t next = 0;
  size_t rowBytes = 0;
  std::vector<uint8_t> rows;  // height rows of rowBytes, zero where never delivered
};

int BmpReposition(void* c, uint32_t offset) {
  BmpClient* client = static_cast<BmpClient*>(c);
  if (offset > client->file->size()) return 0;
  client->next = offset;
  return 1;
}

void BmpRow(void* c, int row, const uint8_t* data) {
  BmpClient* client = static_cast<BmpClient*>(c);
  std::memcpy(client->rows.data() + size_t(row) * client->rowBytes, data, client->rowBytes);
}

CZR_DIBitmap* DecodeBmp(ICodec_BmpModule* module, const std::vector<uint8_t>& file,
                        uint64_t maxPixels, std::string& error) {
  BmpClient client;
  client.file = &file;
  module->SetProgressiveCallbacks(BmpReposition, BmpRow);
  CCodec_BmpContext* ctx = module->StartProgressive(&client);
  if (!ctx) {
    error = kImgConvOutOfMemory;
    return nullptr;
  }
  int width = 0, height = 0, topDown = 0, components = 0, entries = 0;
  uint32_t* palette = nullptr;
  module->FeedInput(ctx, file.data(), uint32_t(file.size()));
  int status = module->ReadHeader(ctx, &width, &height, &topDown, &components, &entries,
                                  &palette, nullptr);
  CZR_DIBitmap* bitmap = nullptr;
  if (status == 1 && !zr_tools::WithinPixelLimit(width, height, maxPixels)) {
    error = zr_tools::PixelLimitMessage(width, height, maxPixels);
    module->FinishProgressive(ctx);
    return nullptr;
  }
  if (status == 1) {
    client.rowBytes = size_t(width) * components;
    client.rows.assign(client.rowBytes * height, 0);
    status = module->LoadImage(ctx);
    if (status == 2 && client.next < file.size()) {
      module->FeedInput(ctx, file.data() + client.next, uint32_t(file.size() - client.next));
      status = module->LoadImage(ctx);
    }
  }
  if (status == 0) error = module->GetLastErrorText();
  if (status == 2) error = "truncated";
  if (status == 1) bitmap = NewBitmapForOverwrite(width, height, 0x018, error);
  for (int y = 0; bitmap && y < height; ++y) {
    const uint8_t* src = client.rows.data() + size_t(y) * client.rowBytes;
    uint8_t* dst = bitmap->ScanlineAt(y);
    for (int x = 0; x < width; ++x, dst += 3) {
      if (components == 1) {
        const uint32_t c = PaletteColour(palette, entries, src[x]);
        dst[0] = uint8_t(c), dst[1] = uint8_t(c >> 8), dst[2] = uint8_t(c >> 16);
      } else {
        std::memcpy(dst, src + size_t(x) * components, 3);
      }
    }
  }
  module->FinishProgressive(ctx);
  return bitmap;
}

struct GifClient {
  const std::vector<uint8_t>* file;
  size_t fed = 0;  // offset of the input last fed
  ZR_IntRect rect;
  std::vector<uint8_t> palette;
  int transparent = -1, disposal = 0;
  std::vector<uint8_t> indices;  // the frame's rectangle
};

void GifPosition(void* c, uint32_t* position) {
  *position = uint32_t(static_cast<GifClient*>(c)->fed);
}

uint8_t* GifPaletteBuffer(void*, int, int size) {
  return static_cast<uint8_t*>(ZR_MemAlloc(size_t(size), 1, 0));
}

int GifFrameStart(void* c, uint32_t position, const ZR_IntRect& rect, int entries,
                  const uint8_t* palette, int, int, int transparent, int disposal, int) {
  GifClient* client = static_cast<GifClient*>(c);
  if (position > client->file->size()) return 0;
  client->fed = position;
  client->rect = rect;
  client->palette.assign(palette, palette ? palette + 3 * entries : palette);
  client->transparent = transparent;
  client->disposal = disposal;
  client->indices.assign(size_t(rect.Width()) * rect.Height(), 0);
  return 1;
}

void GifRow(void* c, int row, const uint8_t* data) {
  GifClient* client = static_cast<GifClient*>(c);
  const size_t width = size_t(client->rect.Width());
  std::memcpy(client->indices.data() + size_t(row) * width, data, width);
}

// Frames 0 to `frame` composed as ImageMagick's coalescing does: transparent
// indices skipped; after a frame, disposal 2 clears its rectangle to
// transparent and 3 restores what was under it. ARGB when a frame up to
// `frame` has a transparent index, else RGB.
CZR_DIBitmap* DecodeGif(ICodec_GifModule* module, const std::vector<uint8_t>& file, int frame,
                        uint64_t maxPixels, std::string& error) {
  GifClient client;
  client.file = &file;
  module->SetProgressiveCallbacks(GifPosition, GifPaletteBuffer, GifFrameStart, GifRow);
  CCodec_GifContext* ctx = module->StartProgressive(&client);
  if (!ctx) {
    error = kImgConvOutOfMemory;
    return nullptr;
  }
  auto feed = [&](size_t from) {
    client.fed = from;
    module->FeedInput(ctx, file.data() + from, uint32_t(file.size() - from));
  };
  feed(0);
  int width = 0, height = 0, entries = 0, background = 0, count = 0;
  void* globalPalette = nullptr;
  int status = module->ReadHeader(ctx, &width, &height, &entries, &globalPalette, &background);
  if (status == 1 && !zr_tools::WithinPixelLimit(width, height, maxPixels)) {
    module->FinishProgressive(ctx);
    error = zr_tools::PixelLimitMessage(width, height, maxPixels);
    return nullptr;
  }
  if (status == 1) status = module->LoadFrameCount(ctx, &count);
  if (status == 1 && frame >= count) {
    module->FinishProgressive(ctx);
    error = "No such frame";
    return nullptr;
  }
  std::vector<uint8_t> global;
  if (globalPalette) {
    const uint8_t* p = static_cast<const uint8_t*>(globalPalette);
    global.assign(p, p + 3 * entries);
  }
  std::vector<uint32_t> canvas(size_t(width) * height, 0);  // 0xAARRGGBB
  bool alpha = false;
  for (int i = 0; status == 1 && i <= frame; ++i) {
    status = module->LoadFrame(ctx, i, nullptr);
    if (status == 2 && client.fed < file.size()) {
      feed(client.fed);
      status = module->LoadFrame(ctx, i, nullptr);
    }
    if (status != 1) break;
    const ZR_IntRect r = client.rect;
    const std::vector<uint8_t>& palette = client.palette.empty() ? global : client.palette;
    alpha = alpha || client.transparent >= 0;
    const std::vector<uint32_t> under = client.disposal == 3 ? canvas : std::vector<uint32_t>();
    for (int y = r.top; y < r.bottom && y < height; ++y)
      for (int x = r.left; x < r.right && x < width; ++x) {
        const int index = client.indices[size_t(y - r.top) * r.Width() + (x - r.left)];
        if (index == client.transparent) continue;
        uint32_t colour = 0xFF000000;
        if (size_t(index) * 3 + 2 < palette.size())
          colour |= uint32_t(palette[3 * index]) << 16 | palette[3 * index + 1] << 8 |
                    palette[3 * index + 2];
        canvas[size_t(y) * width + x] = colour;
      }
    if (i == frame || (client.disposal != 2 && client.disposal != 3)) continue;
    for (int y = r.top; y < r.bottom && y < height; ++y)
      for (int x = r.left; x < r.right && x < width; ++x) {
        const size_t at = size_t(y) * width + x;
        canvas[at] = client.disposal == 2 ? 0 : under[at];
      }
  }
  if (status == 0) error = module->GetLastErrorText();
  if (status == 2) error = "truncated";
  module->FinishProgressive(ctx);
  if (status != 1) return nullptr;
  CZR_DIBitmap* bitmap = NewBitmapForOverwrite(width, height, alpha ? 0x220 : 0x018, error);
  for (int y = 0; bitmap && y < height; ++y) {
    uint8_t* dst = bitmap->ScanlineAt(y);
    for (int x = 0; x < width; ++x) {
      const uint32_t c = canvas[size_t(y) * width + x];
      *dst++ = uint8_t(c), *dst++ = uint8_t(c >> 8), *dst++ = uint8_t(c >> 16);
      if (alpha) *dst++ = uint8_t(c >> 24);
    }
  }
  return bitmap;
}

constexpr uint8_t kJbig2Id[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

// The first page, the module reading the file. Its size is known only
// once decoded (a striped page grows to its last stripe), so the pixel
// limit is checked on the finished page, before the output bitmap is
// allocated.
CZR_DIBitmap* DecodeJbig2(ICodec_Jbig2Module* module, zrfile::InputFile& file,
                          uint64_t maxPixels, std::string& error) {
  ImgConvInputStream stream(file);
  uint32_t width = 0, height = 0, pitch = 0;
  uint8_t* pixels = nullptr;
  if (!module->DecodeFile(&stream, &width, &height, &pitch, &pixels, nullptr)) {
    error = "JBIG2 decoding failed";
    return nullptr;
  }
  if (!zr_tools::WithinPixelLimit(width, height, maxPixels)) {
    ZR_MemFree(pixels, 0);
    error = zr_tools::PixelLimitMessage(width, height, maxPixels);
    return nullptr;
  }
  // The page's own pixels, 1 for black: palette entry 0 white, 1 black. (The
  // module's pages stay far below 2^31 pixels a side and bytes a row.)
  std::unique_ptr<CZR_DIBitmap> bitmap(
      ImgConvBlockBitmap::Adopt(pixels, int(width), int(height), int(pitch), 0x001));
  static const uint32_t kPalette[2] = {0xFFFFFFFF, 0xFF000000};
  if (bitmap) bitmap->AssignPalette(kPalette, 2);
  if (!bitmap || !bitmap->GetPalette()) {
    error = kImgConvOutOfMemory;
    return nullptr;
  }
  return bitmap.release();
}

// Page `frame` of a TIFF file into 32-bit RGB.
CZR_DIBitmap* DecodeTiff(ICodec_TiffModule* module, std::vector<uint8_t>& file, int frame,
                         uint64_t maxPixels, std::string& error) {
  IZR_MemoryStream* stream = ZR_CreateMemoryStream(file.data(), file.size(), false);
  if (!stream) {
    error = kImgConvOutOfMemory;
    return nullptr;
  }
  CCodec_TiffContext* ctx = module->CreateDecoder(stream);
  std::unique_ptr<CZR_DIBitmap> bitmap;
  int count = 0;
  uint32_t width = 0, height = 0, components = 0, bpc = 0;
  if (!ctx) {
    error = module->GetLibraryError() ? module->GetLibraryError() : "Not a readable TIFF file";
  } else if (module->GetFrameCount(ctx, count) <= frame) {
    error = "No such frame";
  } else if (!module->LoadFrameInfo(ctx, frame, width, height, components, bpc, nullptr)) {
    error = "Not a readable TIFF page";
  } else if (!zr_tools::WithinPixelLimit(width, height, maxPixels)) {
    error = zr_tools::PixelLimitMessage(width, height, maxPixels);
  } else if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) {
    error = "Not a readable TIFF page";
  } else {
    bitmap.reset(NewBitmap(int(width), int(height), 0x020, error));
    if (bitmap && !module->Decode(ctx, bitmap.get())) {
      error = "TIFF page decoding failed";
      bitmap.reset();
    }
  }
  if (ctx) module->DestroyDecoder(ctx);
  stream->Release();
  return bitmap.release();
}

}  // namespace

CZR_DIBitmap* ImgConv_DecodeOther(CCodec_ModuleHost* host, ImgConvInput& input, int frame,
                                  std::string& error, uint64_t maxPixels) {
  const std::vector<uint8_t>& head = input.head;
  const bool bmp = head.size() >= 2 && head[0] == 'B' && head[1] == 'M';
  const bool gif = head.size() >= 6 && std::memcmp(head.data(), "GIF8", 4) == 0 && head[5] == 'a';
  const bool tiff = head.size() >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[3] == 0 &&
                                          (head[2] == 42 || head[2] == 43)) ||
                                         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 &&
                                          (head[3] == 42 || head[3] == 43)));
  const bool jbig2 = head.size() >= 8 && std::memcmp(head.data(), kJbig2Id, 8) == 0;
  const bool jpx = ImgConv_IsJpx(head);
  if (!bmp && !gif && !tiff && !jbig2 && !jpx) {
    error = "Unsupported image format";
    return nullptr;
  }
  std::vector<uint8_t>& file = input.bytes;
  if (tiff) {
    ICodec_TiffModule* module = host ? host->GetTiffModule() : nullptr;
    if (!module) {
      error = "No TIFF module";
      return nullptr;
    }
    if (!ImgConv_ReadInput(input, error)) return nullptr;
    return DecodeTiff(module, file, frame, maxPixels, error);
  }
  if (gif) {
    ICodec_GifModule* module = host ? host->GetGifModule() : nullptr;
    if (!module) {
      error = "No GIF module";
      return nullptr;
    }
    if (!ImgConv_ReadInput(input, error)) return nullptr;
    return DecodeGif(module, file, frame, maxPixels, error);
  }
  if (frame != 0) {
    error = "No such frame";
    return nullptr;
  }
  if (jpx) {
    if (!ImgConv_ReadInput(input, error)) return nullptr;
    return ImgConv_DecodeJpx(host, file, error, maxPixels);
  }
  if (jbig2) {
    ICodec_Jbig2Module* module = host ? host->GetJbig2Module() : nullptr;
    if (!module) {
      error = "No JBIG2 module";
      return nullptr;
    }
    return DecodeJbig2(module, input.file, maxPixels, error);
  }
  ICodec_BmpModule* module = host ? host->GetBmpModule() : nullptr;
  if (!module) {
    error = "No BMP module";
    return nullptr;
  }
  if (!ImgConv_ReadInput(input, error)) return nullptr;
  return DecodeBmp(module, file, maxPixels, error);
}
