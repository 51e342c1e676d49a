#!/usr/bin/env python3
"""Whole-process timing of the tools beside the peers' command lines: imgconv
on JBIG2 pages beside jbig2dec: a small one (the T.88 sample's first page, 64 x
56), the shared 1728 x 2339 fax pages 042_1 (one generic region) and 042_11
(Huffman symbols and text), and a sparse 300-dpi letter page of 2550 x 3300
(three blocks of the shared scanned page on white, made with ImageMagick into
build/bench-data/: its Group 4 coding becomes the page's one MMR generic
region, and jbig2dec must decode the file to exactly ImageMagick's page); on a
64 x 64 JPEG (made from a photo of the shared data with ImageMagick) beside
djpeg; and on a 4000 x 4000 photograph (the shared astronaut, resized by
ImageMagick, made once into build/bench-data/) in each format beside the peer
that reads it: baseline and progressive JPEG (cjpeg -quality 90) beside djpeg,
PNG beside pngtopnm, LZW TIFF beside tiff2rgba, 24-bit BMP beside bmptopnm and
256-colour GIF beside giftopnm (at most 11 runs each). Each program writes its
plainest output (PAM, PBM, PPM; RGBA TIFF for tiff2rgba) into a file of a
scratch folder. The runs of a pair alternate so that the machine's load falls
on both alike; the medians of wall time, of CPU time (user and system, from
the child's resource usage) and of peak resident memory (five runs) are
reported with our tool's ratio to the peer. A row times imgconv ending at its
usage check, before the imaging core starts: the cost of starting the process
and loading its libraries alone.

Then j2k_decode beside opj_decompress, both writing PGX files, on a large
tiled stream made once into build/bench-data/ (ImageMagick and opj_compress):
an 8000 x 8000 RGB mosaic of the shared photographs (each cropped to 2000 x
2000, the first six twice), lossless in tiles of 256 x 256 with a TLM segment
(some 32 MB): a 256 x 256 region within one tile and one across the corners of
four (-d X0,Y0,X1,Y1 for the peer), of which the tool reads the main header
and the tiles the region meets, and the whole image (at most 5 runs). Last,
what a region within one tile reads from the disk when the file's pages are
not in the page cache (dropped before each run with posix_fadvise,
POSIX_FADV_DONTNEED): the megabytes of file system input GNU time counts (%I,
in 512-byte blocks), the median of five runs of each. Run by hand on a quiet
machine, after a release build; needs jbig2dec, libjpeg-turbo-progs,
ImageMagick, netpbm, libtiff-tools, libopenjp2-tools and GNU time (which reads
the peak memory of the first five runs). --select WORD runs only the rows
whose name holds WORD (J2K for those of j2k_decode, which then needs only that
tool in the build).

usage: imgconv_process.py [--build DIR] [--runs N] [--select WORD]
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run_once(argv, status=0):
    """Wall and CPU seconds of one run of argv; a run ending with another exit
    status than `status` ends the script. argv may end with ">", FILE: its
    standard output then goes to FILE (cut to nothing as the run starts),
    else nowhere."""
    out = os.devnull
    if len(argv) > 2 and argv[-2] == ">":
        argv, out = argv[:-2], argv[-1]
    # Cutting an old output to nothing is part of the run, as it is where a
    # program writes its output itself.
    start = time.perf_counter()
    with open(os.devnull, "wb") as null, open(out, "wb") as stdout:
        pid = os.posix_spawnp(argv[0], argv, os.environ,
                              file_actions=[(os.POSIX_SPAWN_DUP2, stdout.fileno(), 1),
                                            (os.POSIX_SPAWN_DUP2, null.fileno(), 2)])
        _, exit_status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(exit_status) != status:
        sys.exit("failed: " + " ".join(argv))
    return wall, usage.ru_utime + usage.ru_stime


def peak_kb(argv, status=0):
    """Peak resident kilobytes of one run of argv, as GNU time reads them. (A
    child spawned from here would report at least this script's own peak:
    the kernel carries a process's peak across exec.)"""
    with tempfile.NamedTemporaryFile("r") as report:
        run_once(["time", "-f", "%M", "-o", report.name, *argv], status)
        return int(report.read().split()[-1])


def compare(name, ours, peer, runs, our_status=0):
    statuses = {"ours": our_status, "peer": 0}
    for key, argv in (("ours", ours), ("peer", peer)):  # warm the page cache, check both
        for _ in range(3):
            run_once(argv, statuses[key])
    samples = {"ours": ([], [], []), "peer": ([], [], [])}
    for run in range(runs):
        for key, argv in (("ours", ours), ("peer", peer)):
            wall, cpu, memory = samples[key]
            run_wall, run_cpu = run_once(argv, statuses[key])
            wall.append(run_wall)
            cpu.append(run_cpu)
            if run < 5:
                memory.append(peak_kb(argv, statuses[key]))
    ow, oc, om = (statistics.median(column) for column in samples["ours"])
    pw, pc, pm = (statistics.median(column) for column in samples["peer"])
    print(f"{name:<38} {ow * 1000:8.2f} {pw * 1000:8.2f} {ow / pw:6.2f}x   "
          f"{oc * 1000:8.2f} {pc * 1000:8.2f} {oc / pc:6.2f}x   "
          f"{om / 1024:7.1f} {pm / 1024:7.1f} {om / pm:6.2f}x")


def cold_read_mb(argv, path, status=0):
    """Megabytes one run of argv reads from the disk (GNU time's %I, blocks
    of 512 bytes), with the pages of `path` dropped from the page cache
    first."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fdatasync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)
    with tempfile.NamedTemporaryFile("r") as report:
        run_once(["time", "-f", "%I", "-o", report.name, *argv], status)
        return int(report.read().split()[-1]) * 512 / 1e6


def cold_compare(name, ours, peer, path):
    got = {key: statistics.median(cold_read_mb(argv, path) for _ in range(5))
           for key, argv in (("ours", ours), ("peer", peer))}
    print(f"{name:<38} read from the disk, MB: ours {got['ours']:.2f}, peer {got['peer']:.2f}"
          f" (of {os.path.getsize(path) / 1e6:.1f})")


def sparse_page(data, inputs):
    """The sparse letter page as a JBIG2 file (made once): ImageMagick puts
    three copies of the scanned page, tripled and thresholded, on a white
    2550 x 3300 page and codes it with Group 4; that code becomes the MMR
    generic region of a one-page sequential file (file header, page
    information at 300 dpi, the region, end of page, end of file)."""
    path = os.path.join(inputs, "sparse_letter.jb2")
    if os.path.exists(path):
        return path
    pbm, g4 = os.path.join(inputs, "sparse_letter.pbm"), os.path.join(inputs, "sparse_letter.g4")
    block = ["(", os.path.join(data, "photos", "page.png"), "-resize", "300%",
             "-lat", "40x40-8%", ")"]
    subprocess.run(["convert", "-size", "2550x3300", "xc:white",
                    *block, "-geometry", "+300+300", "-composite",
                    *block, "-geometry", "+1100+1200", "-composite",
                    *block, "-geometry", "+300+2200", "-composite",
                    "-monochrome", pbm], check=True, stderr=subprocess.DEVNULL)
    subprocess.run(["convert", pbm, "-compress", "Group4", "group4:" + g4], check=True)
    with open(g4, "rb") as f:
        coded = f.read()

    def segment(number, kind, body):  # 4-byte number, flags, no referred segments, page 1
        return struct.pack(">IBBBI", number, kind, 0, 1, len(body)) + body

    ppm = 11811  # 300 dpi in pixels per metre
    page = struct.pack(">IIIIBH", 2550, 3300, ppm, ppm, 0, 0)
    region = struct.pack(">IIIIBB", 2550, 3300, 0, 0, 0, 1) + coded  # OR, MMR
    stream = (b"\x97JB2\r\n\x1a\n\x01" + struct.pack(">I", 1) + segment(0, 48, page) +
              segment(1, 38, region) + segment(2, 49, b"") + segment(3, 51, b""))
    with tempfile.TemporaryDirectory() as scratch:
        made, decoded = os.path.join(scratch, "page.jb2"), os.path.join(scratch, "page.pbm")
        with open(made, "wb") as f:
            f.write(stream)
        subprocess.run(["jbig2dec", "-q", "-o", decoded, made], check=True)
        with open(decoded, "rb") as a, open(pbm, "rb") as b:
            if a.read() != b.read():
                sys.exit("jbig2dec does not decode the sparse page to ImageMagick's page")
        shutil.move(made, path)
    return path


def large_photos(data, inputs):
    """The paths of the shared astronaut at 4000 x 4000 in each format of the
    large rows, by format (made once)."""
    files = {"jpeg": "astronaut4000.jpg", "progressive": "astronaut4000_progressive.jpg",
             "png": "astronaut4000.png", "tiff": "astronaut4000_lzw.tif",
             "bmp": "astronaut4000.bmp", "gif": "astronaut4000.gif"}
    paths = {key: os.path.join(inputs, name) for key, name in files.items()}
    if not all(os.path.exists(path) for path in paths.values()):
        with tempfile.TemporaryDirectory() as scratch:
            ppm = os.path.join(scratch, "astronaut4000.ppm")
            subprocess.run(["convert", os.path.join(data, "photos", "astronaut.png"), "-resize",
                            "4000x4000!", "-type", "TrueColor", "-depth", "8", ppm], check=True)
            made = {key: os.path.join(scratch, name) for key, name in files.items()}
            for key, options in (("jpeg", []), ("progressive", ["-progressive"])):
                subprocess.run(["cjpeg", "-quality", "90", *options, "-outfile", made[key], ppm],
                               check=True)
            for key, options in (("png", []), ("tiff", ["-compress", "LZW"]),
                                 ("gif", ["-colors", "256"])):
                subprocess.run(["convert", ppm, *options, made[key]], check=True)
            subprocess.run(["convert", ppm, "-type", "TrueColor", "BMP3:" + made["bmp"]],
                           check=True)
            for key in files:
                shutil.move(made[key], paths[key])
    return paths


def large_tiled_stream(data, inputs):
    """The 8000 x 8000 lossless stream in tiles of 256 x 256 with TLM (made
    once): sixteen cells of 2000 x 2000 cut from the shared photographs (in
    name order, then the first six again), set side by side four by four,
    and coded by opj_compress."""
    path = os.path.join(inputs, "mosaic8000_t256_tlm.j2k")
    if os.path.exists(path):
        return path
    photos = sorted(os.path.join(data, "photos", name)
                    for name in os.listdir(os.path.join(data, "photos")))
    cells = (photos + photos[:6])[:16]
    with tempfile.TemporaryDirectory() as scratch:
        pixels = []
        for k, photo in enumerate(cells):
            cell = os.path.join(scratch, f"cell{k}.ppm")
            subprocess.run(["convert", photo, "-resize", "2000x2000^", "-gravity", "center",
                            "-extent", "2000x2000", "-type", "TrueColor", "-depth", "8", cell],
                           check=True, stderr=subprocess.DEVNULL)
            with open(cell, "rb") as f:
                pixels.append(f.read()[-2000 * 2000 * 3:])
        mosaic = os.path.join(scratch, "mosaic.ppm")
        with open(mosaic, "wb") as out:
            out.write(b"P6\n8000 8000\n255\n")
            for row in range(4):
                for y in range(2000):
                    for col in range(4):
                        out.write(pixels[4 * row + col][y * 6000:(y + 1) * 6000])
        made = os.path.join(scratch, "made.j2k")
        subprocess.run(["opj_compress", "-i", mosaic, "-o", made, "-t", "256,256", "-TLM"],
                       check=True, stdout=subprocess.DEVNULL)
        shutil.move(made, path)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--select", default="")
    args = parser.parse_args()
    data = os.environ.get("ZR_TEST_DATA_DIR", os.path.join(ROOT, "..", "shared", "data"))
    tool = os.path.join(args.build, "tools", "imgconv", "imgconv")
    decoder = os.path.join(args.build, "tools", "j2k_decode", "j2k_decode")
    j2k_only = args.select != "" and args.select in "J2K"
    for needed, package in (("jbig2dec", "jbig2dec"), ("djpeg", "libjpeg-turbo-progs"),
                            ("cjpeg", "libjpeg-turbo-progs"), ("convert", "imagemagick"),
                            ("pngtopnm", "netpbm"), ("bmptopnm", "netpbm"),
                            ("giftopnm", "netpbm"), ("tiff2rgba", "libtiff-tools"),
                            ("time", "time"), ("opj_compress", "libopenjp2-tools"),
                            ("opj_decompress", "libopenjp2-tools")):
        if j2k_only and needed not in ("time", "opj_compress", "opj_decompress", "convert"):
            continue
        if not shutil.which(needed):
            sys.exit(f"{needed} is missing (package {package})")
    for program in (decoder,) if j2k_only else (tool, decoder):
        if not os.access(program, os.X_OK):
            sys.exit(f"no {program}: build the release tree first")

    page = os.path.join(data, "jbig2", "t88", "sampledata_page1.jb2")
    inputs = os.path.join(ROOT, "build", "bench-data")
    os.makedirs(inputs, exist_ok=True)
    if not j2k_only:
        sparse = sparse_page(data, inputs)
        jpeg = os.path.join(inputs, "chelsea_64.jpg")
        if not os.path.exists(jpeg):
            subprocess.run(["convert", os.path.join(data, "photos", "chelsea.png"), "-resize",
                            "64x64!", "-quality", "90", jpeg], check=True)
        photos = large_photos(data, inputs)
    large = large_tiled_stream(data, inputs)

    def row(name, ours, peer, runs=args.runs, our_status=0):
        if args.select in name:
            compare(name, ours, peer, runs, our_status)

    with tempfile.TemporaryDirectory() as out:
        print(f"median of {args.runs} runs each: wall and CPU milliseconds; "
              f"median of 5: peak resident MB")
        print(f"{'input':<38} {'ours':>8} {'peer':>8} {'ratio':>7}   "
              f"{'cpu ours':>8} {'peer':>8} {'ratio':>7}   "
              f"{'mem ours':>7} {'peer':>7} {'ratio':>7}")
        if not j2k_only:
            pages = [("JBIG2 64x56 / jbig2dec", page),
                     ("JBIG2 042_1 / jbig2dec", os.path.join(data, "jbig2", "ubc", "042_1.jb2")),
                     ("JBIG2 042_11 / jbig2dec",
                      os.path.join(data, "jbig2", "ubc", "042_11.jb2")),
                     ("JBIG2 sparse 2550x3300 / jbig2dec", sparse)]
            for name, jb2 in pages:
                row(name, [tool, jb2, os.path.join(out, "a.pam")],
                    ["jbig2dec", "-q", "-o", os.path.join(out, "b.pbm"), jb2])
            row("JPEG 64x64 / djpeg",
                [tool, jpeg, os.path.join(out, "c.pam")],
                ["djpeg", "-outfile", os.path.join(out, "d.ppm"), jpeg])
            row("start only / djpeg", [tool, jpeg, os.path.join(out, "e.none")],
                ["djpeg", "-outfile", os.path.join(out, "d.ppm"), jpeg], our_status=2)
            ppm = os.path.join(out, "l.ppm")
            for name, key, peer in (
                    ("JPEG 4000x4000 / djpeg", "jpeg", ["djpeg", "-outfile", ppm]),
                    ("JPEG progressive 4000x4000 / djpeg", "progressive",
                     ["djpeg", "-outfile", ppm]),
                    ("PNG 4000x4000 / pngtopnm", "png", ["pngtopnm"]),
                    ("TIFF LZW 4000x4000 / tiff2rgba", "tiff", ["tiff2rgba"]),
                    ("BMP 24-bit 4000x4000 / bmptopnm", "bmp", ["bmptopnm"]),
                    ("GIF 256 colours 4000x4000 / giftopnm", "gif", ["giftopnm"])):
                if key == "tiff":
                    peer = peer + [photos[key], os.path.join(out, "l.tif")]
                elif peer[0] == "djpeg":
                    peer = peer + [photos[key]]
                else:
                    peer = peer + [photos[key], ">", ppm]
                row(name, [tool, photos[key], os.path.join(out, "l.pam")], peer,
                    min(args.runs, 11))
        for name, region in (("J2K 256x256 of 8000x8000 / opj -d", "3840,3840,4096,4096"),
                             ("J2K 256x256 over 4 tiles / opj -d", "3968,3968,4224,4224")):
            row(name, [decoder, "--region", region, large, os.path.join(out, "f")],
                ["opj_decompress", "-i", large, "-o", os.path.join(out, "g.pgx"), "-d", region])
        row("J2K whole 8000x8000 / opj", [decoder, large, os.path.join(out, "h")],
            ["opj_decompress", "-i", large, "-o", os.path.join(out, "k.pgx")], min(args.runs, 5))
        name = "J2K cold 256x256 of 8000x8000"
        if args.select in name:
            region = "3840,3840,4096,4096"
            cold_compare(name, [decoder, "--region", region, large, os.path.join(out, "f")],
                         ["opj_decompress", "-i", large, "-o", os.path.join(out, "g.pgx"), "-d",
                          region], large)


if __name__ == "__main__":
    main()
