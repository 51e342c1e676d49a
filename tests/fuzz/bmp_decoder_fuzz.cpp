// BMP decoding through the module: header and image, the input fed whole
// and in small chunks. Images over 4 megapixels (or rows wider than that)
// are skipped to keep each run short and small.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/codecs/codec_bmp.h"
#include "tests/fuzz/fuzz_feeder.h"

namespace {

struct Client {
  const uint8_t* data;
  size_t size;
  size_t next;
};

int OnReposition(void* c, uint32_t offset) {
  Client* client = static_cast<Client*>(c);
  if (offset > client->size) return 0;
  client->next = offset;
  return 1;
}

void OnRow(void*, int, const uint8_t*) {}

// The width and height the header declares, read as the decoder does.
bool SmallEnough(const uint8_t* data, size_t size) {
  if (size < 26) return true;
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | data[at + i];
    return v;
  };
  int64_t width, height;
  if (le(14, 4) == 12) {
    width = le(18, 2), height = le(20, 2);
  } else {
    width = int32_t(le(18, 4)), height = int32_t(le(22, 4));
  }
  if (height < 0) height = -height;
  return width <= (1 << 22) && width * height <= (1 << 22);
}

void Run(CCodec_BmpModule* module, const uint8_t* data, size_t size, size_t chunk) {
  Client client{data, size, 0};
  CCodec_BmpContext* ctx = module->StartProgressive(&client);
  if (!ctx) return;
  ZRFuzzFeeder feeder(data, size, client.next, chunk);
  auto more = [&]() {
    const uint8_t* rest = nullptr;
    const uint32_t left = module->GetRemainingInput(ctx, &rest);
    if (!feeder.Next(rest, left)) return false;
    module->FeedInput(ctx, feeder.data(), feeder.size());
    return true;
  };
  int w, h, top, comps, entries, status;
  uint32_t* palette;
  CCodec_ImageAttribute attr;
  while ((status = module->ReadHeader(ctx, &w, &h, &top, &comps, &entries, &palette, &attr)) == 2)
    if (!more()) break;
  if (status == 1)
    while (module->LoadImage(ctx) == 2)
      if (!more()) break;
  module->FinishProgressive(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CCodec_BmpModule* module = new CCodec_BmpModule;
  if (!SmallEnough(data, size)) return 0;
  module->SetProgressiveCallbacks(OnReposition, OnRow);
  Run(module, data, size, size ? size : 1);
  Run(module, data, size, 13);
  return 0;
}
