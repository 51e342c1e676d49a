// The JPEG 2000 module over memory: CreateDecoder, GetImageInfo and Decode
// into an interleaved buffer, with the raw-components flag taken from the
// input size.  Nothing may escape the module.  Images above 2^16 pixels are
// skipped: a bound on fuzzing time, not a limit of the module (small images
// take the decoding paths of large ones; jpx_module_fuzz_cut.sh makes small
// copies of the large samples).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codecs/codec_jpx.h"

namespace {
constexpr uint64_t kMaxPixels = uint64_t(1) << 16;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Only the first 32 KiB are read (the seeds are cut there too): a bound on
  // fuzzing time, as entropy decoding grows with the data.
  if (size > 32768) size = 32768;
  static CCodec_JpxModule module;
  const int raw = int(size & 1);
  CCodec_JpxContext* ctx = module.CreateDecoder(data, uint32_t(size), raw);
  if (ctx == nullptr) return 0;
  uint32_t w = 0, h = 0, comps = 0, colours = 0;
  module.GetImageInfo(ctx, w, h, comps, colours, nullptr);
  uint32_t channels = raw ? comps : (colours ? colours : (comps >= 3 ? 3 : 1));
  if (channels > 255) channels = 255;
  if (w > 0 && h > 0 && channels > 0 && uint64_t(w) * h <= kMaxPixels) {
    std::vector<uint8_t> pixels(size_t(w) * h * channels);
    std::vector<uint8_t> offsets(channels);
    for (uint32_t i = 0; i < channels; i++) offsets[i] = uint8_t(i);
    module.Decode(ctx, pixels.data(), int(w * channels), 0, offsets.data());
  }
  module.DestroyDecoder(ctx);
  return 0;
}
