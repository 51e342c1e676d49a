#include "apps/tarvek/tarvek_message.h"

#include "apps/tarvek/tarvek_lang.h"

namespace {

thread_local HHOOK t_hook = nullptr;

}  // namespace

LRESULT CALLBACK TarvekMsgBoxHookProc(int code, WPARAM wParam, LPARAM) {
  const CZR_WideString ok = TarvekString(12008), cancel = TarvekString(12025),
                       retry = TarvekString(12026), yes = TarvekString(12027),
                       no = TarvekString(12028);
  if (code == HCBT_ACTIVATE) {
    HWND box = (HWND)wParam;
    const struct {
      int id;
      const CZR_WideString& text;
    } labels[] = {{IDOK, ok}, {IDCANCEL, cancel}, {IDRETRY, retry}, {IDYES, yes}, {IDNO, no}};
    // A label that could not be had (memory ran out) leaves the button's.
    for (const auto& l : labels)
      if (HWND button = GetDlgItem(box, l.id); button && !l.text.IsEmpty())
        SetWindowTextW(button, l.text.c_str());
    if (t_hook) {
      UnhookWindowsHookEx(t_hook);
      t_hook = nullptr;
    }
  }
  return 0;
}

int TarvekShowMessage(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  if (t_hook) UnhookWindowsHookEx(t_hook);
  t_hook = SetWindowsHookExW(WH_CBT, TarvekMsgBoxHookProc, GetModuleHandleW(nullptr),
                             GetCurrentThreadId());
  if (Lang_IsRightToLeft()) style |= MB_RTLREADING | MB_RIGHT;
  const int answer = MessageBoxW(owner, text, caption, style);
  // A box that never became active leaves its hook: remove it.
  if (t_hook) {
    UnhookWindowsHookEx(t_hook);
    t_hook = nullptr;
  }
  return answer;
}

void TarvekGetTitle(CZR_WideString& out) { out = TarvekString(12024); }

int TarvekWarn(const CZR_WideString& text) {
  // A message that could not be had (memory ran out) is not shown empty.
  if (text.IsEmpty()) return 0;
  CZR_WideString title;
  TarvekGetTitle(title);
  return TarvekShowMessage(nullptr, text.c_str(), title.c_str(), MB_ICONWARNING);
}
