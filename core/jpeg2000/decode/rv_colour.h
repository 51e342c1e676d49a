// The reversible (RCT) and irreversible (ICT) colour transforms of the first
// three components, in place over lines of each sample form.
#pragma once

#include <cstdint>

namespace rvu_core {

class rvu_sample_line;

// Routine over three line buffers (components 0, 1, 2) and a sample count.
typedef void (*rvu_colour_routine)(void* c0, void* c1, void* c2, int count);

// Slots: 0 RCT forward 16-bit, 1 ICT inverse float, 2 ICT inverse 16-bit
// fixed point, 3 RCT forward 32-bit, 4 RCT inverse 32-bit, 5 RCT inverse
// 16-bit, 6 ICT forward 16-bit fixed point, 7 ICT forward float.
extern const rvu_colour_routine* const rvu_colour_transform_table;

// Converts the first `count` samples of the three lines from YCbCr (or the
// RCT's Y, B - G, R - G) to RGB in place; a negative count means the width
// of the component-0 line.  The routine follows component 0's form.
void rvu_ycc_to_rgb_lines(rvu_sample_line& c0, rvu_sample_line& c1,
                          rvu_sample_line& c2, int count = -1);

}  // namespace rvu_core
