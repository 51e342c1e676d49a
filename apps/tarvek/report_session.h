// The two exchanges with the crash-report service: the first request for
// the report id and field key, and the upload of the form fields and the
// archive, whose outcome is shown to the user.
#pragma once

#include <windows.h>

#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_widestring.h"

// The dialog's messages from the worker: WM_USER+1 with the state.
constexpr UINT kWorkerStateMessage = WM_USER + 1;
enum TarvekWorkerState : int {
  kStateContacting = 1,
  kStateGenerating = 2,
  kStatePosting = 3,
  kStateFinished = 4,
  kStateFailed = 5,
};
constexpr int kProgressControlId = 12101;

// The first request: true when it was answered (the reply holds the body
// of a 200 answer, empty otherwise); false when it failed or the service
// address is not valid.
bool RequestSession(CZR_ByteString* reply);

// The upload of the archive this run wrote, `archive` (still open: its
// bytes are read back through it), put at `archive_path` (its file name
// goes into the form), and its message; posts state 4 to `dialog` once the
// upload was tried. State 5 instead: without an archive, a valid service
// address, or a request that could be made whole (empty `fields`, or
// memory that ran out; message 12022), and when the archive's bytes cannot
// be had whole, its file cut or a read failing (message 12021, and the
// request is given up before its end). With the reply "OK" the dialog's
// progress bar is set to 150 first.
class CZIP_FileWrite;
int UploadReport(const CZR_ByteString& fields, const CZR_WideString& archive_path,
                 CZIP_FileWrite* archive, HWND dialog);
