// Windows, message queues, dialogs and message boxes, kept in memory.
//
// There is no display: a window is a record (class, id, text, styles,
// rectangle, font, parent, children) and has no non-client frame, so its
// window rectangle is its client rectangle. Top-level windows are placed in
// screen coordinates, child windows in their parent's client coordinates.
// Each thread has its own message queue; PostMessageW reaches the queue of
// the window's thread from any thread, SendMessageW to a window of another
// thread waits until that thread takes messages.
//
// Dialogs are built from DLGTEMPLATE/DLGTEMPLATEEX resources with fixed
// base units of 6 x 14 pixels at 96 DPI (whatever the template font, so the
// layout does not depend on the installed fonts), scaled to the screen's
// LOGPIXELSX/LOGPIXELSY.
//
// A window with WS_EX_LAYOUTRTL (which its children take unless it has
// WS_EX_NOINHERITLAYOUT) is laid out right to left: its client x runs
// leftwards from the right edge of its client area, so that its children
// and what its DCs draw show mirrored, while text and pictures (blits,
// icons) read as they are. ClientToScreen and ScreenToClient mirror x;
// mouse messages give the pixel under the pointer in those coordinates. A
// message box with MB_RTLREADING is laid out right to left; MB_RIGHT puts
// its text against its right edge.
//
// Modal loops run while messages are waiting; when the queue is empty (an
// idle moment) the test dialog handler, the unattended mode or the headless
// default decides (see ZRPlatform_SetDialogHandler below).
#pragma once

#include "zr_win/types.h"
#include "zr_win/windef.h"
#include "zr_win/gdi.h"
#include "zr_win/resource.h"

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef struct HICON__* HICON;
typedef HICON HCURSOR;
typedef struct HMENU__* HMENU;
typedef struct HHOOK__* HHOOK;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef BOOL(CALLBACK* WNDENUMPROC)(HWND, LPARAM);
typedef LRESULT(CALLBACK* HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))

// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_FONTCHANGE 0x001D
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_QUERYDRAGICON 0x0037
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_SETICON 0x0080
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_ICONERASEBKGND 0x0027
#define WM_ENTERIDLE 0x0121
#define WM_USER 0x0400
#define WM_APP 0x8000

// Button messages and notifications.
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_CLICK 0x00F5
#define BN_CLICKED 0
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BM_SETSTYLE 0x00F4
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B

// The dialog manager's keyboard: what a control takes itself
// (WM_GETDLGCODE), and focus moved to the next or previous tab stop, or to
// a control (WM_NEXTDLGCTL).
#define WM_NEXTDLGCTL 0x0028
#define WM_GETDLGCODE 0x0087
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_WANTMESSAGE 0x0004
#define DLGC_HASSETSEL 0x0008
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_WANTCHARS 0x0080
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000

// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
#define WS_POPUPWINDOW 0x80880000L

#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_RIGHT 0x00001000L
#define WS_EX_RTLREADING 0x00002000L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_APPWINDOW 0x00040000L
#define WS_EX_NOINHERITLAYOUT 0x00100000L
#define WS_EX_LAYOUTRTL 0x00400000L

#define DS_ABSALIGN 0x01L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_NOFAILCREATE 0x10L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_SHELLFONT 0x48L

#define BS_PUSHBUTTON 0x0L
#define BS_DEFPUSHBUTTON 0x1L
#define BS_CHECKBOX 0x2L
#define BS_AUTOCHECKBOX 0x3L
#define BS_GROUPBOX 0x7L
#define BS_TYPEMASK 0xFL
#define SS_LEFT 0x0L
#define SS_ICON 0x3L
#define SS_NOPREFIX 0x80L

// Dialog and message-box answers.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDCLOSE 8
#define IDHELP 9
#define IDTRYAGAIN 10
#define IDCONTINUE 11

// Message-box styles.
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_CANCELTRYCONTINUE 0x00000006L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_USERICON 0x00000080L
#define MB_ICONMASK 0x000000F0L
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_DEFBUTTON4 0x00000300L
#define MB_DEFMASK 0x00000F00L
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_HELP 0x00004000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L
#define MB_RIGHT 0x00080000L
#define MB_RTLREADING 0x00100000L

// GetWindow, GetWindowLongPtrW, SetWindowPos, ShowWindow.
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWLP_USERDATA (-21)
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_RESTORE 9
#define SC_CLOSE 0xF060
#define SC_MINIMIZE 0xF020
#define SC_RESTORE 0xF120
#define ICON_SMALL 0
#define ICON_BIG 1
#define WM_GETICON 0x007F
#define STM_SETICON 0x0170
#define STM_GETICON 0x0171
#define STM_SETIMAGE 0x0172
#define STM_GETIMAGE 0x0173
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

