#include "platform/gdi/text_layout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "platform/gdi/font_api.h"
#include "platform/gdi/fonts_p.h"
#include "platform/gdi/gdi_core.h"
#include "platform/gdi/line_break_api.h"
#include "platform/gdi/shaping_api.h"

namespace zrtext {
namespace {

// Faces stay open for the life of the process, one per file and index; the
// mutex covers FreeType's library, every face and its HarfBuzz font.
std::mutex& FaceMutex() {
  static std::mutex m;
  return m;
}

// The glyph store: what is kept of the glyphs used, for every face and em
// together, so that a glyph is hinted and rendered once, not at every
// measuring and drawing: each glyph's advance, its ink (the box its image
// takes, known from hinting it, without rendering it) and its image as
// drawn, rendered when it is first drawn. Within one bound
// (kGlyphStoreBound, which counts the records and the images together), the
// least recently used glyphs go first, those of sizes no longer used before
// any other. An image larger than a quarter of the bound (a glyph of text
// larger than about 1,000 pixels) is not kept, so that no one glyph empties
// the store: such a glyph is rendered again at each drawing, while its
// record keeps its advance and its ink. Used under FaceMutex().
struct GlyphKey {
  FT_Face face;
  uint32_t em;  // 26.6 pixels
  unsigned index;
  bool operator==(const GlyphKey& o) const {
    return face == o.face && em == o.em && index == o.index;
  }
};

struct GlyphKeyHash {
  size_t operator()(const GlyphKey& k) const noexcept {
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(k.face)) * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t(k.em) << 32 | k.index) * 0xC2B2AE3D27D4EB4Full;
    return size_t(h ^ (h >> 29));
  }
};

// A glyph's record, on the store's list from the most recently used on.
struct KeptGlyph {
  static constexpr hb_position_t kUnknown = INT32_MIN;
  KeptGlyph* newer = nullptr;
  KeptGlyph* older = nullptr;
  GlyphKey key{};
  uint32_t moved = 0;  // the store's count of moves when it was last moved to the front
  hb_position_t advance = kUnknown;
  bool inked = false;  // its ink is known
  // The ink, the box of its image: `rows` rows, `top` of them above the
  // baseline, `width` columns from `left` right of the origin (no rows:
  // no ink).
  int left = 0, top = 0, width = 0, rows = 0;
  std::unique_ptr<GlyphImage> image;
};

// Called as the store drops a record (after the faces' states).
void Dropping(const KeptGlyph& glyph);

class GlyphStore {
 public:
  // What a record and a kept image cost beside the image's pixels: their
  // blocks with the allocator's words, and the hash table's share.
  static constexpr size_t kRecordBytes =
      sizeof(std::pair<const GlyphKey, KeptGlyph>) + 2 * sizeof(void*) + 16;
  static constexpr size_t kImageBytes = sizeof(GlyphImage) + 32;
  static constexpr size_t kLargestImage = kGlyphStoreBound / 4;

  GlyphStore() { head_.newer = head_.older = &head_; }

  // The glyph's record, made when there is none, and made the most
  // recently used.
  KeptGlyph& Find(const GlyphKey& key) {
    auto it = glyphs_.find(key);
    if (it == glyphs_.end()) {
      MakeRoom(kRecordBytes, nullptr);
      it = glyphs_.emplace(key, KeptGlyph()).first;
      it->second.key = key;
      bytes_ += kRecordBytes;
    }
    Touch(it->second);
    return it->second;
  }

  // Makes a record the most recently used: moves it to the front, unless
  // it was moved there lately, among the last moves of an eighth of the
  // records (it is in the front eighth still, far from those dropped first).
  void Touch(KeptGlyph& glyph) {
    if (glyph.newer && moves_ - glyph.moved < glyphs_.size() / 8) return;
    glyph.moved = ++moves_;
    if (glyph.newer) Unlink(glyph);
    glyph.newer = &head_;
    glyph.older = head_.older;
    head_.older->newer = &glyph;
    head_.older = &glyph;
  }

  // Keeps the image as the glyph's (the record found last), unless it is
  // too large: valid until the next glyph is asked for.
  const GlyphImage* Keep(KeptGlyph& glyph, GlyphImage&& image) {
    ++rendered_;
    const size_t cost = image.bits.size() + kImageBytes;
    if (cost > kLargestImage) {
      loose_ = std::move(image);
      return &loose_;
    }
    MakeRoom(cost, &glyph);
    glyph.image.reset(new GlyphImage(std::move(image)));
    bytes_ += cost;
    return glyph.image.get();
  }

  size_t bytes() const { return bytes_; }
  size_t rendered() const { return rendered_; }

 private:
  void Unlink(KeptGlyph& glyph) {
    glyph.newer->older = glyph.older;
    glyph.older->newer = glyph.newer;
    glyph.newer = glyph.older = nullptr;
  }
  // Drops the least recently used glyphs, but `keep`, until `more` bytes
  // fit within the bound.
  void MakeRoom(size_t more, const KeptGlyph* keep) {
    while (bytes_ + more > kGlyphStoreBound && head_.newer != &head_ && head_.newer != keep) {
      KeptGlyph& oldest = *head_.newer;
      bytes_ -= kRecordBytes;
      if (oldest.image) bytes_ -= oldest.image->bits.size() + kImageBytes;
      Dropping(oldest);
      const GlyphKey key = oldest.key;
      Unlink(oldest);
      glyphs_.erase(key);
    }
  }

  std::unordered_map<GlyphKey, KeptGlyph, GlyphKeyHash> glyphs_;
  KeptGlyph head_;  // head_.older is the most recently used, head_.newer the least
  size_t bytes_ = 0;
  size_t rendered_ = 0;  // images rendered, kept or not
  uint32_t moves_ = 0;
  GlyphImage loose_;
};

GlyphStore& Store() {
  static auto* store = new GlyphStore;
  return *store;
}

// A face's HarfBuzz font (made when the face is first shaped with) and the
// em it is set to: faces are shared by every font, so a call sets the size
// it needs when the face has another.
struct FaceState {
  FT_Face face = nullptr;
  hb_font_t* font = nullptr;
  // Over `font` for shaping: the same but for advances, which it keeps in
  // the glyph store (hinting a glyph for its advance runs its
  // instructions each time). Made again for each em.
  hb_font_t* keeping = nullptr;
  FT_F26Dot6 em = 0;  // 0: never set
  bool sized = false;  // whether setting `em` worked
  // The face's ascent and descent in font units, as its text metrics give
  // them (OS/2's Windows ascent and descent, else hhea's); read at the
  // first use.
  bool measured = false;
  int unitsPerEm = 1000, ascent = 0, descent = 0;

