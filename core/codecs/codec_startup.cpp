/*
 * Creates the graphics module and the document core's manager around one codec module host, passes
 * that host to both, and unwinds everything if an exception interrupts the sequence.
 */
#include "core/codecs/codec_startup.h"

#include "core/codecs/codec_coremanager.h"
#include "core/codecs/codec_host.h"
#include "core/graphics/zr_graphicsmodule.h"

CCodec_ModuleHost* ZR_StartImagingCore(const ZR_ImagingCoreHooks* hooks) {
  CCodec_ModuleHost* host = CCodec_ModuleHost::Create();
  try {
    CZR_GraphicsModule::Create();
    if (CZR_GraphicsModule* graphics = CZR_GraphicsModule::Get())
      graphics->SetCodecModuleManager(host);
    CPDF_CoreModuleManager::Create();
    if (CPDF_CoreModuleManager* core = CPDF_CoreModuleManager::Get()) core->SetCodecModule(host);
  } catch (...) {
    // Memory ran out on the way up: what stands goes down again.
    ZR_StopImagingCore(host);
    throw;
  }
  // The hook runs after the try block, so the unwinding above has no language module to stop and
  // passes no hooks.
  if (hooks && hooks->StartLanguageModule) hooks->StartLanguageModule(hooks->data);
  return host;
}

void ZR_StopImagingCore(CCodec_ModuleHost* host, const ZR_ImagingCoreHooks* hooks) {
  if (hooks && hooks->StopLanguageModule) hooks->StopLanguageModule(hooks->data);
  CPDF_CoreModuleManager::Destroy();
  CZR_GraphicsModule::Destroy();
  CCodec_ModuleHost::Destroy(host);
}
