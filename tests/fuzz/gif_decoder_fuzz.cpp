// GIF decoding through the module: header, frame count and every frame, the
// input fed whole and in small chunks. Frames over 2^16 pixels are refused
// at their start: a bound on fuzzing time, not a limit of the module (the
// photos among the seeds come cut to their first rows).
#include <cstdint>
#include <vector>

#include "core/codecs/codec_gif.h"
#include "tests/fuzz/fuzz_feeder.h"

namespace {

struct Client {
  const uint8_t* data;
  size_t size;
  size_t next;
  size_t bufferSize;
};

void OnPosition(void* c, uint32_t* position) {
  Client* client = static_cast<Client*>(c);
  *position = uint32_t(client->next - client->bufferSize);
}

uint8_t* OnPaletteBuffer(void*, int, int size) {
  return static_cast<uint8_t*>(ZR_MemAlloc(size_t(size), 1, 0));
}

int OnFrameStart(void* c, uint32_t position, const ZR_IntRect& rect, int, const uint8_t*, int,
                 int, int, int, int) {
  Client* client = static_cast<Client*>(c);
  if (int64_t(rect.Width()) * rect.Height() > (1 << 16) || position > client->size) return 0;
  client->next = position;
  client->bufferSize = 0;
  return 1;
}

void OnRow(void*, int, const uint8_t*) {}

void Run(CCodec_GifModule* module, const uint8_t* data, size_t size, size_t chunk) {
  Client client{data, size, 0, 0};
  CCodec_GifContext* ctx = module->StartProgressive(&client);
  if (!ctx) return;
  ZRFuzzFeeder feeder(data, size, client.next, chunk);
  auto more = [&]() {
    const uint8_t* rest = nullptr;
    const uint32_t left = module->GetRemainingInput(ctx, &rest);
    if (!feeder.Next(rest, left)) return false;
    client.bufferSize = feeder.size();
    module->FeedInput(ctx, feeder.data(), feeder.size());
    return true;
  };
  int w, h, entries, background, count = 0, status;
  void* palette;
  while ((status = module->ReadHeader(ctx, &w, &h, &entries, &palette, &background)) == 2)
    if (!more()) break;
  if (status == 1)
    while ((status = module->LoadFrameCount(ctx, &count)) == 2)
      if (!more()) break;
  CCodec_ImageAttribute attr;
  for (int i = 0; status == 1 && i < count; ++i) {
    while ((status = module->LoadFrame(ctx, i, &attr)) == 2)
      if (!more()) break;
    module->IsFrameTransparent(ctx, i);
  }
  module->FinishProgressive(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CCodec_GifModule* module = new CCodec_GifModule;
  module->SetProgressiveCallbacks(OnPosition, OnPaletteBuffer, OnFrameStart, OnRow);
  Run(module, data, size, size ? size : 1);
  Run(module, data, size, 13);
  return 0;
}
