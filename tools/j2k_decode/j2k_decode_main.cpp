// j2k_decode [-r N] [--precise] [--region X0,Y0,X1,Y1] [--max-pixels N] FILE
// OUT: decodes every output component of a JPEG 2000 code-stream (for a JP2
// file, of its code-stream) with N discarded resolution levels, limited by
// --region to the canvas from column X0 and row Y0 up to (not including) X1
// and Y1, and writes OUT_C.pgx per component at the component's precision.
// The files are filled row by row as each row of tiles is decoded, so that
// the tool holds one row per component, never a whole component.  Each is
// written as a new file beside its path, and only once every one is whole
// do they replace what stood at their paths, one after another: a failure
// before then leaves every old one as it stood and takes the new ones away
// (zrfile::OutputFile; a device, a FIFO, a pipe or a file that cannot be
// replaced is written in place, the tool's own descriptor as it stands, and
// a code-stream is never read again after bytes went there).  The image at
// that reduction (the region's part of the canvas, each edge divided by 2^N
// and rounded up) above --max-pixels samples (default 2^28, 0 for no limit)
// is refused before a tile is opened, as is a region that holds no sample of
// some component, and N above the resolution levels of the code-stream or
// of a tile (N above 32 is a wrong command line).  Exit status 0 on
// success, 1 when the engine refuses the data, memory runs out (an input
// that is no file read whole among it) or the image has nothing to give
// for the options, 2 for a wrong command line, a file that cannot be read
// (a read that fails among it) or written, or an input cut short or
// changed while it was read, 3 for an image above the limit.  FILE, a
// regular file, is read only where the decode reads (for a region, the
// main header and the tiles it meets); anything else is read whole
// first.  A code-stream whose TLM segments the
// engine refuses, or which they do not describe (found when the first tile
// is read, before any sample is written), or whose PLT segments it refuses
// (out of their order, unfit to place the packets, or not describing the
// packets where they place them), is read again in sequence, without
// them: one line says so when that succeeds; when it fails too, the first
// reading's messages, a line saying it is read again, and the second
// reading's, the tool's own reason last.  A code-stream cut short is
// decoded as far as its data go, with the engine's warning naming the
// tile its data end in, the tiles left incomplete and those that got no
// data; one cut in its main header is refused.  A read of
// FILE that fails or comes short (a failing disk, the file cut short while
// it is read) stops the tool before it writes a row made after it: what
// cannot be taken back (a pipe, a FIFO, a device) keeps the rows written
// before, whole, and gets no other.
//
// With --render NY/DY[,NX/DX] (--precise allowed) the tool renders the image
// instead, through the region decompressor with the code-stream's own channel
// mapping, expanded by NY/DY vertically and NX/DX horizontally, into OUT as
// 8-bit PNM (P5 for one channel, P6 for three: the code-stream's mapping
// gives no other count); the rows go to the file in order as each `process`
// call delivers them, so that the tool never holds the image, and OUT may
// be a pipe or a FIFO.  A rendering of no pixel (an expansion too small for
// the image) is refused with status 1.
//
// Every failure says why on stderr: the engine's message when it refuses
// the data, or a line of the tool's (for a wrong command line, followed by
// the usage unless the line says all).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/jpeg2000/decode/rv_decode_all.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "core/jpeg2000/jp2/jp2_source.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/common/rv_sample_memory.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "core/jpeg2000/jp2/rvu_channel_mapping.h"
#include "core/jpeg2000/render/rvu_region_decompressor.h"
#include "platform/kernel/output_file.h"
#include "tools/common/j2k_tool_io.h"
#include "tools/common/pixel_limit.h"
#include "tools/j2k_decode/ordered_rows.h"

using namespace rvu_core;

