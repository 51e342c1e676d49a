/*
 * Shows the progress of a report while a worker thread requests a session, builds the archive and
 * uploads it. The two sides meet through posted messages: the worker posts its state,
 * OnWorkerState stores it, and Animate, run by a timer, turns the stored state into the icon, the
 * bar and three status lines. The worker's exit code is a second route, used when its last state
 * never arrived.
 */
#include "apps/tarvek/program/tarvek_dlg.h"

#include "apps/tarvek/report_archive.h"
#include "apps/tarvek/report_protocol.h"
#include "apps/tarvek/report_session.h"
#include "apps/tarvek/tarvek_ids.h"
#include "apps/tarvek/tarvek_lang.h"
#include "apps/tarvek/tarvek_message.h"

namespace {

constexpr UINT_PTR kTimerId = 100;
constexpr int kLineLength = 40;

CString Str(uint32_t id) { return CString(TarvekString(id).c_str()); }

int Scaled(int size) {
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  // Sizes are given for 96 dpi and the fraction is cut off: 16 becomes 20 at 120 dpi and 24 at 144
  // dpi.
  return (int)(size * (dpi / 96.0));
}

// Appends "." until the line is 40 long; a line then exactly 40 long gets
// `end`. A line already longer is left alone.
void Finish(CString& line, const CString& end) {
  while (line.GetLength() < kLineLength) line += u'.';
  // A non-empty end takes the line past 40, so the later ticks that call this again leave it alone
  // and the end is added once.
  if (line.GetLength() == kLineLength) line += end;
}

void Grow(CString& line) {
  if (line.GetLength() < kLineLength) line += u'.';
}

}  // namespace

BEGIN_MESSAGE_MAP(CTarvekDlg, CDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_WM_TIMER()
  ON_BN_CLICKED(IDCANCEL, OnCancelClicked)
  ON_WM_DESTROY()
  ON_MESSAGE(kWorkerStateMessage, OnWorkerState)
  ON_BN_CLICKED(IDC_STATUS1, OnStatusClicked)
  ON_WM_NCCREATE()
END_MESSAGE_MAP()

CTarvekDlg::CTarvekDlg(CWnd* parent) : CDialog(IDD_TARVEK_DIALOG, parent) {
  m_strStatus1 = Str(12012);
  m_strStatus2 = Str(12011);
  m_strStatus3 = Str(12010);
  m_strDone = Str(12013);
  const int size = Scaled(16);
  m_hIcon = (HICON)LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                              size, size, 0);
}

CTarvekDlg::~CTarvekDlg() {
  if (m_hWorker) CloseHandle(m_hWorker);
  if (m_hIcon) DestroyIcon(m_hIcon);
}

void CTarvekDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_PROGRESS, m_ctlProgress);
  DDX_Text(dx, IDC_STATUS3, m_strStatus3);
  DDX_Text(dx, IDC_STATUS2, m_strStatus2);
  DDX_Text(dx, IDC_STATUS1, m_strStatus1);
  DDX_Control(dx, IDC_ANIMATION, m_ctlAnimation);
}

BOOL CTarvekDlg::OnNcCreate(LPCREATESTRUCTW cs) {
  // The default handling comes first, and a creation it refuses is not touched further.
  const BOOL result = (BOOL)Default();
  (void)cs;
  if (!result) return FALSE;
  if (Lang_IsRightToLeft() && !(GetExStyle() & WS_EX_LAYOUTRTL))
    ModifyStyleEx(0, WS_EX_LAYOUTRTL);
  return TRUE;
}

