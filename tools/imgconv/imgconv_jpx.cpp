// JPEG 2000 in the image tool: a JP2 file renders its colour channels; a raw
// code-stream is opened again with the raw-components flag so that every
// component is a channel. One or two channels give 8-bit grey from the
// first, three or more 24-bit RGB from the first three.  Memory that runs
// out, in the module as for the tool's own buffers, says "out of memory";
// a failure the engine gives a reason for says it after the tool's words.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/codecs/codec_host.h"
#include "core/graphics/zr_dib.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/common/rv_sample_memory.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "tools/common/j2k_tool_io.h"
#include "tools/imgconv/imgconv.h"
#include "tools/imgconv/imgconv_engine_text.h"
#include "tools/imgconv/imgconv_rows.h"

namespace {

// The engine's errors while it is installed (its scope): the text of the
// last one, without its lead-in, on one line.
class EngineReason : public ImgConvEngineText {
 public:
  EngineReason() : previous_(rvu_core::rvu_customize_errors(this)) {}
  ~EngineReason() override { rvu_core::rvu_customize_errors(previous_); }

  // "WHAT: the reason", or WHAT when the engine gave none.
  std::string With(const char* what) const {
    const std::string reason = Text();
    return reason.empty() ? std::string(what) : std::string(what) + ": " + reason;
  }

 private:
  rvu_core::rvu_message* previous_;
};

// What the tool says of a code-stream read again in sequence, as the other
// JPEG 2000 tools say it.
void NoteRefusedIndices(int refused) {
  if (refused & rvu_core::RVU_TLM_INDEX)
    ImgConvWarnings::Notice(zr_tools::ReadInSequenceNotice(true));
  if (refused & rvu_core::RVU_PLT_INDEX)
    ImgConvWarnings::Notice(zr_tools::ReadInSequenceNotice(false));
}

}  // namespace

bool ImgConv_IsJpx(const std::vector<uint8_t>& head) {
  static const uint8_t kJp2[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                   0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  if (head.size() >= 12 && std::memcmp(head.data(), kJp2, 12) == 0) return true;
  return head.size() >= 4 && head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF &&
         head[3] == 0x51;
}

CZR_DIBitmap* ImgConv_DecodeJpx(CCodec_ModuleHost* host, const std::vector<uint8_t>& file,
                                std::string& error, uint64_t maxPixels) {
  ICodec_JpxModule* module = host ? host->GetJpxModule() : nullptr;
  if (!module) {
    error = "No JPEG 2000 module";
    return nullptr;
  }
  EngineReason reason;
  // What a failure of the module says: memory, or else `what` with the
  // engine's reason.
  auto failed = [&](const char* what) -> CZR_DIBitmap* {
    error = module->FailedForMemory() ? kImgConvOutOfMemory : reason.With(what);
    return nullptr;
  };
  auto destroy = [module](CCodec_JpxContext* c) { module->DestroyDecoder(c); };
  std::unique_ptr<CCodec_JpxContext, decltype(destroy)> ctx(
      module->CreateDecoder(file.data(), uint32_t(file.size()), 0), destroy);
  if (!ctx) return failed("Not a readable JPEG 2000 file");
  uint32_t width = 0, height = 0, components = 0, colours = 0;
  module->GetImageInfo(ctx.get(), width, height, components, colours, nullptr);
  if (!zr_tools::WithinPixelLimit(width, height, maxPixels)) {
    error = zr_tools::PixelLimitMessage(width, height, maxPixels);
    return nullptr;
  }
  uint32_t channels = colours;
  if (colours == 0) {
    ctx.reset(module->CreateDecoder(file.data(), uint32_t(file.size()), 1));
    if (!ctx) return failed("Not a readable JPEG 2000 file");
    module->GetImageInfo(ctx.get(), width, height, components, colours, nullptr);
    channels = components;
  }
  if (width == 0 || height == 0 || channels == 0 || channels > 255 || width > 0x7FFFFFFF / channels) {
    error = "Unsupported JPEG 2000 image";
    return nullptr;
  }
  const int pitch = int(width * channels);
  std::vector<uint8_t> pixels, offsets;
  // Memory the engine keeps for later goes back to the system when the
  // buffers beside it cannot be had, and they are asked for once more.
  try {
    rv_core_local::rv_retry_after_release([&] {
      pixels.resize(size_t(pitch) * height);
      offsets.resize(channels);
    });
  } catch (const std::bad_alloc&) {
    error = kImgConvOutOfMemory;
    return nullptr;
  }
  for (uint32_t i = 0; i < channels; i++) offsets[i] = uint8_t(i);
  if (!module->Decode(ctx.get(), pixels.data(), pitch, 0, offsets.data()))
    return failed("JPEG 2000 decoding failed");
  NoteRefusedIndices(module->RefusedLengthIndices(ctx.get()));
  const bool grey = channels < 3;
  // Every pixel is copied in below. (The decoder's buffer above stays
  // cleared: a region smaller than the canvas leaves the rest as it was.)
  std::unique_ptr<CZR_DIBitmap> bitmap(rv_core_local::rv_retry_null_after_release([&] {
    return ImgConvBlockBitmap::ForOverwrite(int(width), int(height), grey ? 0x008 : 0x018);
  }));
  if (!bitmap) {
    error = kImgConvOutOfMemory;
    return nullptr;
  }
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = pixels.data() + size_t(y) * size_t(pitch);
    uint8_t* dst = bitmap->ScanlineAt(int(y));
    for (uint32_t x = 0; x < width; ++x, src += channels) {
      if (grey) {
        *dst++ = src[0];
      } else {  // bitmaps hold blue, green, red
        *dst++ = src[2];
        *dst++ = src[1];
        *dst++ = src[0];
      }
    }
  }
  return bitmap.release();
}