namespace {

// What the tool refuses to do with the image, and its exit status.
struct refusal {
  int status;
  std::string why;
};

// -r N with fewer resolution levels in the code-stream (or in a tile, once
// it is open) would give lines of nothing.
void check_levels(rvu_codestream& cs, int discard) {
  const int levels = cs.get_fewest_levels();
  if (discard > levels)
    throw refusal{1, "-r " + std::to_string(discard) +
                         " discards more resolution levels than the code-stream has (" +
                         std::to_string(levels) + ")"};
}

// "X0,Y0,X1,Y1" of a region, as --region takes it.
std::string region_text(const rvu_dims& r) {
  return std::to_string(r.pos.x) + "," + std::to_string(r.pos.y) + "," +
         std::to_string(int64_t(r.pos.x) + r.size.x) + "," +
         std::to_string(int64_t(r.pos.y) + r.size.y);
}

// The canvas region at a reduction: each edge divided by 2^levels, rounded
// up, as the components with no sub-sampling place it.
rvu_dims reduced(const rvu_dims& region, int levels) {
  const int64_t scale = int64_t(1) << levels;
  auto edge = [scale](int64_t v) { return int((v + scale - 1) / scale); };
  const int y0 = edge(region.pos.y), x0 = edge(region.pos.x);
  return rvu_dims(rvu_coords(y0, x0),
                  rvu_coords(edge(int64_t(region.pos.y) + region.size.y) - y0,
                             edge(int64_t(region.pos.x) + region.size.x) - x0));
}

// One output file: its header is written when it is opened, its rows as
// they are decoded.
struct pgx_file {
  std::string path;
  zrfile::OutputFile file;
  rvu_dims dims;  // the component's region on its grid
  int precision = 0;
  bool is_signed = false;
  // The value of the samples that no tile gives (a tile with no data in
  // the stream): the zero sample, as whole-image decoding and rendering
  // give them.
  int32_t blank = 0;
  std::vector<int32_t> samples;  // the rows being assembled, one after another
  std::vector<uint8_t> bytes;    // one row

  int32_t* row(int k) { return samples.data() + size_t(k) * size_t(dims.size.x); }
  // Writes row k of those being assembled and blanks it.
  bool write_row(int k) {
    int32_t* r = row(k);
    const size_t w = size_t(dims.size.x);
    if (precision > 8) {
      for (size_t x = 0; x < w; x++) {
        const uint32_t v = uint32_t(r[x]);
        bytes[2 * x] = uint8_t(v >> 8);
        bytes[2 * x + 1] = uint8_t(v);
      }
    } else {
      for (size_t x = 0; x < w; x++) bytes[x] = uint8_t(r[x]);
    }
    std::fill(r, r + w, blank);
    return std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) == bytes.size();
  }
};

// The input file, its path and the source the engine reads it through: a
// reading of it that ends is checked against it (guarded).
struct input_file {
  const char* path = nullptr;
  zrfile::InputFile* file = nullptr;
  zr_tools::input_source* source = nullptr;
};
input_file g_input;

// Thrown instead of writing what the engine made once a read of the input
// failed or came short: it may be made of bytes the engine never got.
// What was written before is made of bytes read, and goes out whole (a
// pipe or a FIFO cannot take it back; a file is not kept).
struct input_failed {};

// Whether a read of the input has failed or come short.
bool input_came_short() { return g_input.source != nullptr && g_input.source->CameShort(); }

// A tile's share of one component's rows.
struct tile_rows {
  rvu_dims dims;       // the tile-component on the component's grid
  int got = 0;         // rows delivered of those being assembled
  bool ended = false;  // delivers no more rows
};

// The sample pool of a column of tiles and the synthesis that serves its
// tiles in turn, keeping its pullers from one tile to the next.
struct tile_column {
  rvu_sample_arena pool;
  rvu_multi_synthesis ms;  // made in the pool: goes first
};

