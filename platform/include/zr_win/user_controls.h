// The standard controls' styles, messages and notifications, and tooltips.
//
// Statics paint their text with their alignment styles (DrawTextW, tabs
// expanded to their stops) over the brush their parent answers to
// WM_CTLCOLORSTATIC (NULL_BRUSH: nothing is filled), or a
// horizontal etched line (SS_ETCHEDHORZ) or a sunken frame (SS_SUNKEN);
// SS_NOTIFY statics send STN_CLICKED when clicked. With an ellipsis style
// (SS_ENDELLIPSIS, SS_WORDELLIPSIS, SS_PATHELLIPSIS) text that does not fit
// is cut with "...": a word (a line, without word wrapping) wider than the
// static loses its end, or with SS_PATHELLIPSIS its middle, and when the
// lines still reach below the static the text ends with "..." on the last
// line that fits; the static's own text stays whole. With SS_EDITCONTROL a
// static shows its lines as a multiline edit does: a line below the first
// that its bottom would cut is not drawn (DT_EDITCONTROL). Push buttons
// paint their face, raised edge, default frame and (grey when disabled)
// text; BS_OWNERDRAW buttons send WM_DRAWITEM to their parent; a click
// sends BN_CLICKED. Edits paint a field with a sunken edge and their text,
// insert typed characters, take Backspace and send EN_CHANGE. Tooltips
// keep their tools and texts; they are not drawn.
#pragma once

#include "zr_win/user.h"

#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_BLACKRECT 0x00000004L
#define SS_LEFTNOWORDWRAP 0x0000000CL
#define SS_OWNERDRAW 0x0000000DL
#define SS_BITMAP 0x0000000EL
#define SS_ETCHEDHORZ 0x00000010L
#define SS_TYPEMASK 0x0000001FL
#define SS_NOTIFY 0x00000100L
#define SS_CENTERIMAGE 0x00000200L
#define SS_SUNKEN 0x00001000L
#define SS_EDITCONTROL 0x00002000L
#define SS_ENDELLIPSIS 0x00004000L
#define SS_PATHELLIPSIS 0x00008000L
#define SS_WORDELLIPSIS 0x0000C000L
#define SS_ELLIPSISMASK 0x0000C000L
#define STN_CLICKED 0

#define BS_OWNERDRAW 0x0000000BL
#define BS_FLAT 0x00008000L
#define BN_SETFOCUS 6
#define BN_KILLFOCUS 7

#define ES_LEFT 0x0000L
#define ES_READONLY 0x0800L
#define EN_CHANGE 0x0300
#define EM_SETSEL 0x00B1
#define EM_LIMITTEXT 0x00C5

#define TOOLTIPS_CLASSW u"tooltips_class32"
#define TTF_IDISHWND 0x0001
#define TTF_SUBCLASS 0x0010
#define TTS_ALWAYSTIP 0x01
#define TTM_ACTIVATE (WM_USER + 1)
#define TTM_RELAYEVENT (WM_USER + 7)
#define TTM_GETTOOLCOUNT (WM_USER + 13)
#define TTM_ADDTOOLW (WM_USER + 50)
#define TTM_DELTOOLW (WM_USER + 51)
#define TTM_GETTEXTW (WM_USER + 56)
#define TTM_UPDATETIPTEXTW (WM_USER + 57)
#define LPSTR_TEXTCALLBACKW ((LPWSTR)(LONG_PTR)-1)

typedef struct tagTOOLINFOW {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;
  UINT_PTR uId;
  RECT rect;
  HINSTANCE hinst;
  LPWSTR lpszText;
  LPARAM lParam;
  void* lpReserved;
} TOOLINFOW, *LPTOOLINFOW;

// TTM_GETTEXTW's wParam: the size of the buffer lpszText points to.

// Relayed messages a tooltip has seen (TTM_RELAYEVENT), for tests.
int ZRPlatform_TooltipRelayCount(HWND tooltip);
