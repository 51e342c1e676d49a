// The pixel converter through which every change of a bitmap's format goes.
#pragma once

#include <cstdint>

class CZR_DIBSource;
class CCodec_IccTransform;

// Writes width x height pixels of source, taken at (srcLeft, srcTop), in
// destFormat into destBuffer rows of destPitch bytes, optionally through a
// colour transform. For 8-bit palette destinations a 256-entry palette is
// returned through outPalette; the caller frees it with ZR_MemFree, also on
// failure.
bool ZR_ConvertPixels(uint32_t destFormat, uint8_t* destBuffer, int destPitch, int width,
                      int height, const CZR_DIBSource* source, int srcLeft, int srcTop,
                      uint32_t*& outPalette, CCodec_IccTransform* transform);