// Decodes the tiles of one row of tiles and writes their rows, `batch` rows
// of each component at a time, each tile giving its part of those rows
// before the next tile is asked (a tile's lines stay at hand while it is
// read).  When a batch holds every row of the row of tiles, each tile is
// visited once: opened, decoded and closed before the next is opened, so
// that the next tile is made in the structures and the memory the last one
// left (one sample pool and synthesis serve them all).  Otherwise every
// tile of the row stays open while the batches go by, each tile's synthesis
// keeping its lines in the sample pool of its column of tiles, which the
// rows of tiles below use again, as they do its synthesis.  A synthesis may
// hold back a line that another output still has to read: a tile's
// components are therefore served in turn, and only a round over the tiles
// in which none gives anything ends the tiles that still owe lines (their
// samples stay blank).
void decode_tile_row(rvu_codestream& cs, int ty, const rvu_dims& range,
                     std::vector<pgx_file>& files, const rv_decode_options& opt, int batch,
                     std::vector<std::unique_ptr<tile_column>>& columns) {
  const int across = range.size.x;
  const int n = int(files.size());
  std::vector<std::vector<tile_rows>> parts(static_cast<size_t>(n),
                                           std::vector<tile_rows>(static_cast<size_t>(across)));
  std::vector<int> next(size_t(n), 0), rows(size_t(n), 0), first(size_t(n), 0),
      want(size_t(n), 0);
  bool one_visit = true;
  for (int c = 0; c < n; c++) {
    for (int tx = 0; tx < across; tx++)
      cs.get_tile_region(rvu_coords(range.pos.y + ty, range.pos.x + tx), c,
                         parts[size_t(c)][size_t(tx)].dims);
    const rvu_dims& d = parts[size_t(c)][0].dims;
    first[size_t(c)] = d.pos.y;
    rows[size_t(c)] = d.size.y > 0 ? d.size.y : 0;
    one_visit = one_visit && rows[size_t(c)] <= batch;
  }
  std::vector<rvu_tile> tiles(static_cast<size_t>(across));
  std::vector<rvu_multi_synthesis*> synth(static_cast<size_t>(across), nullptr);
  struct closer {
    std::vector<rvu_tile>& tiles;
    std::vector<rvu_multi_synthesis*>& synth;
    ~closer() {
      for (rvu_multi_synthesis* ms : synth)
        if (ms != nullptr) ms->end_tile();
      for (rvu_tile& t : tiles)
        if (t.exists()) t.close();
    }
  } closing{tiles, synth};
  auto open = [&](int tx) {
    rvu_tile& t = tiles[size_t(tx)];
    t = cs.open_tile(rvu_coords(range.pos.y + ty, range.pos.x + tx));
    check_levels(cs, opt.discard_levels);
    const size_t p = one_visit ? 0 : size_t(tx);
    while (columns.size() <= p) columns.push_back(std::make_unique<tile_column>());
    tile_column& column = *columns[p];
    column.pool.restart();
    synth[size_t(tx)] = &column.ms;
    rvu_multi_synthesis& ms = column.ms;
    ms.create(cs, t, nullptr, nullptr, opt.flags | 0x800, 1, &column.pool);
    for (int c = 0; c < n; c++) {
      tile_rows& part = parts[size_t(c)][size_t(tx)];
      part.ended = c >= ms.get_num_components() || part.dims.is_empty();
    }
  };
  auto close = [&](int tx) {
    synth[size_t(tx)]->end_tile();
    synth[size_t(tx)] = nullptr;
    tiles[size_t(tx)].close();
  };
  if (!one_visit)
    for (int tx = 0; tx < across; tx++) open(tx);
  std::vector<int32_t> line;
  // Takes row k of the batch of component c from tile tx into its place.
  auto take = [&](int c, int tx, rvu_sample_line* l, int k) {
    pgx_file& out = files[size_t(c)];
    const tile_rows& p = parts[size_t(c)][size_t(tx)];
    const rvu_multi_synthesis& ms = *synth[size_t(tx)];
    const int yy = first[size_t(c)] + next[size_t(c)] + k - out.dims.pos.y;
    if (yy < 0 || yy >= out.dims.size.y) return;
    const int ox = p.dims.pos.x - out.dims.pos.x;
    int32_t* r = out.row(k);
    if (ox >= 0 && l->width <= out.dims.size.x - ox) {
      // Within the row: converted in place.
      rv_convert_line(l->buf, ms.line_is_reversible(c), l->width, out.precision, out.is_signed,
                      r + ox, !ms.line_is_32bit(c));
      return;
    }
    line.resize(size_t(l->width > 0 ? l->width : 0));
    rv_convert_line(l->buf, ms.line_is_reversible(c), l->width, out.precision, out.is_signed,
                    line.data(), !ms.line_is_32bit(c));
    for (int x = 0; x < l->width; x++) {
      const int xx = ox + x;
      if (xx >= 0 && xx < out.dims.size.x) r[size_t(xx)] = line[size_t(x)];
    }
  };
  // Serves tile tx's part of the batch as far as it goes; true when it gave
  // anything.
  auto serve = [&](int tx) {
    rvu_multi_synthesis& ms = *synth[size_t(tx)];
    bool progress = false;
    for (bool more = true; more;) {
      more = false;
      for (int c = 0; c < n; c++) {
        tile_rows& p = parts[size_t(c)][size_t(tx)];
        if (p.ended || p.got >= want[size_t(c)]) continue;
        rvu_sample_line* l = ms.get_line(c);
        if (l == nullptr) continue;
        take(c, tx, l, p.got++);
        more = progress = true;
      }
    }
    return progress;
  };
  // Ends the parts of tile tx (every tile with tx < 0) still owed.
  auto end_owed = [&](int tx) {
    for (int c = 0; c < n; c++)
      for (int k = 0; k < across; k++) {
        tile_rows& p = parts[size_t(c)][size_t(k)];
        if ((tx < 0 || k == tx) && p.got < want[size_t(c)]) p.ended = true;
      }
  };
  for (;;) {
    bool any = false;
    for (int c = 0; c < n; c++) {
      want[size_t(c)] = std::min(batch, rows[size_t(c)] - next[size_t(c)]);
      any = any || want[size_t(c)] > 0;
      for (tile_rows& p : parts[size_t(c)]) p.got = 0;
    }
    if (!any) break;
    if (one_visit) {
      // Independent of one another: each tile gives all it can, once.
      for (int tx = 0; tx < across; tx++) {
        open(tx);
        serve(tx);
        end_owed(tx);
        close(tx);
      }
    } else {
      for (;;) {
        bool progress = false, pending = false;
        for (int tx = 0; tx < across; tx++) {
          progress = serve(tx) || progress;
          for (int c = 0; c < n; c++) {
            const tile_rows& p = parts[size_t(c)][size_t(tx)];
            pending = pending || (!p.ended && p.got < want[size_t(c)]);
          }
        }
        if (!pending) break;
        if (!progress) {
          end_owed(-1);
          break;
        }
      }
    }
    if (input_came_short()) {
      for (pgx_file& f : files) std::fflush(f.file.stream());
      throw input_failed{};
    }
    for (int c = 0; c < n; c++) {
      pgx_file& out = files[size_t(c)];
      for (int k = 0; k < want[size_t(c)]; k++) {
        const int yy = first[size_t(c)] + next[size_t(c)] + k - out.dims.pos.y;
        if (yy >= 0 && yy < out.dims.size.y && !out.write_row(k))
          throw std::runtime_error(out.path);
      }
      next[size_t(c)] += want[size_t(c)];
    }
  }
}

