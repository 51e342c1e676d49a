// Ostrand's application object, main dialog and image view.
#include "apps/ostrand/ostrand_app.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "apps/ostrand/ostrand_ids.h"
#include "core/codecs/codec_startup.h"
#include "core/graphics/win/zr_renderdevice.h"
#include "core/graphics/zr_dib.h"
#include "desktop/ui/lang_module.h"
#include "tools/imgconv/imgconv.h"

namespace {

// The section handed to the language module for this program's strings and for its main dialog.
const CZR_ByteString kSection("Ostrand");
// Private message the dialog posts to itself from OnInitDialog; OnSnapshot handles it.
const UINT WM_OSTRAND_SNAPSHOT = WM_APP + 1;

// The banner the window shows for a banner's resource id: laid out right
// to left, the one drawn for that layout where the program has one.
int BannerFor(HWND window, int id) {
  // The layout is read from the window's own style, so the window must exist by now. For a
  // mirrored window id 4 asks for 1004, and falls back to 4 when the program holds no "PNG"
  // resource of that number.
  if (!(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL)) return id;
  const int rtl = id + IDP_RTL_BANNER;
  return FindResourceW(nullptr, MAKEINTRESOURCEW(rtl), u"PNG") ? rtl : id;
}

// Converts in two passes: the first call, given no buffer, returns the length needed, and the
// second fills the string. The input length is passed explicitly, so no terminator is counted in
// the result. Empty input or a failed conversion gives an empty string.
std::u16string Wide(const std::string& utf8) {
  std::u16string out;
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), (int)utf8.size(), nullptr, 0);
  if (n <= 0) return out;
  out.resize((size_t)n);
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), (int)utf8.size(), &out[0], n);
  return out;
}

// The reverse of Wide, with the same two passes and the same empty result on failure.
std::string Utf8(const std::u16string& s) {
  std::string out;
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), (int)s.size(), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize((size_t)n);
  WideCharToMultiByte(CP_UTF8, 0, s.c_str(), (int)s.size(), &out[0], n, nullptr, nullptr);
  return out;
}

std::u16string String(uint32_t id) {
  CZR_WideString text;
  Lang_GetString(text, kSection, id);
  return std::u16string(text.c_str(), (size_t)text.GetLength());
}

// The full path of a file for the desktop's opener.
std::string FullPath(const std::string& path) {
  // Given no buffer, realpath allocates its result, which has to be released with free. It returns
  // null for a path that does not resolve, and the path then goes on as given.
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out = real;
  free(real);
  return out;
}

