// Tarvek's progress dialog: three status lines, the animation, the
// progress bar and the close button; it starts the worker that talks to
// the crash-report service and follows its state on a 250 ms timer.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

class CTarvekDlg : public CDialog {
 public:
  explicit CTarvekDlg(CWnd* parent = nullptr);
  ~CTarvekDlg() override;

  void DoDataExchange(CDataExchange* dx) override;
  BOOL DestroyWindow() override;
  BOOL OnInitDialog() override;

  afx_msg void OnSysCommand(UINT id, LPARAM lp);
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnCancelClicked();
  afx_msg void OnDestroy();
  afx_msg LRESULT OnWorkerState(WPARAM wp, LPARAM lp);
  afx_msg void OnStatusClicked();
  afx_msg BOOL OnNcCreate(LPCREATESTRUCTW cs);

  // One animation step, as the timer makes it (also for tests).
  void Animate();
  int WorkerState() const { return m_nWorkerState; }
  const CString& StatusLine(int n) const { return n == 1 ? m_strStatus1 : n == 2 ? m_strStatus2 : m_strStatus3; }

  CStatic m_ctlAnimation;
  CProgressCtrl m_ctlProgress;
  CString m_strStatus1, m_strStatus2, m_strStatus3;
  CString m_strDone;
  HICON m_hIcon = nullptr;
  HICON m_hFrames[5] = {};
  int m_nCounter = 0;
  int m_nWorkerState = 1;
  // The worker's last state (4 or 5) has come.
  int m_bWorkerEnded = 0;
  CWinThread* m_pWorker = nullptr;
  HANDLE m_hWorker = nullptr;
  int m_bTimerStopped = 0;

  DECLARE_MESSAGE_MAP()
};

// The worker's sequence (on its own thread): 1 after an upload, 0 after a
// failure.
UINT TarvekWorkerProc(LPVOID dialog);
