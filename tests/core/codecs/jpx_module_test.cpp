// The JPEG 2000 module: conformance files rendered to 8-bit channels against
// their references, JP2 colour handling against opj_decompress, slices under
// a pause, and failures.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/codecs/codec_host.h"
#include "core/codecs/codec_jpx.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "tests/core/jpeg2000/jp2_test_files.h"
#include "zr_test_data.h"

namespace {

// The engine's messages on stderr, to tell why a file failed.
class StderrSink : public rvu_core::rvu_message {
 public:
  void add_text(const char* text) override { std::fputs(text, stderr); }
  void deliver(bool complete) override {
    if (complete) std::fputc('\n', stderr);
  }
};

class EngineMessages : public ::testing::Environment {
 public:
  void SetUp() override {
    static StderrSink* sink = new StderrSink;
    rvu_core::rvu_customize_errors(sink);
    rvu_core::rvu_customize_warnings(sink);
  }
};
::testing::Environment* const kMessages =
    ::testing::AddGlobalTestEnvironment(new EngineMessages);

struct Image {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;  // interleaved
  uint8_t at(int x, int y, int c) const {
    return pixels[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)];
  }
};

// Decodes through the module; false when it refuses or fails.
// `channels` > 0 lays the buffer out for that many channels (a raw
// code-stream's count is not reported); the buffer has room for three more
// channels, and nothing may be written there.
bool DecodeJpx(const std::vector<uint8_t>& data, int raw, Image& img, int* status = nullptr,
               int channels = 0) {
  CCodec_JpxModule module;
  CCodec_JpxContext* ctx = module.CreateDecoder(data.data(), uint32_t(data.size()), raw);
  if (ctx == nullptr) return false;
  uint32_t w = 0, h = 0, comps = 0, colours = 0;
  module.GetImageInfo(ctx, w, h, comps, colours, nullptr);
  img.width = int(w);
  img.height = int(h);
  img.channels = raw ? int(comps) : (colours > 0 ? int(colours) : 0);
  if (channels > 0) img.channels = channels;
  if (img.channels == 0) img.channels = comps >= 3 ? 3 : 1;
  const size_t used = size_t(w) * size_t(h) * size_t(img.channels);
  img.pixels.assign(used + size_t(w) * size_t(h) * 3, 0x5A);
  std::vector<uint8_t> offsets(size_t(img.channels));
  for (int i = 0; i < img.channels; i++) offsets[size_t(i)] = uint8_t(i);
  int ok = module.Decode(ctx, img.pixels.data(), int(w) * img.channels, 0, offsets.data());
  if (status) *status = ok;
  module.DestroyDecoder(ctx);
  for (size_t i = used; i < img.pixels.size(); i++)
    if (img.pixels[i] != 0x5A) {
      ADD_FAILURE() << "written past " << img.channels << " channels";
      return false;
    }
  img.pixels.resize(used);
  return ok == 1;
}

std::string Conf(const std::string& name) {
  return zr_test::DataPath("jpeg2000/conformance/input/" + name);
}
std::string Ref(const std::string& name) {
  return zr_test::DataPath("jpeg2000/conformance/reference/" + name);
}

bool ReadTiffRgb(const std::string& path, Image& img) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr) return false;
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> raster(size_t(w) * h);
  bool ok = TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) != 0;
  TIFFClose(t);
  if (!ok) return false;
  img.width = int(w);
  img.height = int(h);
  img.channels = 3;
  img.pixels.resize(size_t(w) * h * 3);
  for (size_t i = 0; i < raster.size(); i++) {
    img.pixels[3 * i] = uint8_t(TIFFGetR(raster[i]));
    img.pixels[3 * i + 1] = uint8_t(TIFFGetG(raster[i]));
    img.pixels[3 * i + 2] = uint8_t(TIFFGetB(raster[i]));
  }
  return true;
}

