// The system font info over GDI, with one private memory DC.
#include "core/graphics/win/zr_win32fontinfo.h"

#include <cstring>

namespace {

// Each row ties a standard PDF font name to the Windows face that stands in for it, plus the
// weight and slant the name implies. MapFont compares names exactly, so every style needs its own
// row.
struct StandardFace {
  const char* m_pName;
  const char* m_pFace;
  bool m_bBold;
  bool m_bItalic;
};
const StandardFace kStandardFaces[12] = {
    {"Courier", "Courier New", false, false},
    {"Courier-Bold", "Courier New", true, false},
    {"Courier-BoldOblique", "Courier New", true, true},
    {"Courier-Oblique", "Courier New", false, true},
    {"Helvetica", "Arial", false, false},
    {"Helvetica-Bold", "Arial", true, false},
    {"Helvetica-BoldOblique", "Arial", true, true},
    {"Helvetica-Oblique", "Arial", false, true},
    {"Times-Roman", "Times New Roman", false, false},
    {"Times-Bold", "Times New Roman", true, false},
    {"Times-BoldItalic", "Times New Roman", true, true},
    {"Times-Italic", "Times New Roman", false, true}};

// Japanese search words in code page 932.
const char kJGothic[] = "\x83\x53\x83\x56\x83\x62\x83\x4E";           // ゴシック
// kJGothic preceded by one more two-byte character, so text that matches this also matches
// kJGothic. The proportional test therefore has to decide between the two.
const char kJPGothic[] = "\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";  // Ｐゴシック
const char kJMincho[] = "\x96\xBE\x92\xA9";                           // 明朝
const char kJPMincho[] = "\x82\x6F\x96\xBE\x92\xA9";                  // Ｐ明朝
// Simplified-Chinese search words in code page 936.
const char kSCKai[] = "\xBF\xAC";                    // 楷
// The last two bytes are kSCSong, so a FangSong name also contains the Song word.
// RewriteChineseFace must test FangSong before SimSun.
const char kSCFangSong[] = "\xB7\xC2\xCB\xCE";       // 仿宋
const char kSCSong[] = "\xCB\xCE";                   // 宋
const char kSCHei[] = "\xBA\xDA";                    // 黑
// The Chinese name of DFKai-SB.
const char16_t kDFKaiSB[] = u"\u6A19\u6977\u9AD4";

bool Contains(const CZR_ByteString& text, const char* word) { return text.Find(word) >= 0; }

// Reverses the byte order: callers pass a table tag with its first character in the high byte,
// while GDI wants it in the low byte. For example 0x68656164 becomes 0x64616568; 0 stays 0.
uint32_t SwapTag(uint32_t tag) {
  return (tag >> 24) | ((tag >> 8) & 0xFF00) | ((tag << 8) & 0xFF0000) | (tag << 24);
}

// Selects a font into a DC for a scope.
class SelectedFont {
 public:
  SelectedFont(HDC dc, void* font)
      : m_hDC(dc), m_hOld(SelectObject(dc, static_cast<HGDIOBJ>(font))) {}
  // Puts the previous object back, so the font is no longer selected when its owner deletes it;
  // GDI cannot delete a font that is still selected into a DC.
  ~SelectedFont() { SelectObject(m_hDC, m_hOld); }
  SelectedFont(const SelectedFont&) = delete;
  SelectedFont& operator=(const SelectedFont&) = delete;

 private:
  HDC m_hDC;
  HGDIOBJ m_hOld;
};

// Selecting the font makes GDI resolve it, so this returns the face really in use, not the one
// asked for. A failure gives an empty string.
CZR_ByteString TextFace(HDC dc, void* font) {
  char buffer[100] = {};
  SelectedFont select(dc, font);
  if (GetTextFaceA(dc, sizeof(buffer), buffer) == 0) return CZR_ByteString();
  return CZR_ByteString(buffer);
}

}  // namespace