// Opens an output: memory that runs out is the tool's failure for want of
// memory (status 1), anything else the file's (2).
void open_output(zrfile::OutputFile& file, const std::string& path) {
  if (file.Open(path)) return;
  if (errno == ENOMEM) throw std::bad_alloc();
  throw std::runtime_error(path);
}

// The status of an output that could not be finished, its reason said.
int finish_failed(const char* path) {
  if (errno == ENOMEM) {
    zr_tools::Say("out of memory");
    return 1;
  }
  zr_tools::Say("%s: %s", path, std::strerror(errno));
  return 2;
}

// Whether the code-stream may be read again into `file`: not once bytes
// went where they cannot be taken back, so that a pipe never gets a second
// copy (the line says why).
bool may_read_again(const zrfile::OutputFile& file, const char* path) {
  if (file.CanTakeBack()) return true;
  zr_tools::Say(
      "%s: holds part of this reading, which cannot be taken back (a pipe, a FIFO, a device "
      "or a file written in place): the code-stream is not read again",
      path);
  return false;
}

// Runs `body` and gives the tool's status: the body's own, 1 when the
// engine refused the data (its message is on stderr) or memory ran out, 2
// when a file could not be written (the reason on stderr), a refusal's own
// (with its reason).  Every reason comes after the engine's messages.
// Whatever the body gave, an input whose reading failed, or that was cut
// short or changed while it was read, fails with status 2 and says so:
// what was read of it is not the file (a body that stopped where a read
// failed, input_failed, among it).
template <typename Body>
int guarded(Body body) {
  int status = 0;
  try {
    status = body();
  } catch (const refusal& r) {
    zr_tools::Say("%s", r.why.c_str());
    status = r.status;
  } catch (int) {
    status = 1;
  } catch (const std::bad_alloc&) {
    zr_tools::Say("out of memory");
    status = 1;
  } catch (const std::runtime_error& e) {
    zr_tools::Say("%s: %s", e.what(), std::strerror(errno));
    status = 2;
  } catch (const input_failed&) {
    status = 2;  // the input's fault, said below
  }
  if (g_input.file != nullptr) {
    const std::string fault = zr_tools::InputFaultReason(g_input.path, *g_input.file);
    if (!fault.empty()) {
      // What the engine said of the run's data (held till the run ends)
      // speaks of bytes that are not the file's: only the reason is said.
      zr_tools::EngineMessages().Take();
      zr_tools::Say("%s", fault.c_str());
      status = 2;
    }
  }
  return status;
}