std::string FileName(const std::string& path) {
  // Either kind of slash ends a directory part, and a path that ends in a slash gives an empty
  // name.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Defaulted here and not in the header, where CZR_DIBitmap is only declared: unique_ptr needs the
// complete type to delete the bitmap.
OstrandImage::OstrandImage() = default;
OstrandImage::~OstrandImage() = default;
OstrandImage::OstrandImage(OstrandImage&&) = default;
OstrandImage& OstrandImage::operator=(OstrandImage&&) = default;

// ---- The view -------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(COstrandView, CStatic)
ON_WM_PAINT()
END_MESSAGE_MAP()

RECT COstrandView::ImageRect() const {
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  if (!m_pImage) return RECT{0, 0, 0, 0};
  const int iw = m_pImage->GetWidth(), ih = m_pImage->GetHeight();
  const int cw = client.right, ch = client.bottom;
  int w = iw, h = ih;
  // Scaled down to fit, never enlarged.
  if (iw > cw || ih > ch) {
    // Cross-multiplying compares the proportions without division, in 64 bits so that large sizes
    // do not overflow. A 400 x 100 image in a 200 x 200 view gives 80000 > 20000, so the width is
    // the limit: w = 200, h = (100 * 200 + 200) / 400 = 50, and the top lands at 75.
    if ((int64_t)iw * ch > (int64_t)ih * cw) {
      w = cw;
      // Adding half the divisor rounds to the nearest pixel. The minimum of 1 keeps a very flat
      // image visible: 5000 x 2 at width 200 would otherwise come to 0.
      h = (int)std::max<int64_t>(1, ((int64_t)ih * cw + iw / 2) / iw);
    } else {
      h = ch;
      w = (int)std::max<int64_t>(1, ((int64_t)iw * ch + ih / 2) / ih);
    }
  }
  const int x = (cw - w) / 2, y = (ch - h) / 2;
  return RECT{x, y, x + w, y + h};
}

void COstrandView::OnPaint() {
  CPaintDC dc(this);
  RECT client;
  GetClientRect(&client);
  ::FillRect(dc.GetSafeHdc(), &client, GetSysColorBrush(COLOR_BTNFACE));
  // The face colour is already down, so a view without an image shows as a plain panel.
  if (!m_pImage) return;
  const RECT r = ImageRect();
  CZR_WindowsDevice device(dc.GetSafeHdc(), 0, 0);
  device.StretchDIBits(m_pImage, r.left, r.top, r.right - r.left, r.bottom - r.top, 0, nullptr, 0);
}

// ---- The main dialog --------------------------------------------------------------------

BEGIN_MESSAGE_MAP(COstrandDlg, CDialog)
ON_WM_NCCREATE()
ON_BN_CLICKED(IDC_NEXT, OnNext)
ON_EN_CHANGE(IDC_NUMBER, OnNumberChange)
ON_MESSAGE(WM_OSTRAND_SNAPSHOT, OnSnapshot)
END_MESSAGE_MAP()

COstrandDlg::COstrandDlg(std::vector<OstrandImage>* images, const std::string& snapshot)
    : CDialog(IDD_OSTRAND), m_pImages(images), m_Snapshot(snapshot) {}

BOOL COstrandDlg::OnNcCreate(LPCREATESTRUCTW cs) { return Lang_OnNcCreateRtl(this, cs); }

BOOL COstrandDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  Lang_LocaliseDialog(kSection, m_hWnd, MAKEINTRESOURCEW(IDD_OSTRAND));
  // ColorButtonFont is a shared pointer to this dialog's font, so RunDialog clears it once the
  // dialog has ended.
  ColorButtonFont = GetFont();
  m_Banner.SubclassDlgItem(IDC_BANNER, this);
  m_Banner.SetPngResource(BannerFor(m_hWnd, Lang_GetLocalizedResourceId(4)), 4);
  m_Logo.m_BitmapId = IDB_LOGO;
  m_Logo.SubclassDlgItem(IDC_LOGO, this);
  m_View.SubclassDlgItem(IDC_VIEW, this);
  m_Number.SubclassDlgItem(IDC_NUMBER, this);
  m_Next.m_Align = CHpperLinkCtr::kSingleLine | CHpperLinkCtr::kVCentre | CHpperLinkCtr::kCentre;
  m_Next.SubclassDlgItem(IDC_NEXT, this);
  m_Close.AttachToDlgItem(IDCANCEL, this);
  // The link shows its name on one line; a name wider than the link's room
  // (FitLink) shows with its middle cut to "...", as paths are, whole in the
  // link's text, target and tooltip.
  if (HWND link = ::GetDlgItem(m_hWnd, IDC_LINK))
    ::SetWindowLongW(link, GWL_STYLE,
                     (::GetWindowLongW(link, GWL_STYLE) & ~(SS_TYPEMASK | SS_ELLIPSISMASK)) |
                         SS_LEFTNOWORDWRAP | SS_PATHELLIPSIS);
  // Without images ShowImage is not called: the link is attached but hidden, and the view keeps
  // its null image.
  if (m_pImages->empty()) {
    m_Link.SubclassDlgItem(IDC_LINK, this);
    m_Link.ShowWindow(SW_HIDE);
  } else {
    // The first name goes in through the dialog because m_Link has no window until
    // SubclassDlgItem. ShowImage sets the text through m_Link itself, so it has to come after that
    // call.
    const OstrandImage& first = (*m_pImages)[0];
    ::SetDlgItemTextW(m_hWnd, IDC_LINK, Wide(FileName(first.path)).c_str());
    m_Link.SetURL(CZR_WideString(Wide(FullPath(first.path)).c_str()), 0);
    m_Link.SubclassDlgItem(IDC_LINK, this);
    ShowImage(0);
  }
  // Posted, not sent, so that the picture is taken from the message loop after this method has
  // returned, with the dialog fully set up.
  if (!m_Snapshot.empty()) PostMessage(WM_OSTRAND_SNAPSHOT);
  return TRUE;
}

