// MFC's common-control classes the programs use: the progress bar.
#pragma once

#include <afxwin.h>
#include <commctrl.h>

class CProgressCtrl : public CWnd {
 public:
  void SetRange(short lower, short upper) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lower, upper)); }
  int SetPos(int position) { return (int)SendMessage(PBM_SETPOS, (WPARAM)position, 0); }
  int GetPos() const { return (int)::SendMessageW(m_hWnd, PBM_GETPOS, 0, 0); }
};
