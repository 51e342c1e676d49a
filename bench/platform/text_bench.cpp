// Measuring and drawing text through the gdi, by script: plain Latin (the
// common case, which must stay cheap), text wrapped into a box (Latin at
// its blanks, Thai between the words of ICU's dictionary, Chinese between
// ideographs), and text that is shaped (Arabic, Devanagari, Thai),
// reordered (mixed Hebrew) or taken from a fallback face (CJK). The
// dialogs' font (Tahoma at 9 points) takes Thai and Arabic from the faces
// that fill in scripts for interface text. Rates are characters per
// second; compare each script with Latin, and a build with the one before.
// Measuring is the layout alone (with wrapping, DrawTextW's DT_CALCRECT);
// drawing adds each glyph's rendering.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <string>

namespace {

const std::u16string kLatin = u"The quick brown fox jumps over the lazy dog, 0123456789 times.";
const std::u16string kArabic = u"تم إرسال التقرير بنجاح. شكرا لدعمكم، الشبكة غير متوفرة الآن.";
const std::u16string kHebrew = u"הדוח נשלח בהצלחה 2024, thanks, תודה על התמיכה שלך בנו.";
const std::u16string kHindi = u"रिपोर्ट सफलतापूर्वक भेजी गई। आपके समर्थन के लिए धन्यवाद।";
const std::u16string kThai = u"ส่งรายงานเรียบร้อยแล้ว ขอบคุณสำหรับการสนับสนุนของคุณ";
const std::u16string kChinese = u"报告已成功发送。感谢您的支持，网络当前不可用。";

struct Surface {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = nullptr;
  HFONT font = nullptr;
  Surface(const char16_t* face, int height) {
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = 800;
    bmi.bmiHeader.biHeight = -200;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    bitmap = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    SelectObject(dc, bitmap);
    font = CreateFontW(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
    SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
  }
  ~Surface() {
    DeleteDC(dc);
    DeleteObject(bitmap);
    DeleteObject(font);
  }
};

// The font of a run: DejaVu Sans at 16 px, or the dialogs' font.
struct Font {
  const char16_t* face;
  int height;
};
constexpr Font kPlain{u"DejaVu Sans", -16};
constexpr Font kDialogs{u"Tahoma", -12};

void Measure(benchmark::State& state, const std::u16string& text, Font font = kPlain) {
  Surface s(font.face, font.height);
  for (auto _ : state) {
    SIZE size;
    GetTextExtentPoint32W(s.dc, text.c_str(), int(text.size()), &size);
    benchmark::DoNotOptimize(size);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void Draw(benchmark::State& state, const std::u16string& text, UINT format, int width,
          Font font = kPlain) {
  Surface s(font.face, font.height);
  for (auto _ : state) {
    RECT r{0, 0, width, 200};
    benchmark::DoNotOptimize(DrawTextW(s.dc, text.c_str(), int(text.size()), &r, format));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK_CAPTURE(Measure, Latin, kLatin);
BENCHMARK_CAPTURE(Draw, Latin, kLatin, DT_SINGLELINE, 800);
BENCHMARK_CAPTURE(Draw, LatinWrapped, kLatin + u" " + kLatin, DT_WORDBREAK, 200);
BENCHMARK_CAPTURE(Draw, LatinWrappedCalcRect, kLatin + u" " + kLatin,
                  DT_WORDBREAK | DT_CALCRECT, 200);
BENCHMARK_CAPTURE(Measure, Arabic, kArabic);
BENCHMARK_CAPTURE(Draw, Arabic, kArabic, DT_SINGLELINE, 800);
BENCHMARK_CAPTURE(Draw, HebrewMixed, kHebrew, DT_SINGLELINE, 800);
BENCHMARK_CAPTURE(Measure, Hindi, kHindi);
BENCHMARK_CAPTURE(Draw, Hindi, kHindi, DT_SINGLELINE, 800);
BENCHMARK_CAPTURE(Measure, Thai, kThai);
BENCHMARK_CAPTURE(Draw, Thai, kThai, DT_SINGLELINE, 800);
BENCHMARK_CAPTURE(Draw, ThaiWrapped, kThai + u" " + kThai, DT_WORDBREAK, 200);
BENCHMARK_CAPTURE(Draw, ThaiWrappedCalcRect, kThai + u" " + kThai, DT_WORDBREAK | DT_CALCRECT,
                  200);
BENCHMARK_CAPTURE(Measure, Chinese, kChinese);
BENCHMARK_CAPTURE(Draw, Chinese, kChinese, DT_SINGLELINE, 800);
BENCHMARK_CAPTURE(Draw, ChineseWrapped, kChinese + kChinese, DT_WORDBREAK, 200);
BENCHMARK_CAPTURE(Draw, ChineseWrappedCalcRect, kChinese + kChinese, DT_WORDBREAK | DT_CALCRECT,
                  200);
BENCHMARK_CAPTURE(Measure, TahomaLatin, kLatin, kDialogs);
BENCHMARK_CAPTURE(Draw, TahomaLatin, kLatin, DT_SINGLELINE, 800, kDialogs);
BENCHMARK_CAPTURE(Measure, TahomaArabic, kArabic, kDialogs);
BENCHMARK_CAPTURE(Draw, TahomaArabic, kArabic, DT_SINGLELINE, 800, kDialogs);
BENCHMARK_CAPTURE(Measure, TahomaThai, kThai, kDialogs);
BENCHMARK_CAPTURE(Draw, TahomaThai, kThai, DT_SINGLELINE, 800, kDialogs);
BENCHMARK_CAPTURE(Draw, TahomaThaiWrapped, kThai + u" " + kThai, DT_WORDBREAK, 200, kDialogs);

}  // namespace
