# Prints the JP2 header values glymur reads from a file, one box a line, for
# jp2_header_test.cpp to compare with the engine's reading.
import sys
import warnings

import glymur

warnings.simplefilter("ignore")


def walk(boxes):
    for b in boxes:
        t = b.box_id
        if t == "ihdr":
            print("ihdr", b.height, b.width, b.num_components,
                  b.bits_per_component, int(b.signed), b.compression,
                  int(b.colorspace_unknown), int(b.ip_provided))
        elif t == "colr":
            size = b.icc_profile_header["Size"] if b.icc_profile_header else 0
            space = b.colorspace if b.colorspace is not None else -1
            print("colr", b.method, b.precedence, b.approximation, space, size)
        elif t == "cdef":
            print("cdef", *["%d,%d,%d" % v for v in
                            zip(b.index, b.channel_type, b.association)])
        elif t == "pclr":
            print("pclr", b.palette.shape[0], b.palette.shape[1],
                  *["%d,%d" % (d, int(s)) for d, s in
                    zip(b.bits_per_component, b.signed)])
            for row in b.palette:
                print("entry", *row.tolist())
        elif t == "cmap":
            print("cmap", *["%d,%d,%d" % v for v in
                            zip(b.component_index, b.mapping_type,
                                b.palette_index)])
        elif t in ("resc", "resd"):
            print(t, repr(b.vertical_resolution), repr(b.horizontal_resolution))
        if getattr(b, "box", None):
            walk(b.box)


walk(glymur.Jp2k(sys.argv[1]).box)
