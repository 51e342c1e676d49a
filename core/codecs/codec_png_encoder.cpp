// Writing bitmaps as PNG: 1- and 8-bpp with a palette as palette images,
// without one (and masks) as grey, 24- and 32-bpp RGB as RGB, ARGB as RGBA;
// a white bKGD, pHYs from the attributes and the "Time" and "Author" texts.
#include <csetjmp>
#include <cstring>

#include "core/codecs/codec_png.h"
#include "core/codecs/codec_png_p.h"
#include "core/graphics/zr_dib.h"

namespace {

// A resolution scaled to pixels per metre, held to the 31-bit range of PNG
// integers (a negative one gives 0).
png_uint_32 PixelsPerMetre(int32_t value, double factor, double rounding) {
  // 72 per inch gives 72 * 39.37 + 0.5 = 2835.14 and so 2835. Large values are capped before the
  // cast, because converting a double outside the target's range is undefined.
  const double scaled = value * factor + rounding;
  if (!(scaled > 0)) return 0;
  return scaled >= 2147483647.0 ? 0x7FFFFFFFu : static_cast<png_uint_32>(scaled);
}

}  // namespace

// Entries are 0xAARRGGBB and the casts keep the low byte of each shift: 0xFF336699 gives red 0x33,
// green 0x66 and blue 0x99, with the alpha dropped. Both checks leave through png_error, so the
// caller needs an armed setjmp and gets no null back.
png_color* ZR_PngPaletteOf(png_structp png, const uint32_t* dibPalette, int entries) {
  if (!dibPalette || entries <= 0) png_error(png, "Source DIB Palette Error");
  auto* palette = static_cast<png_color*>(ZR_MemAlloc(entries, sizeof(png_color), 0));
  if (!palette) png_error(png, "Not Enough Memory");
  for (int i = 0; i < entries; ++i) {
    palette[i].red = static_cast<png_byte>(dibPalette[i] >> 16);
    palette[i].green = static_cast<png_byte>(dibPalette[i] >> 8);
    palette[i].blue = static_cast<png_byte>(dibPalette[i]);
  }
  return palette;
}

namespace {

// Writes one bitmap; the caller keeps the stream. Returns 1/0.
int WriteBitmap(const CZR_DIBSource* bitmap, IZR_FileWrite* stream, int interlace,
                CCodec_ImageAttribute* attributes, char* errorText) {
  // libpng's structures are refused only for want of memory.
  png_structp png = png_create_write_struct(ZR_PNG_VERSION, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    if (errorText) std::strcpy(errorText, "Not Enough Memory");
    return 0;
  }
  // Volatile because it is assigned after setjmp and freed after a jump. It stays null until the
  // palette is made, so the same cleanup serves errors on either side of that point.
  png_color* volatile palette = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    ZR_MemFree(palette, 0);
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_set_write_fn(png, stream, ZR_PngWriteFn, ZR_PngFlushFn);
  // Set before the first check, so that the messages raised below reach errorText.
  png_set_error_fn(png, errorText, ZR_PngError, ZR_PngWarning);
  if (!bitmap) png_error(png, "Source DIB Format Error");

  const int bpp = bitmap->GetBPP();
  const uint32_t format = bitmap->GetFormat();
  // 1 bpp gives one channel of 1 bit, 8 bpp one of 8, 24 bpp three of 8 and 32 bpp four of 8. The
  // colour formats below pass 8 outright, since a 32-bpp RGB bitmap is written with only three
  // channels.
  const int channels = bpp == 32 ? 4 : (bpp <= 8 ? 1 : 3);
  const int bitDepth = bpp / channels;
  const uint32_t* dibPalette = bitmap->GetPalette();
  const int method = interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;

  png_color_16 background = {0, 255, 255, 255, 255};
  // A grey background is given at the depth of the image, so white is 1 in a 1-bit image and not
  // 255.
  if (bpp == 1 && !dibPalette) background.gray = 1;
  png_set_bKGD(png, info, &background);

  const png_uint_32 width = static_cast<png_uint_32>(bitmap->GetWidth());
  const png_uint_32 height = static_cast<png_uint_32>(bitmap->GetHeight());
  if (bitmap->GetWidth() <= 0 || bitmap->GetHeight() <= 0) png_error(png, "Source DIB Format Error");
  if ((format == 0x001 || format == 0x008) && dibPalette) {
    const int entries = bitmap->GetPaletteSize();  // 2 for 1 bpp, 256 for 8 bpp
    // Kept in the volatile variable at once, so an error in any later call frees it.
    palette = ZR_PngPaletteOf(png, dibPalette, entries);
    png_set_IHDR(png, info, width, height, bitDepth, PNG_COLOR_TYPE_PALETTE, method,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, entries);
  } else if (format == 0x001 || format == 0x008 || format == 0x101 || format == 0x108) {
    // Reached by 1- and 8-bpp bitmaps without a palette, and by 0x101 and 0x108 whether they have
    // one or not.
    png_set_IHDR(png, info, width, height, bitDepth, PNG_COLOR_TYPE_GRAY, method,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  } else if (format == 0x018 || format == 0x020) {
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, method,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  } else if (format == 0x220) {
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, method,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  } else {
    png_error(png, "Source DIB Format Error");
  }

  if (attributes) {
    png_uint_32 x = 0, y = 0;
    // Units 1, 2 and 3 mean per inch, per centimetre and per metre. Metres go through unscaled,
    // which matches the unit 3 that ZR_PngReadAttributes stores. Other units leave both values 0,
    // and unit 0 also marks the resolution as unknown.
    switch (attributes->m_wResolutionUnit) {
      case 1:
        x = PixelsPerMetre(attributes->m_nXResolution, 39.37, 0.5);
        y = PixelsPerMetre(attributes->m_nYResolution, 39.37, 0.5);
        break;
      case 2:
        x = PixelsPerMetre(attributes->m_nXResolution, 100, 0);
        y = PixelsPerMetre(attributes->m_nYResolution, 100, 0);
        break;
      case 3:
        x = static_cast<png_uint_32>(attributes->m_nXResolution);
        y = static_cast<png_uint_32>(attributes->m_nYResolution);
        break;
      default:
        break;
    }
    png_set_pHYs(png, info, x, y,
                 attributes->m_wResolutionUnit ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN);
    // The time field need not be terminated: copy it into a terminated one.
    char time[sizeof(attributes->m_szTime) + 1] = {};
    std::memcpy(time, attributes->m_szTime, sizeof(attributes->m_szTime));
    png_text text;
    std::memset(&text, 0, sizeof(text));
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Time");
    text.text = time;
    text.text_length = std::strlen(time);
    png_set_text(png, info, &text, 1);
    // png_set_text copies keyword and text, so the struct can be used again and the local time
    // buffer may go out of scope before the chunks are written.
    text.key = const_cast<char*>("Author");
    text.text = const_cast<char*>(attributes->m_sAuthor.c_str());
    text.text_length = static_cast<size_t>(attributes->m_sAuthor.GetLength());
    png_set_text(png, info, &text, 1);
  }

  // Everything stored in info above has to be set by now, as this writes the header and the chunks
  // before the image data. The transforms come after it because png_set_filler looks at the colour
  // type that writing the header puts into the png structure.
  png_write_info(png, info);
  // These rows have four bytes per pixel but the file has three channels, so libpng drops the
  // fourth. Format 0x220 keeps its fourth byte as alpha.
  if (format == 0x020) png_set_filler(png, 0, PNG_FILLER_AFTER);
  // Bitmap rows hold blue first while PNG stores red first. Grey and palette rows aren't changed
  // by this.
  png_set_bgr(png);
  if (height > 0x3FFFFFFF) png_error(png, "Image Too Large");
  const int passes = png_set_interlace_handling(png);
  // Seven passes for Adam7, else one. Each pass hands over every row in full and libpng picks out
  // the pixels it needs, so ScanlineAt must give the same rows on each pass.
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 row = 0; row < height; ++row) {
      const uint8_t* line = bitmap->ScanlineAt(static_cast<int>(row));
      if (!line) png_error(png, "Source DIB Format Error");
      png_write_row(png, line);
    }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  ZR_MemFree(palette, 0);
  return 1;
}

}  // namespace

