// Critical sections and mutex objects: recursive locks owned by one thread at
// a time.
#pragma once

#include <pthread.h>

#include "zr_win/types.h"

typedef struct _RTL_CRITICAL_SECTION {
  pthread_mutex_t mutex;
  DWORD spin_count;  // attempts to take a busy section before sleeping on it
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spin_count);
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);

// Mutex objects (kernel handles, closed with CloseHandle). Only unnamed
// mutexes exist here; a name is refused with ERROR_INVALID_PARAMETER.
struct _SECURITY_ATTRIBUTES;
HANDLE CreateMutexA(struct _SECURITY_ATTRIBUTES* attributes, BOOL initial_owner,
                    LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
// Waits for a mutex handle: WAIT_OBJECT_0 once the calling thread owns it,
// WAIT_TIMEOUT when the time-out (milliseconds, INFINITE for none) ran out,
// WAIT_FAILED for a handle that is not a mutex.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
