// The image tool's decoders for BMP files: the whole file is fed through
// the module's progressive decoder and the rows become a 24-bit bitmap.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/codecs/codec_host.h"
#include "core/graphics/zr_dib.h"
#include "tools/imgconv/imgconv.h"

namespace {

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "File Open Failed!";
    return false;
  }
  uint8_t block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof(block), f)) > 0) bytes.insert(bytes.end(), block, block + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) error = "Read Error";
  return ok;
}

// A 24-bit bitmap, or null with "Not Enough Memory".
CZR_DIBitmap* NewBitmap(int width, int height, uint32_t format, std::string& error) {
  std::unique_ptr<CZR_DIBitmap> bitmap(new CZR_DIBitmap);
  if (!bitmap->Create(width, height, format)) {
    error = "Not Enough Memory";
    return nullptr;
  }
  bitmap->Clear(0xFF000000);
  return bitmap.release();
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
    error = "Not Enough Memory";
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
  if (status == 1) bitmap = NewBitmap(width, height, 0x018, error);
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

}  // namespace

CZR_DIBitmap* ImgConv_DecodeOther(CCodec_ModuleHost* host, const std::string& path,
                                  const std::vector<uint8_t>& head, int frame,
                                  std::string& error, uint64_t maxPixels) {
  const bool bmp = head.size() >= 2 && head[0] == 'B' && head[1] == 'M';
  if (!bmp) {
    error = "Unsupported image format";
    return nullptr;
  }
  if (frame != 0) {
    error = "No such frame";
    return nullptr;
  }
  ICodec_BmpModule* module = host ? host->GetBmpModule() : nullptr;
  if (!module) {
    error = "No BMP module";
    return nullptr;
  }
  std::vector<uint8_t> file;
  if (!ReadWholeFile(path, file, error)) return nullptr;
  return DecodeBmp(module, file, maxPixels, error);
}
