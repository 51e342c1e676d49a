/*
 * Starts the reporter and runs its whole life inside InitInstance, which returns FALSE so that no
 * main message loop follows the modal dialog. The options are read into TarvekOptions before the
 * progress dialog, whose worker thread starts as it opens. The language module is set up ahead of
 * both dialogs and released in the destructor.
 */
#include "apps/tarvek/program/tarvek_app.h"

#include <commctrl.h>

#include "apps/tarvek/program/tarvek_dlg.h"
#include "apps/tarvek/tarvek_ids.h"
#include "apps/tarvek/tarvek_lang.h"
#include "apps/tarvek/tarvek_message.h"

CTarvekApp::CTarvekApp() : CWinApp(nullptr), m_pParser(new COptionParser) {}

CTarvekApp::~CTarvekApp() {
  delete m_pParser;
  Lang_DeleteFonts();
  Lang_FreePack();
}

int CTarvekApp::ReadOptions() {
  // The result is not tested: after -1, the names parsed up to that point are still read.
  m_pParser->Parse(__argc, const_cast<const char16_t* const*>(__wargv));
  ReadTarvekOptions(*m_pParser, TarvekOptions);
  return 1;
}

int CTarvekApp::ShowMessage(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  return TarvekShowMessage(owner, text, caption, style);
}

void CTarvekApp::GetTitle(CZR_WideString& out) { TarvekGetTitle(out); }

BOOL CTarvekApp::InitInstance() {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  CWinApp::InitInstance();
  SetRegistryKey(u"Local AppWizard-Generated Applications");
  Lang_UseSettings(&kTarvekLangSettings);
  Lang_Initialize();
  const LPCWSTR command_line = GetCommandLineW();
  if (!command_line || !*command_line) {
    CAboutDlg about;
    about.DoModal();
    return FALSE;
  }
  ReadOptions();
  CTarvekDlg dialog(nullptr);
  m_pMainWnd = &dialog;
  dialog.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  Lang_LocaliseDialog(kTarvekSection, m_hWnd, MAKEINTRESOURCEW(IDD_ABOUTBOX));
  return TRUE;
}
