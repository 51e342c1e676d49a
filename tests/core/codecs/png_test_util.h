// Shared helpers of the PNG tests: the pngsuite file list and a plain libpng
// reader over memory, the peer the module is compared with.
#pragma once

#include <dirent.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zr_test_data.h"

namespace png_test {

// Lists and loads the suite's files and decodes them with libpng alone, giving the expected image
// for a test. ReadWithLibpng reads from a byte vector through MemRead, lets the caller's setup
// request transformations after the header is read, and returns the transformed pixels. Failures
// show as an empty list or as ok being false.
inline std::vector<std::string> SuiteFiles(bool corrupt) {
  std::vector<std::string> names;
  std::string dir = zr_test::DataPath("png/pngsuite");
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // The length test also keeps size() - 4 from wrapping on short entries such as "." and "..".
      if (n.size() < 5 || n.substr(n.size() - 4) != ".png") continue;
      if ((n[0] == 'x') == corrupt) names.push_back(n);
    }
    closedir(d);
  }
  // readdir gives no fixed order; sorting makes runs repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<uint8_t> SuiteFile(const std::string& name) {
  return zr_test::ReadDataFile("png/pngsuite/" + name);
}

// Apart from ok, the fields describe the output after the transformations, not the file's header.
struct Image {
  bool ok = false;
  int width = 0, height = 0, colourType = 0, bitDepth = 0, rowBytes = 0;
  std::vector<uint8_t> pixels;
};

// Borrows the bytes, which must outlive the read.
struct MemReader {
  const std::vector<uint8_t>* bytes;
  size_t pos;
};

inline void MemRead(png_structp png, png_bytep out, size_t n) {
  MemReader* r = static_cast<MemReader*>(png_get_io_ptr(png));
  // png_error does not return: it jumps to the setjmp below, so the copy never runs past the end.
  if (r->pos + n > r->bytes->size()) png_error(png, "short");
  std::memcpy(out, r->bytes->data() + r->pos, n);
  r->pos += n;
}

inline void QuietWarning(png_structp, png_const_charp) {}

// Plain libpng: read the header, let `setup` make the transformation calls,
// update the info and read the whole image.
inline void ReadWithLibpngInto(const std::vector<uint8_t>& bytes,
                               const std::function<void(png_structp, png_infop)>& setup,
                               Image* img) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, QuietWarning);
  png_infop info = png_create_info_struct(png);
  MemReader reader{&bytes, 0};
  // On the heap because longjmp runs no destructors; the pointer is set before setjmp and not
  // changed after, so it is still valid in the error branch.
  std::vector<png_bytep>* rows = new std::vector<png_bytep>;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete rows;
    img->ok = false;
    return;
  }
  png_set_read_fn(png, &reader, MemRead);
  png_read_info(png, info);
  // Must precede png_read_update_info; it lets png_read_image combine all interlace passes.
  png_set_interlace_handling(png);
  if (setup) setup(png, info);
  // From here the header fields and row size describe the transformed output, which sizes the
  // buffer.
  png_read_update_info(png, info);
  png_uint_32 w, h;
  int depth, type;
  png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
  img->width = int(w);
  img->height = int(h);
  img->bitDepth = depth;
  img->colourType = type;
  img->rowBytes = int(png_get_rowbytes(png, info));
  img->pixels.assign(size_t(img->rowBytes) * img->height, 0);
  rows->resize(img->height);
  for (int y = 0; y < img->height; ++y)
    (*rows)[y] = img->pixels.data() + size_t(y) * img->rowBytes;
  png_read_image(png, rows->data());
  png_read_end(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  delete rows;
  img->ok = true;
}

inline Image ReadWithLibpng(const std::vector<uint8_t>& bytes,
                            const std::function<void(png_structp, png_infop)>& setup) {
  // Lives outside the frame that calls setjmp, so a jump leaves it intact.
  Image img;
  ReadWithLibpngInto(bytes, setup, &img);
  return img;
}

}  // namespace png_test