bool ZRGE_Win32FaceMatches(const CZR_ByteString& requested, const CZR_ByteString& actual) {
  if (actual == "Symbol") {
    if (requested == actual) return true;
  } else if (requested.EqualNoCase(actual.AsView())) {
    return true;
  }
  if (requested != "DFKai-SB") return false;
  char16_t wide[32] = {};
  // The Chinese name arrives in the ANSI code page, so it is widened before the comparison. A
  // failed conversion returns 0 and so counts as no match.
  const int n = MultiByteToWideChar(CP_ACP, 0, actual.c_str(), actual.GetLength(),
                                    reinterpret_cast<LPWSTR>(wide), 31);
  return n == 3 && memcmp(wide, kDFKaiSB, 3 * sizeof(char16_t)) == 0;
}

// Name hints win over everything, then two fixed names, then pitch and weight. Without a hint,
// weight 700 gives MS PGothic, but weight 700 with bit 0x10 set gives MS PMincho.
CZR_ByteString ZRGE_JapaneseFace(const CZR_ByteString& face, int weight, int pitchFamily) {
  CZR_ByteString hinted = face;
  if (ZRGE_JapaneseNameHint(hinted)) return hinted;
  if (face.EqualNoCase("Heiseimin-W3")) return CZR_ByteString("MS Mincho");
  if (face.EqualNoCase("Jun101-Light")) return CZR_ByteString("MS Gothic");
  if ((pitchFamily & 0x10) || weight <= 400) {
    if (Contains(face, "KozMinPro") && !Contains(face, "VI") && weight <= 400)
      return CZR_ByteString("MS Mincho");
    return CZR_ByteString("MS PMincho");
  }
  return CZR_ByteString("MS PGothic");
}

bool ZRGE_JapaneseNameHint(CZR_ByteString& face) {
  if (Contains(face, "Gothic") || Contains(face, kJGothic)) {
    // The narrower names are tried first, since each of them also contains the general Gothic
    // word; "MS Gothic" is what remains.
    if (Contains(face, "PGothic") || Contains(face, kJPGothic))
      face = "MS PGothic";
    else if (Contains(face, "UI Gothic"))
      face = "MS UI Gothic";
    else if (Contains(face, "HGSGothicM") || Contains(face, "HGMaruGothicMPRO"))
      face = "MS PGothic";
    else
      face = "MS Gothic";
    return true;
  }
  if (Contains(face, "Mincho") || Contains(face, kJMincho)) {
    face = (Contains(face, "PMincho") || Contains(face, kJPMincho)) ? "MS PMincho" : "MS Mincho";
    return true;
  }
  return false;
}

CZR_ByteString ZRGE_KoreanFace(const CZR_ByteString& face, int weight) {
  return CZR_ByteString(Contains(face, "HYGoThic") && weight <= 400 ? "GulimChe" : "Gulim");
}

CZR_ByteString ZRGE_BigFiveFace(int pitchFamily) {
  return CZR_ByteString((pitchFamily & 1) ? "MingLiU" : "PMingLiU");
}

IZR_SystemFontInfo* ZRGE_CreateWin32FontInfo() { return new CWin32FontInfo; }

CWin32FontInfo::CWin32FontInfo() : m_hDC(CreateCompatibleDC(nullptr)) {}

CWin32FontInfo::~CWin32FontInfo() = default;

// The destructor is private and leaves the DC alone, so this is the way to end the object. It must
// not be used afterwards.
void CWin32FontInfo::Release() {
  DeleteDC(m_hDC);
  delete this;
}

bool CWin32FontInfo::EnumFontList(CZR_FontMapper* mapper) {
  // Kept beyond the enumeration because FindInstalledFace reads the mapper's font list during
  // later MapFont calls; the mapper has to live that long.
  m_pMapper = mapper;
  LOGFONTA lf;
  memset(&lf, 0, sizeof(lf));
  // DEFAULT_CHARSET with an empty face name makes GDI report every face once for each charset it
  // supports.
  lf.lfCharSet = DEFAULT_CHARSET;
  EnumFontFamiliesExA(m_hDC, &lf, EnumCallback, reinterpret_cast<LPARAM>(this), 0);
  return true;
}

int CALLBACK CWin32FontInfo::EnumCallback(const LOGFONTA* lf, const TEXTMETRICA*, DWORD type,
                                          LPARAM param) {
  reinterpret_cast<CWin32FontInfo*>(param)->AddFont(lf, type);
  // A nonzero result keeps the enumeration going; 0 would stop it.
  return 1;
}

