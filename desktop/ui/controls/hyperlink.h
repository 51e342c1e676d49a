// A static control turned into a clickable link: link colours by state, an
// underlined font, a hand cursor and a tooltip with the target; it sizes
// itself to its text and opens its URL with the shell (or the browser
// registered for ".htm"), or a "mailto:" message, reporting failures in a
// message box with texts of the "Ostrand" section.
#pragma once

#include <afxwin.h>
#include <windows.h>

#include "core/foundation/zr_widestring.h"

class CZRHyperLink : public CStatic {
 public:
  CZRHyperLink();
  ~CZRHyperLink() override;

  BOOL PreTranslateMessage(MSG* msg) override;
  void PreSubclassWindow() override;

  virtual void SetURL(const CZR_WideString& url, int32_t mail);
  virtual CString GetURL() const;
  virtual void SetColours(COLORREF link, COLORREF visited, COLORREF hover = (COLORREF)-1);
  virtual COLORREF GetLinkColour() const { return m_LinkColour; }
  virtual COLORREF GetVisitedColour() const { return m_VisitedColour; }
  virtual COLORREF GetHoverColour() const { return m_HoverColour; }
  virtual void SetVisited(int32_t visited);
  virtual int32_t GetVisited() const { return m_Visited; }
  virtual void SetLinkCursor(HCURSOR cursor);
  virtual HCURSOR GetLinkCursor() const { return m_LinkCursor; }
  virtual int SetUnderline(int32_t underline);
  virtual int32_t GetUnderline() const { return m_Underline; }
  virtual void SetAutoSize(int32_t autoSize);
  virtual int32_t GetAutoSize() const { return m_AutoSize; }
  // The message box for a ShellExecute result.
  virtual void ReportError(int32_t code);
  // Sizes the window to its text (with the auto-size flag).
  virtual void PositionWindow();
  // Cursor 106 of the Windows folder's winhlp32.exe, when no cursor is set.
  virtual void SetDefaultCursor();

  // Opens a URL: the ShellExecute result above 32; else (or when forced) the
  // ".htm" browser's command started with the URL: 33 when it started (its
  // handles closed), 0 when it did not; without that registry value the
  // ShellExecute result (0 when forced).
  static INT_PTR GoToURL(HWND owner, const CZR_WideString& url, int show, int32_t force);
  // The default value of a key into 260 units (at most 260 bytes read); the
  // open error, or ERROR_SUCCESS.
  static LONG GetRegKeyDefault(HKEY root, const char16_t* subKey, char16_t* out);

  // The tooltip, for tests.
  CToolTipCtrl& ToolTip() { return m_ToolTip; }
  int32_t IsMail() const { return m_Mail; }

 protected:
  afx_msg void OnClicked();
  afx_msg HBRUSH CtlColor(CDC* dc, UINT ctlColor);
  afx_msg BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  void MakeLinkFont();

  COLORREF m_LinkColour = 0x00EE0000;
  COLORREF m_VisitedColour = 0x008B1A55;
  COLORREF m_HoverColour;
  int32_t m_Over = 0;
  int32_t m_Visited = 0;
  int32_t m_Underline = 1;
  int32_t m_AutoSize = 1;
  CZR_WideString m_URL;
  CFont m_LinkFont;
  CToolTipCtrl m_ToolTip;
  int32_t m_Mail = 0;
  HCURSOR m_LinkCursor = nullptr;
};