// Binary PGM/PPM (8-bit) with comment lines.
bool ReadPnm(const std::string& path, Image& img) {
  std::vector<unsigned char> d = zr_test::ReadFileBytes(path);
  size_t pos = 0;
  auto token = [&]() {
    std::string t;
    while (pos < d.size()) {
      if (d[pos] == '#') {
        while (pos < d.size() && d[pos] != '\n') pos++;
      } else if (isspace(d[pos])) {
        pos++;
      } else {
        break;
      }
    }
    while (pos < d.size() && !isspace(d[pos])) t += char(d[pos++]);
    return t;
  };
  const std::string magic = token();
  if (magic != "P5" && magic != "P6") return false;
  img.width = std::atoi(token().c_str());
  img.height = std::atoi(token().c_str());
  const int maxval = std::atoi(token().c_str());
  if (maxval != 255) return false;
  pos++;
  img.channels = magic == "P6" ? 3 : 1;
  const size_t n = size_t(img.width) * size_t(img.height) * size_t(img.channels);
  if (pos + n > d.size()) return false;
  img.pixels.assign(d.begin() + long(pos), d.begin() + long(pos + n));
  return true;
}

struct Pgx {
  int width = 0, height = 0, depth = 0;
  bool is_signed = false;
  std::vector<int> samples;
};

bool ReadPgx(const std::string& path, Pgx& p) {
  std::vector<unsigned char> d = zr_test::ReadFileBytes(path);
  size_t eol = 0;
  while (eol < d.size() && d[eol] != '\n') eol++;
  if (eol >= d.size()) return false;
  std::string header(d.begin(), d.begin() + long(eol));
  std::istringstream in(header);
  std::string pg, ml, tok;
  in >> pg >> ml;
  std::vector<std::string> rest;
  while (in >> tok) rest.push_back(tok);
  std::string joined;
  for (const std::string& r : rest) joined += r + " ";
  // Forms: "+8 w h", "-8 w h", "8 w h", "+ 8 w h", "- 8 w h".
  std::istringstream j(joined);
  std::string first;
  j >> first;
  if (first == "+" || first == "-") {
    p.is_signed = first == "-";
    j >> p.depth;
  } else {
    p.is_signed = first[0] == '-';
    p.depth = std::abs(std::atoi(first.c_str()));
  }
  j >> p.width >> p.height;
  const int bytes = p.depth <= 8 ? 1 : 2;
  const size_t n = size_t(p.width) * size_t(p.height);
  if (eol + 1 + n * size_t(bytes) > d.size()) return false;
  p.samples.resize(n);
  const unsigned char* s = d.data() + eol + 1;
  for (size_t i = 0; i < n; i++) {
    int v = bytes == 1 ? s[i] : (s[2 * i] << 8) | s[2 * i + 1];
    if (p.is_signed) v = bytes == 1 ? int(int8_t(v)) : int(int16_t(v));
    p.samples[i] = v;
  }
  return true;
}

// A value of bit depth B brought to 8 bits (signed values offset first).
int To8(int v, int B, bool is_signed) {
  int64_t u = int64_t(v) + (is_signed ? (int64_t(1) << (B - 1)) : 0);
  if (B > 8) {
    u = (u + (int64_t(1) << (B - 9))) >> (B - 8);
  } else if (B < 8) {
    u <<= (8 - B);
  }
  return int(u < 0 ? 0 : (u > 255 ? 255 : u));
}

void Compare(const Image& got, int gc, const Image& ref, int rc, int peak, double mse,
             const std::string& what) {
  ASSERT_EQ(got.width, ref.width) << what;
  ASSERT_EQ(got.height, ref.height) << what;
  int worst = 0;
  double sum = 0;
  for (int y = 0; y < got.height; y++)
    for (int x = 0; x < got.width; x++) {
      const int e = std::abs(int(got.at(x, y, gc)) - int(ref.at(x, y, rc)));
      worst = std::max(worst, e);
      sum += double(e) * e;
    }
  const double m = sum / (double(got.width) * got.height);
  EXPECT_LE(worst, peak) << what;
  EXPECT_LE(m, mse) << what;
}

// Component c of a file at its own size, as opj_decompress writes it.
bool PeerComponent(const std::string& file, int c, Pgx& out) {
  char dir[] = "/tmp/jpx_compXXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  const std::string cmd = "opj_decompress -c " + std::to_string(c) + " -i '" + file +
                          "' -o '" + dir + "/c.pgx' >/dev/null 2>&1";
  bool ok = std::system(cmd.c_str()) == 0 && ReadPgx(std::string(dir) + "/c_0.pgx", out);
  (void)std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  return ok;
}

