// The graphics module singleton and its platform object.
#include "core/graphics/zr_graphicsmodule.h"

#include <windows.h>

CZR_GraphicsModule* CZR_GraphicsModule::s_pModule = nullptr;

CZR_GraphicsModule::CZR_GraphicsModule() { ZR_MutexInit(&m_FontLibraryLock); }

CZR_GraphicsModule::~CZR_GraphicsModule() {
  // The face-cache store and the font registry are created by the font
  // engine; until it exists the module holds neither.
  m_pFaceCache = nullptr;
  m_pFontRegistry = nullptr;
  ZR_MutexDestroy(&m_FontLibraryLock);
  DestroyPlatform();
}

void CZR_GraphicsModule::Create() {
  if (s_pModule) return;
  s_pModule = new CZR_GraphicsModule;
  if (!s_pModule) return;
  s_pModule->InitPlatform();
}

void CZR_GraphicsModule::Destroy() {
  CZR_GraphicsModule* module = s_pModule;
  if (!module) return;
  delete module;
  s_pModule = nullptr;
}

CZR_FaceCacheStore* CZR_GraphicsModule::GetFontCache() { return m_pFaceCache; }

void CZR_GraphicsModule::InitPlatform() {
  auto* platform = new CZR_WindowsPlatform;
  if (!platform) return;
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  if (GetVersionExA(&version) && version.dwMajorVersion > 4) platform->m_bNTClass = 1;
  m_pPlatform = platform;
}

void CZR_GraphicsModule::DestroyPlatform() {
  delete m_pPlatform;
  m_pPlatform = nullptr;
}
