/*
 * Passes each lock operation straight to the Windows critical-section functions, with a second
 * layer on top that turns a null mutex into a no-op or a false result.
 */
#include "core/foundation/zr_lock.h"

BOOL ZRCRT_CriticalSectionInit(CRITICAL_SECTION* section) {
  return InitializeCriticalSectionAndSpinCount(section, 0);
}
void ZRCRT_CriticalSectionDelete(CRITICAL_SECTION* section) { DeleteCriticalSection(section); }
BOOL ZRCRT_CriticalSectionTryEnter(CRITICAL_SECTION* section) {
  return TryEnterCriticalSection(section);
}
void ZRCRT_CriticalSectionEnter(CRITICAL_SECTION* section) { EnterCriticalSection(section); }
void ZRCRT_CriticalSectionLeave(CRITICAL_SECTION* section) { LeaveCriticalSection(section); }

bool ZR_MutexInit(ZR_Mutex* mutex) {
  return mutex && ZRCRT_CriticalSectionInit(mutex);
}
void ZR_MutexDestroy(ZR_Mutex* mutex) {
  if (mutex) ZRCRT_CriticalSectionDelete(mutex);
}
bool ZR_MutexTryLock(ZR_Mutex* mutex) {
  // False means null or held by another thread; the owning thread succeeds again and then owes one
  // more unlock.
  return mutex && ZRCRT_CriticalSectionTryEnter(mutex);
}
void ZR_MutexLock(ZR_Mutex* mutex) {
  if (mutex) ZRCRT_CriticalSectionEnter(mutex);
}
void ZR_MutexUnlock(ZR_Mutex* mutex) {
  if (mutex) ZRCRT_CriticalSectionLeave(mutex);
}