void CWin32FontInfo::AddFont(const LOGFONTA* lf, DWORD type) {
  const CZR_ByteString face(lf->lfFaceName);
  // GDI marks the vertical-writing variants of a face with a leading '@'; they are not listed.
  if (face.GetLength() > 0 && face[0] == '@') return;
  // A face that repeats for another charset has already passed the type test, so only the charset
  // is added and the font file is not opened again.
  if (face == m_LastFace) {
    m_pMapper->AddInstalledFont(face, lf->lfCharSet);
    return;
  }
  if (!(type & TRUETYPE_FONTTYPE) && !((type & DEVICE_FONTTYPE) && IsSupportedFontFile(lf)))
    return;
  m_pMapper->AddInstalledFont(face, lf->lfCharSet);
  m_LastFace = face;
}

bool CWin32FontInfo::IsSupportedFontFile(const LOGFONTA* lf) {
  HFONT font = CreateFontIndirectA(lf);
  bool supported = false;
  // Table 0 means the whole font file. The null buffer asks for its size alone, and a failure
  // counts as 0, so files under four bytes are rejected too.
  if (GetFontData(font, 0, nullptr, 0) >= 4) {
    uint8_t head[4] = {};
    GetFontData(font, 0, head, 4);
    const uint32_t magic = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) |
                           (uint32_t(head[2]) << 8) | head[3];
    supported = magic == 0x00010000 || magic == 0x00020000 || magic == 0x4F54544F ||
                magic == 0x74727565 || magic == 0x74746366 || (magic >> 16) == 0x8001 ||
                (magic >> 16) == 0x2521;
  }
  DeleteFont(font);
  return supported;
}

// Creates the requested font, reads back the face GDI chose and keeps the font if the two match.
// Otherwise it is deleted and the charset rules pick a substitute. The caller owns the returned
// font and frees it with DeleteFont.
void* CWin32FontInfo::MapFont(int weight, bool italic, int charset, int pitchFamily,
                              const char* faceName, int& exact) {
  CZR_ByteString face(faceName);
  for (const StandardFace& row : kStandardFaces) {
    if (face == row.m_pName) {
      face = row.m_pFace;
      // The row overrides the caller's style: "Helvetica-Bold" requested at weight 400 becomes
      // Arial at 700. exact is written only here, so for other names it keeps the caller's value.
      weight = row.m_bBold ? 700 : 400;
      italic = row.m_bItalic;
      exact = 1;
      break;
    }
  }
  // ANSI_CHARSET (0) and SYMBOL_CHARSET (2) become DEFAULT_CHARSET (1), which leads to the early
  // exit below instead of the substitution switch.
  if (charset == 0 || charset == 2) charset = 1;
  // A separate copy, because the substitution rules still need the caller's bits. For charset 136
  // GDI is given 0, yet ZRGE_BigFiveFace tests bit 0 of the original value.
  int pitch = pitchFamily;
  if (charset == 128)
    pitch = 0x10;
  else if (charset == 129 || charset == 134 || charset == 136)
    pitch = 0;
  auto create = [&](const CZR_ByteString& name) {
    return CreateFontA(-10, 0, 0, 0, weight, italic, 0, 0, DWORD(charset), OUT_TT_ONLY_PRECIS,
                       0, 0, DWORD(pitch), name.c_str());
  };
  HFONT font = create(face);
  // CreateFontA succeeds even when the face is not installed and GDI quietly substitutes another,
  // so only the face read back tells whether the request was met.
  if (ZRGE_Win32FaceMatches(face, TextFace(m_hDC, font))) return font;
  DeleteObject(font);
  if (charset == 1) {
    // With no specific charset, a second try is made only on a system whose ANSI code page is
    // Japanese and only for a name that carries a hint, which also rewrites face.
    if (GetACP() != 932 || !ZRGE_JapaneseNameHint(face)) return nullptr;
    return create(face);
  }
  switch (charset) {
    case 128: face = ZRGE_JapaneseFace(face, weight, pitchFamily); break;
    case 129: face = ZRGE_KoreanFace(face, weight); break;
    case 134: face = RewriteChineseFace(face, weight, pitchFamily); break;
    case 136: face = ZRGE_BigFiveFace(pitchFamily); break;
    default: break;
  }
  // This font is not checked again. For a charset without a rule the name is unchanged, so GDI's
  // own substitute is accepted.
  return create(face);
}

