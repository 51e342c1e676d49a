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
//
// Glyphs are kept once rendered, for every face and size together, within
// a bound: rows measure large wrapped text at 300 px (its line heights
// take each glyph's ink), draw text at 300 px whole on a surface that
// shows all of it (each glyph a large image), draw one text at 8, 9 and 40
// sizes in turn, and tell the memory the process holds after drawing
// eleven scripts at 100-310 px ("resident_MB", "peak_MB", and "store_MB",
// what the glyph store holds: the first row, so that only the start-up
// comes before it; run it alone with --benchmark_filter=Resident).
//
// Nothing is rendered where nothing can show: 10,000 characters drawn
// wrapped 5,000 px below a surface (DrawAt/Off13, Off300) against the same
// drawn on it at 13 px (On13; CalcRect13 measures it) and text at 300 px
// drawn on it (DrawLarge): the lines out of sight are laid out for their
// height alone.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/glyph_store.h"

namespace {

const std::u16string kLatin = u"The quick brown fox jumps over the lazy dog, 0123456789 times.";
const std::u16string kArabic = u"تم إرسال التقرير بنجاح. شكرا لدعمكم، الشبكة غير متوفرة الآن.";
const std::u16string kHebrew = u"הדוח נשלח בהצלחה 2024, thanks, תודה על התמיכה שלך בנו.";
const std::u16string kHindi = u"रिपोर्ट सफलतापूर्वक भेजी गई। आपके समर्थन के लिए धन्यवाद।";
const std::u16string kThai = u"ส่งรายงานเรียบร้อยแล้ว ขอบคุณสำหรับการสนับสนุนของคุณ";
const std::u16string kChinese = u"报告已成功发送。感谢您的支持，网络当前不可用。";
const std::u16string kGreek = u"Η αναφορά στάλθηκε με επιτυχία. Ευχαριστούμε για την υποστήριξη.";
const std::u16string kCyrillic = u"Отчёт успешно отправлен. Спасибо за вашу поддержку, друзья.";
const std::u16string kBengali = u"প্রতিবেদন সফলভাবে পাঠানো হয়েছে। আপনার সমর্থনের জন্য ধন্যবাদ।";
const std::u16string kJapanese = u"レポートは正常に送信されました。ご支援ありがとうございます。";
const std::u16string kKorean = u"보고서가 성공적으로 전송되었습니다. 지원해 주셔서 감사합니다.";

// The text repeated, blank between, to `count` characters.
std::u16string Repeated(const std::u16string& text, size_t count) {
  std::u16string out;
  while (out.size() < count) out += text + u" ";
  out.resize(count);
  return out;
}

// Words made of every letter of Thai or of Arabic (a long text of the
// language uses them all, and each at 300 px is a large image), from a
// fixed sequence of choices, `count` characters in all.
std::u16string Words(bool thai, size_t count) {
  const std::u16string consonants = thai ? u"กขฃคฅฆงจฉชซฌญฎฏฐฑฒณดตถทธนบปผฝพฟภมยรลวศษสหฬอฮ"
                                         : u"ابتثجحخدذرزسشصضطظعغفقكلمنهويءآأؤإئةى";
  const std::u16string lead = u"เแโใไ", above = u"ิีึืัุู็", tone = u"่้๊๋์", follow = u"ะาำ";
  uint32_t seed = 98;
  auto pick = [&](const std::u16string& from) {
    seed = seed * 1103515245u + 12345u;
    return from[(seed >> 16) % from.size()];
  };
  auto chance = [&](unsigned in) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % in == 0;
  };
  std::u16string out;
  while (out.size() < count) {
    for (int letters = 2 + int(chance(2)) + int(chance(2)) * 3; letters > 0; --letters) {
      if (thai && chance(4)) out += pick(lead);
      out += pick(consonants);
      if (thai && chance(3)) out += pick(above);
      if (thai && chance(3)) out += pick(tone);
      if (thai && chance(5)) out += pick(follow);
    }
    out += u' ';
  }
  out.resize(count);
  return out;
}

