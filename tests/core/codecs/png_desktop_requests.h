// The transforms the desktop controls request of a sequential PNG decoder,
// by the image's colour type: 8-bit samples, grey expanded to 8 bits, the
// other types as B, G, R (and alpha) bytes; screen gamma 2.2.
#pragma once

#include "core/codecs/codec_host.h"

namespace png_test {

inline void RequestDesktopTransforms(ICodec_PngDecoder* d) {
  d->SetStrip16();
  const int type = d->GetColourType();
  if (type == 0) d->SetExpandGray();
  if (type == 2 || type == 3) d->SetPaletteToRgb(), d->SetBgrOrder();
  if (type == 4 || type == 6) d->SetExpandGray(), d->SetExpandToRgb(), d->SetBgrOrder();
  d->SetGamma(2.2);
}

}  // namespace png_test