CZR_ByteString CWin32FontInfo::RewriteChineseFace(const CZR_ByteString& face, int weight,
                                                  int pitchFamily) {
  if (Contains(face, "KaiTi") || Contains(face, kSCKai)) {
    if (m_KaiTiFace.IsEmpty()) {
      m_KaiTiFace = FindInstalledFace("KaiTi");
      // The fallback is cached as well, so the font list is searched once and later requests reuse
      // the answer.
      if (m_KaiTiFace.IsEmpty()) m_KaiTiFace = "SimSun";
    }
    return m_KaiTiFace;
  }
  if (Contains(face, "FangSong") || Contains(face, kSCFangSong)) {
    if (m_FangSongFace.IsEmpty()) {
      m_FangSongFace = FindInstalledFace("FangSong");
      if (m_FangSongFace.IsEmpty()) m_FangSongFace = "SimSun";
    }
    return m_FangSongFace;
  }
  if (Contains(face, "SimSun") || Contains(face, kSCSong)) return CZR_ByteString("SimSun");
  if (Contains(face, "SimHei") || Contains(face, kSCHei)) return CZR_ByteString("SimHei");
  // Bit 0x10 selects SimSun at any weight; without it, weight 550 still gives SimSun and 551 gives
  // SimHei.
  return CZR_ByteString((pitchFamily & 0x10) || weight <= 550 ? "SimSun" : "SimHei");
}

// Matches by prefix, so the key "KaiTi" finds an entry "KaiTi_GB2312". Without a mapper the key
// itself is the answer; with no match the result is empty.
CZR_ByteString CWin32FontInfo::FindInstalledFace(const CZR_ByteStringView& key) {
  if (!m_pMapper) return CZR_ByteString(key);
  const CZR_ValueArray<CZR_ByteString>& list = m_pMapper->GetInstalledFonts();
  for (int i = 0; i < list.GetSize(); ++i) {
    const CZR_ByteString& entry = list[i];
    // An entry with a leading space is an alias, and the face to use is the entry after it. An
    // alias at the end of the list gives an empty string.
    if (entry.GetLength() > 0 && entry[0] == ' ') {
      if (entry.Mid(1).Left(key.GetLength()) == key)
        return i + 1 < list.GetSize() ? list[i + 1] : CZR_ByteString();
    } else if (entry.Left(key.GetLength()) == key) {
      return entry;
    }
  }
  return CZR_ByteString();
}

void* CWin32FontInfo::GetFont(const char*) { return nullptr; }

uint32_t CWin32FontInfo::GetFontData(void* font, uint32_t table, uint8_t* buffer,
                                     uint32_t size) {
  SelectedFont select(m_hDC, font);
  const DWORD result = ::GetFontData(m_hDC, SwapTag(table), 0, buffer, size);
  // GDI_ERROR is the largest DWORD, so it is turned into 0 to keep callers from reading it as a
  // huge size.
  return result == GDI_ERROR ? 0 : result;
}

bool CWin32FontInfo::GetFaceName(void* font, CZR_ByteString& name) {
  char buffer[100] = {};
  SelectedFont select(m_hDC, font);
  if (GetTextFaceA(m_hDC, sizeof(buffer), buffer) == 0) return false;
  name = buffer;
  return true;
}

bool CWin32FontInfo::GetFontCharset(void* font, int& charset) {
  TEXTMETRICA tm;
  // Cleared so that charset becomes 0 if GDI cannot supply the metrics.
  memset(&tm, 0, sizeof(tm));
  SelectedFont select(m_hDC, font);
  GetTextMetricsA(m_hDC, &tm);
  charset = tm.tmCharSet;
  return true;
}

int CWin32FontInfo::GetFaceIndex(void*) { return 0; }

void CWin32FontInfo::DeleteFont(void* font) { DeleteObject(static_cast<HGDIOBJ>(font)); }

uintptr_t CWin32FontInfo::Reserved9(void*) { return 0; }