// With releaseStream set, the stream is released whether or not the encoding worked, so the caller
// must not use it afterwards. A null stream returns 0 without setting an error text.
int CCodec_PngModule::EncodeToStream(const CZR_DIBSource* bitmap, IZR_FileWrite* stream,
                                     int interlace, int releaseStream,
                                     CCodec_ImageAttribute* attributes) {
  if (!stream) return 0;
  const int ok = WriteBitmap(bitmap, stream, interlace, attributes, m_szLastError);
  if (releaseStream) stream->Release();
  return ok;
}

int CCodec_PngModule::EncodeToMemory(const CZR_DIBSource* bitmap, uint8_t*& dest,
                                     uint32_t& destSize, int interlace,
                                     CCodec_ImageAttribute* attributes) {
  dest = nullptr;
  destSize = 0;
  IZR_MemoryStream* stream = ZR_CreateMemoryStream(true);
  if (!stream) return 0;
  // The stream isn't released by this call, since its buffer is still needed below.
  const int ok = EncodeToStream(bitmap, stream, interlace, 0, attributes);
  // Buffer and size are taken before the stream is detached and released. They are set after a
  // failed encoding too, so the return value tells whether the data is a complete PNG.
  dest = stream->GetBuffer();
  destSize = static_cast<uint32_t>(stream->GetSize());
  stream->DetachBuffer();
  stream->Release();
  return ok;
}

int CCodec_PngModule::EncodeToOpenedFile(const CZR_DIBSource* bitmap, IZR_FileWrite* file,
                                         int interlace, CCodec_ImageAttribute* attributes) {
  if (!file) {
    SetLastError("File Open Failed!");
    return 0;
  }
  // The file was opened for this one image, so it is released along with the encoding.
  return EncodeToStream(bitmap, file, interlace, 1, attributes);
}

int CCodec_PngModule::EncodeToFileW(const CZR_DIBSource* bitmap, const char16_t* path,
                                    int interlace, CCodec_ImageAttribute* attributes) {
  return EncodeToOpenedFile(bitmap, path ? ZR_CreateFileWrite(path) : nullptr, interlace,
                            attributes);
}

int CCodec_PngModule::EncodeToFile(const CZR_DIBSource* bitmap, const char* path, int interlace,
                                   CCodec_ImageAttribute* attributes) {
  return EncodeToOpenedFile(bitmap, path ? ZR_CreateFileWrite(path) : nullptr, interlace,
                            attributes);
}
