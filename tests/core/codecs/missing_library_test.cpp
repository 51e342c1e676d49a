// The codec modules on a machine lacking a library loaded on first use
// (each refused in a child process, see zr_refused_libraries.h): without
// libtiff every TIFF operation fails and the module says the library is
// missing, which a file libtiff refuses does not; without lcms2 no profile
// is read or transform made, and a CMYK TIFF's embedded profile is passed
// over for the plain CMYK conversion. Each missing library is told once on
// standard error.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/codecs/codec_host.h"
#include "core/codecs/codec_icc.h"
#include "core/codecs/codec_startup.h"
#include "core/foundation/zr_stream.h"
#include "core/graphics/zr_dib.h"
#include "libtiff_strips.h"
#include "zr_refused_libraries.h"
#include "zr_temp_dir.h"
#include "zr_test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

class Core {
 public:
  Core() : host_(ZR_StartImagingCore()) {}
  ~Core() { ZR_StopImagingCore(host_); }
  CCodec_ModuleHost* operator->() const { return host_; }

 private:
  CCodec_ModuleHost* host_;
};

// The first page of a TIFF decoded into 32-bit ARGB; null when the module
// cannot open or decode it.
std::unique_ptr<CZR_DIBitmap> DecodeTiff(ICodec_TiffModule* tiff, Bytes bytes) {
  IZR_MemoryStream* stream = ZR_CreateMemoryStream(bytes.data(), bytes.size(), false);
  std::unique_ptr<CZR_DIBitmap> bitmap;
  if (CCodec_TiffContext* ctx = tiff->CreateDecoder(stream)) {
    uint32_t w = 0, h = 0, c = 0, bpc = 0;
    if (tiff->LoadFrameInfo(ctx, 0, w, h, c, bpc, nullptr)) {
      bitmap.reset(new CZR_DIBitmap);
      if (!bitmap->Create(int(w), int(h), ZR_DIB_ARGB) || !tiff->Decode(ctx, bitmap.get()))
        bitmap.reset();
    }
    tiff->DestroyDecoder(ctx);
  }
  stream->Release();
  return bitmap;
}

TEST(TiffLibrary, ARefusedFileIsNoMissingLibrary) {
  Core core;
  ICodec_TiffModule* tiff = core->GetTiffModule();
  ASSERT_NE(tiff, nullptr);
  Bytes junk = {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(DecodeTiff(tiff, junk), nullptr);
  EXPECT_EQ(tiff->GetLibraryError(), nullptr);
  EXPECT_NE(DecodeTiff(tiff, zr_test::ReadDataFile("tiff/coffee_cmyk.tif")), nullptr);
}

TEST(WithoutLibtiff, EveryOperationFailsAndTheModuleSaysWhy) {
  ZR_RUN_REFUSING("libtiff.so.6", {{"libtiff.so.6 could not be loaded", 1}});
  Core core;
  ICodec_TiffModule* tiff = core->GetTiffModule();
  ASSERT_NE(tiff, nullptr);
  const Bytes page = zr_test::ReadDataFile("tiff/coffee_cmyk.tif");
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(DecodeTiff(tiff, page), nullptr);
  ASSERT_NE(tiff->GetLibraryError(), nullptr);
  EXPECT_STREQ(tiff->GetLibraryError(), "TIFF library missing (libtiff.so.6)");

  IZR_MemoryStream* out = ZR_CreateMemoryStream(true);
  EXPECT_EQ(tiff->CreateEncoder(out, 1), nullptr);
  CZR_DIBitmap bitmap;
  ASSERT_TRUE(bitmap.Create(8, 8, ZR_DIB_RGB));
  CZR_DIBSource* pages[1] = {&bitmap};
  EXPECT_EQ(tiff->EncodeFrames(out, pages, 1, nullptr), 0);
  EXPECT_EQ(out->GetSize(), 0);
  out->Release();
  int count = -1;
  EXPECT_EQ(tiff->GetFrameCount(nullptr, count), 0);
}

TEST(WithoutLcms2, ColourStaysUnmanaged) {
  ZR_RUN_REFUSING("liblcms2.so.2", {{"liblcms2.so.2 could not be loaded", 1}});
  Core core;
  ICodec_IccModule* icc = core->GetIccModule();
  ASSERT_NE(icc, nullptr);
  const Bytes profile = zr_test::ReadFileBytes(kCmykProfile);
  ASSERT_FALSE(profile.empty()) << kCmykProfile << " (Debian package libgs-common)";
  const uint32_t size = uint32_t(profile.size());
  EXPECT_EQ(icc->GetProfileColourSpace(profile.data(), size), 0);
  EXPECT_EQ(icc->CreateTransformToSrgb(profile.data(), size, 4, 0, 0), nullptr);
  EXPECT_EQ(icc->CreateTransformToCmykProfile(profile.data(), size, 4, profile.data(), size, 0,
                                              0, 0),
            nullptr);
  CCodec_IccProfileParams source, srgb;
  source.m_nColourSpace = ZR_ICC_SPACE_CMYK;
  source.m_nKind = CCodec_IccProfileParams::kProfileData;
  source.m_pProfileData = profile.data();
  source.m_nProfileSize = size;
  srgb.m_nColourSpace = ZR_ICC_SPACE_RGB;
  srgb.m_nKind = CCodec_IccProfileParams::kBuiltIn;
  EXPECT_EQ(icc->CreateCachedTransform(&source, &srgb, nullptr, 0, 0, 0, 0), nullptr);

  // A CMYK TIFF with an embedded profile decodes as the same file without
  // one: through the plain conversion.
  const std::string plain = zr_test::DataPath("tiff/coffee_cmyk.tif");
  zr_test::TempDir dir;
  ASSERT_TRUE(zr_test::CopyWithProfile(plain, dir.Sub("icc.tif"), profile));
  ICodec_TiffModule* tiff = core->GetTiffModule();
  auto withProfile = DecodeTiff(tiff, zr_test::ReadFileBytes(dir.Sub("icc.tif")));
  auto without = DecodeTiff(tiff, zr_test::ReadFileBytes(plain));
  ASSERT_NE(withProfile, nullptr);
  ASSERT_NE(without, nullptr);
  uint32_t w = 0, h = 0;
  const Bytes samples = zr_test::CmykSamples(plain, w, h);
  ASSERT_FALSE(samples.empty());
  ASSERT_EQ(withProfile->GetWidth(), int(w));
  ASSERT_EQ(withProfile->GetHeight(), int(h));
  int mismatches = 0;
  for (uint32_t y = 0; y < h; ++y) {
    mismatches += memcmp(withProfile->ScanlineAt(int(y)), without->ScanlineAt(int(y)), w * 4) != 0;
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* s = &samples[(size_t(y) * w + x) * 4];
      uint8_t r, g, b;
      Codec_CmykToSrgb(s[0], s[1], s[2], s[3], r, g, b);
      const uint8_t* p = withProfile->ScanlineAt(int(y)) + x * 4;
      mismatches += p[0] != b || p[1] != g || p[2] != r;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
