// The font mapper's substitution, request by request, over a fake system font
// info that serves real font files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/graphics/zr_fontmapper.h"
#include "core/graphics/zr_fontregistry.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "font_files.h"

namespace {

using namespace zr_test;

// 文泉驿正黑 in code page 936.
const char kWqyGbk[] = "\xCE\xC4\xC8\xAA\xE6\xE4\xD5\xFD\xBA\xDA";

struct FakeFamily {
  std::string name;
  int charset;
  const char* path;
  int ttcIndex;  // -1 for a single font
};

// Serves a fixed family list; maps a face only by its exact family name (no
// rewriting of its own), so each request shows the mapper's own choices.
class FakeFontInfo final : public IZR_SystemFontInfo {
 public:
  struct Call {
    std::string face;
    int weight, italic, charset, pitch;
  };

  explicit FakeFontInfo(std::vector<FakeFamily> families) : families_(std::move(families)) {}
  void Release() override { delete this; }
  bool EnumFontList(CZR_FontMapper* mapper) override {
    ++enumerations;
    for (const FakeFamily& f : families_) mapper->AddInstalledFont(f.name.c_str(), f.charset);
    return true;
  }
  void* MapFont(int weight, bool italic, int charset, int pitchFamily, const char* face,
                int&) override {
    calls.push_back({face, weight, italic ? 1 : 0, charset, pitchFamily});
    return GetFont(face);
  }
  void* GetFont(const char* face) override {
    for (size_t i = 0; i < families_.size(); ++i) {
      if (families_[i].name == face) {
        ++open_fonts;
        return new Font{i, ReadFontFile(families_[i].path)};
      }
    }
    return nullptr;
  }
  uint32_t GetFontData(void* handle, uint32_t table, uint8_t* buffer, uint32_t size) override {
    auto* font = static_cast<Font*>(handle);
    const FakeFamily& f = families_[font->index];
    const std::vector<uint8_t>& file = font->bytes;
    uint32_t start = 0;
    uint32_t length = uint32_t(file.size());
    const uint32_t dir = f.ttcIndex >= 0 ? CollectionFontOffset(file, f.ttcIndex) : 0;
    if (table == 0x74746366) {  // 'ttcf'
      if (f.ttcIndex < 0) return 0;
    } else if (table == 0) {
      start = dir;
      length -= dir;
    } else {
      const int tables = (file[dir + 4] << 8) | file[dir + 5];
      length = 0;
      for (int i = 0; i < tables; ++i) {
        const uint8_t* rec = file.data() + dir + 12 + 16 * i;
        if (ReadBE32(rec) == table) {
          start = ReadBE32(rec + 8);
          length = ReadBE32(rec + 12);
        }
      }
      if (!length) return 0;
    }
    if (!buffer) return length;
    const uint32_t n = size < length ? size : length;
    memcpy(buffer, file.data() + start, n);
    return n;
  }
  bool GetFaceName(void* handle, CZR_ByteString& name) override {
    name = families_[static_cast<Font*>(handle)->index].name.c_str();
    return true;
  }
  bool GetFontCharset(void* handle, int& charset) override {
    charset = families_[static_cast<Font*>(handle)->index].charset;
    return true;
  }
  int GetFaceIndex(void*) override { return 0; }
  void DeleteFont(void* handle) override {
    --open_fonts;
    delete static_cast<Font*>(handle);
  }
  uintptr_t Reserved9(void*) override { return 0; }

  std::vector<Call> calls;
  int open_fonts = 0;
  int enumerations = 0;