  // The records of this face's glyphs found last, by the low bits of
  // their index (8 KB a face, beside the store): found again without the
  // store's hash table. A record the store drops leaves its place here.
  static constexpr unsigned kFound = 1024;
  KeptGlyph* found[kFound] = {};
  GlyphStore* store = nullptr;

  // The glyph's record at `em` in the store.
  KeptGlyph& Glyph(unsigned index) {
    KeptGlyph* last = found[index % kFound];
    if (!last || last->key.index != index || last->key.em != uint32_t(em)) return Find(index);
    store->Touch(*last);
    return *last;
  }

 private:
  [[gnu::noinline]] KeptGlyph& Find(unsigned index) {
    KeptGlyph& glyph = store->Find(GlyphKey{face, uint32_t(em), index});
    found[index % kFound] = &glyph;
    return glyph;
  }
};

FaceState& StateOf(FT_Face face) {
  static auto* states = new std::map<FT_Face, FaceState>;
  static FaceState* last = nullptr;  // a line's glyphs come face by face
  if (last && last->face == face) return *last;
  last = &(*states)[face];
  last->face = face;
  last->store = &Store();
  return *last;
}

void Dropping(const KeptGlyph& glyph) {
  KeptGlyph*& last = StateOf(glyph.key.face).found[glyph.key.index % FaceState::kFound];
  if (last == &glyph) last = nullptr;
}

FT_Face OpenFace(const std::string& path, int index) {
  static FT_Library library = nullptr;
  static auto* faces = new std::map<std::pair<std::string, int>, FT_Face>;
  const zrfont::FreeTypeApi* ft = zrfont::FreeType();
  if (!ft || (!library && ft->FT_Init_FreeType(&library))) return nullptr;
  auto key = std::make_pair(path, index);
  auto it = faces->find(key);
  if (it != faces->end()) return it->second;
  FT_Face face = nullptr;
  if (ft->FT_New_Face(library, path.c_str(), index, &face)) face = nullptr;
  (*faces)[key] = face;
  return face;
}

bool SizeFace(FT_Face face, FT_F26Dot6 em) {
  FaceState& state = StateOf(face);
  if (state.em != em) {
    state.em = em;
    state.sized = zrfont::FreeType()->FT_Set_Char_Size(face, 0, em, 72, 72) == 0;
    if (state.sized && state.font) {
      const zrfont::ShapingApi* hb = zrfont::Shaping();
      hb->hb_ft_font_changed(state.font);
      // The keeping font takes the new size when it is made again.
      hb->hb_font_destroy(state.keeping);
      state.keeping = nullptr;
    }
  }
  return state.sized;
}

// The advance of a glyph, kept for the keeping font's face (its font data)
// at its em, or asked of its parent, the face's own font.
hb_position_t KeptAdvance(hb_font_t* font, void* data, hb_codepoint_t index, void*) {
  KeptGlyph& glyph = static_cast<FaceState*>(data)->Glyph(index);
  if (glyph.advance == KeptGlyph::kUnknown) {
    const zrfont::ShapingApi* hb = zrfont::Shaping();
    glyph.advance = hb->hb_font_get_glyph_h_advance(hb->hb_font_get_parent(font), index);
  }
  return glyph.advance;
}

// The HarfBuzz font of a face that is sized, to shape with; its advances
// are the hinted ones the glyphs are drawn with.
hb_font_t* ShapingFont(FT_Face face) {
  FaceState& state = StateOf(face);
  const zrfont::ShapingApi* hb = zrfont::Shaping();
  if (!state.font) {
    state.font = hb->hb_ft_font_create_referenced(face);
    hb->hb_ft_font_set_load_flags(state.font, FT_LOAD_DEFAULT);
  }
  if (!state.keeping) {
    static hb_font_funcs_t* funcs = [hb] {
      hb_font_funcs_t* f = hb->hb_font_funcs_create();
      hb->hb_font_funcs_set_glyph_h_advance_func(f, KeptAdvance, nullptr, nullptr);
      hb->hb_font_funcs_make_immutable(f);
      return f;
    }();
    state.keeping = hb->hb_font_create_sub_font(state.font);
    hb->hb_font_set_funcs(state.keeping, funcs, &state, nullptr);
  }
  return state.keeping;
}

// A face's ascent and descent in pixels at its em.
std::pair<int, int> FaceExtent(FaceState& state) {
  if (!state.measured) {
    const FT_Face face = state.face;
    state.measured = true;
    state.unitsPerEm = face->units_per_EM ? face->units_per_EM : 1000;
    state.ascent = face->ascender;
    state.descent = -face->descender;
    auto* os2 = static_cast<TT_OS2*>(zrfont::FreeType()->FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && (os2->usWinAscent || os2->usWinDescent)) {
      state.ascent = os2->usWinAscent;
      state.descent = os2->usWinDescent;
    }
  }
  const double scale = double(state.em) / 64 / state.unitsPerEm;
  return {int(std::lround(state.ascent * scale)), int(std::lround(state.descent * scale))};
}

// The box of the image FreeType has for the glyph it holds, or would
// render for it (the metrics it sets as it loads a glyph); false when the
// glyph has no image the gdi draws (none, or not grey nor one-bit).
bool SlotInk(FT_GlyphSlot slot, KeptGlyph& glyph) {
  const FT_Bitmap& b = slot->bitmap;
  glyph.inked = true;
  glyph.left = glyph.top = glyph.width = glyph.rows = 0;
  if ((b.pixel_mode != FT_PIXEL_MODE_GRAY && b.pixel_mode != FT_PIXEL_MODE_MONO) ||
      b.width == 0 || b.rows == 0)
    return false;
  glyph.left = slot->bitmap_left;
  glyph.top = slot->bitmap_top;
  glyph.width = int(b.width);
  glyph.rows = int(b.rows);
  return true;
}

// A glyph's ink, found by hinting it as it is drawn (no image rendered).
void FindInk(FaceState& state, KeptGlyph& glyph) {
  glyph.inked = true;
  glyph.left = glyph.top = glyph.width = glyph.rows = 0;
  if (!zrfont::FreeType()->FT_Load_Glyph(state.face, glyph.key.index, FT_LOAD_DEFAULT))
    SlotInk(state.face->glyph, glyph);
}

