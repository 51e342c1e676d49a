// libtiff as the peer of the strip codecs: the raw and the decoded strips
// (or tiles) of a TIFF file, and TIFF files written from rows or raw data
// (a CMYK file with an embedded profile among them).
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zr_test {

struct TiffStrips {
  uint32_t width = 0, length = 0, rowsPerStrip = 0, tileWidth = 0, tileLength = 0;
  uint16_t bits = 1, samples = 1, compression = 1, predictor = 1, fillOrder = 1;
  uint32_t t4Options = 0;
  bool tiled = false;
  std::vector<std::vector<uint8_t>> raw;      // as stored
  std::vector<std::vector<uint8_t>> decoded;  // libtiff's decoding
  std::vector<uint32_t> rows;                 // rows of each strip (tiles: tile length)
};

// Reads every strip or tile of the first directory; empty on failure.
inline TiffStrips ReadTiffStrips(const std::string& path) {
  TIFFSetWarningHandler(nullptr);
  TiffStrips s;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return s;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &s.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &s.length);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &s.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &s.predictor);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &s.fillOrder);
  if (s.compression == COMPRESSION_CCITTFAX3) TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &s.t4Options);
  s.tiled = TIFFIsTiled(tif);
  uint32_t count;
  tmsize_t decodedSize;
  if (s.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &s.tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &s.tileLength);
    count = TIFFNumberOfTiles(tif);
    decodedSize = TIFFTileSize(tif);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &s.rowsPerStrip);
    count = TIFFNumberOfStrips(tif);
    decodedSize = TIFFStripSize(tif);
  }
  uint64_t* byteCounts = nullptr;
  TIFFGetField(tif, s.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &byteCounts);
  for (uint32_t i = 0; i < count && byteCounts; ++i) {
    uint64_t rawSize = byteCounts[i];
    std::vector<uint8_t> raw(rawSize), decoded(decodedSize);
    tmsize_t got = s.tiled ? TIFFReadRawTile(tif, i, raw.data(), rawSize)
                           : TIFFReadRawStrip(tif, i, raw.data(), rawSize);
    tmsize_t made = s.tiled ? TIFFReadEncodedTile(tif, i, decoded.data(), decodedSize)
                            : TIFFReadEncodedStrip(tif, i, decoded.data(), decodedSize);
    if (got < 0) {
      TIFFClose(tif);
      return TiffStrips();
    }
    raw.resize(got);
    decoded.resize(made < 0 ? 0 : made);  // empty: libtiff cannot decode it
    uint32_t rows = s.tiled ? s.tileLength
                            : std::min(s.rowsPerStrip, s.length - i * s.rowsPerStrip);
    s.raw.push_back(std::move(raw));
    s.decoded.push_back(std::move(decoded));
    s.rows.push_back(rows);
  }
  TIFFClose(tif);
  return s;
}

// Writes a one-strip bi-level TIFF: rows of (width + 7) / 8 bytes in
// libtiff's sense (1 = black, min-is-white), compressed by libtiff; or,
// with raw set, the bytes given as the already compressed strip.
inline bool WriteBilevelTiff(const std::string& path, uint32_t width, uint32_t height,
                             uint16_t compression, const std::vector<uint8_t>& data,
                             uint32_t t4Options = 0, int faxMode = -1, bool raw = false) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, t4Options);
  if (faxMode >= 0) TIFFSetField(tif, TIFFTAG_FAXMODE, faxMode);
  std::vector<uint8_t> copy(data);  // libtiff may scribble on the buffer
  tmsize_t done = raw ? TIFFWriteRawStrip(tif, 0, copy.data(), copy.size())
                      : TIFFWriteEncodedStrip(tif, 0, copy.data(), copy.size());
  TIFFClose(tif);
  return done >= 0;
}

// The CMYK samples of a TIFF's first directory as libtiff decodes them,
// strip by strip; empty when they cannot all be read.
inline std::vector<uint8_t> CmykSamples(const std::string& path, uint32_t& width,
                                        uint32_t& height) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  std::vector<uint8_t> samples;
  if (!tif) return samples;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  samples.resize(size_t(width) * height * 4);
  size_t filled = 0;
  for (uint32_t s = 0; s < TIFFNumberOfStrips(tif) && filled < samples.size(); ++s) {
    tmsize_t n = TIFFReadEncodedStrip(tif, s, samples.data() + filled, samples.size() - filled);
    if (n <= 0) break;
    filled += size_t(n);
  }
  TIFFClose(tif);
  if (filled != samples.size()) samples.clear();
  return samples;
}

// A copy of a CMYK TIFF carrying an ICC profile, written through libtiff.
inline bool CopyWithProfile(const std::string& from, const std::string& to,
                            const std::vector<uint8_t>& profile) {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> samples = CmykSamples(from, w, h);
  if (samples.empty()) return false;
  TIFF* tif = TIFFOpen(to.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.data());
  bool ok = true;
  for (uint32_t y = 0; y < h && ok; ++y)
    ok = TIFFWriteScanline(tif, samples.data() + size_t(y) * w * 4, y, 0) >= 0;
  TIFFClose(tif);
  return ok;
}

}  // namespace zr_test
