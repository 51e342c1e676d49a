// The image tool's decoders for BMP, GIF, TIFF and JBIG2 files. BMP and GIF
// files are fed through the module's progressive decoder in pieces, each
// row going into the bitmap as it comes: BMP rows become a 24-bit bitmap;
// GIF frames 0 to N are composed onto the logical screen. A TIFF page is
// decoded from a stream over the file into 32-bit RGB. The first JBIG2 page
// stays the module's 1-bpp page, with a palette of white (0) and black (1).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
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

// The input of a progressive module (BMP, GIF), which asks for its bytes
// from an offset it names and then in order: a piece of the file at a
// time, read where the module asks, the bytes it left unread of one piece
// fed again at the start of the next (a piece grows when a step of the
// module needs more than it holds).
class ModuleFeed {
 public:
  explicit ModuleFeed(zrfile::InputFile& file) : m_File(file) {}

  // False with the reason when memory is short.
  bool Start(std::string& error) {
    try {
      m_Buffer.resize(size_t(std::min<uint64_t>(kPiece, m_File.Size())));
    } catch (const std::bad_alloc&) {
      error = kImgConvOutOfMemory;
      return false;
    }
    return true;
  }
  // The next bytes are those from `offset`; false beyond the end of the
  // file. Those of the bytes fed last that lie from there on are fed again
  // rather than read again (a GIF's frames, one after another).
  bool Seek(uint64_t offset) {
    if (offset > m_File.Size()) return false;
    if (offset >= m_nOffset && offset < m_nNext) {
      m_nKept = uint32_t(m_nNext - offset);
    } else {
      m_nOffset = m_nNext = offset;
      m_nSize = m_nKept = 0;
    }
    return true;
  }
  // The bytes to feed: those kept by a Seek, or else the last `unread` ones
  // of those fed before and more of the file. False when there are no more
  // (the end of the file, or a read that failed: the input then says why).
  bool Refill(uint32_t unread) {
    const bool kept = m_nKept > 0;
    unread = kept ? m_nKept : std::min(unread, m_nSize);
    m_nKept = 0;
    m_nStart += m_nSize - unread;
    m_nSize = unread;
    m_nOffset = m_nNext - unread;
    if (kept) return true;
    if (m_nNext >= m_File.Size()) return false;
    // Those bytes go to the start of the buffer, which grows when they fill
    // it, and the file's next bytes after them.
    if (unread > 0) std::memmove(m_Buffer.data(), m_Buffer.data() + m_nStart, unread);
    m_nStart = 0;
    if (unread == m_Buffer.size()) {
      try {
        m_Buffer.resize(size_t(std::min<uint64_t>(2 * m_Buffer.size(), m_File.Size())));
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    const size_t want =
        size_t(std::min<uint64_t>(m_Buffer.size() - unread, m_File.Size() - m_nNext));
    const size_t got = m_File.Read(m_nNext, m_Buffer.data() + unread, want);
    m_nSize += uint32_t(got);
    m_nNext += got;
    return got > 0;
  }
  const uint8_t* Data() const { return m_Buffer.data() + m_nStart; }
  uint32_t Size() const { return m_nSize; }
  // Where Data() stands in the file.
  uint64_t Offset() const { return m_nOffset; }

 private:
  static constexpr size_t kPiece = size_t(1) << 20;

  zrfile::InputFile& m_File;
  std::vector<uint8_t> m_Buffer;
  // The bytes fed last: `m_nSize` of the buffer from `m_nStart`, which
  // stand at `m_nOffset` in the file.
  size_t m_nStart = 0;
  uint32_t m_nSize = 0;
  uint64_t m_nOffset = 0;
  uint64_t m_nNext = 0;  // the offset the next bytes come from: the end of those
  uint32_t m_nKept = 0;  // of those, the ones a Seek keeps to be fed again
};

// Runs `step` (a module call: 1 done, 2 more input needed, 0 error) until
// it needs no more input, feeding the module more of the file each time
// (its first bytes, for a module fed nothing yet); 2 when the file has no
// more.
template <typename Context, typename Module, typename Step>
int FeedUntilDone(Module* module, Context* ctx, ModuleFeed& feed, Step step) {
  int status = step();
  while (status == 2 && feed.Refill(module->GetRemainingInput(ctx, nullptr))) {
    module->FeedInput(ctx, feed.Data(), feed.Size());
    status = step();
  }
  return status;
}

// B, G, R of a palette entry (0x00RRGGBB): black beyond the palette.
void PaletteBgr(const uint32_t* palette, int entries, int index, uint8_t* bgr) {
  const uint32_t c = index < entries ? palette[index] & 0xFFFFFF : 0;
  bgr[0] = uint8_t(c), bgr[1] = uint8_t(c >> 8), bgr[2] = uint8_t(c >> 16);
}

struct BmpClient {
  ModuleFeed* feed;
  CZR_DIBitmap* bitmap = nullptr;
  int width = 0, components = 0;
  uint8_t colours[256][3] = {};    // 1 component: each index's B, G, R
  std::vector<uint8_t> delivered;  // each row: whether the module gave it
};

int BmpReposition(void* c, uint32_t offset) {
  return static_cast<BmpClient*>(c)->feed->Seek(offset) ? 1 : 0;
}

// A row of the module (palette indices, B G R, or B G R X) into the bitmap.
void BmpConvert(const BmpClient& client, const uint8_t* src, uint8_t* dst) {
  const int width = client.width;
  if (client.components == 1) {
    for (int x = 0; x < width; ++x, dst += 3) std::memcpy(dst, client.colours[src[x]], 3);
  } else if (client.components == 3) {
    std::memcpy(dst, src, size_t(width) * 3);
  } else {
    for (int x = 0; x < width; ++x, src += 4, dst += 3) std::memcpy(dst, src, 3);
  }
}

void BmpRow(void* c, int row, const uint8_t* data) {
  BmpClient* client = static_cast<BmpClient*>(c);
  BmpConvert(*client, data, client->bitmap->ScanlineAt(row));
  client->delivered[size_t(row)] = 1;
}

CZR_DIBitmap* DecodeBmp(ICodec_BmpModule* module, zrfile::InputFile& file, uint64_t maxPixels,
                        std::string& error) {
  ModuleFeed feed(file);
  if (!feed.Start(error)) return nullptr;
  BmpClient client;
  client.feed = &feed;
  module->SetProgressiveCallbacks(BmpReposition, BmpRow);
  CCodec_BmpContext* ctx = module->StartProgressive(&client);
  if (!ctx) {
    error = kImgConvOutOfMemory;
    return nullptr;
  }
  int width = 0, height = 0, topDown = 0, components = 0, entries = 0;
  uint32_t* palette = nullptr;
  int status = FeedUntilDone(module, ctx, feed, [&] {
    return module->ReadHeader(ctx, &width, &height, &topDown, &components, &entries, &palette,
                              nullptr);
  });
  std::unique_ptr<CZR_DIBitmap> bitmap;
  if (status == 1 && !zr_tools::WithinPixelLimit(width, height, maxPixels)) {
    error = zr_tools::PixelLimitMessage(width, height, maxPixels);
    module->FinishProgressive(ctx);
    return nullptr;
  }
  if (status == 1) {
    bitmap.reset(NewBitmapForOverwrite(width, height, 0x018, error));
    try {
      if (bitmap) client.delivered.assign(size_t(height), 0);
    } catch (const std::bad_alloc&) {
      bitmap.reset();
      error = kImgConvOutOfMemory;
    }
    if (!bitmap) {
      module->FinishProgressive(ctx);
      return nullptr;
    }
    client.bitmap = bitmap.get();
    client.width = width;
    client.components = components;
    for (int i = 0; i < 256; ++i) PaletteBgr(palette, entries, i, client.colours[i]);
    status = FeedUntilDone(module, ctx, feed, [&] { return module->LoadImage(ctx); });
  }
  if (status == 0) error = module->GetLastErrorText();
  if (status == 2) error = "truncated";
  module->FinishProgressive(ctx);
  if (status != 1) return nullptr;
  // A row the module never gave (an RLE image that ended early) is a row of
  // zeros: palette index 0, or black.
  std::vector<uint8_t> zeros;
  for (int y = 0; y < height; ++y) {
    if (client.delivered[size_t(y)]) continue;
    if (zeros.empty()) zeros.assign(size_t(width) * 4, 0);
    BmpConvert(client, zeros.data(), bitmap->ScanlineAt(y));
  }
  return bitmap.release();
}

struct GifClient {
  ModuleFeed* feed;
  CZR_DIBitmap* canvas = nullptr;  // 24-bit B G R, or 32-bit B G R A
  int bytes = 3;                   // of a canvas pixel
  const std::vector<uint8_t>* global = nullptr;
  // The frame being decoded: its rectangle, each index's pixel (B, G, R,
  // alpha 255; black beyond its palette), the index drawn as nothing (-1:
  // none), what is done with it once shown, and the rows it gave.
  ZR_IntRect rect;
  uint8_t colours[256][4] = {};
  int transparent = -1, disposal = 0;
  bool first = true;  // frame 0: the screen under it is transparent black
  std::vector<uint8_t> delivered;
  // A frame before the last one composed: what it covers is kept when its
  // disposal is to restore it.
  bool keepUnder = false;
  std::vector<uint8_t> under;
  bool outOfMemory = false;
};

void GifPosition(void* c, uint32_t* position) {
  *position = uint32_t(static_cast<GifClient*>(c)->feed->Offset());
}

uint8_t* GifPaletteBuffer(void*, int, int size) {
  return static_cast<uint8_t*>(ZR_MemAlloc(size_t(size), 1, 0));
}

int GifFrameStart(void* c, uint32_t position, const ZR_IntRect& rect, int entries,
                  const uint8_t* palette, int, int, int transparent, int disposal, int) {
  GifClient* client = static_cast<GifClient*>(c);
  if (!client->feed->Seek(position)) return 0;
  client->rect = rect;
  client->transparent = transparent;
  client->disposal = disposal;
  if (client->keepUnder && disposal == 3) {
    const size_t rowBytes = size_t(rect.Width()) * size_t(client->bytes);
    try {
      client->under.resize(rowBytes * size_t(rect.Height()));
    } catch (const std::bad_alloc&) {
      client->outOfMemory = true;
      return 0;
    }
    for (int y = 0; y < rect.Height(); ++y) {
      uint8_t* kept = client->under.data() + size_t(y) * rowBytes;
      if (client->first)  // nothing drawn yet
        std::memset(kept, 0, rowBytes);
      else
        std::memcpy(kept,
                    client->canvas->ScanlineAt(rect.top + y) + size_t(rect.left) * client->bytes,
                    rowBytes);
    }
  }
  const uint8_t* colours = palette ? palette : client->global->data();
  const size_t size = palette ? size_t(3) * size_t(entries) : client->global->size();
  for (int i = 0; i < 256; ++i) {
    uint8_t* pixel = client->colours[i];
    const bool known = size_t(i) * 3 + 2 < size;
    pixel[0] = known ? colours[3 * i + 2] : 0;
    pixel[1] = known ? colours[3 * i + 1] : 0;
    pixel[2] = known ? colours[3 * i] : 0;
    pixel[3] = 255;
  }
  std::fill(client->delivered.begin(), client->delivered.end(), 0);
  return 1;
}

// Row `row` of the frame's indices onto the canvas of `Bytes` a pixel: the
// transparent index leaves what is under it (under frame 0, transparent
// black).
template <int Bytes>
void GifComposeRow(GifClient* client, int row, const uint8_t* data) {
  const ZR_IntRect& r = client->rect;
  const int transparent = client->transparent;
  const bool first = client->first;
  uint8_t* out = client->canvas->ScanlineAt(r.top + row) + size_t(r.left) * Bytes;
  for (int x = 0; x < r.Width(); ++x, out += Bytes) {
    if (data[x] != transparent)
      std::memcpy(out, client->colours[data[x]], Bytes);
    else if (first)
      std::memset(out, 0, Bytes);
  }
}

void GifCompose(GifClient* client, int row, const uint8_t* data) {
  if (client->bytes == 4)
    GifComposeRow<4>(client, row, data);
  else
    GifComposeRow<3>(client, row, data);
}

void GifRow(void* c, int row, const uint8_t* data) {
  GifClient* client = static_cast<GifClient*>(c);
  GifCompose(client, row, data);
  client->delivered[size_t(row)] = 1;
}

// Clears a rectangle of the canvas to transparent black.
void GifClear(CZR_DIBitmap* canvas, int bytes, int left, int top, int right, int bottom) {
  for (int y = top; y < bottom; ++y)
    std::memset(canvas->ScanlineAt(y) + size_t(left) * size_t(bytes), 0,
                size_t(right - left) * size_t(bytes));
}

// Frames 0 to `frame` composed as ImageMagick's coalescing does: transparent
// indices skipped; a row a frame does not give is a row of index 0; after a
// frame, disposal 2 clears its rectangle to transparent and 3 restores what
// was under it. ARGB when a frame up to `frame` has a transparent index,
// else RGB.
CZR_DIBitmap* DecodeGif(ICodec_GifModule* module, zrfile::InputFile& file, int frame,
                        uint64_t maxPixels, std::string& error) {
  ModuleFeed feed(file);
  if (!feed.Start(error)) return nullptr;
  GifClient client;
  client.feed = &feed;
  module->SetProgressiveCallbacks(GifPosition, GifPaletteBuffer, GifFrameStart, GifRow);
  CCodec_GifContext* ctx = module->StartProgressive(&client);
  if (!ctx) {
    error = kImgConvOutOfMemory;
    return nullptr;
  }
  struct Finish {
    ICodec_GifModule* module;
    CCodec_GifContext* ctx;
    ~Finish() { module->FinishProgressive(ctx); }
  } finish{module, ctx};
  int width = 0, height = 0, entries = 0, background = 0, count = 0;
  void* globalPalette = nullptr;
  int status = FeedUntilDone(module, ctx, feed, [&] {
    return module->ReadHeader(ctx, &width, &height, &entries, &globalPalette, &background);
  });
  if (status == 1 && !zr_tools::WithinPixelLimit(width, height, maxPixels)) {
    error = zr_tools::PixelLimitMessage(width, height, maxPixels);
    return nullptr;
  }
  if (status == 1)
    status = FeedUntilDone(module, ctx, feed, [&] { return module->LoadFrameCount(ctx, &count); });
  if (status == 1 && frame >= count) {
    error = "No such frame";
    return nullptr;
  }
  std::unique_ptr<CZR_DIBitmap> canvas;
  std::vector<uint8_t> global;
  if (status == 1) {
    bool alpha = false;
    for (int i = 0; i <= frame; ++i) alpha = alpha || module->IsFrameTransparent(ctx, i) == 1;
    canvas.reset(NewBitmapForOverwrite(width, height, alpha ? 0x220 : 0x018, error));
    if (!canvas) return nullptr;
    if (globalPalette) {
      const uint8_t* p = static_cast<const uint8_t*>(globalPalette);
      global.assign(p, p + 3 * entries);
    }
    client.canvas = canvas.get();
    client.bytes = alpha ? 4 : 3;
    client.global = &global;
    client.delivered.assign(size_t(height), 0);
  }
  std::vector<uint8_t> zeros;
  for (int i = 0; status == 1 && i <= frame; ++i) {
    client.first = i == 0;
    client.keepUnder = i < frame;
    status = FeedUntilDone(module, ctx, feed, [&] { return module->LoadFrame(ctx, i, nullptr); });
    if (status != 1) break;
    const ZR_IntRect r = client.rect;
    for (int y = 0; y < r.Height(); ++y) {
      if (client.delivered[size_t(y)]) continue;
      if (zeros.empty()) zeros.assign(size_t(width), 0);
      GifCompose(&client, y, zeros.data());
    }
    const int bytes = client.bytes;
    if (i == 0) {  // around frame 0: transparent black
      GifClear(client.canvas, bytes, 0, 0, width, r.top);
      GifClear(client.canvas, bytes, 0, r.top, r.left, r.bottom);
      GifClear(client.canvas, bytes, r.right, r.top, width, r.bottom);
      GifClear(client.canvas, bytes, 0, r.bottom, width, height);
    }
    if (i == frame) break;
    if (client.disposal == 2) GifClear(client.canvas, bytes, r.left, r.top, r.right, r.bottom);
    if (client.disposal == 3) {
      const size_t rowBytes = size_t(r.Width()) * size_t(bytes);
      for (int y = 0; y < r.Height(); ++y)
        std::memcpy(client.canvas->ScanlineAt(r.top + y) + size_t(r.left) * bytes,
                    client.under.data() + size_t(y) * rowBytes, rowBytes);
    }
  }
  if (client.outOfMemory) {
    error = kImgConvOutOfMemory;
    return nullptr;
  }
  if (status == 0) error = module->GetLastErrorText();
  if (status == 2) error = "truncated";
  if (status != 1) return nullptr;
  return canvas.release();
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
    return DecodeGif(module, input.file, frame, maxPixels, error);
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
  return DecodeBmp(module, input.file, maxPixels, error);
}
