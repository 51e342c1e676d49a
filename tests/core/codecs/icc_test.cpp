// ICC module: colour spaces, direct and cached transforms checked against
// Little CMS's own transicc on Ghostscript's profiles, the handle cache, the
// TranslateColour output rules, and the CMYK grid.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/codecs/codec_icc.h"
#include "zr_test_data.h"

namespace {

// Drives one CCodec_IccModule per test with profile bytes and checks what comes back. Profiles are
// read from disk or built in memory by Little CMS, then go either to the direct calls, whose
// handles the tests give back with ReleaseTransform, or through parameter structs to the cached
// calls, whose handles are left with the module. Expected colours come from running transicc as a
// child process on the same profile file and intent, and are compared with a small tolerance. The
// CmykGrid tests need no module: they check the free functions Codec_CmykGrid and Codec_CmykToSrgb
// against fixed anchors and against each other.
const char* kProfileDir = "/usr/share/color/icc/ghostscript/";

// A missing file records a failure but does not stop the test, because a fatal assertion cannot be
// used in a function that returns a value. The caller then gets an empty vector.
std::vector<uint8_t> Profile(const char* name) {
  std::string path = std::string(kProfileDir) + name;
  auto bytes = zr_test::ReadFileBytes(path);
  EXPECT_FALSE(bytes.empty()) << "missing " << path << " (package libgs-common)";
  return bytes;
}

// Takes ownership of h and closes it, so the caller must not use the handle afterwards. The first
// save call has no buffer and only reports the size, and the second one fills the vector.
std::vector<uint8_t> SaveProfile(cmsHPROFILE h) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(h, nullptr, &size);
  std::vector<uint8_t> out(size);
  cmsSaveProfileToMem(h, out.data(), &size);
  cmsCloseProfile(h);
  return out;
}

// Runs transicc over lines of input values; one vector of outputs per line.
std::vector<std::vector<double>> Transicc(const std::string& args,
                                          const std::vector<std::vector<double>>& in) {
  // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/zr_icc_XXXXXX";
  int fd = mkstemp(tmpl);
  EXPECT_GE(fd, 0);
  // The stream takes over the descriptor, so the fclose below closes both.
  FILE* f = fdopen(fd, "w");
  for (auto& v : in) {
    for (double x : v) std::fprintf(f, "%.6f ", x);
    std::fprintf(f, "\n");
  }
  // Closing flushes the buffered lines to disk. This has to happen before the child starts, or
  // transicc could read a cut-off file.
  std::fclose(f);
  // Error output is thrown away, so only the result lines on standard output reach the parser.
  std::string cmd = "transicc " + args + " -n < " + tmpl + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr) << "transicc (package liblcms2-utils) is needed";
  std::vector<std::vector<double>> out;
  char line[512];
  // The check above does not stop the function, so p has to be tested again here and before
  // pclose.
  while (p && std::fgets(line, sizeof(line), p)) {
    std::istringstream ss(line);
    std::vector<double> v;
    double x;
    while (ss >> x) v.push_back(x);
    // Lines that do not start with a number give no values and are dropped, which keeps output row
    // i matched to input row i.
    if (!v.empty()) out.push_back(v);
  }
  if (p) pclose(p);
  std::remove(tmpl);
  // This failure is not fatal. Callers therefore assert the size again before they index the rows.
  EXPECT_EQ(out.size(), in.size()) << cmd;
  return out;
}

// GoogleTest builds a new fixture object for each test, so the caches start empty. The tests that
// check exact cache counts depend on this.
class IccTest : public ::testing::Test {
 protected:
  CCodec_IccModule module;
};

TEST_F(IccTest, ColourSpaceOfProfiles) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {{"default_gray.icc", ZR_ICC_SPACE_GRAY},
               {"default_rgb.icc", ZR_ICC_SPACE_RGB},
               {"default_cmyk.icc", ZR_ICC_SPACE_CMYK},
               {"lab.icc", ZR_ICC_SPACE_LAB}};
  for (const Case& c : cases) {
    auto bytes = Profile(c.name);
    EXPECT_EQ(module.GetProfileColourSpace(bytes.data(), bytes.size()), c.code) << c.name;
    std::string path = std::string(kProfileDir) + c.name;
    IZR_FileRead* stream = ZR_CreateFileRead(path.c_str());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(module.GetProfileColourSpaceFromStream(stream), c.code) << c.name;
    // The stream belongs to the test and must be released in each pass of the loop.
    stream->Release();
  }
  // The buffer is longer than the 128-byte ICC header, so it is its content and not just its
  // length that has to be refused.
  const uint8_t junk[200] = {1, 2, 3};
  EXPECT_EQ(module.GetProfileColourSpace(junk, sizeof(junk)), 0);
  EXPECT_EQ(module.GetProfileColourSpace(nullptr, 0), 0);
  EXPECT_EQ(module.GetProfileColourSpaceFromStream(nullptr), 0);
}