// A mix of the scripts, as a dialog's texts in many languages.
const std::u16string kMixed =
    Repeated(kLatin + u" " + kArabic + u" " + kHindi + u" " + kThai + u" " + kChinese + u" " +
                 kHebrew + u" " + kCyrillic,
             2000);

struct Surface {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = nullptr;
  HFONT font = nullptr;
  Surface(const char16_t* face, int height, int w = 800, int h = 200) {
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = w;
    bmi.bmiHeader.biHeight = -h;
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

// A surface that shows a script's text wrapped at 300 px whole.
constexpr int kLargeW = 2000, kLargeH = 2600;

// The process's resident memory and its peak, in MB (/proc/self/status).
double StatusMB(const char* field) {
  double mb = 0;
  if (FILE* f = fopen("/proc/self/status", "r")) {
    char line[256];
    const size_t n = strlen(field);
    while (fgets(line, sizeof line, f))
      if (!strncmp(line, field, n) && line[n] == ':') mb = atof(line + n + 1) / 1024;
    fclose(f);
  }
  return mb;
}

// Eleven scripts, each drawn wrapped at 100 to 310 px by 10 (22 sizes,
// about 5,000 glyphs of their faces at one size or another) on a surface
// that shows all of it; the memory held after, and what the glyph store
// holds.
void Resident(benchmark::State& state) {
  const std::u16string scripts[] = {kLatin,   kGreek, kCyrillic, kArabic,   kHebrew, kHindi,
                                    kBengali, kThai,  kChinese,  kJapanese, kKorean};
  for (auto _ : state)
    for (int px = 100; px <= 310; px += 10) {
      Surface s(kPlain.face, -px, kLargeW, kLargeH);
      for (const std::u16string& text : scripts) {
        RECT r{0, 0, kLargeW, kLargeH};
        benchmark::DoNotOptimize(
            DrawTextW(s.dc, text.c_str(), int(text.size()), &r, DT_WORDBREAK | DT_NOPREFIX));
      }
    }
  state.counters["resident_MB"] = StatusMB("VmRSS");
  state.counters["peak_MB"] = StatusMB("VmHWM");
  state.counters["store_MB"] = double(zrtext::GlyphStoreBytes()) / (1 << 20);
}

// DT_CALCRECT of text wrapped at 6,000 px in the face at 300 px.
void CalcRect300(benchmark::State& state, const std::u16string& text, const char16_t* face) {
  Surface s(face, -300);
  for (auto _ : state) {
    RECT r{0, 0, 6000, 0};
    benchmark::DoNotOptimize(
        DrawTextW(s.dc, text.c_str(), int(text.size()), &r, DT_WORDBREAK | DT_CALCRECT));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// The text wrapped at 300 px, drawn whole on a surface that shows all of
// it: each glyph's large image drawn.
void DrawLarge(benchmark::State& state, const std::u16string& text) {
  Surface s(kPlain.face, -300, kLargeW, kLargeH);
  RECT whole{0, 0, kLargeW, 0};
  DrawTextW(s.dc, text.c_str(), int(text.size()), &whole, DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
  if (whole.bottom > kLargeH) state.SkipWithError("the text does not fit the surface");
  for (auto _ : state) {
    RECT r{0, 0, kLargeW, kLargeH};
    benchmark::DoNotOptimize(
        DrawTextW(s.dc, text.c_str(), int(text.size()), &r, DT_WORDBREAK | DT_NOPREFIX));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Latin, 10,000 characters at `px` wrapped at 1,000 px, drawn into a box
// whose top is `top` on a surface of 1,000 x 1,100 (at 13 px the text
// shows whole at 0; at 5,000 px below the surface nothing of it shows), or
// with `more` DT_CALCRECT, measured.
void DrawAt(benchmark::State& state, int px, int top, UINT more = 0) {
  const std::u16string text = Repeated(kLatin, 10000);
  Surface s(kPlain.face, -px, 1000, 1100);
  for (auto _ : state) {
    RECT r{0, top, 1000, top + 1000000};
    benchmark::DoNotOptimize(
        DrawTextW(s.dc, text.c_str(), int(text.size()), &r, DT_WORDBREAK | DT_NOPREFIX | more));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// The mixed text drawn wrapped at 8, 9, ... px, one size after the other,
// `sizes` sizes in all (each iteration draws it at every size once).
void DrawSizesInTurn(benchmark::State& state, int sizes) {
  std::vector<HFONT> fonts;
  for (int k = 0; k < sizes; ++k)
    fonts.push_back(CreateFontW(-(8 + k), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0,
                                0, kPlain.face));
  Surface s(kPlain.face, kPlain.height);
  for (auto _ : state)
    for (HFONT font : fonts) {
      SelectObject(s.dc, font);
      RECT r{0, 0, 800, 200};
      benchmark::DoNotOptimize(
          DrawTextW(s.dc, kMixed.c_str(), int(kMixed.size()), &r, DT_WORDBREAK | DT_NOPREFIX));
    }
  SelectObject(s.dc, GetStockObject(SYSTEM_FONT));
  for (HFONT f : fonts) DeleteObject(f);
  state.SetItemsProcessed(int64_t(state.iterations()) * sizes * int64_t(kMixed.size()));
}

// The installed fonts are listed once, before any row.
[[maybe_unused]] const bool kFontsListed = [] {
  Surface s(kPlain.face, kPlain.height);
  SIZE size;
  return GetTextExtentPoint32W(s.dc, u"A", 1, &size) != 0;
}();

BENCHMARK(Resident)->Iterations(1)->Unit(benchmark::kMillisecond);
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
BENCHMARK_CAPTURE(CalcRect300, Latin, Repeated(kLatin, 10000), kPlain.face);
BENCHMARK_CAPTURE(CalcRect300, Thai, Repeated(kThai, 10000), kPlain.face);
BENCHMARK_CAPTURE(CalcRect300, Arabic, Repeated(kArabic, 10000), kPlain.face);
BENCHMARK_CAPTURE(CalcRect300, Chinese, Repeated(kChinese, 10000), kPlain.face);
BENCHMARK_CAPTURE(CalcRect300, ThaiWords, Words(true, 10000), kPlain.face);
BENCHMARK_CAPTURE(CalcRect300, ThaiWordsLong, Words(true, 100000), kPlain.face);
BENCHMARK_CAPTURE(CalcRect300, ArabicWords, Words(false, 10000), kPlain.face);
BENCHMARK_CAPTURE(CalcRect300, TahomaThaiWords, Words(true, 10000), kDialogs.face);
BENCHMARK_CAPTURE(CalcRect300, TahomaArabicWords, Words(false, 10000), kDialogs.face);
BENCHMARK_CAPTURE(DrawLarge, Latin, kLatin);
BENCHMARK_CAPTURE(DrawLarge, Thai, kThai);
BENCHMARK_CAPTURE(DrawLarge, Arabic, kArabic);
BENCHMARK_CAPTURE(DrawLarge, Chinese, kChinese);
BENCHMARK_CAPTURE(DrawAt, CalcRect13, 13, 0, DT_CALCRECT);
BENCHMARK_CAPTURE(DrawAt, On13, 13, 0);
BENCHMARK_CAPTURE(DrawAt, Off13, 13, 6100);
BENCHMARK_CAPTURE(DrawAt, Off300, 300, 6100);
BENCHMARK_CAPTURE(DrawSizesInTurn, 8, 8);
BENCHMARK_CAPTURE(DrawSizesInTurn, 9, 9);
BENCHMARK_CAPTURE(DrawSizesInTurn, 40, 40);

}  // namespace
