#!/usr/bin/env python3
"""Writes the seed inputs of tests/fuzz/simd_rows_fuzz.cpp: one per compositor
family, each a case header (pair, blend, width, flags, bit offset) followed by
pixel bytes weighted towards 0 and 255."""
import os
import random
import sys

# name: (pair index in kPairs, blend index in kBlends, width, flags, bit offset)
SEEDS = {
    "argb_onto_argb": (0, 1, 640, 0b0010, 0),
    "rgb_onto_argb_clip": (5, 3, 700, 0b0010, 0),
    "argb_onto_rgb_order": (8, 12, 1024, 0b0001, 0),
    "rgb_onto_rgb": (9, 9, 641, 0b0000, 0),
    "onto_grey": (12, 5, 650, 0b0010, 0),
    "cmyk_onto_grey": (16, 1, 656, 0b0000, 0),
    "alpha_onto_mask": (1, 0, 700, 0b0010, 0),
    "bit_mask": (23, 13, 700, 0b0010, 5),
    "byte_mask": (29, 2, 1100, 0b0000, 0),
    "palette_1bpp": (34, 0, 777, 0b0010, 3),
    "palette_8bpp_grey": (37, 1, 640, 0b0110, 0),
}


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(25)
    for name, (pair, blend, width, flags, offset) in SEEDS.items():
        w = (width - 640) % 461
        header = bytes([pair, blend, w & 0xFF, w >> 8, flags, offset])
        body = bytes(rng.choice([0, 0, 255, 255, 1, 254, rng.randrange(256)])
                     for _ in range(509))
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(header + body)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else
         os.path.join(os.path.dirname(__file__), "..", "..", "tests", "fuzz", "corpus",
                      "simd_rows_fuzz"))
