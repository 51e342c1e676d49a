// The document core's process-wide module manager. In this system it is a
// holder: created at start-up, handed the codec module host, destroyed at
// exit; nothing else reads it. Its module definitions and containers stay
// empty.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/foundation/zr_array.h"
#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_lock.h"
#include "core/foundation/zr_map.h"
#include "core/foundation/zr_memory.h"

class CCodec_ModuleHost;

class CPDF_PageModuleDef {
 public:
  virtual ~CPDF_PageModuleDef() = default;
  virtual void Reserved1() {}
  virtual int Reserved2() { return 0; }
  virtual int Reserved3() { return 0; }
  virtual void Reserved4() {}
  virtual int Reserved5() { return 0; }
  virtual void Reserved6() {}
  virtual int Reserved7() { return 0; }
};

class CPDF_RenderModuleDef {
 public:
  virtual ~CPDF_RenderModuleDef() = default;
  virtual void Reserved1() {}
  virtual int Reserved2() { return 0; }
  virtual int Reserved3() { return 0; }
  virtual void Reserved4() {}
  virtual int Reserved5() { return 0; }
  virtual void Reserved6() {}
  virtual int Reserved7() { return 0; }
  virtual int Reserved8() { return 0; }
};

class CPDF_DebugModuleDef final {
 public:
  virtual void Reserved1() {}
};

// An owned object released through a virtual operation at destruction.
class CPDF_ReleasableModule {
 public:
  virtual void Release() = 0;
  virtual void ReleaseSecondary() = 0;

 protected:
  ~CPDF_ReleasableModule() = default;
};

class CPDF_CoreModuleManager {
 public:
  // Creates and initialises the instance and stores it process-wide (a
  // failed allocation stores nothing).
  static void Create();
  static CPDF_CoreModuleManager* Get() { return s_pInstance; }
  // Destroys and frees the instance; nothing without one.
  static void Destroy();

  void Initialize();
  void CreateModuleDefs();

  int32_t GetDefaultValue() const { return m_nDefault; }
  CCodec_ModuleHost* GetCodecModule() const { return m_pCodecModule; }
  void SetCodecModule(CCodec_ModuleHost* host) { m_pCodecModule = host; }
  CPDF_RenderModuleDef* GetRenderModuleDef() const { return m_pRenderModule; }
  CPDF_PageModuleDef* GetPageModuleDef() const { return m_pPageModule; }
  CPDF_DebugModuleDef* GetDebugModuleDef() const { return m_pDebugModule; }
  // Values are heap-allocated CZR_ByteString objects the manager frees.
  CZR_CompactStringMap& GetStringMap() { return m_StringMap; }

  int32_t m_nDefault;
  CCodec_ModuleHost* m_pCodecModule;
  CPDF_RenderModuleDef* m_pRenderModule;
  CPDF_PageModuleDef* m_pPageModule;
  CPDF_DebugModuleDef* m_pDebugModule;
  CPDF_ReleasableModule* m_pOwnedModule;
  int32_t m_nCounters[3];
  CZR_ByteString m_sName;
  CZR_CompactStringMap m_StringMap;
  CZR_PtrMap m_PtrMap;
  ZR_MemoryManager* m_pMemoryManager;
  CZR_UnitArray m_Units;
  CPDF_ReleasableModule* m_pExtraModules[4];
  ZR_Mutex m_Mutex;

 private:
  CPDF_CoreModuleManager();
  ~CPDF_CoreModuleManager();
  CPDF_CoreModuleManager(const CPDF_CoreModuleManager&) = delete;
  CPDF_CoreModuleManager& operator=(const CPDF_CoreModuleManager&) = delete;

  static CPDF_CoreModuleManager* s_pInstance;
};