BOOL CTarvekDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  Lang_LocaliseDialog(kTarvekSection, m_hWnd, MAKEINTRESOURCEW(IDD_TARVEK_DIALOG));
  SendMessage(WM_SETICON, ICON_BIG, (LPARAM)m_hIcon);
  SendMessage(WM_SETICON, ICON_SMALL, (LPARAM)m_hIcon);
  // Reads the status lines back from the controls after localising, so that the members start from
  // the text on screen.
  UpdateData(TRUE);
  const int size = Scaled(64);
  for (int i = 0; i < 5; ++i)
    m_hFrames[i] = (HICON)LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_FRAME1 + i),
                                     IMAGE_ICON, size, size, 0);
  m_ctlAnimation.SetIcon(m_hFrames[0]);
  // Animate moves the bar one step a tick and stops at 140; the last stretch to 150 is kept for
  // the end of the work.
  m_ctlProgress.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(20, 150));
  SetTimer(kTimerId, 250, nullptr);
  // Started held, so its handle is taken before the thread can end.
  m_pWorker = AfxBeginThread(TarvekWorkerProc, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  if (m_pWorker) {
    m_hWorker = m_pWorker->m_hThread;
    ResumeThread(m_hWorker);
  }
  return TRUE;
}

LRESULT CTarvekDlg::OnWorkerState(WPARAM wp, LPARAM) {
  m_nWorkerState = (int)wp;
  // Only stores the state, as the drawing waits for the next tick. The flag also stops Animate
  // from checking the exit code again.
  if (m_nWorkerState == kStateFinished || m_nWorkerState == kStateFailed) m_bWorkerEnded = 1;
  return 1;
}

void CTarvekDlg::Animate() {
  // A worker that ended without its last state reaching the dialog (its
  // post failed, memory having run out) ended all the same: 1 after the
  // upload, 0 after a failure. Once it has ended, a state it posted is
  // waiting in the queue.
  DWORD code = STILL_ACTIVE;
  MSG pending;
  if (!m_bWorkerEnded && m_hWorker && GetExitCodeThread(m_hWorker, &code) &&
      code != STILL_ACTIVE &&
      !PeekMessageW(&pending, m_hWnd, kWorkerStateMessage, kWorkerStateMessage, PM_NOREMOVE))
    OnWorkerState(code == 1 ? kStateFinished : kStateFailed, 0);
  const int state = m_nWorkerState;
  if (state == kStateFinished || state == kStateFailed) {
    m_ctlAnimation.SetIcon(m_hFrames[4]);
    m_ctlProgress.SendMessage(PBM_SETPOS, 150, 0);
    // The button is enabled when the work has ended, well or not.
    if (CWnd* button = GetDlgItem(IDCANCEL)) button->EnableWindow(TRUE);
  } else {
    // Runs through the five frames in turn, one a tick; the last frame stays once the work has
    // ended.
    m_ctlAnimation.SetIcon(m_hFrames[m_nCounter % 5]);
    ++m_nCounter;
  }
  const int position = (int)m_ctlProgress.SendMessage(PBM_GETPOS, 0, 0);
  if (position < 140 && state != kStateFinished)
    m_ctlProgress.SendMessage(PBM_SETPOS, position + 1, 0);
  // The lines are read from the controls, extended below and written back by UpdateData(FALSE), so
  // the text on screen carries over from tick to tick.
  UpdateData(TRUE);
  switch (state) {
    case kStateGenerating:
      Finish(m_strStatus1, m_strDone);
      Grow(m_strStatus2);
      break;
    case kStatePosting:
      Finish(m_strStatus1, m_strDone);
      Finish(m_strStatus2, m_strDone);
      Grow(m_strStatus3);
      break;
    case kStateFinished:
      Finish(m_strStatus1, m_strDone);
      Finish(m_strStatus2, m_strDone);
      Finish(m_strStatus3, m_strDone);
      break;
    case kStateFailed: {
      const CString failed = Str(12020);
      // Lines already closed with the done text are longer than 40 and keep it, so just the
      // unfinished ones get the failure text.
      for (CString* line : {&m_strStatus1, &m_strStatus2, &m_strStatus3}) Finish(*line, failed);
      break;
    }
    // Covers the time before the first message as well as the contacting state.
    default:
      Grow(m_strStatus1);
      break;
  }
  UpdateData(FALSE);
}