 private:
  struct Font {
    size_t index;
    std::vector<uint8_t> bytes;
  };
  std::vector<FakeFamily> families_;
};

// Where a face came from: a compiled-in font or a file's face.
struct Source {
  int builtin = -1;  // 0-15
  const char* path = nullptr;
  int index = 0;
};
Source Builtin(int i) { return Source{i, nullptr, 0}; }
Source File(const char* path, int index = 0) { return Source{-1, path, index}; }
const Source kSans = Builtin(15);
const Source kSerif = Builtin(14);

struct Request {
  const char* name;
  bool trueType;
  uint32_t flags;
  int weight;
  int angle;
  int codePage;
  // Expected result.
  Source source;
  const char* family;
  uint32_t substFlags;
  int charset;
  int substWeight;
  int substAngle;
  int cjk;  // CJK substitute flag
  // The first MapFont call (face null: none).
  const char* mapFace;
  int mapWeight = 0, mapItalic = 0, mapCharset = 0, mapPitch = 0;
};

constexpr uint32_t W = ZR_FONT_WEIGHT_GIVEN;

const Request kRequests[] = {
    // Standard names and aliases; the fake knows no PostScript names, so
    // the compiled-in font answers.
    {"Helvetica-Bold", false, 0, 0, 0, 0, Builtin(5), "", 0xC0, 0, 0, 0, 0,
     "Helvetica-Bold", 700, 0, 0, 0},
    {"Arial,BoldItalic", false, 0, 0, 0, 0, Builtin(6), "", 0x180, 0, 0, 0, 0,
     "Helvetica-BoldOblique", 700, 1, 0, 0},
    {"Arial", false, 0, 0, 0, 0, Builtin(4), "", 0x180, 0, 0, 0, 0, "Helvetica", 400, 0, 0, 0},
    {"TimesNewRomanPS-BoldItalicMT", false, 0, 0, 0, 0, Builtin(10), "", 0x180, 0, 0, 0, 0,
     "Times-BoldItalic", 700, 1, 0, 0x10},
    {"Courier New", false, W, 300, -20, 0, Builtin(0), "", 0x180, 0, 0, 0, 0, "Courier", 400, 0,
     0, 1},
    // Two style tokens, Bold then Italic: reset to the whole name, bold.
    {"Arial,Bold,Italic", false, 0, 0, 0, 0, kSans, "Ondrel Sans", 0x81, 0, 400, 0, 0,
     "Arial,Bold,Italic", 400, 0, 0, 0},
    // Symbol and ZapfDingbats with and without the TrueType flag.
    {"Symbol", false, 0, 0, 0, 0, Builtin(12), "Ondrel Symbol", 0x80, 2, 0, 0, 0, nullptr},
    {"Symbol", true, 0, 0, 0, 0, File(kStandardSymbols), "Symbol", 0x40, 0, 0, 0, 0, "Symbol",
     400, 0, 0, 0},
    // Symbol is matched case-sensitively: "symbol" is an unknown family.
    {"symbol", false, 0, 0, 0, 0, kSans, "Ondrel Sans", 0x81, 0, 400, 0, 0, "symbol", 400, 0, 0,
     0},
    {"ZapfDingbats", false, 0, 0, 0, 0, Builtin(13), "Ondrel Dingbats", 0x80, 2, 0, 0, 0,
     nullptr},
    {"ZapfDingbats", true, 0, 0, 0, 0, Builtin(13), "Ondrel Dingbats", 0x80, 2, 0, 0, 0,
     nullptr},
    // Hyphen style: family before the last hyphen; the fallback keeps the
    // caller's weight.
    {"Foo-BoldItalic", false, W, 300, 0, 0, kSans, "Ondrel Sans", 0x81, 0, 300, 0, 0, "Foo",
     300, 0, 0, 0},
    // A style token that is none: the whole name.
    {"Times-New-Roman", false, 0, 0, 0, 0, File(kLiberationSerif), "Times New Roman", 0x40, 0,
     0, 0, 0, "Times New Roman", 400, 0, 0, 0},
    // MyriadPro loses the serif pitch; other unknown serif families fall to
    // the serif face at 4/5 of the weight.
    {"MyriadPro", false, ZR_FONT_SERIF | W, 700, 0, 0, kSans, "Ondrel Sans", 0x81, 0, 700, 0,
     0, "MyriadPro", 700, 0, 0, 0},
    {"MyriadPro-Semibold", false, ZR_FONT_SERIF | W, 600, 0, 0, kSerif, "Ondrel Serif", 0x81,
     0, 480, 0, 0, "MyriadPro-Semibold", 600, 0, 0, 0x10},
    {"Zebra", false, ZR_FONT_SERIF | ZR_FONT_SCRIPT | ZR_FONT_FIXED_PITCH | W, 500, -8, 0,
     kSerif, "Ondrel Serif", 0x81, 0, 400, -8, 0, "Zebra", 500, 1, 0, 0x51},
    // Arial Black: style bit 3, but the unknown family is asked at the
    // caller's weight.
    {"ArialBlack", false, 0, 0, 0, 0, kSans, "Ondrel Sans", 0x81, 0, 400, 0, 0, "ArialBlack",
     400, 0, 0, 0},
    // Symbolic without a code page: charset 2, then again as charset 0.
    {"Zebra", false, ZR_FONT_SYMBOLIC, 0, 0, 0, kSans, "Ondrel Sans", 0xA1, 0, 400, 0, 0,
     "Zebra", 400, 0, 2, 0},
    // Code pages: 1250 has a first face (Arial); 10003, 932, 949, 950 and an
    // unlisted one have none.
    {"Zebra", false, 0, 0, 0, 1250, File(kLiberationSans), "Arial", 0, 238, 0, 0, 0, "Zebra",
     400, 0, 238, 0},
    {"Zebra", false, ZR_FONT_ITALIC | W, 400, 0, 1250, File(kLiberationSans), "Arial", 0, 238,
     0, -12, 0, "Zebra", 400, 1, 238, 0},
    {"Zebra", false, W, 700, -20, 1250, File(kLiberationSans), "Arial", 0, 238, 700, -20, 0,
     "Zebra", 700, 1, 238, 0},
    {"Zebra", false, W, 400, -3, 1250, File(kLiberationSans), "Arial", 0, 238, 0, 0, 0,
     "Zebra", 400, 1, 238, 0},
    {"Arial", false, 0, 0, 0, 10003, Builtin(4), "", 0x180, 0, 0, 0, 0, "Helvetica", 400, 0, 79,
     0},
    {"Zebra", false, 0, 0, 0, 12345, kSans, "Ondrel Sans", 0x01, 0, 400, 0, 0, "Zebra", 400, 0,
     1, 0},
    {"MS-Mincho", false, 0, 0, 0, 932, kSans, "Ondrel Sans", 0x01, 0, 400, 0, 1, "MS-Mincho",
     400, 0, 128, 0},
    {"Gulim", false, 0, 0, 0, 949, kSans, "Ondrel Sans", 0x01, 0, 400, 0, 1, "Gulim", 400, 0,
     129, 0},
    {"PMingLiU", false, 0, 0, 0, 950, kSans, "Ondrel Sans", 0x01, 0, 400, 0, 1, "PMingLiU", 400,
     0, 136, 0},
    // Chinese: an unknown face takes the first family of charset 134; the
    // English PostScript name finds the localised family.
    {"SimSun", false, 0, 0, 0, 936, File(kWqyZenHei, 0), kWqyGbk, 0, 134, 0, 0, 1, "SimSun",
     400, 0, 134, 0},
    {"SimHei,Bold", false, 0, 0, 0, 936, File(kWqyZenHei, 0), kWqyGbk, 0, 134, 0, 0, 1,
     "SimHei", 700, 0, 134, 0},
    {"WenQuanYiZenHei", false, 0, 0, 0, 936, File(kWqyZenHei, 0), kWqyGbk, 0x40, 134, 0, 0, 0,
     kWqyGbk, 400, 0, 134, 0},
    {"@WenQuanYiZenHei", true, 0, 0, 0, 936, File(kWqyZenHei, 0), kWqyGbk, 0x40, 134, 0, 0, 0,
     kWqyGbk, 400, 0, 134, 0},
};

std::vector<FakeFamily> PinnedFamilies() {
  return {{"Arial", 0, kLiberationSans, -1},
          {"Arial", 238, kLiberationSans, -1},
          {"Times New Roman", 0, kLiberationSerif, -1},
          {"Courier New", 0, kLiberationMono, -1},
          {"Symbol", 2, kStandardSymbols, -1},
          {kWqyGbk, 134, kWqyZenHei, 0}};
}

class FontMapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CZR_GraphicsModule::Create();
    registry_ = CZR_GraphicsModule::Get()->GetFontRegistry();
    ASSERT_NE(registry_, nullptr);
    ASSERT_EQ(FT_Init_FreeType(&library_), 0);
  }
  void TearDown() override {
    FT_Done_FreeType(library_);
    CZR_GraphicsModule::Destroy();
  }

  // Family and style of the expected face, read with our own FreeType.
  std::string Describe(const Source& source) {
    FT_Face face = nullptr;
    std::vector<uint8_t> bytes;
    if (source.builtin >= 0) {
      const uint8_t* data = nullptr;
      uint32_t size = 0;
      ZRGE_GetBuiltinFontData(source.builtin, data, size);
      bytes.assign(data, data + size);
    } else {
      bytes = ReadFontFile(source.path);
    }
    if (FT_New_Memory_Face(library_, bytes.data(), FT_Long(bytes.size()), source.index, &face))
      return "?";
    std::string out = Describe(face);
    FT_Done_Face(face);
    return out;
  }
  static std::string Describe(FT_Face face) {
    return std::string(face->family_name) + "/" + face->style_name + "/" +
           std::to_string(face->face_index) + "/" + std::to_string(face->num_glyphs);
  }

  CZR_FontRegistry* registry_ = nullptr;
  FT_Library library_ = nullptr;
};

