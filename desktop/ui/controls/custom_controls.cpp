// The custom controls' painting and input.
#include "desktop/ui/controls/custom_controls.h"

#include "core/graphics/win/zr_renderdevice.h"
#include "core/graphics/zr_dib.h"
#include "desktop/ui/lang_module.h"

// Shared by the colour buttons; CColorButton::OnPaint selects it but does not free it. While it is
// null they draw with the memory DC's default font.
CFont* ColorButtonFont = nullptr;

// ---- CBitmapStatic ------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CBitmapStatic, CStatic)
ON_WM_PAINT()
END_MESSAGE_MAP()

CBitmapStatic::~CBitmapStatic() {
  m_BackBuffer.DeleteObject();
  delete m_pImage;
}

// Replaces the owned image and returns 1 whether or not LoadPngResource gave one; OnPaint tests
// for null. It requests no repaint.
int CBitmapStatic::SetPngResource(int32_t resourceId, int32_t kind) {
  m_BackBuffer.DeleteObject();
  delete m_pImage;
  m_pImage = nullptr;
  m_ResourceId = resourceId;
  m_Kind = kind;
  m_pImage = LoadPngResource(resourceId);
  return 1;
}

void CBitmapStatic::OnPaint() {
  CPaintDC dc(this);
  RECT client;
  GetClientRect(&client);
  const int width = client.right - client.left, height = client.bottom - client.top;
  CDC memory;
  memory.CreateCompatibleDC(&dc);
  memory.SetBkMode(TRANSPARENT);
  m_BackBuffer.DeleteObject();
  // Made from the paint DC, because a new memory DC holds a 1 by 1 monochrome bitmap and a bitmap
  // compatible with it would be monochrome too.
  m_BackBuffer.CreateCompatibleBitmap(&dc, width, height);
  HGDIOBJ previous = memory.SelectObject(&m_BackBuffer);
  {
    CZR_WindowsDevice device(memory.GetSafeHdc(), 0, 0);
    if (m_pImage) device.StretchDIBits(m_pImage, 0, 0, width, height, 0, nullptr, 0);
  }
  dc.SetStretchBltMode(COLORONCOLOR);
  dc.StretchBlt(client.left, client.top, width, height, &memory, 0, 0, width, height, SRCCOPY);
  // Takes m_BackBuffer out of the DC so that the next paint or the destructor can delete it.
  memory.SelectObject(previous);
}

// ---- CTransBitmapStatic --------------------------------------------------------------

BEGIN_MESSAGE_MAP(CTransBitmapStatic, CStatic)
ON_WM_PAINT()
END_MESSAGE_MAP()

void CTransBitmapStatic::OnPaint() {
  // Without a bitmap the static paints itself.
  CBitmap bitmap;
  // This test comes before CPaintDC: BeginPaint would validate the update region and leave the
  // static's own painting nothing to draw.
  if (m_BitmapId == 0 || !bitmap.LoadBitmap((UINT)m_BitmapId)) {
    Default();
    return;
  }
  CPaintDC dc(this);
  RECT client;
  GetClientRect(&client);
  CDC memory;
  memory.CreateCompatibleDC(&dc);
  HGDIOBJ previous = memory.SelectObject(&bitmap);
  // A fixed 32 by 32 source is stretched over the client area; a 64 by 48 client doubles it across
  // and scales it 1.5 times down.
  dc.StretchBlt(client.left, client.top, client.right - client.left, client.bottom - client.top,
                &memory, 0, 0, 32, 32, SRCCOPY);
  memory.SelectObject(previous);
}

// ---- CHpperLinkCtr ----------------------------------------------------------------

BEGIN_MESSAGE_MAP(CHpperLinkCtr, CButton)
ON_WM_MOUSEMOVE()
ON_MESSAGE(WM_MOUSELEAVE, OnMouseHoverLeave)
ON_MESSAGE(WM_MOUSEHOVER, OnMouseHoverLeave)
ON_WM_LBUTTONDOWN()
ON_WM_SETFOCUS()
ON_WM_KILLFOCUS()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

void CHpperLinkCtr::PreSubclassWindow() {
  CButton::PreSubclassWindow();
  ModifyStyle(0, BS_OWNERDRAW);
}

