// The custom controls the host program's dialogs subclass onto their
// resource controls: a PNG banner painted through the imaging core, a
// stretched bitmap, a link-styled owner-drawn button, an edit that refuses
// letters and a button painted on a bitmap surface.
#pragma once

#include <afxwin.h>
#include <windows.h>

#include "desktop/ui/controls/png_resource.h"

class CZR_DIBitmap;

// Paints a "PNG" resource stretched to its client area: decoded once into a
// bitmap, drawn by the render device into a back buffer of the client size
// (compatible with the paint DC, so an ARGB image composes over its zeroed
// pixels), and the back buffer stretched onto the window.
class CBitmapStatic : public CStatic {
 public:
  CBitmapStatic() = default;
  ~CBitmapStatic() override;
  // Frees the previous image and back buffer, stores id and kind and decodes
  // the image (LoadPngResource); always 1.
  int SetPngResource(int32_t resourceId, int32_t kind);
  int32_t GetResourceId() const { return m_ResourceId; }
  int32_t GetKind() const { return m_Kind; }
  const CZR_DIBitmap* GetImage() const { return m_pImage; }

 protected:
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()

 private:
  int32_t m_ResourceId = 0;
  CBitmap m_BackBuffer;
  CZR_DIBitmap* m_pImage = nullptr;
  int32_t m_Kind = 0;
};

// Paints bitmap resource m_BitmapId (its 32 x 32 source) stretched over the
// client area; id 0 paints nothing.
class CTransBitmapStatic : public CStatic {
 public:
  int32_t m_BitmapId = 0;

 protected:
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()
};

// An owner-drawn button showing its text as an underlined link.
class CHpperLinkCtr : public CButton {
 public:
  enum : uint32_t { kOver = 1, kFocus = 8, kClicked = 0x10 };
  // Alignment flags: 0x10 single line; 1 bottom, else 8 vertical centre;
  // 2 right, else 4 centre.
  enum : uint32_t { kSingleLine = 0x10, kBottom = 1, kRight = 2, kCentre = 4, kVCentre = 8 };

  COLORREF m_ClickedColour = 0x00EE0000;
  COLORREF m_NormalColour = 0x00FF0000;
  uint32_t m_State = 0;
  uint32_t m_Align = 0;

  void PreSubclassWindow() override;
  void DrawItem(LPDRAWITEMSTRUCT dis) override;

 protected:
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg LRESULT OnMouseHoverLeave(WPARAM, LPARAM);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnSetFocus(CWnd* old);
  afx_msg void OnKillFocus(CWnd* next);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  DECLARE_MESSAGE_MAP()
};

// An edit that drops the letters A-Z and a-z typed into it.
class CPhoneEdit : public CEdit {
 protected:
  afx_msg void OnChar(UINT ch, UINT repeat, UINT flags);
  afx_msg void OnKeyDown(UINT key, UINT repeat, UINT flags) { Default(); (void)key, (void)repeat, (void)flags; }
  afx_msg void OnKeyUp(UINT key, UINT repeat, UINT flags) { Default(); (void)key, (void)repeat, (void)flags; }
  DECLARE_MESSAGE_MAP()
};

// The font colour buttons draw their text in, set by the program before
// such buttons paint; null: the DC's default font.
extern CFont* ColorButtonFont;

// A button painted on bitmap resource 1363 with the background 0x00F4DAF4.
class CColorButton : public CButton {
  DECLARE_DYNCREATE(CColorButton)

 public:
  // Subclasses the parent's control; false when there is none.
  bool AttachToDlgItem(UINT id, CWnd* parent);

 protected:
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc) { (void)dc; return (BOOL)Default(); }
  DECLARE_MESSAGE_MAP()
};
