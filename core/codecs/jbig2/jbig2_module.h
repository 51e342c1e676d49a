// The memory and message interface of the JBIG2 decoder. The decoder never
// allocates on its own: every block goes through the CJBig2_Module its
// creator hands it. CPDF_Jbig2Interface is the core's implementation over
// the foundation's memory manager; its messages are discarded.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

class CJBig2_Module {
 public:
  virtual void* Alloc(uint32_t size) = 0;
  // Null when count * unit does not fit in 32 bits.
  virtual void* AllocArray(uint32_t count, uint32_t unit) = 0;
  // Null when a * b * c does not fit in 32 bits.
  virtual void* AllocArray2D(uint32_t a, uint32_t b, uint32_t c) = 0;
  virtual void* Realloc(void* pointer, uint32_t size) = 0;
  virtual void Free(void* pointer) = 0;
  virtual void ReservedHook1(uint32_t value) = 0;
  virtual void ReportError(const char* format, ...) = 0;
  virtual void ReportWarning(const char* format, ...) = 0;
  virtual void ReservedHook2() = 0;

 protected:
  ~CJBig2_Module() = default;
};

class CPDF_Jbig2Interface : public CJBig2_Module {
 public:
  void* Alloc(uint32_t size) override;
  void* AllocArray(uint32_t count, uint32_t unit) override;
  void* AllocArray2D(uint32_t a, uint32_t b, uint32_t c) override;
  void* Realloc(void* pointer, uint32_t size) override;
  void Free(void* pointer) override;
  void ReservedHook1(uint32_t) override {}
  void ReportError(const char*, ...) override {}
  void ReportWarning(const char*, ...) override {}
  void ReservedHook2() override {}

 protected:
  ~CPDF_Jbig2Interface() = default;
};

// Objects of the decoder: allocated through the module, whose pointer each
// keeps as its first field (m_pModule). Null when the allocation fails.
template <typename T, typename... Args>
T* Jbig2New(CJBig2_Module* module, Args&&... args) {
  void* block = module->Alloc(static_cast<uint32_t>(sizeof(T)));
  if (!block) return nullptr;
  return new (block) T(module, std::forward<Args>(args)...);
}

template <typename T>
void Jbig2Delete(T* object) {
  if (!object) return;
  CJBig2_Module* module = object->m_pModule;
  object->~T();
  module->Free(object);
}