TEST_F(FontMapperTest, RequestsOverFakeFontInfo) {
  auto* info = new FakeFontInfo(PinnedFamilies());
  CZR_FontMapper* mapper = registry_->GetMapper();
  registry_->SetSystemFontInfo(info);
  for (const Request& r : kRequests) {
    SCOPED_TRACE(std::string(r.name) + " cp " + std::to_string(r.codePage) + " flags " +
                 std::to_string(r.flags));
    info->calls.clear();
    ZR_SubstFont subst;
    FT_Face face =
        mapper->FindSubstFont(r.name, r.trueType, r.flags, r.weight, r.angle, r.codePage, &subst);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(Describe(face), Describe(r.source));
    EXPECT_STREQ(subst.m_Family.c_str(), r.family);
    EXPECT_EQ(subst.m_Flags, r.substFlags);
    EXPECT_EQ(subst.m_Charset, r.charset);
    EXPECT_EQ(subst.m_Weight, r.substWeight);
    EXPECT_EQ(subst.m_ItalicAngle, r.substAngle);
    EXPECT_EQ(subst.m_bSubstCJK, r.cjk);
    if (r.mapFace) {
      ASSERT_FALSE(info->calls.empty());
      const FakeFontInfo::Call& c = info->calls[0];
      EXPECT_EQ(c.face, r.mapFace);
      EXPECT_EQ(c.weight, r.mapWeight);
      EXPECT_EQ(c.italic, r.mapItalic);
      EXPECT_EQ(c.charset, r.mapCharset);
      EXPECT_EQ(c.pitch, r.mapPitch);
    } else {
      EXPECT_TRUE(info->calls.empty());
    }
    if (!mapper->OwnsFace(face)) registry_->ReleaseFace(face);
    EXPECT_EQ(info->open_fonts, 0);
  }
  EXPECT_EQ(info->enumerations, 1);  // the list is built once
  EXPECT_EQ(registry_->GetEntryCount(), 0);

  // The installed list: a localised family comes after its English
  // PostScript name, with a space before it; a family seen again with
  // another charset is listed once.
  const CZR_ValueArray<CZR_ByteString>& list = mapper->GetInstalledFonts();
  ASSERT_EQ(list.GetSize(), 6);
  EXPECT_STREQ(list[0].c_str(), "Arial");
  EXPECT_STREQ(list[3].c_str(), "Symbol");
  EXPECT_STREQ(list[4].c_str(), " WenQuanYiZenHei");
  EXPECT_STREQ(list[5].c_str(), kWqyGbk);
}