// A glyph of a sized face rendered as the gdi draws it (hinted, grey), as
// the store keeps it or rendered now (its image kept); null when it has no
// ink.
const GlyphImage* RenderedGlyph(FaceState& state, KeptGlyph& glyph) {
  if (glyph.inked && glyph.rows == 0) return nullptr;
  if (glyph.image) return glyph.image.get();
  GlyphImage image;
  if (!zrfont::FreeType()->FT_Load_Glyph(state.face, glyph.key.index, FT_LOAD_RENDER)) {
    const FT_GlyphSlot g = state.face->glyph;
    const FT_Bitmap& b = g->bitmap;
    if (SlotInk(g, glyph) && b.buffer) {
      image.width = glyph.width;
      image.rows = glyph.rows;
      // Rows top first; grey ones of whole words, which the gdi draws from
      // as they are.
      const size_t from = size_t(b.pitch < 0 ? -b.pitch : b.pitch);
      image.grey = b.pixel_mode == FT_PIXEL_MODE_GRAY;
      image.pitch = image.grey ? (image.width + 3) & ~3 : int(from);
      const size_t used = std::min(from, size_t(image.pitch));
      image.bits.resize(size_t(image.pitch) * b.rows);
      for (unsigned y = 0; y < b.rows; ++y) {
        const unsigned char* row =
            b.pitch < 0 ? b.buffer + (b.rows - 1 - y) * from : b.buffer + y * from;
        std::copy(row, row + used, image.bits.begin() + long(y) * image.pitch);
      }
    }
  }
  if (image.bits.empty()) return nullptr;
  return Store().Keep(glyph, std::move(image));
}

// The rows a glyph of a sized face inks as drawn: pixels above and below
// the baseline; {0, 0} for a glyph without ink.
std::pair<int, int> GlyphInk(FaceState& state, unsigned index) {
  KeptGlyph& glyph = state.Glyph(index);
  if (!glyph.inked) FindInk(state, glyph);
  return {glyph.top, glyph.rows - glyph.top};
}

bool Covers(FT_Face face, char32_t code) {
  return zrfont::FreeType()->FT_Get_Char_Index(face, code) != 0;
}

std::string Utf8(const std::u16string& s) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(size_t(std::max(n, 0)), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// fontconfig's fallback list for a family (the fonts in the order desktop
// text tries them, each adding characters), and the face chosen from it
// for each code point asked so far (null: none holds it). Built once per
// family and kept for the life of the process; used under FaceMutex().
struct Fallback {
  FcFontSet* set = nullptr;
  std::map<char32_t, FT_Face> chosen;
};

Fallback& FallbackFor(const std::u16string& family) {
  static auto* lists = new std::map<std::u16string, Fallback>;
  auto it = lists->find(family);
  if (it != lists->end()) return it->second;
  Fallback& list = (*lists)[family];
  const zrfont::FontconfigApi* fc = zrfont::Fontconfig();
  if (!fc) return list;
  // A configuration of our own for the sort (FONTCONFIG_FILE applies),
  // given back once it is made: the sorted fonts hold what they need.
  FcConfig* config = fc->FcInitLoadConfigAndFonts();
  if (!config) return list;
  FcPattern* pattern = fc->FcPatternCreate();
  const std::string name = Utf8(family);
  if (pattern &&
      fc->FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str())) &&
      fc->FcConfigSubstitute(config, pattern, FcMatchPattern)) {
    fc->FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    list.set = fc->FcFontSort(config, pattern, FcTrue, nullptr, &result);
  }
  if (pattern) fc->FcPatternDestroy(pattern);
  fc->FcConfigDestroy(config);
  return list;
}

// The faces that fill in scripts the interface's fonts lack: families drawn
// to sit in a Latin interface line (their marks within a Latin line's
// ascent and descent, their letters at its size), Noto's UI families, by
// script. A script without a row, or whose family is not installed, takes
// the face fontconfig falls back to.
const struct {
  hb_script_t script;
  const char16_t* family;
} kInterfaceFaces[] = {
    {HB_SCRIPT_ARABIC, u"Noto Sans Arabic UI"},
    {HB_SCRIPT_BENGALI, u"Noto Sans Bengali UI"},
    {HB_SCRIPT_DEVANAGARI, u"Noto Sans Devanagari UI"},
    {HB_SCRIPT_GUJARATI, u"Noto Sans Gujarati UI"},
    {HB_SCRIPT_GURMUKHI, u"Noto Sans Gurmukhi UI"},
    {HB_SCRIPT_KANNADA, u"Noto Sans Kannada UI"},
    {HB_SCRIPT_KHMER, u"Noto Sans Khmer UI"},
    {HB_SCRIPT_LAO, u"Noto Sans Lao UI"},
    {HB_SCRIPT_MALAYALAM, u"Noto Sans Malayalam UI"},
    {HB_SCRIPT_MYANMAR, u"Noto Sans Myanmar UI"},
    {HB_SCRIPT_ORIYA, u"Noto Sans Oriya UI"},
    {HB_SCRIPT_SINHALA, u"Noto Sans Sinhala UI"},
    {HB_SCRIPT_TAMIL, u"Noto Sans Tamil UI"},
    {HB_SCRIPT_TELUGU, u"Noto Sans Telugu UI"},
    {HB_SCRIPT_THAI, u"Noto Sans Thai UI"},
};

// The installed face of the script's interface family nearest the weight
// and slant (zrfont::NearestFace), or null. Kept for the life of the
// process; used under FaceMutex().
const zrfont::Face* InterfaceFaceRecord(hb_script_t script, int weight, bool italic) {
  static auto* chosen = new std::map<std::tuple<hb_script_t, int, bool>, const zrfont::Face*>;
  const auto key = std::make_tuple(script, weight, italic);
  auto it = chosen->find(key);
  if (it != chosen->end()) return it->second;
  const zrfont::Face* face = nullptr;
  for (const auto& row : kInterfaceFaces) {
    if (row.script != script) continue;
    for (const zrfont::Family& family : zrfont::Families())
      if (family.english == row.family) face = zrfont::NearestFace(family, weight, italic);
  }
  return (*chosen)[key] = face;
}

bool IsControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