TEST_F(IccTest, SrgbToSrgbRowIsNearIdentity) {
  auto srgb = SaveProfile(cmsCreate_sRGBProfile());
  // Source flagged B, G, R like the destination, so the layouts agree.
  CCodec_IccTransform* t =
      module.CreateTransformToSrgb(srgb.data(), srgb.size(), 3, 0, ZR_ICC_FLAG_SWAP);
  ASSERT_NE(t, nullptr);
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<uint8_t> src(3 * 4096), dst(src.size(), 0);
  for (auto& b : src) b = static_cast<uint8_t>(rng());
  // The first 256 pixels become the neutral greys 0 to 255, so each grey level is covered whatever
  // the random bytes hold.
  for (int i = 0; i < 256; ++i) src[3 * i] = src[3 * i + 1] = src[3 * i + 2] = uint8_t(i);
  // The last argument counts pixels, not bytes: 4096 pixels are 12288 bytes in each buffer.
  module.ConvertRow(t, dst.data(), src.data(), 4096);
  for (size_t i = 0; i < src.size(); ++i)
    ASSERT_LE(std::abs(int(src[i]) - int(dst[i])), 1) << "byte " << i;
  module.ReleaseTransform(t);
}

// Sample colours through TranslateColour against transicc with the same
// profiles and intent. Inputs are exact byte values so both sides see the
// same colour.
struct PeerCase {
  const char* name;
  std::string sourceProfile;  // file in the Ghostscript folder
  // Also the number of values in each row of bytes. It must not exceed 4, the size of the input
  // array in the test.
  int components;
  std::vector<std::vector<double>> bytes;  // 0..255 per component
  // RGB and grey go to transicc as 0..255, inks as percentages. An ink byte of 51 becomes 51 * 100
  // / 255 = 20.
  double peerScale;                        // byte -> transicc input unit
};

TEST_F(IccTest, TransformsToSrgbAgreeWithTransicc) {
  std::vector<PeerCase> cases = {
      {"grey", "default_gray.icc", 1, {{0}, {17}, {64}, {128}, {200}, {255}}, 1.0},
      {"rgb",
       "default_rgb.icc",
       3,
       {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {12, 200, 99},
        {240, 130, 17}},
       1.0},
      {"cmyk",
       "default_cmyk.icc",
       4,
       {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {0, 0, 0, 255},
        {51, 102, 153, 0}, {20, 40, 60, 80}, {255, 255, 255, 255}},
       100.0 / 255.0},
  };
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto profile = Profile(c.sourceProfile.c_str());
    CCodec_IccTransform* t =
        module.CreateTransformToSrgb(profile.data(), profile.size(), c.components, 0, 0);
    ASSERT_NE(t, nullptr);
    std::vector<std::vector<double>> peerIn;
    for (auto& v : c.bytes) {
      std::vector<double> x;
      for (double b : v) x.push_back(b * c.peerScale);
      peerIn.push_back(x);
    }
    auto expected = Transicc("-i" + std::string(kProfileDir) + c.sourceProfile +
                                 " -o*sRGB -t0 -s", peerIn);
    ASSERT_EQ(expected.size(), c.bytes.size());
    for (size_t i = 0; i < c.bytes.size(); ++i) {
      // The outputs start at -1, so a channel that was left unwritten would show up as -255 and
      // miss the tolerance.
      float in[4], out[3] = {-1, -1, -1};
      // TranslateColour takes device values as 0..1, so byte 51 goes in as 0.2 while transicc gets
      // 20 for the same ink.
      for (int k = 0; k < c.components; ++k) in[k] = float(c.bytes[i][k] / 255.0);
      ASSERT_TRUE(module.TranslateColour(t, in, out));
      // TranslateColour returns R, G, B, the order transicc prints, unlike ConvertRow, which
      // stores B, G, R. The tolerance is two byte steps.
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(out[k] * 255.0, expected[i][k], 2.0) << "sample " << i << " channel " << k;
    }
    module.ReleaseTransform(t);
  }
}