TEST(JpxModule, Jp2ConformanceFilesMatchTheirTiffs) {
  for (int n : {1, 2, 4}) {
    const std::string name = "file" + std::to_string(n) + ".jp2";
    std::vector<unsigned char> data = zr_test::ReadFileBytes(Conf(name));
    Image got, ref;
    ASSERT_TRUE(DecodeJpx(data, 0, got)) << name;
    ASSERT_TRUE(ReadTiffRgb(Ref("jp2_" + std::to_string(n) + ".tif"), ref)) << name;
    for (int c = 0; c < 3; c++)
      Compare(got, got.channels == 1 ? 0 : c, ref, c, 4, 4.0,
              name + " channel " + std::to_string(c));
    if (n == 4) {
      EXPECT_EQ(got.channels, 1);
    }
  }
}

// file3.jp2 is sYCC with chroma at half size both ways.  Its TIFF reference
// repeats each chroma sample; the rendering here interpolates 2x
// enlargements linearly (a chroma sample X sits at 2X), so it is checked
// against that model built from the peer's components, and against the
// TIFF only loosely.
TEST(JpxModule, SubsampledChromaIsInterpolated) {
  const std::string path = Conf("file3.jp2");
  Image got, ref;
  ASSERT_TRUE(DecodeJpx(zr_test::ReadFileBytes(path), 0, got));
  ASSERT_EQ(got.channels, 3);
  Pgx y, cb, cr;
  ASSERT_TRUE(PeerComponent(path, 0, y));
  ASSERT_TRUE(PeerComponent(path, 1, cb));
  ASSERT_TRUE(PeerComponent(path, 2, cr));
  ASSERT_EQ(y.width, got.width);
  ASSERT_EQ(cb.width * 2, got.width);
  auto chroma = [](const Pgx& p, int x, int yy) {
    auto at = [&](int X, int Y) {
      X = std::max(0, std::min(X, p.width - 1));
      Y = std::max(0, std::min(Y, p.height - 1));
      return double(p.samples[size_t(Y) * size_t(p.width) + size_t(X)]);
    };
    const int X = x >> 1, Y = yy >> 1;
    const double ax = (x & 1) * 0.5, ay = (yy & 1) * 0.5;
    return (1 - ax) * (1 - ay) * at(X, Y) + ax * (1 - ay) * at(X + 1, Y) +
           (1 - ax) * ay * at(X, Y + 1) + ax * ay * at(X + 1, Y + 1) - 128.0;
  };
  Image model;
  model.width = got.width;
  model.height = got.height;
  model.channels = 3;
  model.pixels.resize(got.pixels.size());
  for (int yy = 0; yy < got.height; yy++)
    for (int x = 0; x < got.width; x++) {
      const double Y = y.samples[size_t(yy) * size_t(y.width) + size_t(x)];
      const double b = chroma(cb, x, yy), r = chroma(cr, x, yy);
      const double rgb[3] = {Y + 1.402 * r, Y - 0.344136 * b - 0.714136 * r, Y + 1.772 * b};
      for (int c = 0; c < 3; c++)
        model.pixels[(size_t(yy) * size_t(got.width) + size_t(x)) * 3 + size_t(c)] =
            uint8_t(std::max(0.0, std::min(255.0, std::floor(rgb[c] + 0.5))));
    }
  for (int c = 0; c < 3; c++) Compare(got, c, model, c, 2, 0.1, "file3 model");
  ASSERT_TRUE(ReadTiffRgb(Ref("jp2_3.tif"), ref));
  for (int c = 0; c < 3; c++) Compare(got, c, ref, c, 128, 40.0, "file3 against its TIFF");
}

TEST(JpxModule, J2cFilesEqualTheirPnmReferences) {
  for (const char* base : {"a1_mono", "a2_colr", "b1_mono", "c1_mono"}) {
    std::vector<unsigned char> data = zr_test::ReadFileBytes(Conf(std::string(base) + ".j2c"));
    Image got, ref;
    ASSERT_TRUE(DecodeJpx(data, 0, got)) << base;
    ASSERT_TRUE(ReadPnm(Ref(std::string(base) + ".ppm"), ref)) << base;
    ASSERT_EQ(got.channels, ref.channels) << base;
    for (int c = 0; c < ref.channels; c++) Compare(got, c, ref, c, 0, 0.0, base);
  }
}