// Characters that show nothing of their own (format controls, joiners,
// variation selectors): a face need not hold them to draw their cluster.
bool Ignorable(char32_t c) {
  if (c < 0xAD) return false;
  return c == 0xAD || c == 0x34F || c == 0x61C || (c >= 0x115F && c <= 0x1160) ||
         (c >= 0x17B4 && c <= 0x17B5) || (c >= 0x180B && c <= 0x180F) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) ||
         c == 0xFEFF || c == 0xFFA0 || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
         (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// Pixels of a HarfBuzz position (26.6), rounded half up.
int Pixels(hb_position_t v) { return int(std::floor((double(v) + 32) / 64)); }

// The next tab stop's distance from the pen (counted from the line's left).
int TabAdvance(long long pen, int stop) {
  const long long q = pen >= 0 ? pen / stop : -((-pen + stop - 1) / stop);
  return int(std::min<long long>((q + 1) * stop - pen, kFar));
}

// Where a paragraph's lines may break: the index of each character after
// the first that a line may start with, as ICU's line break iterator finds
// them (the Unicode line breaking algorithm: after blanks, between
// ideographs, kana and Hangul syllables as its rules allow, between the
// words of Thai by its dictionary ...), in increasing order. Without ICU,
// after each run of blanks. A tab is a blank to the text calls, and ICU
// is given a blank in its place: the algorithm counts a tab among the
// characters a line breaks after, which it keeps with a Hebrew letter
// before it (rule LB21a), so Hebrew words would join across tabs.
template <typename Blank>
std::vector<size_t> BreakOpportunities(const std::vector<TextChar>& chars, Blank blank) {
  const size_t n = chars.size();
  std::vector<size_t> breaks;
  const LineBreakApi* icu = n > 1 ? LineBreaking() : nullptr;
  if (!icu) {
    for (size_t i = 1; i < n; ++i)
      if (blank(i - 1) && !blank(i)) breaks.push_back(i);
    return breaks;
  }
  // ICU reads UTF-16; the character each of its offsets starts.
  std::u16string text;
  std::vector<size_t> charAt;
  text.reserve(n);
  charAt.reserve(n + 1);
  for (size_t i = 0; i < n; ++i) {
    const char32_t c = chars[i].code;
    charAt.push_back(i);
    if (c == '\t') {
      text += u' ';
    } else if (c >= 0x10000) {
      text += char16_t(0xD800 + ((c - 0x10000) >> 10));
      text += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
      charAt.push_back(i);
    } else {
      text += char16_t(c);
    }
  }
  charAt.push_back(n);
  UErrorCode status = U_ZERO_ERROR;
  icu->ubrk_setText(icu->lines, text.data(), int32_t(text.size()), &status);
  if (U_FAILURE(status)) return breaks;
  for (int32_t at = icu->ubrk_next(icu->lines); at != UBRK_DONE && size_t(at) < text.size();
       at = icu->ubrk_next(icu->lines))
    breaks.push_back(charAt[size_t(at)]);
  return breaks;
}

// Scripts written without kerning or ligatures in desktop text, as GDI
// draws them; every other script is shaped with all its default features.
bool PlainScript(hb_script_t s) {
  switch (s) {
    case HB_SCRIPT_LATIN: case HB_SCRIPT_GREEK: case HB_SCRIPT_CYRILLIC:
    case HB_SCRIPT_ARMENIAN: case HB_SCRIPT_GEORGIAN: case HB_SCRIPT_HAN:
    case HB_SCRIPT_HIRAGANA: case HB_SCRIPT_KATAKANA: case HB_SCRIPT_HANGUL:
    case HB_SCRIPT_BOPOMOFO: case HB_SCRIPT_COMMON: case HB_SCRIPT_INHERITED:
    case HB_SCRIPT_UNKNOWN:
      return true;
    default:
      return false;
  }
}

}  // namespace

// A paragraph analysed: its characters' bidirectional types and embedding
// levels, the resolved base direction, and each character's face and
// script.
struct Paragraph {
  const std::vector<TextChar>* chars = nullptr;
  std::vector<hb_codepoint_t> codes;
  std::vector<FriBidiCharType> types;
  std::vector<FriBidiLevel> levels;
  FriBidiParType direction = FRIBIDI_PAR_LTR;
  std::vector<FT_Face> faces;
  std::vector<hb_script_t> scripts;
};

// A glyph shaped from a run, with the paragraph index of its cluster, and
// whether HarfBuzz says that text broken at its cluster's start may shape
// otherwise on either side.
struct Shaped {
  PlacedGlyph glyph;
  size_t cluster = 0;
  bool unsafeToBreak = false;
};

// Characters of one level, script and face (or one expanded tab).
struct Run {
  size_t start = 0, end = 0;
  FriBidiLevel level = 0;
};

// A paragraph's glyphs as wrapping shaped it, run after run: the runs'
// characters [start, end) and glyphs [first, last); where a line may begin
// or end with the glyphs of its clusters as the paragraph has them (HarfBuzz
// shapes a line cut from the paragraph there as it shaped the paragraph).
struct ParagraphGlyphs {
  struct RunGlyphs {
    size_t start, end, first, last;
    bool rightToLeft;  // its glyphs' clusters fall (else rise)
  };
  std::vector<Shaped> glyphs;
  std::vector<RunGlyphs> runs;
  std::vector<bool> cuts;  // one more than the characters
};

class Shaper {
 public:
  Shaper(TextFont& tf, const zrfont::ShapingApi* api)
      : tf_(tf), api_(api), unicode_(api->hb_unicode_funcs_get_default()),
        buffer_(api->hb_buffer_create()) {}
  ~Shaper() { api_->hb_buffer_destroy(buffer_); }

  Paragraph Analyse(const std::vector<TextChar>& chars, bool rightToLeft);
  Line LayOutLine(const Paragraph& p, size_t start, size_t end);
  // The paragraph's lines, wrapped to fit `width`; with `glyphs`, what it
  // shaped to measure them.
  std::vector<std::pair<size_t, size_t>> Wrap(const Paragraph& p, long long width,
                                               ParagraphGlyphs* glyphs);
  // The line [start, end) of a wrapped paragraph laid out for its height
  // alone (LayoutOptions::shownOnly), from the glyphs wrapping shaped,
  // when its own shaping gives the same glyphs: false when it may not.
  // `run` is the first run that may hold the line, for the line after it.
  bool BareLine(const Paragraph& p, const ParagraphGlyphs& glyphs, size_t start, size_t end,
                size_t* run, Line* line);

 private:
  FT_Face FallbackFace(char32_t code);
  FT_Face FirstHolding(const Fallback& list, const hb_codepoint_t* codes, size_t count);
  FT_Face InterfaceFace(hb_script_t script);
  FT_Face FaceFor(const Paragraph& p, size_t begin, size_t end, FT_Face previous);
  bool Extends(char32_t code) const;
  // Whether the face holds the code point (Covers), or every character of
  // codes[0, count) that shows, remembering the code points asked.
  bool Covered(FT_Face face, char32_t code);
  bool Holds(FT_Face face, const hb_codepoint_t* codes, size_t count);
  std::vector<Run> Itemise(const Paragraph& p, size_t start, size_t end,
                           const FriBidiLevel* levels) const;
  void ShapeRun(const Paragraph& p, const Run& run, std::vector<Shaped>* out);
  // Takes into the line's ascent and descent the faces and the ink of
  // glyphs [from, to).
  void Heighten(Line* line, const std::vector<Shaped>& glyphs, size_t from, size_t to);