TEST_F(IccTest, LabTransformAgreesWithTransicc) {
  auto lab = Profile("lab.icc");
  // The 1 after the component count is the intent and has to match -t1 in the transicc command
  // below.
  CCodec_IccTransform* t = module.CreateTransformToSrgb(lab.data(), lab.size(), 3, 1, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->m_bLabSource);
  std::vector<std::vector<double>> samples = {
      {50, 0, 0}, {100, 0, 0}, {30, 40, -20}, {70, -30, 50}, {90, 5, 60}};
  auto expected =
      Transicc("-i" + std::string(kProfileDir) + "lab.icc -o*sRGB -t1 -s", samples);
  ASSERT_EQ(expected.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    // Lab values go in unscaled, with L up to 100 and signed a and b, not as 0..1 like the device
    // colours.
    float in[3] = {float(samples[i][0]), float(samples[i][1]), float(samples[i][2])};
    float out[3];
    ASSERT_TRUE(module.TranslateColour(t, in, out));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k] * 255.0, expected[i][k], 2.0) << i;
  }
  module.ReleaseTransform(t);
}

TEST_F(IccTest, RgbToCmykProfileRowAgreesWithTransicc) {
  auto rgb = Profile("default_rgb.icc");
  auto cmyk = Profile("default_cmyk.icc");
  CCodec_IccTransform* t = module.CreateTransformToCmykProfile(
      rgb.data(), rgb.size(), 3, cmyk.data(), cmyk.size(), 0, 0, 0);
  ASSERT_NE(t, nullptr);
  std::vector<std::vector<double>> samples = {
      {255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {30, 160, 220}, {128, 128, 128}};
  std::vector<uint8_t> src, dst(samples.size() * 4);
  // With format flags of 0 the source bytes are read as R, G, B, the order in which the samples
  // are written.
  for (auto& s : samples)
    for (double v : s) src.push_back(uint8_t(v));
  module.ConvertRow(t, dst.data(), src.data(), int(samples.size()));
  auto expected = Transicc("-i" + std::string(kProfileDir) + "default_rgb.icc -o" +
                               kProfileDir + "default_cmyk.icc -t0",
                           samples);
  ASSERT_EQ(expected.size(), samples.size());
  // transicc prints inks as percentages, so 40 becomes 40 * 2.55 = 102. The clamp brings values
  // slightly outside 0..100 back into the range a byte can hold.
  for (size_t i = 0; i < samples.size(); ++i)
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(dst[i * 4 + k], std::min(255.0, std::max(0.0, expected[i][k] * 2.55)), 2.0)
          << i << " ink " << k;
  module.ReleaseTransform(t);
}

TEST_F(IccTest, DirectTransformComponentRules) {
  auto rgb = Profile("default_rgb.icc");
  auto gray = Profile("default_gray.icc");
  // RGB input takes any count from 3 (the rest are carried as extra bytes).
  CCodec_IccTransform* t = module.CreateTransformToSrgb(rgb.data(), rgb.size(), 4, 0, 0);
  ASSERT_NE(t, nullptr);
  // Two pixels of four bytes each. The extra bytes 77 and 99 must be skipped, or the second pixel
  // would be read from the wrong offset.
  const uint8_t px[8] = {255, 0, 0, 77, 0, 0, 255, 99};
  uint8_t out[6];
  module.ConvertRow(t, out, px, 2);
  EXPECT_GT(out[2], 200);  // red, stored B, G, R
  EXPECT_LT(out[0], 60);
  // Byte 3 starts the second B, G, R triple, so this is the blue of the second pixel.
  EXPECT_GT(out[3], 200);  // blue
  module.ReleaseTransform(t);
  // A grey profile has one channel, so a count of 3 is refused.
  EXPECT_EQ(module.CreateTransformToSrgb(gray.data(), gray.size(), 3, 0, 0), nullptr);
  EXPECT_EQ(module.CreateTransformToSrgb(rgb.data(), rgb.size(), 16, 0, 0), nullptr);
  const uint8_t junk[300] = {};
  EXPECT_EQ(module.CreateTransformToSrgb(junk, sizeof(junk), 3, 0, 0), nullptr);
  // The destination of the CMYK form must be a CMYK profile.
  EXPECT_EQ(module.CreateTransformToCmykProfile(rgb.data(), rgb.size(), 3, rgb.data(),
                                                rgb.size(), 0, 0, 0),
            nullptr);
}

// The struct only points into bytes, so the vector must outlive each use of the returned
// parameters. That is why callers keep the profile in a named variable.
CCodec_IccProfileParams DataParams(const std::vector<uint8_t>& bytes, int code,
                                   uint32_t flags = 0) {
  CCodec_IccProfileParams p;
  p.m_nColourSpace = code;
  p.m_nKind = CCodec_IccProfileParams::kProfileData;
  p.m_nFormatFlags = flags;
  p.m_pProfileData = bytes.data();
  p.m_nProfileSize = uint32_t(bytes.size());
  return p;
}

// Describes a profile by space and gamma alone, with no profile bytes. The tests pass a gamma for
// grey and leave it at 0 for RGB.
CCodec_IccProfileParams BuiltIn(int code, double gamma = 0) {
  CCodec_IccProfileParams p;
  p.m_nColourSpace = code;
  p.m_nKind = CCodec_IccProfileParams::kBuiltIn;
  p.m_dGamma = gamma;
  return p;
}

TEST_F(IccTest, CachedTransformsAreReused) {
  auto cmyk = Profile("default_cmyk.icc");
  auto src = DataParams(cmyk, ZR_ICC_SPACE_CMYK);
  auto dst = BuiltIn(ZR_ICC_SPACE_RGB);
  CCodec_IccTransform* a = module.CreateCachedTransform(&src, &dst, nullptr, 0, 0, 0, 0);
  ASSERT_NE(a, nullptr);
  // The component counts follow from the colour spaces: four inks in, three RGB channels out.
  EXPECT_EQ(a->m_nSrcComponents, 4);
  EXPECT_EQ(a->m_nDstComponents, 3);
  // The same bytes at another address hash to the same key.
  std::vector<uint8_t> copy = cmyk;
  auto src2 = DataParams(copy, ZR_ICC_SPACE_CMYK);
  EXPECT_EQ(module.CreateCachedTransform(&src2, &dst, nullptr, 0, 0, 0, 0), a);
  EXPECT_EQ(module.GetCachedTransformCount(), 1);
  // The two entries are the CMYK source and the built-in RGB destination. The copied bytes added
  // none.
  EXPECT_EQ(module.GetCachedProfileCount(), 2);
  // Another intent is another transform over the same profiles.
  CCodec_IccTransform* b = module.CreateCachedTransform(&src, &dst, nullptr, 1, 0, 0, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(module.GetCachedProfileCount(), 2);

  // Grey built-ins with different gammas are different entries.
  auto g22 = BuiltIn(ZR_ICC_SPACE_GRAY, 2.2), g18 = BuiltIn(ZR_ICC_SPACE_GRAY, 1.8);
  CCodec_IccTransform* t22 = module.CreateCachedTransform(&g22, &dst, nullptr, 0, 0, 0, 0);
  CCodec_IccTransform* t18 = module.CreateCachedTransform(&g18, &dst, nullptr, 0, 0, 0, 0);
  ASSERT_NE(t22, nullptr);
  ASSERT_NE(t18, nullptr);
  EXPECT_NE(t22, t18);
  // The two earlier profiles plus one grey for each gamma. The RGB destination is shared again.
  EXPECT_EQ(module.GetCachedProfileCount(), 4);
  // A middle value is needed here, since black and white come out the same under either gamma.
  uint8_t grey = 128, out22[3], out18[3];
  module.ConvertRow(t22, out22, &grey, 1);
  module.ConvertRow(t18, out18, &grey, 1);
  EXPECT_NE(out22[0], out18[0]);

  // With proofing the key differs again.
  auto proof = DataParams(cmyk, ZR_ICC_SPACE_CMYK);
  CCodec_IccTransform* p =
      module.CreateCachedTransform(&src, &dst, &proof, 0, 0, 1, cmsFLAGS_SOFTPROOFING);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p, a);
  // Repeating the call with the same proof, intents and flags must find the entry just made.
  EXPECT_EQ(module.CreateCachedTransform(&src, &dst, &proof, 0, 0, 1, cmsFLAGS_SOFTPROOFING), p);
}

TEST_F(IccTest, CachedTransformThatCannotBeMadeIsNull) {
  auto srgb = BuiltIn(ZR_ICC_SPACE_RGB);
  // A CMYK device link cannot follow an sRGB input profile.
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
  // One curve serves all four channels, so it is freed once, and only after the link has been
  // built and saved.
  cmsToneCurve* curves[4] = {curve, curve, curve, curve};
  auto link = SaveProfile(cmsCreateLinearizationDeviceLink(cmsSigCmykData, curves));
  cmsFreeToneCurve(curve);
  auto dst = DataParams(link, ZR_ICC_SPACE_CMYK);
  EXPECT_EQ(module.CreateCachedTransform(&srgb, &dst, nullptr, 0, 0, 0, 0), nullptr);
  // The failed attempt must not leave an entry behind in the transform cache.
  EXPECT_EQ(module.GetCachedTransformCount(), 0);
  // Profiles that cannot be opened, kind 0, and spaces without a format.
  const std::vector<uint8_t> junk(128, 0x55);
  auto bad = DataParams(junk, ZR_ICC_SPACE_RGB);
  CCodec_IccProfileParams none;
  EXPECT_EQ(module.CreateCachedTransform(&bad, &srgb, nullptr, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(module.CreateCachedTransform(&none, &srgb, nullptr, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(module.CreateCachedTransform(nullptr, &srgb, nullptr, 0, 0, 0, 0), nullptr);
  // ConvertRow ignores a null handle.
  uint8_t px[3] = {1, 2, 3};
  module.ConvertRow(nullptr, px, px, 1);
  EXPECT_EQ(px[0], 1);
}

TEST_F(IccTest, TranslateColourWritesOnlyEightBitResultsOfUpToFourChannels) {
  auto srgb = BuiltIn(ZR_ICC_SPACE_RGB);
  auto cmyk = Profile("default_cmyk.icc");
  auto cmykDst = DataParams(cmyk, ZR_ICC_SPACE_CMYK);
  auto xyz = SaveProfile(cmsCreateXYZProfile());
  auto xyzDst = DataParams(xyz, ZR_ICC_SPACE_XYZ);
  auto labBytes = Profile("lab.icc");
  auto labDst = DataParams(labBytes, ZR_ICC_SPACE_LAB);
  auto grey = BuiltIn(ZR_ICC_SPACE_GRAY, 2.2);

  // The first and last values lie outside 0..1 on purpose and are used again for the clamping
  // check below.
  const float in[3] = {1.5f, 0.25f, -3.0f};
  struct Case {
    const char* name;
    CCodec_IccProfileParams* dst;
    bool written;
  } cases[] = {{"cmyk 8-bit", &cmykDst, true},
               {"grey 8-bit", &grey, true},
               {"xyz 16-bit", &xyzDst, false},
               {"lab double", &labDst, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCodec_IccTransform* t = module.CreateCachedTransform(&srgb, c.dst, nullptr, 0, 0, 0, 0);
    ASSERT_NE(t, nullptr);
    // Eight slots are more than any case here may fill, so a write past the expected count lands
    // in a slot that is checked.
    float out[8];
    // -7 cannot be a result in 0..1, so a slot that still holds it was not written.
    for (float& f : out) f = -7.0f;
    EXPECT_EQ(module.TranslateColour(t, in, out), c.written);
    // CMYK may change slots 0 to 3 and grey only slot 0. For the refused formats all eight must
    // stay untouched.
    const int written = c.written ? t->m_nDstComponents : 0;
    for (int i = written; i < 8; ++i) EXPECT_EQ(out[i], -7.0f) << i;
  }
  // Inputs above 1 count as 1 and below 0 as 0.
  CCodec_IccTransform* t = module.CreateCachedTransform(&srgb, &cmykDst, nullptr, 0, 0, 0, 0);
  // What in becomes after clamping: 1.5 goes to 1 and -3 to 0. Both calls then convert the same
  // colour, so the results must be exactly equal.
  const float clamped[3] = {1.0f, 0.25f, 0.0f};
  float a[4], b[4];
  ASSERT_TRUE(module.TranslateColour(t, in, a));
  ASSERT_TRUE(module.TranslateColour(t, clamped, b));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], b[i]);
  EXPECT_FALSE(module.TranslateColour(nullptr, in, a));
}

TEST(CmykGrid, HoldsTheAnchorColours) {
  const uint8_t* grid = Codec_CmykGrid();
  struct Anchor {
    // The inks are grid steps from 0 to 8, not bytes. The colours are bytes.
    int c, m, y, k, r, g, b;
  } anchors[] = {{0, 0, 0, 0, 255, 255, 255}, {8, 0, 0, 0, 0, 174, 239},
                 {0, 8, 0, 0, 237, 0, 140},   {0, 0, 8, 0, 255, 241, 0},
                 {0, 0, 0, 4, 147, 149, 152}, {0, 0, 0, 8, 34, 30, 31},
                 {4, 4, 4, 4, 82, 74, 71},    {8, 8, 8, 8, 0, 0, 0}};
  for (const Anchor& a : anchors) {
    // Nine steps per ink with k changing fastest, so the weights are 9 * 9 * 9, 9 * 9, 9 and 1,
    // with three bytes per entry. Step 8 in every ink gives entry 6560, at byte 19680.
    const uint8_t* p = grid + (a.c * 729 + a.m * 81 + a.y * 9 + a.k) * 3;
    EXPECT_EQ(p[0], a.r);
    EXPECT_EQ(p[1], a.g);
    EXPECT_EQ(p[2], a.b);
  }
}

TEST(CmykGrid, ConversionAtGridPointsGivesTheGrid) {
  const uint8_t* grid = Codec_CmykGrid();
  for (int mask = 0; mask < 16; ++mask) {
    // Each bit of mask switches one ink between 0 and 128, so mask 5 sets c and y. The 16 masks
    // cover every combination.
    const int v[4] = {mask & 1 ? 128 : 0, mask & 2 ? 128 : 0, mask & 4 ? 128 : 0,
                      mask & 8 ? 128 : 0};
    uint8_t r, g, b;
    Codec_CmykToSrgb(v[0], v[1], v[2], v[3], r, g, b);
    // Grid steps are 32 apart, so 128 falls exactly on step 4 and nothing has to be interpolated.
    // Mask 5 reads entry 4 * 729 + 4 * 9 = 2952.
    const uint8_t* p = grid + ((v[0] / 32) * 729 + (v[1] / 32) * 81 + (v[2] / 32) * 9 + v[3] / 32) * 3;
    EXPECT_EQ(r, p[0]) << mask;
    EXPECT_EQ(g, p[1]) << mask;
    EXPECT_EQ(b, p[2]) << mask;
  }
  uint8_t r = 0, g = 0, b = 0;
  Codec_CmykToSrgb(0, 0, 0, 0, r, g, b);
  // A byte cannot exceed 255, so this sum is reached only when all three channels are full white.
  EXPECT_EQ(r + g + b, 3 * 255);
}

TEST(CmykGrid, BetweenPointsStaysBetweenNeighbours) {
  // Full black ink moves from the grid's k = 7 entry towards k = 8.
  const uint8_t* grid = Codec_CmykGrid();
  uint8_t r, g, b;
  Codec_CmykToSrgb(0, 0, 0, 255, r, g, b);
  // 255 is 7 * 32 + 31, just short of step 8 at 256, so the result lies between these two entries.
  const uint8_t* k7 = grid + 7 * 3;
  const uint8_t* k8 = grid + 8 * 3;
  EXPECT_LE(r, std::max(k7[0], k8[0]));
  EXPECT_GE(r, std::min(k7[0], k8[0]));
  // Darker with more ink, on every channel, along each axis.
  for (int axis = 0; axis < 4; ++axis) {
    // Starts above any byte value, so the first colour on each axis passes.
    int last[3] = {256, 256, 256};
    for (int v = 0; v <= 255; v += 5) {
      int c[4] = {0, 0, 0, 0};
      c[axis] = v;
      Codec_CmykToSrgb(c[0], c[1], c[2], c[3], r, g, b);
      // Compares the sum of the three channels with the previous step, so one channel may rise if
      // the others fall enough. The 2 leaves room for rounding.
      EXPECT_LE(r + g + b, last[0] + last[1] + last[2] + 2) << axis << " " << v;
      last[0] = r, last[1] = g, last[2] = b;
    }
  }
}

}  // namespace
