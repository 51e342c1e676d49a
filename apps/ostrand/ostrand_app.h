// Ostrand: the desktop program that carries the imaging core. It starts the
// core and the language module, shows the images named on its command line
// in its main dialog, and takes everything down in order at exit.
//
//   Ostrand [--snapshot OUT.png] [FILE ...]
//
// Exit status 0; 1 when the snapshot cannot be written, or the X display
// cannot be opened or its connection fails; 2 for a bad command line.
#pragma once

#include <afxwin.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/ui/controls/custom_controls.h"
#include "desktop/ui/controls/hyperlink.h"

class CCodec_ModuleHost;
class CZR_DIBitmap;

// One image of the command line.
struct OstrandImage {
  std::string path;  // as given (UTF-8)
  std::unique_ptr<CZR_DIBitmap> bitmap;
  OstrandImage();
  ~OstrandImage();
  OstrandImage(OstrandImage&&);
  OstrandImage& operator=(OstrandImage&&);
};

// The view: the current image scaled down to fit (never enlarged), centred,
// on the face colour, drawn by the render device on the paint DC.
class COstrandView : public CStatic {
 public:
  const CZR_DIBitmap* m_pImage = nullptr;
  // The rectangle the image takes in the client area (empty without one).
  RECT ImageRect() const;

 protected:
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()
};

class COstrandDlg : public CDialog {
 public:
  explicit COstrandDlg(std::vector<OstrandImage>* images, const std::string& snapshot);
  BOOL OnInitDialog() override;
  // Shows image `index` (the link, the number unless it came from the
  // number field, the view).
  void ShowImage(size_t index, bool fromNumber = false);
  // The image the number field names (counted from 1): its index, or -1
  // when the field holds no such number.
  long NumberedImage() const;
  size_t Current() const { return m_Current; }
  // 0, or 1 when the snapshot could not be written.
  int SnapshotStatus() const { return m_SnapshotStatus; }

  CBitmapStatic m_Banner;
  CTransBitmapStatic m_Logo;
  COstrandView m_View;
  CZRHyperLink m_Link;
  CPhoneEdit m_Number;
  CHpperLinkCtr m_Next;
  CColorButton m_Close;

 protected:
  // Return: in the number field it shows the image of that number (the
  // window stays); elsewhere it ends the window, as the dialog does.
  void OnOK() override;
  afx_msg BOOL OnNcCreate(LPCREATESTRUCTW cs);
  afx_msg void OnNext();
  afx_msg void OnNumberChange();
  afx_msg LRESULT OnSnapshot(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  // Keeps the link, sized to its name, within the room left of the
  // controls beside it.
  void FitLink();

  std::vector<OstrandImage>* m_pImages;
  std::string m_Snapshot;
  size_t m_Current = 0;
  bool m_Updating = false;
  int m_SnapshotStatus = 0;
};

class COstrandApp : public CWinApp, public IZR_CodecHostOwner {
 public:
  COstrandApp();
  CCodec_ModuleHost* GetCodecModuleHost() const override { return m_pCodecHost; }

  // Parses the command line, starts up, runs the main dialog and shuts
  // down; FALSE always (the program ends), the status in m_nExitCode.
  BOOL InitInstance() override;

  // The command line: false with a message for a bad one.
  bool ParseCommandLine(int argc, WCHAR** argv, std::string* error);
  // Start-up in its order: the imaging core (codec module host, graphics
  // module, core module manager), then the language module.
  void Startup();
  // Decodes the files; each that fails shows a message box and is left out.
  void LoadImages();
  // The modal main dialog; its status, or the code of the quit that ended
  // it.
  int RunDialog();
  // Exit in its order: the images, the language module's fonts and pack,
  // then the imaging core.
  void Shutdown();

  std::vector<std::string> m_Files;
  std::string m_Snapshot;
  std::vector<OstrandImage> m_Images;

 private:
  CCodec_ModuleHost* m_pCodecHost = nullptr;
};