void CTarvekDlg::OnTimer(UINT_PTR id) {
  Animate();
  CDialog::OnTimer(id);
}

void CTarvekDlg::OnSysCommand(UINT id, LPARAM) {
  // Windows uses the low four bits of the command itself, so they are masked off before comparing.
  if ((id & 0xFFF0) == SC_CLOSE && m_hWorker) {
    DWORD code = 0;
    if (GetExitCodeThread(m_hWorker, &code) && code == STILL_ACTIVE) TarvekWarn(TarvekString(12018));
  }
  // Runs after the warning too, which informs the user but does not hold back the command.
  Default();
}

void CTarvekDlg::OnPaint() {
  if (IsIconic(m_hWnd)) {
    // The application icon centred in the client area.
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    SendMessage(WM_ICONERASEBKGND, (WPARAM)dc, 0);
    RECT rc;
    GetClientRect(&rc);
    const int size = Scaled(16);
    // Adding 1 rounds the margin up when the space left is odd: 35 - 16 = 19 gives 10.
    DrawIcon(dc, (rc.right - rc.left - size + 1) / 2, (rc.bottom - rc.top - size + 1) / 2, m_hIcon);
    EndPaint(m_hWnd, &ps);
    return;
  }
  Default();
}

HCURSOR CTarvekDlg::OnQueryDragIcon() { return (HCURSOR)m_hIcon; }

void CTarvekDlg::OnCancelClicked() { OnCancel(); }

void CTarvekDlg::OnStatusClicked() {}

void CTarvekDlg::OnDestroy() {
  CDialog::OnDestroy();
  DWORD code = 0;
  if (m_hWorker && GetExitCodeThread(m_hWorker, &code) && code == STILL_ACTIVE)
    TerminateThread(m_hWorker, code);
}

BOOL CTarvekDlg::DestroyWindow() {
  // The timer has to stop while the window still exists and before the frames go, since Animate
  // uses them. The flag and the null handles let a second call pass without releasing anything
  // twice.
  if (!m_bTimerStopped) {
    KillTimer(kTimerId);
    m_bTimerStopped = 1;
  }
  for (HICON& frame : m_hFrames) {
    if (frame) DestroyIcon(frame);
    frame = nullptr;
  }
  return CDialog::DestroyWindow();
}

// Runs on the worker thread. It takes the window handle from the dialog once and from then on
// reports by posting, so it does not touch the dialog's members or wait for its thread.
UINT TarvekWorkerProc(LPVOID param) {
  auto* dialog = static_cast<CTarvekDlg*>(param);
  HWND window = dialog->m_hWnd;
  PostMessageW(window, kWorkerStateMessage, kStateContacting, 0);
  CZR_ByteString reply;
  // An empty reply counts as a failure, just like a failed request.
  if (!RequestSession(&reply) || reply.IsEmpty()) {
    TarvekWarn(TarvekString(12019));
    PostMessageW(window, kWorkerStateMessage, kStateFailed, 0);
    return 0;
  }
  PostMessageW(window, kWorkerStateMessage, kStateGenerating, 0);
  if (!BuildReportArchive()) {
    TarvekWarn(TarvekString(12021));
    PostMessageW(window, kWorkerStateMessage, kStateFailed, 0);
    return 0;
  }
  CZR_ByteString id, key, fields;
  const bool split = SplitSessionReply(reply, &id, &key);
  PostMessageW(window, kWorkerStateMessage, kStatePosting, 0);
  // Without its form (memory ran out) the upload sends nothing and says so.
  if (split) fields = BuildFormFields(key, id);
  UploadReport(fields, ReportArchivePath, ReportArchive.get(), window);
  // The archive is needed until the upload call returns and is released here, on the worker
  // thread.
  ReportArchive.reset();
  // Animate reads this exit code as finished, and the 0 of the early returns as failed, when no
  // final state is waiting.
  return 1;
}