// The single place where the current image changes: first display, the Next link and the number
// field all come through here. An index out of range changes nothing.
void COstrandDlg::ShowImage(size_t index, bool fromNumber) {
  if (index >= m_pImages->size()) return;
  m_Current = index;
  const OstrandImage& image = (*m_pImages)[index];
  m_Link.SetWindowText(Wide(FileName(image.path)).c_str());
  m_Link.SetURL(CZR_WideString(Wide(FullPath(image.path)).c_str()), 0);
  FitLink();
  // The link draws its text over whatever lies under it and erases nothing:
  // the dialog redraws its own area under the link, erased, and the link on
  // it. (The link sized itself to the new name; what it no longer covers
  // the dialog repaints as it does for any child that shrinks.)
  RECT link{0, 0, 0, 0};
  m_Link.GetWindowRect(&link);
  ScreenToClient(&link);
  RedrawWindow(&link, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  if (!fromNumber) {
    // Setting the text makes the edit control send EN_CHANGE before the call returns. The flag
    // lets OnNumberChange ignore that, or it would call back into ShowImage.
    m_Updating = true;
    ::SetDlgItemTextW(m_hWnd, IDC_NUMBER, Wide(std::to_string(index + 1)).c_str());
    m_Updating = false;
  }
  // The view borrows the bitmap; the application's image list keeps ownership and must stay
  // unchanged while the dialog runs.
  m_View.m_pImage = image.bitmap.get();
  m_View.Invalidate();
}

void COstrandDlg::FitLink() {
  RECT link{0, 0, 0, 0};
  m_Link.GetWindowRect(&link);
  ScreenToClient(&link);
  // The room ends at the first control on the link's row after its start,
  // less the space the dialog leaves between controls (4 dialog units).
  LONG end = INT_MAX;
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (child == m_Link.m_hWnd || !(::GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE)) continue;
    RECT r{0, 0, 0, 0};
    ::GetWindowRect(child, &r);
    ScreenToClient(&r);
    // Only controls that overlap the link's row vertically and start to the right of its left edge
    // limit it; the nearest one wins.
    if (r.bottom > link.top && r.top < link.bottom && r.left > link.left)
      end = std::min(end, r.left);
  }
  if (end == INT_MAX) return;
  RECT gap{0, 0, 4, 0};
  ::MapDialogRect(m_hWnd, &gap);
  // With the link at 10 to 210, the next control at 150 and a gap of 6 pixels, the room is 150 - 6
  // - 10 = 134, so the 200 wide link is cut to 134. A link that already fits keeps its size.
  const LONG room = std::max<LONG>(0, end - gap.right - link.left);
  if (link.right - link.left <= room) return;
  m_Link.SetWindowPos(nullptr, link.left, link.top, room, link.bottom - link.top, SWP_NOZORDER);
}

void COstrandDlg::OnNext() {
  // Leaving here on an empty list also keeps the remainder below from dividing by zero. After the
  // last of three images, (2 + 1) % 3 goes back to index 0.
  if (m_pImages->empty()) return;
  ShowImage((m_Current + 1) % m_pImages->size());
}

long COstrandDlg::NumberedImage() const {
  WCHAR text[32];
  ::GetDlgItemTextW(m_hWnd, IDC_NUMBER, text, 32);
  long long n = 0;
  bool digits = text[0] != 0;
  for (const WCHAR* p = text; *p && digits; ++p) {
    // The limit is tested before each multiplication, so n cannot overflow however many digits the
    // field holds. A sign, a blank or any other character makes the whole text invalid.
    if (*p < u'0' || *p > u'9' || n > 1000000) digits = false;
    else n = n * 10 + (*p - u'0');
  }
  // With three images "3" gives 2 and "007" would ask for 6, so it gives -1, as do "0", "4" and an
  // empty field.
  return digits && n >= 1 && (size_t)n <= m_pImages->size() ? (long)(n - 1) : -1;
}

void COstrandDlg::OnNumberChange() {
  if (m_Updating) return;
  // A number in range shows that image; anything else is left alone.
  const long index = NumberedImage();
  // Passing true leaves the field as typed, so the text is not rewritten under the user's hands.
  if (index >= 0) ShowImage((size_t)index, true);
}

void COstrandDlg::OnOK() {
  if (::GetFocus() != m_Number.m_hWnd) {
    CDialog::OnOK();
    return;
  }
  // The number as it stands, written as the image's number.
  const long index = NumberedImage();
  // Here the field is rewritten, so "002" becomes "2". A number out of range does nothing, and the
  // window still stays open.
  if (index >= 0) ShowImage((size_t)index);
}