// Window-creation hooks (WH_CBT).
#define WH_CBT 5
#define HCBT_ACTIVATE 5
#define HCBT_CREATEWND 3
#define HCBT_DESTROYWND 4

#define SPI_GETICONTITLELOGFONT 0x001F

typedef struct tagCREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;

typedef struct tagCBT_CREATEWNDW {
  LPCREATESTRUCTW lpcs;
  HWND hwndInsertAfter;
} CBT_CREATEWNDW, *LPCBT_CREATEWNDW;

typedef struct tagWNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
} WNDCLASSW;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

typedef struct tagMSGBOXPARAMSW {
  UINT cbSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpszText;
  LPCWSTR lpszCaption;
  DWORD dwStyle;
  LPCWSTR lpszIcon;
  DWORD_PTR dwContextHelpId;
  void* lpfnMsgBoxCallback;
  DWORD dwLanguageId;
} MSGBOXPARAMSW;

// The header of a DLGTEMPLATE (the packed 18-byte layout of resources).
#pragma pack(push, 2)
typedef struct {
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  short x;
  short y;
  short cx;
  short cy;
} DLGTEMPLATE;
#pragma pack(pop)
typedef const DLGTEMPLATE* LPCDLGTEMPLATEW;

extern "C" {

int MulDiv(int nNumber, int nNumerator, int nDenominator);
DWORD GetCurrentThreadId();

// Classes. The system classes "#32770" (dialogs), "Button", "Static",
// "Edit", "ListBox", "ComboBox", "ScrollBar" and "msctls_progress32" exist
// from the start; names ignore case.
ATOM RegisterClassW(const WNDCLASSW* lpWndClass);
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
BOOL GetClassInfoW(HINSTANCE hInstance, LPCWSTR lpClassName, WNDCLASSW* lpWndClass);
int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);

// Windows. CW_USEDEFAULT places a top-level window at 0, 0 with size 0 x 0.
#define CW_USEDEFAULT ((int)0x80000000)
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, LPVOID lpParam);
BOOL DestroyWindow(HWND hWnd);
BOOL IsWindow(HWND hWnd);
HWND GetParent(HWND hWnd);
HWND GetWindow(HWND hWnd, UINT uCmd);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam);
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
int GetWindowTextLengthW(HWND hWnd);
BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax);
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
LONG GetWindowLongW(HWND hWnd, int nIndex);
LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong);
// Window properties: handles kept with a window under names (texts,
// compared ignoring ASCII letter case; not atoms), gone with the window.
// SetPropW replaces a property of the same name; RemovePropW gives back
// the handle it removes; null where there is none.
BOOL SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData);
HANDLE GetPropW(HWND hWnd, LPCWSTR lpString);
HANDLE RemovePropW(HWND hWnd, LPCWSTR lpString);
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint);
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsWindowVisible(HWND hWnd);
// Minimised by ShowWindow (SW_MINIMIZE ... until SW_RESTORE).
BOOL IsIconic(HWND hWnd);
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL IsWindowEnabled(HWND hWnd);
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
HWND GetActiveWindow();
HWND SetActiveWindow(HWND hWnd);
BOOL UpdateWindow(HWND hWnd);
BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);

// Messages.
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int nExitCode);
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
BOOL TranslateMessage(const MSG* lpMsg);
LRESULT DispatchMessageW(const MSG* lpMsg);
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

// Hooks: only WH_CBT for one thread (HCBT_CREATEWND before WM_NCCREATE,
// HCBT_ACTIVATE when a dialog or message box becomes active,
// HCBT_DESTROYWND); a nonzero answer to HCBT_CREATEWND stops the creation.
HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId);
BOOL UnhookWindowsHookEx(HHOOK hhk);
LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam);

// Dialogs. A template name that is a number or a text is looked up as
// RT_DIALOG in the module (null: the program).
HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                        DLGPROC lpDialogFunc, LPARAM dwInitParam);
HWND CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam);
INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                        DLGPROC lpDialogFunc, LPARAM dwInitParam);
INT_PTR DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate,
                                HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam);