TEST(JpxModule, ProfileStreamsRenderTheirComponents) {
  struct Case {
    const char* name;
    int channels;
    std::vector<int> peak;
  } cases[] = {
      {"p0_01", 1, {0}},           {"p0_02", 1, {0}},         {"p0_03", 1, {0}},
      {"p0_04", 3, {5, 4, 6}},     {"p0_05", 1, {2}},         {"p0_06", 1, {635}},
      {"p1_01", 1, {0}},           {"p1_02", 3, {5, 4, 6}},   {"p1_03", 1, {2}},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> data =
        zr_test::ReadFileBytes(Conf(std::string(c.name) + ".j2k"));
    Image got;
    ASSERT_TRUE(DecodeJpx(data, 0, got, nullptr, c.channels)) << c.name;
    for (int ch = 0; ch < c.channels; ch++) {
      Pgx ref;
      ASSERT_TRUE(ReadPgx(Ref("c1" + std::string(c.name) + "_" + std::to_string(ch) + ".pgx"),
                          ref))
          << c.name;
      ASSERT_EQ(ref.width, got.width) << c.name;
      ASSERT_EQ(ref.height, got.height) << c.name;
      const int B = ref.depth;
      int scaled = c.peak[size_t(ch)];
      if (B > 8) {
        scaled = (scaled + (1 << (B - 9))) >> (B - 8);
      } else if (B < 8) {
        scaled <<= (8 - B);
      }
      int worst = 0;
      for (int y = 0; y < got.height; y++)
        for (int x = 0; x < got.width; x++) {
          const int e = std::abs(int(got.at(x, y, ch)) -
                                 To8(ref.samples[size_t(y) * size_t(ref.width) + size_t(x)],
                                     B, ref.is_signed));
          worst = std::max(worst, e);
        }
      EXPECT_LE(worst, scaled + 1) << c.name << " channel " << ch;
    }
  }
  // Its reference is at reduction 1; it only has to decode.
  Image p08;
  EXPECT_TRUE(DecodeJpx(zr_test::ReadFileBytes(Conf("p0_08.j2k")), 0, p08));
}

// opj_decompress's PPM of a file, read back.
bool PeerPpm(const std::string& file, Image& img) {
  char dir[] = "/tmp/jpx_peerXXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  const std::string out = std::string(dir) + "/o.ppm";
  const std::string cmd = "opj_decompress -i '" + file + "' -o '" + out + "' >/dev/null 2>&1";
  bool ok = std::system(cmd.c_str()) == 0 && ReadPnm(out, img);
  (void)std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  return ok;
}

TEST(JpxModule, JP2ColourHandlingAgreesWithThePeer) {
  for (const char* name : {"issue104_jpxstream.jp2", "issue411-ycc444.jp2"}) {
    const std::string path = zr_test::DataPath(std::string("jpeg2000/malformed/") + name);
    Image got, ref;
    ASSERT_TRUE(DecodeJpx(zr_test::ReadFileBytes(path), 0, got)) << name;
    ASSERT_TRUE(PeerPpm(path, ref)) << name;
    ASSERT_EQ(got.channels, 3) << name;
    for (int c = 0; c < 3; c++) Compare(got, c, ref, c, 4, 4.0, name);
  }
}

class AlwaysPause : public IZR_Pause {
 public:
  int ShouldPause() override { return 1; }
};

TEST(JpxModule, SlicesUnderAPauseTileTheCanvasOnce) {
  for (const char* name : {"file1.jp2", "p0_04.j2k", "p0_03.j2k"}) {
    std::vector<unsigned char> data = zr_test::ReadFileBytes(Conf(name));
    Image whole;
    ASSERT_TRUE(DecodeJpx(data, 0, whole)) << name;
    CCodec_JpxModule module;
    CCodec_JpxContext* ctx = module.CreateDecoder(data.data(), uint32_t(data.size()), 0);
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> buf(whole.pixels.size(), 0);
    const uint8_t offsets[3] = {0, 1, 2};
    ASSERT_EQ(module.StartDecode(ctx, buf.data(), whole.width * whole.channels, 0, offsets), 1);
    AlwaysPause pause;
    int calls = 0, status = 0;
    while ((status = module.ContinueDecode(ctx, &pause)) == 1) calls++;
    EXPECT_EQ(status, 5) << name;
    const int lines_per_call = 100000 / whole.width + 1;
    EXPECT_GE(calls + 1, (whole.height + lines_per_call - 1) / lines_per_call) << name;
    EXPECT_EQ(buf, whole.pixels) << name;
    module.DestroyDecoder(ctx);
  }
}

