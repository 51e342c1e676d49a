// Recursive locks over the platform's critical sections.
#pragma once

#include <windows.h>

typedef CRITICAL_SECTION ZR_Mutex;

// Platform layer: one call each into the critical-section functions.
BOOL ZRCRT_CriticalSectionInit(CRITICAL_SECTION* section);
void ZRCRT_CriticalSectionDelete(CRITICAL_SECTION* section);
BOOL ZRCRT_CriticalSectionTryEnter(CRITICAL_SECTION* section);
void ZRCRT_CriticalSectionEnter(CRITICAL_SECTION* section);
void ZRCRT_CriticalSectionLeave(CRITICAL_SECTION* section);

// Foundation layer: the same, tolerating a null mutex.
bool ZR_MutexInit(ZR_Mutex* mutex);
void ZR_MutexDestroy(ZR_Mutex* mutex);
bool ZR_MutexTryLock(ZR_Mutex* mutex);
void ZR_MutexLock(ZR_Mutex* mutex);
void ZR_MutexUnlock(ZR_Mutex* mutex);

// Member form: initialised on construction, destroyed with its owner.
class CZR_Mutex {
 public:
  CZR_Mutex() { ZR_MutexInit(&m_Mutex); }
  ~CZR_Mutex() { ZR_MutexDestroy(&m_Mutex); }
  CZR_Mutex(const CZR_Mutex&) = delete;
  CZR_Mutex& operator=(const CZR_Mutex&) = delete;

  ZR_Mutex* Get() { return &m_Mutex; }
  operator ZR_Mutex*() { return &m_Mutex; }

 private:
  ZR_Mutex m_Mutex;
};

// Holds a mutex (or nothing, for null) for the duration of a scope.
class CZR_ScopedLock {
 public:
  explicit CZR_ScopedLock(ZR_Mutex* mutex) : m_pMutex(mutex) { ZR_MutexLock(m_pMutex); }
  ~CZR_ScopedLock() {
    if (m_pMutex) ZR_MutexUnlock(m_pMutex);
  }
  CZR_ScopedLock(const CZR_ScopedLock&) = delete;
  CZR_ScopedLock& operator=(const CZR_ScopedLock&) = delete;

 private:
  ZR_Mutex* m_pMutex;
};