LRESULT COstrandDlg::OnSnapshot(WPARAM, LPARAM) {
  RECT client;
  GetClientRect(&client);
  const int w = client.right, h = client.bottom;
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = w;
  // A negative height makes the rows run from the top down, which lets the copy below use the same
  // y for source and target.
  bmi.bmiHeader.biHeight = -h;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  HDC memory = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP surface = CreateDIBSection(memory, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  // This text stands for every failure before the PNG writer is reached; the writer gets the same
  // string for its own message.
  std::string error = "cannot make the picture";
  bool ok = false;
  if (surface && bits) {
    HGDIOBJ old = SelectObject(memory, surface);
    PrintWindow(m_hWnd, memory, 0);
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back before the cleanup.
    SelectObject(memory, old);
    CZR_DIBitmap picture;
    if (picture.Create(w, h, ZR_DIB_RGB)) {
      const uint8_t* src = static_cast<const uint8_t*>(bits);
      for (int y = 0; y < h; ++y) {
        uint8_t* row = picture.GetBuffer() + (size_t)y * picture.GetPitch();
        // The surface has 4 bytes a pixel with no row padding, the picture 3 bytes a pixel with
        // rows GetPitch apart. The first three bytes are copied and the fourth is dropped.
        for (int x = 0; x < w; ++x) memcpy(row + 3 * x, src + ((size_t)y * w + x) * 4, 3);
      }
      auto* owner = dynamic_cast<IZR_CodecHostOwner*>(AfxGetApp());
      ok = ImgConv_WritePng(owner ? owner->GetCodecModuleHost() : nullptr, picture, m_Snapshot, error);
    }
  }
  if (surface) DeleteObject(surface);
  DeleteDC(memory);
  if (!ok) {
    fprintf(stderr, "Ostrand: cannot write the snapshot %s: %s\n", m_Snapshot.c_str(), error.c_str());
    m_SnapshotStatus = 1;
  }
  // The dialog ends whether or not the picture was written; the outcome reaches RunDialog through
  // SnapshotStatus.
  EndDialog(IDOK);
  return 0;
}

// ---- The application ------------------------------------------------------------------

COstrandApp::COstrandApp() : CWinApp(u"Ostrand") {}

bool COstrandApp::ParseCommandLine(int argc, WCHAR** argv, std::string* error) {
  m_Files.clear();
  m_Snapshot.clear();
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = Utf8(argv[i] ? std::u16string(argv[i]) : std::u16string());
    // The first "--" ends the options, so later arguments are files even when they begin with "-".
    // A lone "-" is also taken as a file.
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "--snapshot") {
      if (i + 1 >= argc || !m_Snapshot.empty()) {
        *error = i + 1 >= argc ? "--snapshot needs a file name" : "--snapshot given twice";
        return false;
      }
      m_Snapshot = Utf8(argv[++i]);
      // An empty name is refused because an empty m_Snapshot means that no snapshot was asked for,
      // both here and in the dialog.
      if (m_Snapshot.empty()) {
        *error = "--snapshot needs a file name";
        return false;
      }
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + arg;
      return false;
    } else {
      m_Files.push_back(arg);
    }
  }
  return true;
}

void COstrandApp::Startup() {
  m_pCodecHost = ZR_StartImagingCore(nullptr);
  Lang_Initialize();
}

void COstrandApp::LoadImages() {
  m_Images.clear();
  for (const std::string& path : m_Files) {
    std::string error;
    OstrandImage image;
    image.path = path;
    // The image takes ownership of the decoded bitmap; a null result means failure, with the
    // reason in error.
    image.bitmap.reset(ImgConv_Decode(m_pCodecHost, path, error));
    if (image.bitmap) {
      m_Images.push_back(std::move(image));
      continue;
    }
    // Joined, not formatted: the path and the module's text are shown as
    // they are.
    const std::u16string text =
        String(IDS_CANNOT_OPEN) + u"\n\n" + Wide(path) + u"\n" + Wide(error);
    Lang_MessageBox(nullptr, text.c_str(), String(IDS_OSTRAND).c_str(), MB_OK | MB_ICONEXCLAMATION);
  }
}

int COstrandApp::RunDialog() {
  COstrandDlg dialog(&m_Images, m_Snapshot);
  m_pMainWnd = &dialog;
  dialog.DoModal();
  m_pMainWnd = nullptr;
  ColorButtonFont = nullptr;
  // A quit ended the dialog (the display's connection failed): its code.
  MSG quit;
  // Looks only for a waiting WM_QUIT, without blocking. Its code takes precedence over the
  // snapshot status.
  if (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return (int)quit.wParam;
  return dialog.SnapshotStatus();
}

void COstrandApp::Shutdown() {
  // The bitmaps go while the imaging core that decoded them is still running.
  m_Images.clear();
  Lang_DeleteFonts();
  Lang_FreePack();
  ZR_StopImagingCore(m_pCodecHost);
  m_pCodecHost = nullptr;
}

BOOL COstrandApp::InitInstance() {
  std::string error;
  // A bad command line returns before Startup, so there is nothing for Shutdown to undo.
  if (!ParseCommandLine(__argc, __wargv, &error)) {
    fprintf(stderr, "Ostrand: %s\nusage: Ostrand [--snapshot OUT.png] [FILE ...]\n", error.c_str());
    m_nExitCode = 2;
    return FALSE;
  }
  Startup();
  LoadImages();
  m_nExitCode = RunDialog();
  Shutdown();
  return FALSE;
}