// A grey 500 x 400 code-stream of opj_compress in a JP2 file whose
// 256-entry palette maps each index to three colours.
std::vector<uint8_t> PaletteJp2() {
  using namespace jp2_test;
  char dir[] = "/tmp/jpx_pclrXXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string pgm = std::string(dir) + "/in.pgm", j2k = std::string(dir) + "/out.j2k";
  {
    std::ofstream out(pgm, std::ios::binary);
    out << "P5\n500 400\n255\n";
    for (int y = 0; y < 400; y++)
      for (int x = 0; x < 500; x++) out.put(char((x / 3 + y * 2) & 255));
  }
  const bool made =
      std::system(("opj_compress -i " + pgm + " -o " + j2k + " -n 3 >/dev/null 2>&1").c_str()) == 0;
  const bytes cs = made ? zr_test::ReadFileBytes(j2k) : bytes();
  (void)std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  if (cs.empty()) return {};
  bytes pclr;
  put16(pclr, 256);
  pclr.push_back(3);
  for (int k = 0; k < 3; k++) pclr.push_back(7);
  for (int i = 0; i < 256; i++) {
    pclr.push_back(uint8_t(i));
    pclr.push_back(uint8_t(255 - i));
    pclr.push_back(uint8_t(i * 7));
  }
  bytes cmap;
  for (int k = 0; k < 3; k++) {
    put16(cmap, 0);
    cmap.push_back(1);
    cmap.push_back(uint8_t(k));
  }
  return cat({signature(), ftyp(),
              box("jp2h", cat({ihdr(400, 500, 1, 7), colr_enum(16), box("pclr", pclr),
                               box("cmap", cmap)})),
              box("jp2c", cs)});
}

// StartDecode in the middle of a paused decode is refused (0) and leaves
// that decode whole: the palettes and colour conversion it reads are not
// rebuilt under it, and it ends equal to a plain Decode.
TEST(JpxModule, StartingAgainMidDecodeIsRefused) {
  const std::vector<std::vector<uint8_t>> files = {
      PaletteJp2(), zr_test::ReadFileBytes(Conf("file3.jp2"))};
  for (size_t f = 0; f < files.size(); f++) {
    const std::vector<uint8_t>& data = files[f];
    ASSERT_FALSE(data.empty()) << f;
    Image whole;
    ASSERT_TRUE(DecodeJpx(data, 0, whole)) << f;
    ASSERT_EQ(whole.channels, 3) << f;
    CCodec_JpxModule module;
    CCodec_JpxContext* ctx = module.CreateDecoder(data.data(), uint32_t(data.size()), 0);
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> buf(whole.pixels.size(), 0);
    const uint8_t offsets[3] = {0, 1, 2};
    const int pitch = whole.width * whole.channels;
    AlwaysPause pause;
    ASSERT_EQ(module.StartDecode(ctx, buf.data(), pitch, 0, offsets), 1);
    ASSERT_EQ(module.ContinueDecode(ctx, &pause), 1) << f;
    std::vector<uint8_t> other(buf.size(), 0);
    EXPECT_EQ(module.StartDecode(ctx, other.data(), pitch, 0, offsets), 0) << f;
    int status = 0;
    while ((status = module.ContinueDecode(ctx, &pause)) == 1) {
    }
    EXPECT_EQ(status, 5) << f;
    EXPECT_EQ(buf, whole.pixels) << f;
    EXPECT_EQ(std::count(other.begin(), other.end(), 0), long(other.size())) << f;
    module.DestroyDecoder(ctx);
  }
}