// With `again` given, a code-stream whose length indices were refused
// (TLM segments that disagree with it, PLT segments that cannot place its
// packets) sets it to them (rvu_codestream::refused_length_indices; the
// failure's status returned): the caller reads it again through a source
// that cannot seek.  Not when an output already holds what cannot be taken
// back (may_read_again).
int decode(rvu_compressed_source* src, const rv_decode_options& opt, const rvu_dims* region,
           const char* out, int* again) {
  std::vector<pgx_file> files;
  // Finishes every file before any replaces its path; the path of the
  // first that fails, null when none (what the tool made then goes with
  // `files`).
  auto commit_all = [&]() -> const char* {
    for (pgx_file& f : files)
      if (!f.file.Close()) return f.path.c_str();
    for (pgx_file& f : files)
      if (!f.file.Commit()) return f.path.c_str();
    return nullptr;
  };
  rvu_codestream cs;
  int status = guarded([&] {
    cs.create(src);
    check_levels(cs, opt.discard_levels);
    if (opt.discard_levels > 0 || region != nullptr)
      cs.apply_input_restrictions(0, 0, opt.discard_levels, 0, region);
    rvu_dims canvas;  // the region's part of the canvas, at full resolution
    cs.get_dims(-1, canvas);
    const rvu_dims image = reduced(canvas, opt.discard_levels);
    if (!zr_tools::WithinPixelLimit(image.size.x, image.size.y, opt.max_pixels))
      throw refusal{zr_tools::kOverLimitStatus,
                    zr_tools::PixelLimitMessage(image.size.x, image.size.y, opt.max_pixels)};
    const int n = cs.get_component_count(true);
    files.resize(size_t(n > 0 ? n : 0));
    for (int c = 0; c < n; c++) {
      pgx_file& f = files[size_t(c)];
      cs.get_dims(c, f.dims);
      if (f.dims.is_empty())
        throw refusal{1, (region ? "the region " + region_text(*region) : "the image") +
                             " holds no sample of component " + std::to_string(c) + " at " +
                             std::to_string(opt.discard_levels) + " discarded levels"};
    }
    for (int c = 0; c < n; c++) {
      pgx_file& f = files[size_t(c)];
      f.path = std::string(out) + "_" + std::to_string(c) + ".pgx";
      f.precision = cs.get_precision(c);
      f.is_signed = cs.is_signed_component(c);
      f.blank = rv_zero_sample(f.precision, f.is_signed);
      const size_t w = size_t(f.dims.size.x > 0 ? f.dims.size.x : 0);
      f.bytes.assign(w * (f.precision > 8 ? 2 : 1), 0);
      open_output(f.file, f.path);
      std::fprintf(f.file.stream(), "PG ML %c%d %d %d\n", f.is_signed ? '-' : '+', f.precision,
                   f.dims.size.x, f.dims.size.y);
    }
    rvu_dims range;
    cs.get_tile_range(range);
    // Rows are assembled a batch at a time when tiles lie side by side (each
    // tile gives its part of the batch in one go): as many rows as a tile
    // has, so that each tile is visited once, its lines and structures
    // taken up once, when they come to no more than about 2 MiB of
    // samples; otherwise about 256 KiB of samples, at most 64 rows.  A
    // single column of tiles gives whole rows.
    size_t row_bytes = 0;
    for (const pgx_file& f : files) row_bytes += size_t(f.dims.size.x > 0 ? f.dims.size.x : 0) * 4;
    row_bytes = std::max<size_t>(row_bytes, 1);
    int tile_rows = 1;  // the most rows a tile has in a component (a full row of tiles)
    for (int ty = 0; ty < std::min(range.size.y, 2); ty++)
      for (int c = 0; c < n; c++) {
        rvu_dims d;
        cs.get_tile_region(rvu_coords(range.pos.y + ty, range.pos.x), c, d);
        tile_rows = std::max(tile_rows, d.size.y);
      }
    int batch = 1;
    if (range.size.x > 1)
      batch = size_t(tile_rows) * row_bytes <= (size_t(2) << 20)
                  ? tile_rows
                  : int(std::min<size_t>(64, std::max<size_t>(1, (size_t(256) << 10) / row_bytes)));
    rv_core_local::rv_retry_after_release([&] {
      for (pgx_file& f : files)
        f.samples.assign(size_t(batch) * size_t(f.dims.size.x > 0 ? f.dims.size.x : 0), f.blank);
    });
    std::vector<std::unique_ptr<tile_column>> columns;
    for (int ty = 0; ty < range.size.y; ty++)
      decode_tile_row(cs, ty, range, files, opt, batch, columns);
    return 0;
  });
  if (again != nullptr && status != 0 && cs.exists()) *again = cs.refused_length_indices();
  for (const pgx_file& f : files)
    if (again != nullptr && *again != 0 && !may_read_again(f.file, f.path.c_str())) *again = 0;
  if (cs.exists()) cs.destroy();
  if (status == 0) {
    const char* failed = commit_all();
    if (failed != nullptr) status = finish_failed(failed);
  }
  // On a failure the files the tool made go with `files`; whatever
  // OUT_C.pgx named stays.
  return status;
}

