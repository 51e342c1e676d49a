// A PNG decoder's image read whole into a bitmap: 8-bit grey, B G R or
// B G R A rows (16-bit samples stripped, palettes expanded, grey with alpha
// widened to colour), gamma 2.2, the rows of every pass over a white bitmap.
#pragma once

#include <string>

class CZR_DIBitmap;
class ICodec_PngDecoder;
class ICodec_PngModule;

// Null when the decoder's colour type is unknown, the transforms or a row
// fail, or the bitmap cannot be made; `error` (when given) then says why.
CZR_DIBitmap* ZR_ReadPngBitmap(ICodec_PngModule* module, ICodec_PngDecoder* decoder,
                               std::string* error = nullptr);
