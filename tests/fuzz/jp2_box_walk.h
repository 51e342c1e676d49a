// What the JP2 fuzz targets do with the boxes they open: read each body (up
// to 64 KiB) and walk the sub-boxes of super-boxes, eight levels deep.
#pragma once

#include "core/jpeg2000/jp2/jp2_source.h"

namespace jp2_fuzz {

// askComplete: also asks each box whether its contents are all available
// (the cached sources answer from their data-bins).
inline void WalkBox(rvu_supp::jp2_input_box& box, int depth, bool askComplete) {
  rvu_supp::rvu_byte buf[256];
  int total = 0, got;
  while (total < (1 << 16) && (got = box.read(buf, int(sizeof(buf)))) > 0)
    total += got;
  if (askComplete) box.contents_complete();
  if (depth < 8 && rvu_supp::jp2_is_superbox(box.get_box_type())) {
    rvu_supp::jp2_input_box sub;
    while (sub.open(&box)) WalkBox(sub, depth + 1, askComplete);
  }
  box.close();
}

// Walks at most 1000 top-level boxes from a file offset.
inline void WalkTopLevel(rvu_supp::jp2_family_src& family, int offset, bool askComplete) {
  rvu_supp::jp2_input_box box;
  if (!box.open(&family, rvu_supp::jp2_locator(offset, -1, 0))) return;
  int boxes = 0;
  do {
    WalkBox(box, 0, askComplete);
  } while (++boxes < 1000 && box.open_next());
}

}  // namespace jp2_fuzz