BOOL EndDialog(HWND hDlg, INT_PTR nResult);
LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL MapDialogRect(HWND hDlg, LPRECT lpRect);
// A message for the dialog or one of its controls is taken and TRUE
// returned; keys the focus control does not take itself (WM_GETDLGCODE)
// work the dialog: Tab and Shift+Tab move the focus between its tab stops,
// Return presses the focused push button, else the default one
// (DM_GETDEFID; IDOK when the dialog has no default but has an IDOK
// control), Escape sends IDCANCEL, and a button's underlined letter
// (its "&" in the text), alone or with Alt, presses it. Other messages
// are dispatched. Modal dialogs and message boxes run it on each message.
// Push buttons take Space; the default button's frame moves to a push
// button while it has the focus. A dialog opens with the focus on its first
// tab stop (WM_INITDIALOG answered TRUE), a message box on its default
// button.
BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg);

// Message boxes: a modal dialog of class "#32770" with the text in a
// static (id 0xFFFF) and one push button per answer under the answer's id,
// labelled in English, in a font of the GUI font's face at 8 points for
// the screen. The box is sized to its text as the static lays it out
// (DrawTextW, DT_WORDBREAK, tabs expanded): wrapped at 64 average characters, wider only
// when it would not fit the screen's height, never narrower than its
// longest word; a text the screen cannot hold is cut with "..." (the
// static's SS_PATHELLIPSIS). The icon (id 20, 32 pixels at 96 DPI:
// MB_USERICON's icon, or the system's exclamation mark for
// MB_ICONEXCLAMATION; no other stock icon is drawn, and a box without an
// icon has no place for one) is at the text's left, the buttons, as
// wide as the widest label needs and at least 50 dialog units, in a row
// centred under both, the box at least as wide as that row. It is laid
// out again once active, after a CBT hook may have relabelled the buttons,
// and centred on its owner's top-level window while that shows, else on
// the screen, and kept on the screen. Escape, and the close request, give
// IDCANCEL where the box has Cancel, IDOK in a box with OK alone, and
// nothing in the others.
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
int MessageBoxIndirectW(const MSGBOXPARAMSW* lpmbp);
BOOL MessageBeep(UINT uType);

// Icons (LoadImageW's IMAGE_ICON): DrawIcon blends one onto a DC (32-bit
// images keep their alpha); DestroyIcon frees it.
BOOL DestroyIcon(HICON hIcon);
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon);

// SPI_GETICONTITLELOGFONT fills a LOGFONTW (uiParam its size).
BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, LPVOID pvParam, UINT fWinIni);

}  // extern "C"

// ---- Settings and test helpers --------------------------------------------

// What the test handler and the unattended record see of a message box.
struct ZRMessageBoxInfo {
  HWND box;
  HWND owner;
  const WCHAR* caption;
  const WCHAR* text;
  UINT style;
  HINSTANCE icon_instance;  // MB_USERICON: the icon's module and name
  LPCWSTR icon;
  int button_count;
  int button_ids[4];
  const WCHAR* labels[4];  // the buttons' texts when the box became active
  int default_id;
};

// The handler is called on the showing thread once the box is active and
// returns the id of the button pressed (an id the box lacks: its default).
// Null removes it. The handler is process-wide.
typedef int (*ZRMessageBoxHandler)(const ZRMessageBoxInfo* info, void* context);
void ZRPlatform_SetMessageBoxHandler(ZRMessageBoxHandler handler, void* context);

// Called at every idle moment of a modal dialog (not of a message box) on
// the thread that runs it, with the count of earlier calls for that dialog.
// The handler may change controls, send messages or end the dialog; when
// the dialog goes on, its loop waits for the next message before the next
// idle moment. Null removes it.
typedef void (*ZRDialogHandler)(HWND dialog, int idle_count, void* context);
void ZRPlatform_SetDialogHandler(ZRDialogHandler handler, void* context);

// Unattended mode: the file (UTF-8 path) every message box and modal dialog
// is appended to as one JSON line; also set as the environment variable
// ZR_UI_RECORD, which a program reads when no call was made. Null clears
// both. With nobody there (headless) and without a handler, a message box
// takes its default button and a modal dialog ends at its first idle moment
// with IDOK, or else IDCANCEL, when such a push button exists and is
// enabled; each such answer is noted on standard error ("zr-platform (no
// user present): ..."), with the file or without it.
void ZRPlatform_SetUiRecordFile(const char* path);

// DialogBoxParamW that leaves the ended dialog to the caller (*dialog), so
// a framework can end it through its own DestroyWindow.
INT_PTR ZRPlatform_RunModalDialog(HINSTANCE instance, LPCWSTR template_name, HWND owner,
                                  DLGPROC proc, LPARAM param, HWND* dialog);

// The icon-title font SystemParametersInfoW reports (face "Tahoma" and
// character set 1 by default); a null face restores the defaults.
void ZRPlatform_SetIconTitleFont(const WCHAR* face, BYTE charset);