TEST(JpxModule, RefusesShortAndCorruptInput) {
  CCodec_JpxModule module;
  std::vector<unsigned char> data = zr_test::ReadFileBytes(Conf("p0_01.j2k"));
  EXPECT_EQ(module.CreateDecoder(data.data(), 11, 0), nullptr);
  EXPECT_EQ(module.CreateDecoder(nullptr, 100, 0), nullptr);
  const uint8_t junk[20] = {0xFF, 0x4F, 0xFF, 0x51, 0, 2};
  EXPECT_EQ(module.CreateDecoder(junk, sizeof(junk), 0), nullptr);
  // The host hands the module out.
  CCodec_ModuleHost* host = CCodec_ModuleHost::Create();
  ASSERT_NE(host, nullptr);
  EXPECT_NE(host->GetJpxModule(), nullptr);
  CCodec_ModuleHost::Destroy(host);
}

}  // namespace

namespace {

// Damaged bodies that the engine gives up on while rendering: status 4 and
// a buffer of 255 over height x pitch.
TEST(JpxModule, CorruptBodiesFailWithAWhiteBuffer) {
  for (const char* name : {"edf_c2_1000691.jp2", "issue226.j2k", "issue408.jp2"}) {
    std::vector<unsigned char> data =
        zr_test::ReadFileBytes(zr_test::DataPath(std::string("jpeg2000/malformed/") + name));
    CCodec_JpxModule module;
    CCodec_JpxContext* ctx = module.CreateDecoder(data.data(), uint32_t(data.size()), 0);
    ASSERT_NE(ctx, nullptr) << name;
    uint32_t w = 0, h = 0, comps = 0, colours = 0;
    module.GetImageInfo(ctx, w, h, comps, colours, nullptr);
    const int pitch = int(w) * 4 + 3;
    std::vector<uint8_t> buf(size_t(pitch) * h, 7);
    const uint8_t offsets[4] = {0, 1, 2, 3};
    ASSERT_EQ(module.StartDecode(ctx, buf.data(), pitch, 0, offsets), 1) << name;
    EXPECT_EQ(module.ContinueDecode(ctx, nullptr), 4) << name;
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 255), long(buf.size())) << name;
    module.DestroyDecoder(ctx);
  }
}

}  // namespace

namespace {

// The code-stream of opj_compress's 3-component 8-bit image, put in JP2
// files with a given enumerated colour space.
TEST(JpxModule, ColourSpacesWithoutAConversionAreRefused) {
  char dir[] = "/tmp/jpx_spaceXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string ppm = std::string(dir) + "/in.ppm", j2k = std::string(dir) + "/out.j2k";
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n16 8\n255\n";
    for (int i = 0; i < 16 * 8 * 3; i++) out.put(char(i * 7));
  }
  ASSERT_EQ(std::system(("opj_compress -i " + ppm + " -o " + j2k + " -n 2 >/dev/null 2>&1").c_str()),
            0);
  const std::vector<uint8_t> cs = zr_test::ReadFileBytes(j2k);
  (void)std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  using namespace jp2_test;
  auto file = [&](uint32_t space) {
    return cat({signature(), ftyp(), box("jp2h", cat({ihdr(8, 16, 3, 7), colr_enum(space)})),
                box("jp2c", cs)});
  };
  CCodec_JpxModule module;
  struct Case {
    uint32_t space;
    int started;
  } cases[] = {{16, 1}, {18, 1}, {19, 0}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> data = file(c.space);
    CCodec_JpxContext* ctx = module.CreateDecoder(data.data(), uint32_t(data.size()), 0);
    ASSERT_NE(ctx, nullptr) << c.space;
    uint32_t w = 0, h = 0, comps = 0, colours = 0;
    module.GetImageInfo(ctx, w, h, comps, colours, nullptr);
    EXPECT_EQ(colours, 3u);
    std::vector<uint8_t> buf(size_t(w) * h * 3);
    const uint8_t offsets[3] = {0, 1, 2};
    EXPECT_EQ(module.StartDecode(ctx, buf.data(), int(w) * 3, 0, offsets), c.started)
        << c.space;
    if (c.started) {
      EXPECT_EQ(module.ContinueDecode(ctx, nullptr), 5);
    }
    module.DestroyDecoder(ctx);
  }
}

}  // namespace

