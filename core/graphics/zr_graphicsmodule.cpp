// The graphics module singleton and its platform object.
#include "core/graphics/zr_graphicsmodule.h"

#include <windows.h>

#include "core/graphics/win/zr_win32fontinfo.h"
#include "core/graphics/zr_fontregistry.h"

CZR_GraphicsModule* CZR_GraphicsModule::s_pModule = nullptr;

CZR_GraphicsModule::CZR_GraphicsModule() { ZR_MutexInit(&m_FontLibraryLock); }

CZR_GraphicsModule::~CZR_GraphicsModule() {
  delete m_pFaceCache;
  m_pFaceCache = nullptr;
  delete m_pFontRegistry;
  m_pFontRegistry = nullptr;
  ZR_MutexDestroy(&m_FontLibraryLock);
  DestroyPlatform();
}

void CZR_GraphicsModule::Create() {
  if (s_pModule) return;
  s_pModule = new CZR_GraphicsModule;
  if (!s_pModule) return;
  // Without a registry (failed allocation) the module stands, and font
  // requests find no registry.
  s_pModule->m_pFontRegistry = new CZR_FontRegistry;
  s_pModule->InitPlatform();
}

void CZR_GraphicsModule::Destroy() {
  CZR_GraphicsModule* module = s_pModule;
  if (!module) return;
  delete module;
  s_pModule = nullptr;
}

CZR_FaceCacheStore* CZR_GraphicsModule::GetFontCache() {
  if (!m_pFaceCache) m_pFaceCache = new CZR_FaceCacheStore;
  return m_pFaceCache;
}

void CZR_GraphicsModule::InitPlatform() {
  auto* platform = new CZR_WindowsPlatform;
  if (!platform) return;
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  if (GetVersionExA(&version) && version.dwMajorVersion > 4) platform->m_bNTClass = 1;
  platform->m_GdiPlus.LoadGdiPlus();
  m_pPlatform = platform;
  // The installed fonts go to the font registry's mapper; without a
  // registry nothing would own them.
  IZR_SystemFontInfo* fontInfo = ZRGE_CreateWin32FontInfo();
  if (m_pFontRegistry)
    m_pFontRegistry->SetSystemFontInfo(fontInfo);
  else if (fontInfo)
    fontInfo->Release();
}

void CZR_GraphicsModule::DestroyPlatform() {
  delete m_pPlatform;
  m_pPlatform = nullptr;
}
