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

// The upload and its message; posts state 4 to `dialog` once the upload
// was tried, or state 5 when the archive cannot be opened (message 12022).
// With the reply "OK" the dialog's progress bar is set to 150 first.
int UploadReport(const CZR_ByteString& fields, const CZR_WideString& archive_path, HWND dialog);