// Without system font info, standard fonts and the fallbacks answer.
TEST_F(FontMapperTest, WithoutSystemFontInfo) {
  CZR_FontRegistry own;  // the module's registry has the system's fonts
  CZR_FontMapper* mapper = own.GetMapper();
  ZR_SubstFont subst;
  FT_Face face = mapper->FindSubstFont("Helvetica-Bold", false, 0, 0, 0, 0, &subst);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(Describe(face), Describe(Builtin(5)));
  EXPECT_EQ(subst.m_Flags, 0x80u);
  EXPECT_TRUE(mapper->OwnsFace(face));
  // The same standard face every time.
  ZR_SubstFont again;
  EXPECT_EQ(mapper->FindSubstFont("Arial,Bold", false, 0, 0, 0, 0, &again), face);
  EXPECT_EQ(again.m_Flags, 0x180u);

  ZR_SubstFont serif;
  face = mapper->FindSubstFont("Unknown", false, ZR_FONT_SERIF | W, 700, 0, 0, &serif);
  EXPECT_EQ(Describe(face), Describe(kSerif));
  EXPECT_EQ(serif.m_Weight, 560);
  EXPECT_EQ(serif.m_Flags, 0x81u);
  EXPECT_EQ(mapper->FindSubstFont("Unknown", false, 0, 0, 0, 0, nullptr), nullptr);
  EXPECT_TRUE(mapper->MatchInstalledFont("arial").IsEmpty());
}