namespace {

// A stream cut after its main header, whose tile columns widen left to right
// (image origin 40 on a 64-wide tile grid: columns of 24, 64 and 12): every
// tile is missing and renders as the level-shifted zero, 128.
TEST(JpxModule, MissingTilesOfUnequalWidthsRenderAsZero) {
  char dir[] = "/tmp/jpx_cutXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string pgm = std::string(dir) + "/in.pgm", j2k = std::string(dir) + "/out.j2k";
  {
    std::ofstream out(pgm, std::ios::binary);
    out << "P5\n100 40\n255\n";
    for (int i = 0; i < 100 * 40; i++) out.put(char(i * 3));
  }
  ASSERT_EQ(std::system(("opj_compress -i " + pgm + " -o " + j2k +
                         " -d 40,0 -t 64,64 -n 2 >/dev/null 2>&1").c_str()),
            0);
  std::vector<uint8_t> cs = zr_test::ReadFileBytes(j2k);
  (void)std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  const uint8_t sot[2] = {0xFF, 0x90};
  auto at = std::search(cs.begin(), cs.end(), sot, sot + 2);
  ASSERT_NE(at, cs.end());
  cs.erase(at, cs.end());
  cs.push_back(0xFF);
  cs.push_back(0xD9);
  Image img;
  ASSERT_TRUE(DecodeJpx(cs, 0, img));
  EXPECT_EQ(img.width, 100);
  EXPECT_EQ(img.height, 40);
  EXPECT_EQ(std::count(img.pixels.begin(), img.pixels.end(), 128), long(img.pixels.size()));
}

// p0_03 (256 x 256, one signed 4-bit component, four tiles of 128 x 128,
// a TLM segment) with its first tile's tile-part taken out and the TLM
// segment left as it was (it puts tile 0 where tile 1 now starts): the
// module reads the stream again in sequence and renders every tile
// present as the whole stream renders, the missing tile as the zero sample
// (128 in 8 bits); raw and as the stream's own channels, also when it is a
// JP2 file's code-stream.
TEST(JpxModule, ATlmListingATileTakenOutIsReadInSequence) {
  const std::vector<uint8_t> whole = zr_test::ReadFileBytes(
      zr_test::DataPath("jpeg2000/conformance/input/p0_03.j2k"));
  ASSERT_GT(whole.size(), 0x130u);
  size_t sot = 2;
  while (sot + 4 < whole.size() && !(whole[sot] == 0xFF && whole[sot + 1] == 0x90))
    sot += 2 + size_t(whole[sot + 2] << 8 | whole[sot + 3]);
  ASSERT_LT(sot + 12, whole.size());
  ASSERT_EQ(whole[sot + 4] << 8 | whole[sot + 5], 0);
  const size_t psot = size_t(whole[sot + 6]) << 24 | size_t(whole[sot + 7]) << 16 |
                      size_t(whole[sot + 8]) << 8 | whole[sot + 9];
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(sot));
  cut.insert(cut.end(), whole.begin() + long(sot + psot), whole.end());
  using namespace jp2_test;
  const std::vector<uint8_t> jp2 =
      cat({signature(), ftyp(), box("jp2h", cat({ihdr(256, 256, 1, 0x83), colr_enum(17)})),
           box("jp2c", cut)});
  Image w;
  ASSERT_TRUE(DecodeJpx(whole, 1, w));
  const std::vector<uint8_t>* inputs[] = {&cut, &jp2};
  for (int raw : {1, 0})
    for (const std::vector<uint8_t>* data : inputs) {
      SCOPED_TRACE(std::string(raw ? "raw" : "own channels") + (data == &jp2 ? ", JP2" : ""));
      Image c;
      int status = 0;
      ASSERT_TRUE(DecodeJpx(*data, raw, c, &status, 1));
      EXPECT_EQ(status, 1);
      ASSERT_EQ(c.width, 256);
      ASSERT_EQ(c.height, 256);
      int differing = 0, not_zero = 0;
      for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
          if (y < 128 && x < 128)
            not_zero += c.at(x, y, 0) != 128;
          else
            differing += c.at(x, y, 0) != w.at(x, y, 0);
        }
      EXPECT_EQ(differing, 0) << "samples of the tiles present unlike the whole stream's";
      EXPECT_EQ(not_zero, 0) << "samples of the missing tile other than the zero sample";
    }
}

}  // namespace
