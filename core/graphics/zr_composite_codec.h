// What the compositing rows need of the codec modules: CMYK to RGB
// conversion and translation through a colour transform of the ICC module
// held by the graphics module's codec module manager.
#pragma once

#include <cstdint>

class CCodec_IccTransform;

// True when CMYK colours can be converted to RGB (the codecs' conversion).
bool ZR_CompositeCanConvertCmyk();
void ZR_CompositeCmykToRgb(int c, int m, int y, int k, uint8_t& r, uint8_t& g, uint8_t& b);

// True when the graphics module's codec module manager has an ICC module.
bool ZR_CompositeHasIccModule();
// Translates pixels through the transform (the ICC module's ConvertRow).
void ZR_CompositeIccConvert(CCodec_IccTransform* transform, uint8_t* dest, const uint8_t* src,
                            int pixels);
