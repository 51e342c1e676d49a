// Font files of Debian packages the font tests read (fonts-dejavu-core,
// fonts-liberation2, fonts-urw-base35, fonts-wqy-zenhei), and a reader.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zr_test {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kDejaVuSansBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* kLiberationSans =
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
constexpr const char* kLiberationSerif =
    "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";
constexpr const char* kLiberationMono =
    "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf";
constexpr const char* kStandardSymbols =
    "/usr/share/fonts/opentype/urw-base35/StandardSymbolsPS.otf";
constexpr const char* kC059Roman = "/usr/share/fonts/type1/urw-base35/C059-Roman.t1";
constexpr const char* kWqyZenHei = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

// A file that cannot be opened gives an empty vector and no error, so callers have to check the
// size.
inline std::vector<uint8_t> ReadFontFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The bytes 00 01 00 00 give 65536 on any host. The casts come before the shifts because a first
// byte of 0x80 or more would not fit a signed int when shifted by 24.
inline uint32_t ReadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Offset of face `index` in a collection's header.
inline uint32_t CollectionFontOffset(const std::vector<uint8_t>& ttc, int index) {
  // The face offsets follow a 12-byte header, four bytes each, so index 2 is read at byte 20.
  // Nothing checks the index: it must be below the collection's face count.
  return ReadBE32(ttc.data() + 12 + 4 * index);
}

}  // namespace zr_test