// Code page 0, no symbolic bit, the serif bit and a family neither the
// system nor the installed list knows: the serif multiple-master face, its
// weight 4/5 of the request, the fallback flag set.
TEST_F(FontMapperTest, UnknownSerifFamilyTakesTheSerifMultipleMaster) {
  auto* info = new FakeFontInfo(PinnedFamilies());
  registry_->SetSystemFontInfo(info);
  CZR_FontMapper* mapper = registry_->GetMapper();
  for (int weight : {400, 700, 900, 555}) {
    ZR_SubstFont subst;
    FT_Face face = mapper->FindSubstFont("Quorvane", false, ZR_FONT_SERIF | W, weight, 0, 0,
                                         &subst);
    ASSERT_NE(face, nullptr);
    EXPECT_STREQ(FT_Get_Postscript_Name(face), "OndrelSerifMM");
    EXPECT_TRUE(FT_HAS_MULTIPLE_MASTERS(face));
    EXPECT_TRUE(mapper->OwnsFace(face));
    EXPECT_EQ(subst.m_Weight, weight * 4 / 5);
    EXPECT_TRUE(subst.m_Flags & ZR_SUBST_MM_FALLBACK);
    EXPECT_STREQ(subst.m_Family.c_str(), "Ondrel Serif");
    EXPECT_EQ(subst.m_Charset, 0);
    // Without the serif bit: the sans face at the requested weight.
    ZR_SubstFont sans;
    FT_Face sansFace = mapper->FindSubstFont("Quorvane", false, W, weight, 0, 0, &sans);
    ASSERT_NE(sansFace, nullptr);
    EXPECT_STREQ(FT_Get_Postscript_Name(sansFace), "OndrelSansMM");
    EXPECT_EQ(sans.m_Weight, weight);
    EXPECT_TRUE(sans.m_Flags & ZR_SUBST_MM_FALLBACK);
  }
  EXPECT_EQ(info->open_fonts, 0);
}

// Font data the system gives but FreeType cannot load: null, not the
// fallback.
TEST_F(FontMapperTest, UnloadableSystemFontGivesNull) {
  auto* info = new FakeFontInfo({{"Broken", 0, "/proc/self/cmdline", -1}});
  registry_->SetSystemFontInfo(info);
  ZR_SubstFont subst;
  EXPECT_EQ(registry_->GetMapper()->FindSubstFont("Broken", false, 0, 0, 0, 0, &subst), nullptr);
  EXPECT_EQ(info->open_fonts, 0);
  EXPECT_EQ(registry_->GetEntryCount(), 0);
}

}  // namespace
