// Threads as kernel objects: CreateThread, their exit codes, and a
// cooperative TerminateThread.
//
// A POSIX thread cannot be stopped safely from outside, so TerminateThread
// marks the thread cancelled and wakes it: from then on the platform's
// blocking calls on that thread give up at once (internet calls fail with
// ERROR_INTERNET_OPERATION_CANCELLED, a message box ends with IDCANCEL or
// IDOK, SendMessageW returns 0). TerminateThread waits up to 10 s for the
// thread to end; after that it returns FALSE with ERROR_TIMEOUT and the
// thread is left to the end of the process.
#pragma once

#include "zr_win/types.h"
#include "zr_win/sync.h"

#define STILL_ACTIVE 259
#define CREATE_SUSPENDED 0x00000004
#define THREAD_PRIORITY_NORMAL 0

typedef DWORD(CALLBACK* LPTHREAD_START_ROUTINE)(LPVOID);
struct _SECURITY_ATTRIBUTES;

extern "C" {
// CREATE_SUSPENDED holds the thread until ResumeThread.
HANDLE CreateThread(struct _SECURITY_ATTRIBUTES* attributes, SIZE_T stack_size,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags, LPDWORD thread_id);
DWORD ResumeThread(HANDLE thread);
// STILL_ACTIVE while the thread runs.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
BOOL TerminateThread(HANDLE thread, DWORD exit_code);
BOOL SetThreadPriority(HANDLE thread, int priority);
DWORD GetThreadId(HANDLE thread);
}

// True when TerminateThread was called for the calling thread.
bool ZRPlatform_IsThreadCancelled();
// Called (on the terminating thread) for a thread being cancelled, so that
// a module can wake it; returns an id for ZRPlatform_RemoveCancelWaker.
typedef void (*ZRCancelWaker)(DWORD thread_id);
void ZRPlatform_AddCancelWaker(ZRCancelWaker waker);

// Waits for every thread whose start routine has returned to be gone (its
// thread-local data given back). A program calls it before it ends, so that
// no such thread is still tearing down while the process runs its exit.
void ZRPlatform_JoinEndedThreads();