// Renders the whole image at num/den through the region decompressor into a
// PNM file, its rows in order. `again` as for decode.
int render(rvu_compressed_source* src, rvu_coords num, rvu_coords den, bool precise,
           uint64_t max_pixels, const char* out, int* again) {
  rvu_codestream cs;
  zrfile::OutputFile file;
  int status = guarded([&] {
    cs.create(src);
    rvu_supp::rvu_channel_mapping mapping;
    if (!mapping.configure_for_codestream(cs)) {
      zr_tools::Say("the code-stream's components give no channels to render");
      return 1;
    }
    rvu_supp::rvu_region_decompressor rd;
    const rvu_dims region = rd.get_rendered_image_dims(cs, &mapping, -1, 0, num, den);
    if (region.is_empty()) {
      // The image as the rendering sees it: its first channel's component.
      rvu_dims image;
      cs.get_dims(mapping.source_components[0], image);
      zr_tools::Say(
          "rendering at %d/%d,%d/%d of the %d x %d image at %d,%d is empty: no pixel to write",
          num.y, den.y, num.x, den.x, image.size.x, image.size.y, image.pos.x, image.pos.y);
      return 1;
    }
    if (!zr_tools::WithinPixelLimit(region.size.x, region.size.y, max_pixels))
      throw refusal{zr_tools::kOverLimitStatus,
                    zr_tools::PixelLimitMessage(region.size.x, region.size.y, max_pixels)};
    const int nch = mapping.num_channels;
    // Each new region lands at the start of a buffer of up to 128 rows (no
    // more than the image has, nor than an int counts in pixels).
    const int rows = int(std::min<int64_t>({128, region.size.y, 0x7FFFFFFF / region.size.x}));
    const int max_region = region.size.x * rows;
    std::vector<uint8_t> buf;
    rv_core_local::rv_retry_after_release(
        [&] { buf.assign(size_t(max_region) * size_t(nch), 0); });
    open_output(file, out);
    FILE* f = file.stream();
    if (std::fprintf(f, "P%d\n%d %d\n255\n", nch == 1 ? 5 : 6, region.size.x, region.size.y) < 0)
      throw std::runtime_error(out);
    ordered_rows writer(f, region, nch, rows);
    std::vector<uint8_t*> bufs(static_cast<size_t>(nch));
    for (int c = 0; c < nch; c++) bufs[size_t(c)] = buf.data() + c;
    if (!rd.start(cs, &mapping, -1, 0, 0x7FFFFFFF, region, num, den, precise)) {
      // An engine error has given its message; running out of memory has not.
      if (rd.get_start_failure() == RVU_MEMORY_EXCEPTION) throw std::bad_alloc();
      zr_tools::Say("the rendering could not be started");
      return 1;
    }
    rvu_dims incomplete = region, fresh;
    bool more = true;
    while (more && !incomplete.is_empty()) {
      more = rd.process(bufs.data(), false, nch, region.pos, 0, 100000, max_region, incomplete,
                        fresh, 8, true);
      if (input_came_short()) {
        std::fflush(f);
        throw input_failed{};
      }
      switch (writer.take(fresh, buf.data())) {
        case ordered_rows::kWritten:
          break;
        case ordered_rows::kWriteFailed:
          throw std::runtime_error(out);
        case ordered_rows::kOutOfOrder:
          throw refusal{1, "the rendering delivered rows " + std::to_string(fresh.pos.y) + " to " +
                               std::to_string(fresh.pos.y + fresh.size.y - 1) +
                               " out of the order the tool writes them in"};
      }
    }
    int code = 0;
    if (!rd.finish(&code)) {
      // An engine error has given its message; running out of memory has not.
      if (code == RVU_MEMORY_EXCEPTION) throw std::bad_alloc();
      return 1;
    }
    if (!incomplete.is_empty()) {
      zr_tools::Say("the rendering ended before the image was complete");
      return 1;
    }
    return 0;
  });
  if (again != nullptr && status != 0 && cs.exists()) *again = cs.refused_length_indices();
  if (again != nullptr && *again != 0 && !may_read_again(file, out)) *again = 0;
  if (cs.exists()) cs.destroy();
  if (status == 0 && !file.Commit()) status = finish_failed(out);
  // On a failure what the tool made goes with `file`; whatever OUT named
  // stays.
  return status;
}