  TextFont& tf_;
  const zrfont::ShapingApi* api_;
  hb_unicode_funcs_t* unicode_;
  hb_buffer_t* buffer_;
  // The code points asked of faces last, by the low bits of the code.
  struct Coverage {
    FT_Face face = nullptr;
    char32_t code = 0;
    bool covered = false;
  };
  static constexpr size_t kCoverage = 256;
  Coverage coverage_[kCoverage];
};

bool Shaper::Covered(FT_Face face, char32_t code) {
  Coverage& c = coverage_[code % kCoverage];
  if (c.face != face || c.code != code) c = Coverage{face, code, Covers(face, code)};
  return c.covered;
}

bool Shaper::Holds(FT_Face face, const hb_codepoint_t* codes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!Ignorable(codes[i]) && !Covered(face, codes[i])) return false;
  return true;
}

// The face that draws a code point the font's face lacks (cached per
// code point, null when none does; a face chosen before that cannot take
// this size is looked for again).
FT_Face Shaper::FallbackFace(char32_t code) {
  Fallback& list = FallbackFor(tf_.record_->family);
  auto it = list.chosen.find(code);
  if (it != list.chosen.end() && (!it->second || SizeFace(it->second, tf_.em_)))
    return it->second;
  const hb_codepoint_t one = code;
  return list.chosen[code] = FirstHolding(list, &one, 1);
}

