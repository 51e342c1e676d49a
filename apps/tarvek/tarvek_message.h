// Tarvek's message box: every message goes through it, captioned with
// string 12024, its buttons relabelled from the language module by a WH_CBT
// hook of the showing thread, right to left for Arabic.
#pragma once

#include <windows.h>

#include "core/foundation/zr_widestring.h"

// Installs the hook for the calling thread (its handle held per thread, so
// two boxes shown at once each unhook their own), then MessageBoxW.
int TarvekShowMessage(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style);
// String 12024.
void TarvekGetTitle(CZR_WideString& out);
// The hook procedure: on HCBT_ACTIVATE it relabels the box's buttons IDOK,
// IDCANCEL, IDRETRY, IDYES and IDNO with strings 12008 and 12025 to 12028
// and removes itself; it always returns 0.
LRESULT CALLBACK TarvekMsgBoxHookProc(int code, WPARAM wParam, LPARAM lParam);
// The worker's and the dialog's messages: no owner, the title, a warning.
// An empty text (one that could not be had) shows nothing and gives 0.
int TarvekWarn(const CZR_WideString& text);
