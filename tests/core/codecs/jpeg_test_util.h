// Shared helpers of the JPEG tests: the sample file list, running the
// reference tools (djpeg and cjpeg of libjpeg-turbo-progs, ImageMagick's
// convert) and reading the PNM they write.
#pragma once

#include <dirent.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zr_test_data.h"

namespace jpeg_test {

inline std::vector<std::string> SampleFiles() {
  std::vector<std::string> names;
  std::string dir = zr_test::DataPath("jpeg");
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.substr(n.size() - 4) == ".jpg") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The standard output of a shell command; a command that fails is a test
// failure naming the package that provides the tool. warnings: exit status 2
// (libjpeg's tools finishing with warnings, as on a cut file) is success.
inline std::vector<uint8_t> Capture(const std::string& command, const char* package,
                                    bool warnings = false) {
  std::vector<uint8_t> out;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run: " << command;
    return out;
  }
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), p)) > 0) out.insert(out.end(), chunk, chunk + n);
  const int status = pclose(p);
  if (status != 0 && !(warnings && WIFEXITED(status) && WEXITSTATUS(status) == 2))
    ADD_FAILURE() << "failed (is " << package << " installed?): " << command;
  return out;
}

inline std::string Quote(const std::string& path) { return "'" + path + "'"; }

struct Pnm {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
  const uint8_t* Row(int y) const { return pixels.data() + size_t(y) * width * channels; }
};

// Binary PGM (P5) or PPM (P6) with a maximum of 255.
inline Pnm ParsePnm(const std::vector<uint8_t>& bytes) {
  Pnm pnm;
  size_t pos = 0;
  auto token = [&]() {
    std::string t;
    while (pos < bytes.size()) {
      const char c = static_cast<char>(bytes[pos]);
      if (c == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        if (!t.empty()) break;
        ++pos;
      } else {
        t += c;
        ++pos;
      }
    }
    return t;
  };
  const std::string magic = token();
  if (magic != "P5" && magic != "P6") {
    ADD_FAILURE() << "not a binary PNM";
    return pnm;
  }
  pnm.channels = magic == "P5" ? 1 : 3;
  pnm.width = std::atoi(token().c_str());
  pnm.height = std::atoi(token().c_str());
  const int maxval = std::atoi(token().c_str());
  EXPECT_EQ(maxval, 255);
  ++pos;  // the single white space after the maximum
  const size_t want = size_t(pnm.width) * pnm.height * pnm.channels;
  if (bytes.size() < pos + want) {
    ADD_FAILURE() << "short PNM";
    return pnm;
  }
  pnm.pixels.assign(bytes.begin() + pos, bytes.begin() + pos + want);
  return pnm;
}

// djpeg's rows of a file, at a scale of 1/denominator.
inline Pnm Djpeg(const std::string& path, int denominator) {
  return ParsePnm(Capture("djpeg -pnm -scale 1/" + std::to_string(denominator) + " " + Quote(path),
                          "libjpeg-turbo-progs", true));
}

inline void WritePnm(const std::string& path, int width, int height, int channels,
                     const std::vector<uint8_t>& pixels) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fprintf(f, "P%d\n%d %d\n255\n", channels == 1 ? 5 : 6, width, height);
  fwrite(pixels.data(), 1, pixels.size(), f);
  fclose(f);
}

// ImageMagick's raw 8-bit pixels of an image ("gray" or "rgb").
inline std::vector<uint8_t> MagickPixels(const std::string& path, const char* map) {
  return Capture("convert " + Quote(path) + " -depth 8 " + map + ":-", "imagemagick");
}

}  // namespace jpeg_test