void CHpperLinkCtr::DrawItem(LPDRAWITEMSTRUCT dis) {
  CDC* dc = CDC::FromHandle(dis->hDC);
  dc->SetTextColor((m_State & kClicked) ? m_ClickedColour : m_NormalColour);
  if (m_State & kFocus) dc->DrawFocusRect(&dis->rcItem);
  dc->SetBkMode(TRANSPARENT);
  LOGFONTW lf{};
  if (CFont* current = dc->GetCurrentFont()) current->GetLogFont(&lf);
  lf.lfUnderline = 1;
  Lang_ChooseFontFace(&lf);
  CFont font;
  font.CreateFontIndirect(&lf);
  CFont* old = dc->SelectObject(&font);
  CString text;
  GetWindowText(text);
  // DT_BOTTOM and DT_VCENTER take effect only with DT_SINGLELINE, so kBottom and kVCentre need
  // kSingleLine too. Bottom and right each win over centre when both bits are set.
  UINT format = DT_WORDBREAK;
  if (m_Align & kSingleLine) format |= DT_SINGLELINE;
  if (m_Align & kBottom) format |= DT_BOTTOM;
  else if (m_Align & kVCentre) format |= DT_VCENTER;
  if (m_Align & kRight) format |= DT_RIGHT;
  else if (m_Align & kCentre) format |= DT_CENTER;
  RECT r = dis->rcItem;
  dc->DrawText(text, &r, format);
  // The local font is destroyed on return and must not be selected then.
  dc->SelectObject(old);
}

// The first move captures the mouse, so that moves outside the window still arrive here. The first
// of those clears kOver and releases the capture.
void CHpperLinkCtr::OnMouseMove(UINT flags, CPoint point) {
  if (!(m_State & kOver)) {
    SetCapture();
    m_State |= kOver;
    SendMessage(WM_MOUSEHOVER, flags, MAKELPARAM(point.x, point.y));
    Default();
    return;
  }
  POINT screen = point;
  ClientToScreen(&screen);
  RECT window;
  GetWindowRect(&window);
  if (!PtInRect(&window, screen)) {
    m_State &= ~kOver;
    SendMessage(WM_MOUSELEAVE, 0, 0);
    ReleaseCapture();
    return;
  }
  Default();
}

LRESULT CHpperLinkCtr::OnMouseHoverLeave(WPARAM, LPARAM) { return 0; }

void CHpperLinkCtr::OnLButtonDown(UINT, CPoint) {
  // No handler here clears this bit, so DrawItem uses the clicked colour from the first press on.
  m_State |= kClicked;
  Default();
}

void CHpperLinkCtr::OnSetFocus(CWnd*) {
  Default();
  m_State |= kFocus;
  Invalidate();
}

void CHpperLinkCtr::OnKillFocus(CWnd*) {
  Default();
  m_State &= ~kFocus;
  // OnEraseBkgnd leaves the background alone, so the parent has to repaint to wipe the old focus
  // rectangle.
  if (CWnd* parent = GetParent()) parent->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

BOOL CHpperLinkCtr::OnEraseBkgnd(CDC*) { return 0; }

// ---- CPhoneEdit -------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CPhoneEdit, CEdit)
ON_WM_CHAR()
ON_WM_KEYDOWN()
ON_WM_KEYUP()
END_MESSAGE_MAP()

void CPhoneEdit::OnChar(UINT ch, UINT, UINT) {
  // Drops only the unaccented letters; digits, punctuation and control characters such as
  // backspace go on to the edit control.
  if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) return;
  Default();
}

// ---- CColorButton -----------------------------------------------------------------

IMPLEMENT_DYNCREATE(CColorButton, CButton)

BEGIN_MESSAGE_MAP(CColorButton, CButton)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

bool CColorButton::AttachToDlgItem(UINT id, CWnd* parent) { return SubclassDlgItem(id, parent) != FALSE; }

void CColorButton::OnPaint() {
  // The stock painting runs first and validates the window; the custom face then goes over it.
  Default();
  RECT client;
  GetClientRect(&client);
  CString text;
  GetWindowText(text);
  CWindowDC dc(this);
  CDC memory;
  memory.CreateCompatibleDC(&dc);
  CFont* oldFont = ColorButtonFont ? memory.SelectObject(ColorButtonFont) : nullptr;
  CBitmap surface;
  // The bitmap serves as a drawing surface and the fill covers its picture. If it fails to load,
  // the stock look stays.
  if (surface.LoadBitmap(1363)) {
    HGDIOBJ oldBitmap = memory.SelectObject(&surface);
    // A COLORREF is 0x00BBGGRR, so this is red F4, green DA, blue F4. FillSolidRect also sets the
    // background colour, so the text's opaque background matches.
    memory.FillSolidRect(&client, 0x00F4DAF4);
    RECT r = client;
    memory.DrawText(text, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    r = client;
    memory.DrawEdge(&r, EDGE_ETCHED, BF_RECT);
    dc.BitBlt(0, 0, client.right - client.left, client.bottom - client.top, &memory, 0, 0, SRCCOPY);
    memory.SelectObject(oldBitmap);
  }
  if (oldFont) memory.SelectObject(oldFont);
}