// "N/D" into num and den; false unless both are whole numbers from 1.
bool ParseFraction(const char* p, const char** rest, int& num, int& den) {
  char* end = nullptr;
  const long n = std::strtol(p, &end, 10);
  if (end == p || *end != '/' || n < 1 || n > 0x7FFFFFFF) return false;
  p = end + 1;
  const long d = std::strtol(p, &end, 10);
  if (end == p || d < 1 || d > 0x7FFFFFFF) return false;
  num = int(n);
  den = int(d);
  *rest = end;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  rv_decode_options opt;
  opt.max_pixels = zr_tools::kDefaultMaxPixels;
  const char* args[2] = {nullptr, nullptr};
  int nargs = 0;
  std::string why;  // what is wrong with the command line, the first thing found
  auto wrong = [&why](const std::string& what) {
    if (why.empty()) why = what;
  };
  rvu_dims region;
  bool have_region = false;
  bool rendering = false;
  rvu_coords num(1, 1), den(1, 1);
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], zr_tools::kMaxPixelsOption) == 0 && i + 1 < argc) {
      if (!zr_tools::ParseMaxPixels(argv[++i], opt.max_pixels)) {
        std::fprintf(stderr, "%s: --max-pixels takes a whole number of pixels (0 for none)\n",
                     argv[0]);
        return 2;
      }
    } else if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != 0 || v < 0 || v > 32)
        wrong(std::string("-r ") + argv[i] +
              ": N is a whole number of resolution levels from 0 to 32");
      opt.discard_levels = int(v);
    } else if (std::strcmp(argv[i], "--precise") == 0) {
      opt.flags |= 1;
    } else if (std::strcmp(argv[i], "--region") == 0 && i + 1 < argc) {
      long v[4] = {0, 0, 0, 0};
      const char* p = argv[++i];
      bool bad = false;
      for (int k = 0; k < 4 && !bad; k++) {
        char* end = nullptr;
        v[k] = std::strtol(p, &end, 10);
        if (end == p || v[k] < 0 || v[k] > 0x7FFFFFFF || *end != (k < 3 ? ',' : 0)) bad = true;
        p = end + 1;
      }
      if (bad) {
        wrong(std::string("--region ") + argv[i] +
              ": X0,Y0,X1,Y1 are four whole numbers from 0 to 2147483647");
      } else if (v[2] <= v[0] || v[3] <= v[1]) {
        std::fprintf(stderr, "%s: --region %s is empty: X0,Y0,X1,Y1 wants X0 < X1 and Y0 < Y1\n",
                     argv[0], argv[i]);
        return 2;
      }
      region = rvu_dims(rvu_coords(int(v[1]), int(v[0])), rvu_coords(int(v[3] - v[1]),
                                                                     int(v[2] - v[0])));
      have_region = true;
    } else if (std::strcmp(argv[i], "--render") == 0 && i + 1 < argc) {
      const char* rest = nullptr;
      rendering = true;
      bool bad = false;
      if (!ParseFraction(argv[++i], &rest, num.y, den.y)) {
        bad = true;
      } else if (*rest == 0) {
        num.x = num.y;
        den.x = den.y;
      } else if (*rest != ',' || !ParseFraction(rest + 1, &rest, num.x, den.x) || *rest != 0) {
        bad = true;
      }
      if (bad)
        wrong(std::string("--render ") + argv[i] +
              ": NY/DY[,NX/DX] are whole numbers from 1 to 2147483647");
    } else if (i + 1 == argc && (std::strcmp(argv[i], "-r") == 0 ||
                                 std::strcmp(argv[i], "--region") == 0 ||
                                 std::strcmp(argv[i], "--render") == 0 ||
                                 std::strcmp(argv[i], zr_tools::kMaxPixelsOption) == 0)) {
      wrong(std::string(argv[i]) + " wants a value");
    } else if (nargs < 2) {
      args[nargs++] = argv[i];
    } else {
      wrong(std::string("one FILE and one OUT are wanted, ") + argv[i] + " is one more");
    }
  }
  if (rendering && (have_region || opt.discard_levels != 0))
    wrong(std::string("--render takes no ") + (have_region ? "--region" : "-r") +
          ": it renders the whole image");
  if (nargs != 2) wrong("FILE and OUT are wanted");
  if (!why.empty()) {
    std::fprintf(stderr,
                 "%s: %s\n"
                 "usage: %s [-r N] [--precise] [--region X0,Y0,X1,Y1] [--max-pixels N] FILE "
                 "OUT\n       %s --render NY/DY[,NX/DX] [--precise] [--max-pixels N] FILE "
                 "OUT.pnm\n",
                 argv[0], why.c_str(), argv[0], argv[0]);
    return 2;
  }
  zrfile::FailWritesOnBrokenPipe();
  zrfile::InputFile input;
  try {
    if (!zr_tools::OpenInput(args[0], input)) return 2;
    zr_tools::RouteEngineMessagesToStderr();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "out of memory\n");
    return 1;
  }
  zr_tools::input_source source(input);
  g_input = {args[0], &input, &source};
  return zr_tools::WithCodestreamSource(
      static_cast<rvu_compressed_source&>(source), [&](rvu_compressed_source* src) {
        // A code-stream whose length indices are refused is read again in
        // sequence (a tile with no tile-part gives the zero sample); not an
        // input whose reading failed, or that was cut short or changed
        // while it was read: the run has failed for it.
        return zr_tools::ReadAgainInSequenceWhenRefused(
            src, [&] { return input.Check() == zrfile::InputFile::kWhole; },
            [&](rvu_compressed_source* from, int* again) {
              if (rendering)
                return render(from, num, den, (opt.flags & 1) != 0, opt.max_pixels, args[1],
                              again);
              return decode(from, opt, have_region ? &region : nullptr, args[1], again);
            });
      });
}
