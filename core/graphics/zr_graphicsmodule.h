// The graphics engine's process-wide state: the bitmap allocation threshold,
// the codec module manager through which the engine reaches the codecs, the
// font-library lock, the font registry and face-cache store, and the Windows
// platform object.
//
// The host creates the module at start-up, right after the codec module
// manager, and hands it that manager; at exit it destroys the module after
// the document core's module manager and before the codec module manager.
// The module must outlive every bitmap, font and compositing call.
#pragma once

#include <cstdint>

#include "core/foundation/zr_lock.h"
#include "core/foundation/zr_memory.h"
#include "core/graphics/win/zr_dwrite.h"
#include "core/graphics/win/zr_gdiplusbridge.h"

class CCodec_ModuleHost;
class CZR_FaceCacheStore;
class CZR_FontRegistry;

// Pixel buffers of at least this many bytes are allocated quietly.
constexpr int32_t ZR_DEFAULT_ALLOC_THRESHOLD = 12000000;

// What the engine knows of the operating system.
struct CZR_WindowsPlatform : public CZR_Object {
  // 1 when the operating system's major version is above 4.
  int32_t m_bNTClass = 0;
  // GDI+, loaded at start-up when the system has it.
  CZR_GdiPlusBridge m_GdiPlus;
  // DirectWrite; declared after GDI+ so that it is torn down first.
  CZR_DWriteBridge m_DWrite;
};

class CZR_GraphicsModule : public CZR_Object {
 public:
  // Creates the singleton (an existing one is kept). A failed allocation
  // leaves Get() returning null.
  static void Create();
  // The singleton; null before Create and after Destroy.
  static CZR_GraphicsModule* Get() { return s_pModule; }
  // Destroys the singleton; nothing happens when there is none.
  static void Destroy();

  // The face-cache store, created on first use (null when its allocation
  // fails; the next call tries again).
  CZR_FaceCacheStore* GetFontCache();
  bool HasFontCache() const { return m_pFaceCache != nullptr; }

  void SetCodecModuleManager(CCodec_ModuleHost* manager) { m_pCodecModule = manager; }
  CCodec_ModuleHost* GetCodecModuleManager() const { return m_pCodecModule; }

  int32_t GetAllocThreshold() const { return m_AllocThreshold; }
  CZR_WindowsPlatform* GetPlatform() const { return m_pPlatform; }
  bool IsNTClassSystem() const { return m_pPlatform && m_pPlatform->m_bNTClass; }
  CZR_FontRegistry* GetFontRegistry() const { return m_pFontRegistry; }
  ZR_Mutex* GetFontLibraryLock() { return &m_FontLibraryLock; }

 private:
  CZR_GraphicsModule();
  ~CZR_GraphicsModule();
  CZR_GraphicsModule(const CZR_GraphicsModule&) = delete;
  CZR_GraphicsModule& operator=(const CZR_GraphicsModule&) = delete;

  void InitPlatform();
  void DestroyPlatform();

  static CZR_GraphicsModule* s_pModule;

  CZR_FaceCacheStore* m_pFaceCache = nullptr;
  ZR_Mutex m_FontLibraryLock;
  CZR_FontRegistry* m_pFontRegistry = nullptr;
  CCodec_ModuleHost* m_pCodecModule = nullptr;
  CZR_WindowsPlatform* m_pPlatform = nullptr;
  int32_t m_AllocThreshold = ZR_DEFAULT_ALLOC_THRESHOLD;
};

// The threshold of the current module, or the default one without a module.
inline int32_t ZR_BitmapAllocThreshold() {
  CZR_GraphicsModule* module = CZR_GraphicsModule::Get();
  return module ? module->GetAllocThreshold() : ZR_DEFAULT_ALLOC_THRESHOLD;
}