// The first face of the fallback list whose character set holds every
// character of codes[0, count) that shows, that FreeType opens, finds their
// glyphs in and can set to the font's size; null when none does.
FT_Face Shaper::FirstHolding(const Fallback& list, const hb_codepoint_t* codes, size_t count) {
  const zrfont::FontconfigApi* fc = zrfont::Fontconfig();
  for (int i = 0; list.set && i < list.set->nfont; ++i) {
    FcPattern* font = list.set->fonts[i];
    FcCharSet* charset = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (fc->FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch ||
        fc->FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
      continue;
    bool all = true;
    for (size_t k = 0; k < count && all; ++k)
      all = Ignorable(codes[k]) || fc->FcCharSetHasChar(charset, codes[k]);
    if (!all) continue;
    fc->FcPatternGetInteger(font, FC_INDEX, 0, &index);
    FT_Face face = OpenFace(reinterpret_cast<const char*>(file), index);
    if (face && Holds(face, codes, count) && SizeFace(face, tf_.em_)) return face;
  }
  return nullptr;
}

// The interface face of a script (kInterfaceFaces) at the font's size, or
// null.
FT_Face Shaper::InterfaceFace(hb_script_t script) {
  const zrfont::Face* record =
      InterfaceFaceRecord(script, tf_.record_->weight, tf_.record_->italic);
  if (!record) return nullptr;
  FT_Face face = OpenFace(record->path, record->index);
  return face && SizeFace(face, tf_.em_) ? face : nullptr;
}

// The face for the cluster [begin, end): the font's own when it holds every
// character of it that shows, else the interface face of its script (its
// characters common to scripts take the script around them) when that
// holds them all, else the first fallback face holding them all
// (tried first: the one that holds the base), else the base's face. Control
// characters never fall back; a cluster of nothing that shows keeps the
// previous cluster's face.
FT_Face Shaper::FaceFor(const Paragraph& p, size_t begin, size_t end, FT_Face previous) {
  const hb_codepoint_t* codes = p.codes.data() + begin;
  const size_t count = end - begin;
  if (!tf_.face_ || IsControl(codes[0])) return tf_.face_;
  size_t base = 0;
  while (base < count && Ignorable(codes[base])) ++base;
  if (base == count) return previous ? previous : tf_.face_;
  if (Holds(tf_.face_, codes, count)) return tf_.face_;
  if (FT_Face face = InterfaceFace(p.scripts[begin + base]))
    if (Holds(face, codes, count)) return face;
  FT_Face first = Covered(tf_.face_, codes[base]) ? tf_.face_ : FallbackFace(codes[base]);
  if (first && Holds(first, codes, count)) return first;
  // Nothing but the base shows: FallbackFace has looked for it already.
  if (std::all_of(codes + base + 1, codes + count, Ignorable)) return tf_.face_;
  FT_Face all = FirstHolding(FallbackFor(tf_.record_->family), codes, count);
  return all ? all : first ? first : tf_.face_;
}

// Characters that belong to the cluster of the character before them:
// combining marks, joiners, variation selectors and emoji modifiers.
bool Shaper::Extends(char32_t c) const {
  if (c < 0x300) return false;  // no mark comes before the combining diacritics
  if (c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) ||
      (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF))
    return true;
  switch (api_->hb_unicode_general_category(unicode_, c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

Paragraph Shaper::Analyse(const std::vector<TextChar>& chars, bool rightToLeft) {
  Paragraph p;
  p.chars = &chars;
  const size_t n = chars.size();
  p.codes.resize(n);
  for (size_t i = 0; i < n; ++i) p.codes[i] = chars[i].code;
  p.types.resize(n);
  p.levels.assign(n, rightToLeft ? 1 : 0);
  p.direction = rightToLeft ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
  if (n > 0) {
    const FriBidiStrIndex len = FriBidiStrIndex(n);
    api_->fribidi_get_bidi_types(p.codes.data(), len, p.types.data());
    // A paragraph read left to right without a letter read right to left,
    // an Arabic number or an explicit embedding or isolate is at level 0
    // throughout, as the algorithm finds it.
    bool ltr = !rightToLeft;
    for (size_t i = 0; i < n && ltr; ++i)
      ltr = !(p.types[i] & (FRIBIDI_MASK_RTL | FRIBIDI_MASK_ARABIC | FRIBIDI_MASK_EXPLICIT |
                            FRIBIDI_MASK_ISOLATE));
    if (!ltr) {
      std::vector<FriBidiBracketType> brackets(n);
      api_->fribidi_get_bracket_types(p.codes.data(), len, p.types.data(), brackets.data());
      FriBidiParType direction = p.direction;
      // Zero: it failed (out of memory); every character keeps the base
      // level.
      if (api_->fribidi_get_par_embedding_levels_ex(p.types.data(), brackets.data(), len,
                                                    &direction, p.levels.data()))
        p.direction = direction;
      else
        p.levels.assign(n, rightToLeft ? 1 : 0);
    }
  }
  // Scripts: characters common to scripts (blanks, digits, punctuation,
  // marks) take the script before them, or the first one after them.
  p.scripts.resize(n);
  hb_script_t last = HB_SCRIPT_INVALID;
  for (size_t i = 0; i < n; ++i) {
    const hb_script_t s = api_->hb_unicode_script(unicode_, p.codes[i]);
    if (s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN) {
      p.scripts[i] = last;
      continue;
    }
    if (last == HB_SCRIPT_INVALID) std::fill(p.scripts.begin(), p.scripts.begin() + long(i), s);
    p.scripts[i] = last = s;
  }
  if (last == HB_SCRIPT_INVALID) std::fill(p.scripts.begin(), p.scripts.end(), HB_SCRIPT_COMMON);
  // Faces, cluster by cluster.
  p.faces.resize(n);
  FT_Face previous = nullptr;
  for (size_t i = 0; i < n;) {
    size_t end = i + 1;
    if (!chars[i].tab)
      while (end < n && !chars[end].tab && Extends(p.codes[end])) ++end;
    const FT_Face face = chars[i].tab ? nullptr : FaceFor(p, i, end, previous);
    std::fill(p.faces.begin() + long(i), p.faces.begin() + long(end), face);
    if (face) previous = face;
    i = end;
  }
  return p;
}

std::vector<Run> Shaper::Itemise(const Paragraph& p, size_t start, size_t end,
                                 const FriBidiLevel* levels) const {
  std::vector<Run> runs;
  const std::vector<TextChar>& chars = *p.chars;
  for (size_t i = start; i < end;) {
    size_t j = i + 1;
    if (!chars[i].tab)
      while (j < end && !chars[j].tab && levels[j - start] == levels[i - start] &&
             p.faces[j] == p.faces[i] && p.scripts[j] == p.scripts[i])
        ++j;
    runs.push_back(Run{i, j, levels[i - start]});
    i = j;
  }
  return runs;
}

// Shapes one run into glyphs in visual order (their pens set by the
// caller); a tab gives one empty glyph, placed later.
void Shaper::ShapeRun(const Paragraph& p, const Run& run, std::vector<Shaped>* out) {
  const std::vector<TextChar>& chars = *p.chars;
  const FT_Face face = p.faces[run.start];
  if (chars[run.start].tab) {
    PlacedGlyph tab;
    tab.tab = true;
    tab.underlined = chars[run.start].underlined;
    out->push_back(Shaped{tab, run.start});
    return;
  }
  const size_t first = out->size();
  if (!face) {
    // No face at all: each character takes half the line's height.
    for (size_t i = run.start; i < run.end; ++i) {
      PlacedGlyph g;
      g.advance = tf_.lineHeight_ / 2;
      out->push_back(Shaped{g, i});
    }
  } else {
    hb_font_t* font = ShapingFont(face);
    api_->hb_buffer_clear_contents(buffer_);
    api_->hb_buffer_add_codepoints(buffer_, p.codes.data(), int(p.codes.size()),
                                   unsigned(run.start), int(run.end - run.start));
    api_->hb_buffer_set_direction(buffer_, run.level & 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    const hb_script_t script = p.scripts[run.start];
    api_->hb_buffer_set_script(buffer_, script);
    static const hb_feature_t kPlain[] = {
        {HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    };
    const bool plain = PlainScript(script);
    api_->hb_shape(font, buffer_, plain ? kPlain : nullptr, plain ? 3 : 0);
    if (!api_->hb_buffer_allocation_successful(buffer_)) return;
    unsigned count = 0;
    const hb_glyph_info_t* infos = api_->hb_buffer_get_glyph_infos(buffer_, &count);
    const hb_glyph_position_t* positions = api_->hb_buffer_get_glyph_positions(buffer_, nullptr);
    for (unsigned k = 0; k < count; ++k) {
      PlacedGlyph g;
      g.face = face;
      g.index = infos[k].codepoint;
      g.advance = Pixels(positions[k].x_advance);
      g.dx = Pixels(positions[k].x_offset);
      g.dy = -Pixels(positions[k].y_offset);
      out->push_back(Shaped{g,
                            std::min<size_t>(std::max<size_t>(infos[k].cluster, run.start),
                                             run.end - 1),
                            (hb_glyph_info_get_glyph_flags(&infos[k]) &
                             HB_GLYPH_FLAG_UNSAFE_TO_BREAK) != 0});
    }
  }
  // A glyph is underlined when its cluster (its characters up to the next
  // cluster's) holds a prefixed character.
  bool any = false;
  for (size_t i = run.start; i < run.end && !any; ++i) any = chars[i].underlined;
  if (!any) return;
  std::vector<size_t> starts;
  for (size_t k = first; k < out->size(); ++k) starts.push_back((*out)[k].cluster);
  std::sort(starts.begin(), starts.end());
  for (size_t k = first; k < out->size(); ++k) {
    Shaped& s = (*out)[k];
    const auto next = std::upper_bound(starts.begin(), starts.end(), s.cluster);
    const size_t stop = next == starts.end() ? run.end : *next;
    for (size_t i = s.cluster; i < stop && !s.glyph.underlined; ++i)
      s.glyph.underlined = chars[i].underlined;
  }
}

// One line: the span's levels finished for the line (its trailing blanks
// take the paragraph's level), its runs shaped and set in visual order,
// tabs advancing to the stops counted from the line's start (its right
// when the paragraph reads right to left).
Line Shaper::LayOutLine(const Paragraph& p, size_t start, size_t end) {
  Line line;
  line.ascent = tf_.ascent_;
  line.descent = tf_.lineHeight_ - tf_.ascent_;
  const size_t len = end - start;
  if (len == 0) return line;
  std::vector<FriBidiLevel> levels(p.levels.begin() + long(start), p.levels.begin() + long(end));
  std::vector<FriBidiStrIndex> map(len);
  std::iota(map.begin(), map.end(), 0);
  // Zero: it failed (out of memory); the line stays in logical order.
  if (!api_->fribidi_reorder_line(0, p.types.data() + start, FriBidiStrIndex(len), 0,
                                  p.direction, levels.data(), nullptr, map.data()))
    std::iota(map.begin(), map.end(), 0);
  const std::vector<Run> runs = Itemise(p, start, end, levels.data());
  // Runs in the order their characters come on the line, left to right.
  std::vector<size_t> runOf(len);
  for (size_t r = 0; r < runs.size(); ++r)
    for (size_t i = runs[r].start; i < runs[r].end; ++i) runOf[i - start] = r;
  std::vector<size_t> order;
  std::vector<bool> placed(runs.size(), false);
  for (size_t v = 0; v < len; ++v) {
    const FriBidiStrIndex logical = map[v];
    if (logical < 0 || size_t(logical) >= len) continue;
    const size_t r = runOf[size_t(logical)];
    if (!placed[r]) {
      placed[r] = true;
      order.push_back(r);
    }
  }
  for (size_t r = 0; r < runs.size(); ++r)
    if (!placed[r]) order.push_back(r);
  std::vector<Shaped> shaped;
  for (size_t r : order) ShapeRun(p, runs[r], &shaped);
  // Tabs first: their stops count from where the line starts, its left, or
  // its right in a paragraph that reads right to left.
  const bool fromRight = p.direction == FRIBIDI_PAR_RTL;
  long long pen = 0;
  for (size_t k = 0; k < shaped.size(); ++k) {
    PlacedGlyph& g = shaped[fromRight ? shaped.size() - 1 - k : k].glyph;
    if (g.tab) g.advance = TabAdvance(pen, tf_.tabStop_);
    pen += g.advance;
  }
  pen = 0;
  for (Shaped& s : shaped) {
    s.glyph.pen = pen;
    pen += s.glyph.advance;
  }
  line.width = pen;
  Heighten(&line, shaped, 0, shaped.size());
  line.glyphs.reserve(shaped.size());
  for (const Shaped& s : shaped) line.glyphs.push_back(s.glyph);
  return line;
}

// A line's height: the font's own, the ascent and descent of every other
// face on it, and the ink of every glyph.
void Shaper::Heighten(Line* line, const std::vector<Shaped>& glyphs, size_t from, size_t to) {
  long long ascent = line->ascent, descent = line->descent;
  FT_Face measured = nullptr;
  FaceState* state = nullptr;
  for (size_t k = from; k < to; ++k) {
    const PlacedGlyph& g = glyphs[k].glyph;
    if (!g.face) continue;
    if (g.face != measured) {
      measured = g.face;
      state = &StateOf(g.face);
      if (g.face != tf_.face_) {
        const std::pair<int, int> extent = FaceExtent(*state);
        ascent = std::max<long long>(ascent, extent.first);
        descent = std::max<long long>(descent, extent.second);
      }
    }
    const std::pair<int, int> ink = GlyphInk(*state, g.index);
    if (ink.first == 0 && ink.second == 0) continue;
    ascent = std::max<long long>(ascent, ink.first - (long long)g.dy);
    descent = std::max<long long>(descent, ink.second + (long long)g.dy);
  }
  line->ascent = int(std::min<long long>(ascent, kFar));
  line->descent = int(std::min<long long>(descent, kFar));
}

// The line's own shaping gives the paragraph's glyphs of its clusters when
// HarfBuzz may break the paragraph's shaping where the line begins and
// ends (or the paragraph's runs break there), and every character of the
// line has the paragraph's own level: the line then splits no run of the
// paragraph but at its ends, and its runs read as the paragraph's do (its
// trailing blanks and tabs, which take the paragraph's level on a line,
// have it already).
bool Shaper::BareLine(const Paragraph& p, const ParagraphGlyphs& glyphs, size_t start,
                      size_t end, size_t* run, Line* line) {
  if (!glyphs.cuts[start] || !glyphs.cuts[end]) return false;
  const FriBidiLevel base = p.direction == FRIBIDI_PAR_RTL ? 1 : 0;
  for (size_t i = start; i < end; ++i)
    if (p.levels[i] != base) return false;
  *line = Line();
  line->ascent = tf_.ascent_;
  line->descent = tf_.lineHeight_ - tf_.ascent_;
  while (*run < glyphs.runs.size() && glyphs.runs[*run].end <= start) ++*run;
  for (size_t r = *run; r < glyphs.runs.size() && glyphs.runs[r].start < end; ++r) {
    // The run's glyphs of the line's clusters, which lie together.
    const ParagraphGlyphs::RunGlyphs& g = glyphs.runs[r];
    const auto first = glyphs.glyphs.begin() + long(g.first),
               last = glyphs.glyphs.begin() + long(g.last);
    const size_t before = g.rightToLeft ? end : start, after = g.rightToLeft ? start : end;
    auto ahead = [&](size_t at) {
      return [&g, at](const Shaped& s) { return g.rightToLeft ? s.cluster >= at : s.cluster < at; };
    };
    const auto from = std::partition_point(first, last, ahead(before));
    const auto to = std::partition_point(from, last, ahead(after));
    Heighten(line, glyphs.glyphs, size_t(from - glyphs.glyphs.begin()),
             size_t(to - glyphs.glyphs.begin()));
  }
  return true;
}

// Greedy wrapping in logical order at the paragraph's break
// opportunities: a piece (the text from one opportunity to the next) that
// does not fit, its blanks at the end left out, starts the next line;
// blanks at a break, and at the end of a line, are dropped. Blanks that
// start the paragraph stay, and the first piece joins them however wide; a
// piece wider than the line has a line of its own. Pieces are measured as
// the paragraph shapes them.
std::vector<std::pair<size_t, size_t>> Shaper::Wrap(const Paragraph& p, long long width,
                                                     ParagraphGlyphs* glyphs) {
  const std::vector<TextChar>& chars = *p.chars;
  const size_t n = chars.size();
  std::vector<long long> advance(n, 0);
  std::vector<Shaped> own;
  std::vector<Shaped>& shaped = glyphs ? glyphs->glyphs : own;
  shaped.clear();
  if (glyphs) {
    shaped.reserve(n);
    glyphs->runs.clear();
    glyphs->cuts.assign(n + 1, false);
    glyphs->cuts[0] = glyphs->cuts[n] = true;
  }
  for (const Run& run : Itemise(p, 0, n, p.levels.data())) {
    const size_t first = shaped.size();
    if (!glyphs) shaped.clear();
    ShapeRun(p, run, &shaped);
    for (size_t k = glyphs ? first : 0; k < shaped.size(); ++k)
      advance[shaped[k].cluster] += shaped[k].glyph.advance;
    if (glyphs) {
      glyphs->runs.push_back(ParagraphGlyphs::RunGlyphs{run.start, run.end, first, shaped.size(),
                                                        (run.level & 1) != 0});
      glyphs->cuts[run.start] = true;
    }
  }
  if (glyphs) {
    // A cut inside a run lies at a cluster's start none of whose glyphs
    // HarfBuzz marks unsafe to break.
    std::vector<char> starts(n, 0);  // 1: a cluster starts here; 2: unsafe to break
    for (const Shaped& s : shaped) starts[s.cluster] |= char(s.unsafeToBreak ? 3 : 1);
    for (size_t i = 1; i < n; ++i)
      if (starts[i] == 1) glyphs->cuts[i] = true;
  }
  // The pen after [from, to) set from `pen` (tabs count from the line's
  // start).
  auto advanceOver = [&](long long pen, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      pen += chars[i].tab ? TabAdvance(pen, tf_.tabStop_) : advance[i];
    return pen;
  };
  auto blank = [&](size_t i) { return chars[i].code == ' ' || chars[i].tab; };
  auto trimmed = [&](size_t from, size_t to) {
    while (to > from && blank(to - 1)) --to;
    return to;
  };
  std::vector<size_t> ends = BreakOpportunities(chars, blank);
  ends.push_back(n);
  std::vector<std::pair<size_t, size_t>> lines;
  size_t lineStart = 0;
  long long pen = 0;     // the width of [lineStart, i)
  bool filled = false;  // the line holds more than blanks
  size_t i = 0;
  for (const size_t end : ends) {
    const size_t shown = trimmed(i, end);
    if (shown > i) {
      long long next = advanceOver(pen, i, shown);
      if (filled && next > width) {
        lines.emplace_back(lineStart, trimmed(lineStart, i));
        lineStart = i;
        next = advanceOver(0, i, shown);
      }
      filled = true;
      pen = next;
    }
    pen = advanceOver(pen, shown, end);
    i = end;
  }
  lines.emplace_back(lineStart, trimmed(lineStart, n));
  return lines;
}

TextFont::TextFont() : lock_(FaceMutex()) {}
TextFont::~TextFont() = default;

bool TextFont::Load(HDC hdc) {
  std::string path;
  int index = 0;
  const zrfont::Face* record = nullptr;
  {
    zrgdi::GdiLock lock;
    zrgdi::DC* dc = zrgdi::LookupDC(hdc);
    if (!dc) return false;
    if (dc->st.font) {
      lf_ = dc->st.font->logW;
      record = zrfont::FontFaceRecord(dc->st.font->FaceOf());
      record_ = record;
      if (record) {
        path = record->path;
        index = record->index;
      }
    }
  }
  // No text is measured or drawn without the font libraries, nor without
  // a font (a font has no face only when none is installed: told once),
  // nor without the shaping libraries.
  if (!record) {
    if (!zrfont::FontLibrariesMissing()) {
      static bool told = false;  // under the faces' lock
      if (!told) {
        told = true;
        std::fprintf(stderr, "zr-platform: no font is installed; no text is measured or drawn\n");
      }
      SetLastError(ERROR_FILE_NOT_FOUND);
    }
    return false;
  }
  const zrfont::ShapingApi* api = zrfont::Shaping();
  if (!api) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
  }
  shaper_.reset(new Shaper(*this, api));
  const LONG height = lf_.lfHeight;
  // The same sizes as the font's text metrics.
  const int cellUnits = std::max(1, record->ascent + record->descent);
  double scale;
  if (height < 0)
    scale = double(-(long long)height) / std::max(1, record->unitsPerEm);
  else
    scale = double(height ? height : 16) / cellUnits;
  scale = std::min(scale, 4096.0 / std::max(1, record->unitsPerEm));
  lineHeight_ = int(std::lround(cellUnits * scale));
  ascent_ = int(std::lround(record->ascent * scale));
  // The average width as the font's text metrics give it.
  tabStop_ = 8 * std::max(1, int(std::lround(record->avgCharWidth * scale)));
  em_ = std::max<FT_F26Dot6>(1, FT_F26Dot6(std::lround(scale * record->unitsPerEm * 64)));
  FT_Face face = OpenFace(path, index);
  if (face && !SizeFace(face, em_)) face = nullptr;
  face_ = face;
  if (face && face->underline_thickness > 0) {
    underlineThickness_ = std::max(1, int(std::lround(face->underline_thickness * scale)));
    // underline_position is the centre of the line, negative below the
    // baseline.
    underlineOffset_ = std::max(
        1, int(std::lround(-face->underline_position * scale - underlineThickness_ / 2.0)));
  } else {
    underlineThickness_ = std::max(1, lineHeight_ / 16);
    underlineOffset_ = std::max(1, (lineHeight_ - ascent_) / 2);
  }
  return true;
}

std::vector<Line> TextFont::LayOut(const std::vector<std::vector<TextChar>>& paragraphs,
                                   const LayoutOptions& options) {
  std::vector<Line> lines;
  const bool bare = options.wrap && options.shownOnly;
  ParagraphGlyphs glyphs;
  long long y = options.top;
  for (const std::vector<TextChar>& chars : paragraphs) {
    const Paragraph p = shaper_->Analyse(chars, options.rightToLeft);
    std::vector<std::pair<size_t, size_t>> spans;
    if (options.wrap)
      spans = shaper_->Wrap(p, options.width, bare ? &glyphs : nullptr);
    else
      spans.emplace_back(0, chars.size());
    size_t run = 0;
    for (const auto& span : spans) {
      Line line;
      if (!bare || !shaper_->BareLine(p, glyphs, span.first, span.second, &run, &line) ||
          (y + line.height() > options.shownTop && y < options.shownBottom))
        line = shaper_->LayOutLine(p, span.first, span.second);
      y += line.height();
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

const GlyphImage* TextFont::Image(FT_Face face, unsigned index) {
  if (!face) return nullptr;
  FaceState& state = StateOf(face);
  return RenderedGlyph(state, state.Glyph(index));
}

bool TextFont::Ink(FT_Face face, unsigned index, RECT* box) {
  if (!face) return false;
  FaceState& state = StateOf(face);
  KeptGlyph& glyph = state.Glyph(index);
  if (!glyph.inked) FindInk(state, glyph);
  *box = RECT{glyph.left, -glyph.top, glyph.left + glyph.width, glyph.rows - glyph.top};
  return glyph.rows > 0;
}

size_t GlyphStoreBytes() {
  std::lock_guard<std::mutex> lock(FaceMutex());
  return Store().bytes();
}

size_t GlyphImagesRendered() {
  std::lock_guard<std::mutex> lock(FaceMutex());
  return Store().rendered();
}

std::vector<TextChar> Decode(const WCHAR* s, size_t n) {
  std::vector<TextChar> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    TextChar t;
    t.code = c;
    out.push_back(t);
  }
  return out;
}

}  // namespace zrtext
