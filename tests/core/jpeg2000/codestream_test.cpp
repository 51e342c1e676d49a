/*
 * Builds small code-streams in memory, opens them and checks the errors, warnings, comments,
 * tile-part index and canvas geometry that result. A `siz_desc` is turned into a SIZ segment,
 * `stream` or `stream_of_parts` puts further segments and tile-parts around it, and `opened` or
 * `create_error` runs `create` over the bytes. `opened` keeps bytes, source and code-stream
 * together because each refers to the one before it. Tests that count warnings set up
 * `scoped_collectors` before the call that raises them. The last test exercises the coordinate
 * arithmetic alone, without a stream.
 */
#include "core/jpeg2000/codestream/rvu_codestream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "tests/core/jpeg2000/engine_test_support.h"

using namespace rvu_core;
using rv_test::put16;
using rv_test::put32;
using rv_test::scoped_collectors;

namespace {

typedef std::vector<uint8_t> bytes;

struct comp {
  int precision = 8;
  bool is_signed = false;
  int sy = 1, sx = 1;
};

// The defaults give one unsigned 8-bit component on a 16x16 canvas with a single tile. `height`
// and `width` are the far edges on the canvas, not the image size: an origin of 1 with a height of
// 6 gives 5 rows.
struct siz_desc {
  int rsiz = 0;  // 0: profile 2, 1: profile 0, 2: profile 1
  int height = 16, width = 16;
  int y0 = 0, x0 = 0;
  int tile_h = 16, tile_w = 16;
  int ty0 = 0, tx0 = 0;
  std::vector<comp> comps;
  siz_desc() : comps(1) {}
};

// The length field counts itself but not the marker, hence the +2. It has 16 bits, so a body may
// hold at most 65533 bytes.
void segment(bytes& b, int code, const bytes& body) {
  put16(b, code);
  put16(b, int(body.size()) + 2);
  b.insert(b.end(), body.begin(), body.end());
}

bytes siz_segment(const siz_desc& d) {
  bytes s;
  put16(s, d.rsiz);
  // The segment stores the horizontal value of each pair first, while `siz_desc` and `rvu_coords`
  // put the vertical one first.
  for (int v : {d.width, d.height, d.x0, d.y0, d.tile_w, d.tile_h, d.tx0, d.ty0})
    put32(s, uint32_t(v));
  put16(s, int(d.comps.size()));
  for (const comp& c : d.comps) {
    // The low bits hold the precision less one and the top bit marks signed samples: 12 signed
    // bits give 0x8B.
    s.push_back(uint8_t((c.precision - 1) | (c.is_signed ? 0x80 : 0)));
    s.push_back(uint8_t(c.sx));
    s.push_back(uint8_t(c.sy));
  }
  bytes b;
  segment(b, RVU_SIZ, s);
  return b;
}

// SOC, SIZ, the given segments, then one empty tile-part per tile and EOC.
bytes stream(const siz_desc& d, const bytes& extra = {}, int tiles = 1) {
  bytes b = {0xFF, 0x4F};
  bytes s = siz_segment(d);
  b.insert(b.end(), s.begin(), s.end());
  b.insert(b.end(), extra.begin(), extra.end());
  for (int t = 0; t < tiles; t++) {
    put16(b, RVU_SOT);
    put16(b, 10);
    put16(b, t);
    // The tile-part length runs from the first byte of the SOT marker: 12 bytes of SOT segment and
    // 2 of SOD, so 14 means no data.
    put32(b, 14);
    b.push_back(0);
    // The count of tile-parts in the tile is given as 1, matching the single index 0 before it.
    b.push_back(1);
    put16(b, RVU_SOD);
  }
  put16(b, RVU_EOC);
  return b;
}

// A code-stream opened over bytes; destroyed at the end of the scope.
struct opened {
  // The member order matters: `src` is built from a pointer into `data`, so `data` has to be
  // initialised first.
  bytes data;
  rvu_simple_mem_source src;
  rvu_codestream cs;
  explicit opened(bytes d) : data(std::move(d)), src(data.data(), int(data.size())) {
    cs.create(&src);
  }
  // The destructor body runs before the members go, so the code-stream is closed while its source
  // and bytes still exist.
  ~opened() { cs.destroy(); }
  rv_core_local::rv_stream_state& st() { return *cs.get_state(); }
};

// The engine error `create` raises over the bytes ("<none>" when it works);
// the partly built state is destroyed.
std::string create_error(const bytes& data) {
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  std::string text = rv_test::engine_error_of([&] { cs.create(&src); });
  cs.destroy();
  EXPECT_FALSE(cs.exists());
  return text;
}

TEST(CodestreamCreateTest, RefusedStarts) {
  struct refusal {
    bytes data;
    const char* text;
  };
  siz_desc many;
  // One component above the limit of 16384. The SIZ length is then 38 + 3 x 16385 = 49193, which
  // still fits its 16-bit field, so it is the count that gets refused.
  many.comps.assign(16385, comp());
  siz_desc wide;
  // Tiles of one sample on a 65536-wide row make 65536 tiles, one more than allowed.
  wide.height = 1;
  wide.width = 65536;
  wide.tile_h = wide.tile_w = 1;
  siz_desc off;
  off.y0 = off.ty0 = 0;
  off.x0 = 20;  // beyond the first tile
  siz_desc nothing;
  nothing.height = 0;
  const refusal cases[] = {
      {{0x00, 0x00}, "Code-stream must start with an SOC marker!"},
      {{0xFF, 0x4F}, "the main header is cut short"},
      {{0xFF, 0x4F, 0xFF, 0x52, 0x00, 0x02}, "must contain a valid SIZ marker segment"},
      {stream(many), "16384"},
      {stream(wide), "Maximum number of allowable tiles is 65535"},
      {stream(off), "Illegal"},
      {stream(nothing), ""},
  };
  for (const refusal& r : cases) {
    const std::string text = create_error(r.data);
    EXPECT_NE(text, "<none>") << r.text;
    EXPECT_NE(text.find(r.text), std::string::npos) << text;
  }
  // The values exactly at both limits must pass. `stream` writes just one tile-part here, so
  // `create` has to succeed without seeing the other 65534 tiles.
  siz_desc most;
  most.comps.assign(16384, comp());
  EXPECT_EQ(create_error(stream(most)), "<none>");
  siz_desc tiles;
  tiles.height = 1;
  tiles.width = 65535;
  tiles.tile_h = tiles.tile_w = 1;
  EXPECT_EQ(create_error(stream(tiles)), "<none>");
  siz_desc one;
  one.height = one.width = one.tile_h = one.tile_w = 1;
  opened o(stream(one));
  EXPECT_EQ(o.cs.get_num_tiles_across() * o.cs.get_num_tiles_down(), 1);
}

TEST(CodestreamCreateTest, ProfileChecksWarnOnce) {
  struct profile_case {
    int tile;
    int origin;
    int sampling;
    int warnings;
    int profile;
  };
  // Two tiles of 128 are allowed; tiles of 256, origins away from 0 and a
  // sampling of 3 each warn, and only the first failing check is reported.
  const profile_case cases[] = {
      {128, 0, 1, 0, 0}, {256, 0, 1, 1, 2}, {128, 1, 1, 1, 2},
      {0, 0, 3, 1, 2},   {256, 1, 3, 1, 2},
  };
  for (const profile_case& c : cases) {
    scoped_collectors collect;
    siz_desc d;
    // An `rsiz` of 1 declares profile 0, whose limits are then checked. A stream that breaks one
    // is still opened, but reports profile 2.
    d.rsiz = 1;
    const int tile = c.tile == 0 ? 128 : c.tile;  // 0: a single tile
    d.tile_h = d.tile_w = tile;
    d.height = tile;
    d.width = c.tile == 0 ? tile : 2 * tile;
    d.y0 = d.x0 = d.ty0 = d.tx0 = c.origin;
    // The far edges move with the origin, so the tile count stays the same: with origin 1 and
    // tiles of 128 the width is 257, still two tiles.
    d.height += c.origin;
    d.width += c.origin;
    d.comps[0].sx = c.sampling;
    opened o(stream(d, {}, c.tile == 0 ? 1 : 2));
    EXPECT_EQ(scoped_collectors::warnings().messages, c.warnings) << c.tile;
    EXPECT_EQ(o.cs.get_profile(), c.profile) << c.tile;
  }
}

TEST(CodestreamCreateTest, CommentsFromTheHeaderAndWritten) {
  bytes extra;
  segment(extra, RVU_COM, {0, 1, 'h', 'i'});
  segment(extra, RVU_COM, {0, 1});         // 2 bytes: ignored
  segment(extra, RVU_COM, {0, 0, 7, 8, 9}); // binary
  segment(extra, RVU_COM, {1, 1, 'x'});     // unknown registration: ignored
  opened o(stream(siz_desc(), extra));
  // An empty handle asks for the first comment and a handle already held asks for the next. The
  // ignored segments never show up, so "hi" is followed directly by the binary comment, and after
  // that comes an empty handle.
  rvu_codestream_comment c = o.cs.get_comment(rvu_codestream_comment());
  ASSERT_TRUE(c.exists());
  EXPECT_STREQ(c.get_text(), "hi");
  // Comments read from a header can't be extended; only those made with `add_comment` accept text.
  EXPECT_FALSE(c.put_text("more"));
  c = o.cs.get_comment(c);
  ASSERT_TRUE(c.exists());
  // A binary comment answers `get_text` with an empty string, not null; null is kept for an empty
  // handle, as checked at the end.
  EXPECT_STREQ(c.get_text(), "");
  const uint8_t* b = nullptr;
  EXPECT_EQ(c.get_data(b), 3);
  EXPECT_FALSE(o.cs.get_comment(c).exists());

  scoped_collectors collect;
  rvu_codestream_comment w = o.cs.add_comment();
  EXPECT_TRUE(w.put_text("abc"));
  EXPECT_TRUE(w.put_text("de"));
  EXPECT_STREQ(w.get_text(), "abcde");
  std::string big(70000, 'q');
  EXPECT_TRUE(w.put_text(big.c_str()));
  EXPECT_EQ(scoped_collectors::warnings().messages, 1);
  // Repeated `put_text` calls append, so 5 + 70000 characters are offered. The 16-bit segment
  // length also covers 2 bytes of length and 2 of registration, which leaves 65535 - 4 = 65531.
  EXPECT_EQ(std::string(w.get_text()).size(), 65531u);
  EXPECT_FALSE(rvu_codestream_comment().put_text("x"));
  EXPECT_EQ(rvu_codestream_comment().get_text(), nullptr);
}

// `fields` is a flat list: a tile number and a length for each entry when `st` is 1 or 2,
// otherwise lengths alone. With numbers the list must have an even size, or the loop reads past
// its end. For example, `stlm` 0x50 means one-byte numbers and four-byte lengths, and 0x60 means
// two-byte numbers.
bytes tlm(int z, int stlm, const std::vector<int>& fields) {
  bytes body = {uint8_t(z), uint8_t(stlm)};
  const int st = (stlm >> 4) & 3, sp = (stlm >> 6) & 1;
  size_t i = 0;
  while (i < fields.size()) {
    if (st == 1) body.push_back(uint8_t(fields[i++]));
    if (st == 2) put16(body, fields[i++]);
    if (sp)
      put32(body, uint32_t(fields[i++]));
    else
      put16(body, fields[i++]);
  }
  bytes b;
  segment(b, RVU_TLM, body);
  return b;
}

// SOC, SIZ, the given segments, then tile-parts of the given tiles and
// lengths (a tile's in turn; TNsot 0), their bodies zeros, and EOC: the
// stream that TLM segments listing those lengths describe.
struct tile_part {
  int tile, length;
};
// Each length includes the 14 bytes of SOT segment and SOD, so it must be at least 14; a smaller
// one would make the `resize` cut bytes already written. Tile numbers must stay below 64, the size
// of `seen`, which supplies the index of each tile-part within its tile.
bytes stream_of_parts(const siz_desc& d, const bytes& extra, const std::vector<tile_part>& parts) {
  bytes b = {0xFF, 0x4F};
  bytes s = siz_segment(d);
  b.insert(b.end(), s.begin(), s.end());
  b.insert(b.end(), extra.begin(), extra.end());
  std::vector<int> seen(64, 0);
  for (const tile_part& p : parts) {
    put16(b, RVU_SOT);
    put16(b, 10);
    put16(b, p.tile);
    put32(b, uint32_t(p.length));
    b.push_back(uint8_t(seen[size_t(p.tile)]++));
    b.push_back(0);
    put16(b, RVU_SOD);
    b.resize(b.size() + size_t(p.length) - 14, 0);
  }
  put16(b, RVU_EOC);
  return b;
}

// Follows the tile's linked list in its stored order and gives the stream position of each indexed
// tile-part; a tile with none gives an empty vector.
std::vector<int> tile_part_starts(rv_core_local::rv_stream_state& st, int tile) {
  std::vector<int> out;
  for (auto* n = st.slots[tile].tpart_head; n != nullptr; n = n->next)
    out.push_back(n->pos);
  return out;
}

TEST(CodestreamCreateTest, TileLengthMarkersIndexTileParts) {
  siz_desc d;
  d.width = 32;  // two tiles of 16
  // The first SOT follows SOC, SIZ (43 bytes with one component) and TLM.
  {
    // Without tile numbers the entries belong to tiles 0, 1 and so on. The TLM segment takes 10
    // bytes, so the first tile-part starts at 55 and the second at 155.
    bytes extra = tlm(0, 0x00, {100, 200});
    const int first = 2 + 43 + int(extra.size());
    opened o(stream_of_parts(d, extra, {{0, 100}, {1, 200}}));
    EXPECT_EQ(tile_part_starts(o.st(), 0), std::vector<int>{first});
    EXPECT_EQ(tile_part_starts(o.st(), 1), std::vector<int>{first + 100});
  }
  {  // Two-byte tile numbers, four-byte lengths; split over two segments.
    bytes extra = tlm(1, 0x60, {1, 50, 0, 40});
    bytes z0 = tlm(0, 0x60, {0, 30});
    // The segment with index 0 goes in front, so the lengths run 30, 50, 40 over tiles 0, 1, 0.
    // The second part of tile 0 therefore starts 30 + 50 = 80 after the first.
    extra.insert(extra.begin(), z0.begin(), z0.end());
    const int first = 2 + 43 + int(extra.size());
    opened o(stream_of_parts(d, extra, {{0, 30}, {1, 50}, {0, 40}}));
    EXPECT_EQ(tile_part_starts(o.st(), 0), (std::vector<int>{first, first + 80}));
    EXPECT_EQ(tile_part_starts(o.st(), 1), std::vector<int>{first + 30});
  }
  struct tlm_stop {
    // `tile0` and `tile1` are the expected numbers of indexed tile-parts. An entry with a bad
    // length is still indexed, as its start follows from the lengths before it, but the position
    // after it is unknown and the later entries are dropped.
    std::vector<int> fields;
    size_t tile0, tile1;
    int first_length;  // of the stream's first tile-part
  };
  const tlm_stop stops[] = {
      {{0, 13, 1, 20}, 1, 0, 14},                 // a length below 14
      {{0, 0x7FFFFFF0, 1, 20}, 1, 0, 14},         // a sum beyond 32 bits
      {{0, 20, 1, 0x7FFFFFF0, 0, 20}, 1, 1, 20},  // later entries are lost
  };
  for (const tlm_stop& s : stops) {
    scoped_collectors collect;
    opened o(stream_of_parts(d, tlm(0, 0x50, s.fields), {{0, s.first_length}, {1, 14}}));
    EXPECT_EQ(scoped_collectors::warnings().messages, 1);
    EXPECT_NE(scoped_collectors::warnings().text.find("illegal lengths (< 14"),
              std::string::npos);
    EXPECT_EQ(tile_part_starts(o.st(), 0).size(), s.tile0);
    EXPECT_EQ(tile_part_starts(o.st(), 1).size(), s.tile1);
  }
  // These faults raise errors, unlike the bad lengths above. In turn: a tile number size of 3,
  // tile 2 of a two-tile image, 3 bytes where entries take 2 each, two segments with the same
  // index, and a body too short for one entry.
  const std::pair<bytes, const char*> errors[] = {
      {tlm(0, 0x30, {20}), "Illegal Stlm field"},
      {tlm(0, 0x10, {2, 20}), "An illegal tile number"},
      {[] { bytes b; segment(b, RVU_TLM, {0, 0, 1, 2, 3}); return b; }(),
       "Segment length is inconsistent"},
      {[] { bytes b = tlm(0, 0x00, {30}); bytes c = tlm(0, 0x00, {30});
            b.insert(b.end(), c.begin(), c.end()); return b; }(),
       "identical Ztlm indices"},
      {[] { bytes b; segment(b, RVU_TLM, {0}); return b; }(),
       "at least 6 bytes long"},
  };
  for (const auto& e : errors) {
    const std::string text = create_error(stream(d, e.first, 2));
    EXPECT_NE(text.find(e.second), std::string::npos) << e.second << ": " << text;
  }
  {  // PPM drops the index, with one warning.
    scoped_collectors collect;
    bytes extra = tlm(0, 0x00, {100, 200});
    segment(extra, RVU_PPM, {0, 0, 0, 0, 1, 0});
    opened o(stream(d, extra, 2));
    EXPECT_EQ(o.st().tpart_index, nullptr);
    EXPECT_EQ(scoped_collectors::warnings().messages, 1);
    EXPECT_NE(scoped_collectors::warnings().text.find("Dynamic indexing"),
              std::string::npos);
  }
}

TEST(CodestreamGeometryTest, ComponentsRegionsAndRestrictions) {
  siz_desc d;
  d.y0 = d.x0 = 1;
  d.height = d.width = 6;  // canvas (1, 1) of size (5, 5)
  d.tile_h = d.tile_w = 8;
  d.comps.resize(3);
  d.comps[1].sy = d.comps[1].sx = 2;
  d.comps[1].precision = 10;
  d.comps[2].precision = 12;
  d.comps[2].is_signed = true;
  opened o(stream(d));
  rvu_dims dims;
  o.cs.get_dims(-1, dims);
  EXPECT_EQ(dims, rvu_dims(rvu_coords(1, 1), rvu_coords(5, 5)));
  o.cs.get_dims(1, dims);
  // Both edges are divided by the sampling and rounded up: 1 becomes 1 and 6 becomes 3, which
  // leaves 2 samples each way.
  EXPECT_EQ(dims, rvu_dims(rvu_coords(1, 1), rvu_coords(2, 2)));
  EXPECT_EQ(o.cs.get_component_count(), 3);
  EXPECT_EQ(o.cs.get_precision(1), 10);
  EXPECT_TRUE(o.cs.is_signed_component(2));
  // An index past the last component gives 0, false or zero sampling from the simple getters, but
  // raises an error in `get_dims`.
  EXPECT_EQ(o.cs.get_precision(3), 0);
  EXPECT_FALSE(o.cs.is_signed_component(3));
  EXPECT_NE(rv_test::engine_error_of([&] { o.cs.get_dims(3, dims); })
                .find("Illegal component index supplied in call to "
                      "`rvu_codesteram::get_dims'."),
            std::string::npos);
  rvu_coords s;
  o.cs.get_sampling(0, s);
  EXPECT_EQ(s, rvu_coords(1, 1));
  o.cs.get_sampling(3, s);
  EXPECT_EQ(s, rvu_coords(0, 0));

  // One discarded level doubles the sampling; a region clips to the canvas.
  rvu_dims region(rvu_coords(0, 3), rvu_coords(100, 2));
  o.cs.apply_input_restrictions(0, 0, 1, 0, &region);
  o.cs.get_sampling(0, s);
  EXPECT_EQ(s, rvu_coords(2, 2));
  o.cs.get_dims(-1, dims);
  // Rows 0 to 100 clip to the canvas rows 1 to 6, and columns 3 to 5 already lie inside. At a
  // sampling of 2 the columns become 2 to 3, a single sample.
  EXPECT_EQ(dims, rvu_dims(rvu_coords(1, 3), rvu_coords(5, 2)));
  o.cs.get_dims(0, dims);
  EXPECT_EQ(dims, rvu_dims(rvu_coords(1, 2), rvu_coords(2, 1)));
  rvu_dims mapped;
  o.cs.map_region(0, rvu_dims(rvu_coords(0, 0), rvu_coords(2, 2)), mapped);
  // Samples 0 to 2 at a sampling of 2 span 0 to 4 on the canvas, which begins at 1. The region set
  // above, with its first column at 3, does not narrow the result.
  EXPECT_EQ(mapped, rvu_dims(rvu_coords(1, 1), rvu_coords(3, 3)));

  // Range form over code-stream components, then the list form.
  o.cs.apply_input_restrictions(1, 1, 0, 0, nullptr, 1);
  EXPECT_EQ(o.cs.get_component_count(), 1);
  EXPECT_EQ(o.cs.get_precision(0), 10);
  const int list[] = {2, 0, 2, 7};
  o.cs.apply_input_restrictions(4, list, 0, 0, nullptr, 1);
  // The list also sets the order: component 2 comes first with 12 bits, then component 0 with 8.
  // The repeated 2 and the nonexistent 7 supply no component, yet the count is 3.
  EXPECT_EQ(o.cs.get_component_count(), 3);
  EXPECT_EQ(o.cs.get_precision(0), 12);
  EXPECT_EQ(o.cs.get_precision(1), 8);
  EXPECT_EQ(o.cs.get_precision(2), 0);  // never filled
  o.cs.apply_input_restrictions(2, list, 0, 0, nullptr, 0);
  EXPECT_EQ(o.cs.get_component_count(), 2);
  EXPECT_EQ(o.cs.get_precision(0), 12);
  EXPECT_EQ(o.cs.get_precision(1), 8);
  EXPECT_NE(rv_test::engine_error_of([&] {
              o.cs.apply_input_restrictions(3, 0, 0, 0, nullptr, 0);
            }).find("empty or illegal"),
            std::string::npos);
}

TEST(CodestreamGeometryTest, ScaledSamplingStaysDefined) {
  siz_desc d;
  d.comps[0].sy = d.comps[0].sx = 255;
  opened o(stream(d));
  o.cs.apply_input_restrictions(0, 0, 32, 0, nullptr);  // 32 splits of 255
  rvu_coords s;
  o.cs.get_sampling(0, s);
  // A sampling of 255 doubled 32 times does not fit an int, so it stops at 1 << 30. The 16 rows
  // and columns then still round up to one sample.
  EXPECT_EQ(s, rvu_coords(1 << 30, 1 << 30));
  rvu_dims dims;
  o.cs.get_dims(0, dims);
  EXPECT_EQ(dims.size, rvu_coords(1, 1));
}

TEST(CodestreamGeometryTest, TileRangeAndRegions) {
  siz_desc d;
  d.height = d.width = 200;
  d.tile_h = d.tile_w = 100;
  opened o(stream(d, {}, 4));
  rvu_dims range;
  o.cs.get_tile_range(range);
  EXPECT_EQ(range, rvu_dims(rvu_coords(0, 0), rvu_coords(2, 2)));
  rvu_dims region(rvu_coords(150, 150), rvu_coords(10, 10));
  o.cs.apply_input_restrictions(0, 0, 0, 0, &region);
  o.cs.get_tile_range(range);
  // The region covers 150 to 160 both ways and so touches only the tile that starts at (100, 100).
  // A region off the canvas, as below, gives an empty range instead of an error.
  EXPECT_EQ(range, rvu_dims(rvu_coords(1, 1), rvu_coords(1, 1)));
  rvu_dims t;
  o.cs.get_tile_region(rvu_coords(1, 1), -1, t);
  EXPECT_EQ(t, region);
  region = rvu_dims(rvu_coords(500, 500), rvu_coords(1, 1));
  o.cs.apply_input_restrictions(0, 0, 0, 0, &region);
  o.cs.get_tile_range(range);
  EXPECT_EQ(range.size, rvu_coords(0, 0));
}

TEST(CodestreamGeometryTest, FloorCeilAndViewMappings) {
  EXPECT_EQ(rv_floor_div(-1, 2), -1);
  EXPECT_EQ(rv_floor_div(-2, 2), -1);
  // Plain C++ division would give -1 here because it rounds towards zero; negative coordinates
  // need rounding down.
  EXPECT_EQ(rv_floor_div(-3, 2), -2);
  EXPECT_EQ(rv_floor_div(3, 2), 1);
  EXPECT_EQ(rv_ceil_div(1, 2), 1);
  EXPECT_EQ(rv_ceil_div(6, 2), 3);
  EXPECT_EQ(rv_ceil_div(-3, 2), -1);
  rvu_dims r(rvu_coords(2, 3), rvu_coords(4, 5));
  rvu_dims v = r;
  v.to_view(true, true, true);
  // Transposing comes first and gives position (3, 2) and size (5, 4). Flipping then mirrors rows
  // 3 to 7 into -7 to -3, so the new start is 1 - 5 - 3 = -7.
  EXPECT_EQ(v, rvu_dims(rvu_coords(1 - 5 - 3, 1 - 4 - 2), rvu_coords(5, 4)));
  v.from_view(true, true, true);
  EXPECT_EQ(v, r);
  rvu_coords p(2, 3);
  p.to_view(true, false, true);
  EXPECT_EQ(p, rvu_coords(3, -2));
  p.from_view(true, false, true);
  EXPECT_EQ(p, rvu_coords(2, 3));
  rvu_dims a(rvu_coords(0, 0), rvu_coords(10, 10));
  EXPECT_TRUE(a.intersects(rvu_dims(rvu_coords(9, 9), rvu_coords(5, 5))));
  // Far edges are exclusive: a region that starts at row 10 does not meet one covering rows 0 to
  // 9.
  EXPECT_FALSE(a.intersects(rvu_dims(rvu_coords(10, 0), rvu_coords(5, 5))));
  a.intersect(rvu_dims(rvu_coords(20, 5), rvu_coords(5, 5)));
  // The row ranges are disjoint, which gives a size of 0 and not a negative one, while the columns
  // still overlap by 5.
  EXPECT_EQ(a.size, rvu_coords(0, 5));
}

}  // namespace
