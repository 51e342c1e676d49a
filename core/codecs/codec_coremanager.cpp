/*
 * Builds and tears down the single process-wide manager. Create allocates raw memory, constructs
 * the object in it, runs Initialize and only then publishes the pointer; Destroy goes the other
 * way, withdrawing the pointer before destruction. The destructor relies on Initialize having set
 * up the mutex.
 */
#include "core/codecs/codec_coremanager.h"

#include <new>

CPDF_CoreModuleManager* CPDF_CoreModuleManager::s_pInstance = nullptr;

CPDF_CoreModuleManager::CPDF_CoreModuleManager()
    : m_StringMap(nullptr), m_PtrMap(10, nullptr), m_Units(16, nullptr) {
  m_pCodecModule = nullptr;
  m_pRenderModule = nullptr;
  m_pPageModule = nullptr;
  m_pDebugModule = nullptr;
  m_pOwnedModule = nullptr;
  m_nCounters[0] = m_nCounters[1] = m_nCounters[2] = 0;
  m_nDefault = 512;
  m_pMemoryManager = nullptr;
  for (auto*& p : m_pExtraModules) p = nullptr;
}

CPDF_CoreModuleManager::~CPDF_CoreModuleManager() {
  for (int pos = m_StringMap.FirstPosition(); pos;) {
    // The values sit in memory released with ZR_MemFree, so their destructor is called by hand
    // first; delete would use the wrong allocator.
    CZR_ByteString* value = static_cast<CZR_ByteString*>(m_StringMap.GetNextValue(pos));
    if (value) {
      value->~CZR_ByteString();
      ZR_MemFree(value, 0);
    }
  }
  // m_pCodecModule is not released here: the manager only borrows it.
  delete m_pPageModule;
  delete m_pRenderModule;
  delete m_pDebugModule;
  if (m_pOwnedModule) m_pOwnedModule->ReleaseSecondary();
  for (auto* p : m_pExtraModules)
    if (p) p->Release();
  ZR_MutexDestroy(&m_Mutex);
  // The containers are destroyed by their members' destructors, in reverse
  // order of construction: unit array, pointer map, string map, byte string.
}

void CPDF_CoreModuleManager::CreateModuleDefs() {
  m_pCodecModule = nullptr;
  // A failed allocation leaves a null pointer, which the destructor's delete accepts, so callers
  // of the getters may receive null.
  m_pPageModule = new (std::nothrow) CPDF_PageModuleDef;
  m_pRenderModule = new (std::nothrow) CPDF_RenderModuleDef;
  m_pDebugModule = new (std::nothrow) CPDF_DebugModuleDef;
}

void CPDF_CoreModuleManager::Initialize() {
  CreateModuleDefs();
  m_pOwnedModule = nullptr;
  m_nCounters[0] = m_nCounters[1] = m_nCounters[2] = 0;
  m_pMemoryManager = ZR_GetMemoryManager();
  m_nDefault = 512;
  ZR_MutexInit(&m_Mutex);
}

void CPDF_CoreModuleManager::Create() {
  void* block = ZR_MemAlloc(1, sizeof(CPDF_CoreModuleManager), 0);
  if (!block) return;
  CPDF_CoreModuleManager* manager = new (block) CPDF_CoreModuleManager;
  manager->Initialize();
  s_pInstance = manager;
}

void CPDF_CoreModuleManager::Destroy() {
  CPDF_CoreModuleManager* manager = s_pInstance;
  if (!manager) return;
  s_pInstance = nullptr;
  manager->~CPDF_CoreModuleManager();
  ZR_MemFree(manager, 0);
}
