// The glyph store of the text calls (text_layout.cpp): what was rendered of
// the glyphs measured and drawn, for every face and size together, within
// one bound.
#pragma once

#include <cstddef>

namespace zrtext {

constexpr size_t kGlyphStoreBound = size_t(4) << 20;

// What the store holds now, in bytes: its records and images, each with
// the allocator's words and the hash table's share. Takes the faces' lock,
// which a thread holding a text font (text_layout.h) already holds.
size_t GlyphStoreBytes();

// How many glyph images have been rendered since the process started (kept
// or not). Takes the faces' lock, as GlyphStoreBytes does.
size_t GlyphImagesRendered();

}  // namespace zrtext
