// Internal helpers shared by the PNG decoder, encoder and progressive reader.
#pragma once

#include <png.h>

#include "core/codecs/codec_host.h"

// The version the structures are created for.
#define ZR_PNG_VERSION "1.6.3"

// Error function: copies the message into the error pointer's text (when
// there is one) and jumps back to the running operation. Warnings are dropped.
void ZR_PngError(png_structp png, png_const_charp message);

// libpng's read structures, allocating through the memory manager. A single
// block above the limit (at least ZR_PNG_ALLOC_FLOOR bytes, or the size of
// the stream when larger) is refused, so a hostile chunk length fails
// cleanly instead of costing a huge allocation.
constexpr size_t ZR_PNG_ALLOC_FLOOR = 64u << 20;
png_structp ZR_PngCreateReadStruct(uint64_t streamSize);
void ZR_PngWarning(png_structp png, png_const_charp message);
// Read through a CCodec_PngReadState; write and flush through an IZR_FileWrite.
void ZR_PngReadFn(png_structp png, png_bytep data, size_t length);
void ZR_PngWriteFn(png_structp png, png_bytep data, size_t length);
// The PLTE entries of a bitmap palette of `entries` ARGB colours, in a
// ZR_MemAlloc'd array the caller frees. No palette or no entries raises
// "Source DIB Palette Error" through the error function, a failed
// allocation "Not Enough Memory".
png_color* ZR_PngPaletteOf(png_structp png, const uint32_t* dibPalette, int entries);
void ZR_PngFlushFn(png_structp png);
// Resolution, time and author of the image into the record.
void ZR_PngReadAttributes(png_structp png, png_infop info, CCodec_ImageAttribute* attributes);
// The file gamma used against the screen gamma.
double ZR_PngFileGamma(png_structp png, png_infop info);
