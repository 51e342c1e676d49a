// Bitmaps owned by the graphics tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "core/graphics/zr_dib.h"

namespace zr_gfxtest {

using Bitmap = std::unique_ptr<CZR_DIBitmap>;

// A new zeroed bitmap; a failed creation fails the test.
inline Bitmap Make(int w, int h, uint32_t format) {
  Bitmap b(new CZR_DIBitmap);
  EXPECT_TRUE(b->Create(w, h, format));
  return b;
}

}  // namespace zr_gfxtest
