// The Tarvek application: start-up (common controls, the language module
// with Tarvek's settings, the command line), the About box without
// arguments, else the modal progress dialog.
#pragma once

#include <afxwin.h>

#include "apps/tarvek/option_parser.h"

class CTarvekApp : public CWinApp {
 public:
  CTarvekApp();
  ~CTarvekApp() override;
  BOOL InitInstance() override;
  // Parses the process's command line into TarvekOptions; 1.
  int ReadOptions();
  virtual int ShowMessage(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style);
  virtual void GetTitle(CZR_WideString& out);

 private:
  COptionParser* m_pParser;
};

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
  BOOL OnInitDialog() override;
};
