// The road of a banner through the imaging core: the "PNG" resource's bytes,
// the host's PNG module with the transforms that give 8-bit grey, B G R or
// B G R A bytes, and the rows of every pass read into one bitmap.
#include "desktop/ui/controls/png_resource.h"

#include <afxwin.h>
#include <windows.h>

#include <memory>

#include "core/codecs/codec_host.h"
#include "core/codecs/codec_png_bitmap.h"
#include "core/graphics/zr_dib.h"

CCodec_ModuleHost* ZR_AppCodecHost() {
  auto* owner = dynamic_cast<IZR_CodecHostOwner*>(AfxGetApp());
  return owner ? owner->GetCodecModuleHost() : nullptr;
}

namespace {

struct DecoderDeleter {
  void operator()(ICodec_PngDecoder* d) const { delete d; }
};

}  // namespace

CZR_DIBitmap* LoadPngResource(int resourceId) {
  HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(resourceId), u"PNG");
  if (!info) return nullptr;
  HGLOBAL handle = LoadResource(nullptr, info);
  const void* bytes = handle ? LockResource(handle) : nullptr;
  const DWORD size = SizeofResource(nullptr, info);
  if (!bytes || size == 0) return nullptr;
  CCodec_ModuleHost* host = ZR_AppCodecHost();
  ICodec_PngModule* module = host ? host->GetPngModule() : nullptr;
  if (!module) return nullptr;
  std::unique_ptr<ICodec_PngDecoder, DecoderDeleter> decoder(
      module->CreateDecoderFromMemory(static_cast<const uint8_t*>(bytes), size, nullptr));
  if (!decoder) return nullptr;
  return ZR_ReadPngBitmap(module, decoder.get());
}
