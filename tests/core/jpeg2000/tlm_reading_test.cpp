// Tiles reached through the tile-part starts of TLM segments are read as
// their code-blocks ask: opening one reads its first tile-part header only,
// its precincts pull its packets tile-part after tile-part, several tiles
// read at once each resume where they were left, and a stream cut short
// ends cleanly.  Streams made by opj_compress; the oracle is each tile
// decoded alone after reading all of its data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/opj_photo_streams.h"
#include "tests/core/jpeg2000/tile_reading.h"
#include "tests/core/jpeg2000/tlm_edits.h"

using namespace rvu_core;
using namespace rv_core_local;

namespace {

class TlmReadingTest : public rv_test::OpjPhotoStreams {};

using tile_rows = std::vector<std::vector<uint8_t>>;

// Decodes the open tiles together, as a row of tiles is: one line of every
// output component of each tile in turn.  `after_line` runs after every
// line.  Returns each tile's lines, component by component in turn; a tile
// whose synthesis stopped early has fewer.
std::vector<tile_rows> decode_together(rvu_codestream cs, std::vector<rvu_tile>& tiles,
                                       const std::function<void()>& after_line = nullptr) {
  std::vector<std::unique_ptr<rvu_multi_synthesis>> ms;
  std::vector<std::vector<int>> next;
  std::vector<tile_rows> rows(tiles.size());
  for (rvu_tile& t : tiles) {
    ms.emplace_back(new rvu_multi_synthesis);
    ms.back()->create(cs, t, nullptr, nullptr, 0, 1);
    next.emplace_back(size_t(ms.back()->get_num_components()), 0);
  }
  for (bool progress = true; progress;) {
    progress = false;
    for (size_t i = 0; i < tiles.size(); i++)
      for (int c = 0; c < ms[i]->get_num_components(); c++) {
        int& row = next[i][size_t(c)];
        if (row >= ms[i]->line_size(c).y) continue;
        rvu_sample_line* l = ms[i]->get_line(c);
        if (l == nullptr) continue;
        const int bytes = ms[i]->line_is_32bit(c) ? 4 : 2;
        rows[i].emplace_back(l->buf, l->buf + size_t(l->width) * size_t(bytes));
        row++;
        progress = true;
        if (after_line) after_line();
      }
  }
  return rows;
}

// Each tile decoded alone, its data all read first, in a code-stream of
// its own.
std::vector<tile_rows> decode_alone(const std::vector<uint8_t>& data) {
  std::vector<tile_rows> out;
  for (int t = 0;; t++) {
    rv_test::scoped_collectors quiet;
    rvu_simple_mem_source src(data.data(), int(data.size()));
    rvu_codestream cs;
    bool done = false;
    try {
      cs.create(&src);
      const rv_stream_state& st = *cs.get_state();
      if (t >= st.tile_rows * st.tile_cols) {
        done = true;
      } else {
        std::vector<rvu_tile> one{cs.open_tile(rvu_coords(t / st.tile_cols, t % st.tile_cols))};
        rv_test::read_whole_tile(one[0].get_state());
        out.push_back(decode_together(cs, one)[0]);
        one[0].close();
      }
    } catch (int) {
      ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
      done = true;
    }
    cs.destroy();
    if (done) break;
  }
  return out;
}

struct packet_seen {
  int tile, tpart;
};

// Opening a tile reads its first tile-part header and no packet.  Decoding
// it then, its precincts read its packets as they are wanted and go once
// their blocks are decoded, so that the code-block data held at once stay
// below the tile's whole: RPCL holds the lower resolutions and a precinct
// row of the top one, PCRL a few precinct rows; with packet lengths each
// precinct is read by seeking just before its blocks are decoded; in LRCP
// with a tile-part per layer the last layer, which holds most of the data,
// is read resolution by resolution.  The tile opened is the last one,
// whose tile-parts lie after all others'.
TEST_F(TlmReadingTest, OpeningATileReadsItsFirstTilePartHeaderOnly) {
  struct stream_case {
    const char* args;
    double share;  // the most data held stays below this share of the whole
  };
  for (const stream_case& k :
       {stream_case{"-TLM -TP R -t 100,70 -n 3 -b 32,32 -c [32,32] -p RPCL -r 40,10,2", 0.75},
        stream_case{"-TLM -TP R -t 100,70 -n 4 -b 16,16 -c [16,16] -p PCRL -r 40,10,2", 0.25},
        stream_case{"-TLM -TP R -PLT -t 100,70 -n 4 -b 16,16 -c [16,16] -p RPCL -r 40,10,2",
                    0.1},
        stream_case{"-TLM -TP L -t 100,70 -n 3 -r 40,10,2", 0.6}}) {
    SCOPED_TRACE(k.args);
    const std::vector<uint8_t> data = make(k.args);
    const std::vector<tile_rows> alone = decode_alone(data);
    ASSERT_EQ(alone.size(), 4u);
    rv_test::scoped_collectors quiet;
    int64_t whole_cells = 0, most_cells = 0;
    for (int pulled = 0; pulled < 2; pulled++) {
      rvu_simple_mem_source src(data.data(), int(data.size()));
      rvu_codestream cs;
      try {
        cs.create(&src);
        rv_stream_state& st = *cs.get_state();
        ASSERT_TRUE(st.tlm_seeking());
        std::vector<rvu_tile> last{cs.open_tile(rvu_coords(1, 1))};
        rv_tile* tl = last[0].get_state();
        ASSERT_NE(tl, nullptr);
        int64_t cells = 0;
        int precincts = 0;
        rv_test::held_by(tl, cells, precincts);
        EXPECT_EQ(cells, 0);
        EXPECT_EQ(tl->packets_read, 0);
        EXPECT_EQ(tl->tparts_read, 1);
        ASSERT_EQ(st.tparts.size(), 1u);
        EXPECT_EQ(st.tparts[0].tile, 3);
        EXPECT_FALSE(tl->finished);
        if (!pulled) {
          rv_test::read_whole_tile(tl);
          rv_test::held_by(tl, whole_cells, precincts);
          EXPECT_GT(tl->tparts_read, 1);
        }
        // What the tile holds after each packet read and each line.
        struct holdings {
          rv_tile* tl;
          int64_t& most_cells;
          void note() {
            int64_t cells = 0;
            int precincts = 0;
            rv_test::held_by(tl, cells, precincts);
            most_cells = std::max(most_cells, cells);
          }
        } watch{tl, most_cells};
        if (pulled) {
          st.packet_hook_ctx = &watch;
          st.packet_hook = [](void* ctx, int, const rv_packet_record&) {
            static_cast<holdings*>(ctx)->note();
          };
        }
        const std::vector<tile_rows> rows = decode_together(cs, last, [&] {
          if (pulled) watch.note();
        });
        EXPECT_TRUE(rows[0] == alone[3]);
        last[0].close();
      } catch (int) {
        ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
      }
      cs.destroy();
    }
    EXPECT_GT(most_cells, 0);
    EXPECT_LT(double(most_cells), k.share * double(whole_cells))
        << most_cells << " of " << whole_cells;
  }
}

// Tiles open together, their lines decoded in turn, read their packets in
// turns too: a tile left in the middle of a tile-part for another resumes
// where it stood.  Each gives the samples it gives decoded alone, whether
// the tiles are a row of the grid or lie far apart in the stream, also in a
// persistent code-stream, and every packet is counted in its own tile's
// tile-part.
TEST_F(TlmReadingTest, TilesReadTogetherResumeTheirTileParts) {
  struct stream_case {
    const char* args;
    // Tile-parts long enough to be left in the middle: with tiny ones
    // (PCRL split by resolution) or ones a first line reads whole (a
    // component's or layer's packets, wanted before the next one's), the
    // tiles still take turns, between tile-parts.
    bool resumes;
  };
  for (const stream_case& k :
       {stream_case{"-TLM -TP R -t 100,70 -n 4 -b 16,16 -c [16,16] -p RPCL -r 40,10,2", true},
        stream_case{"-TLM -TP R -t 100,70 -n 4 -b 16,16 -c [16,16] -p PCRL -r 40,10,2", false},
        stream_case{"-TLM -TP R -PLT -SOP -EPH -t 64,64 -n 3 -c [32,32] -p RPCL -r 20,5", true},
        stream_case{"-TLM -TP C -t 100,70 -n 3 -b 16,16 -p CPRL -r 20,5,1", false},
        stream_case{"-TLM -TP L -t 64,64 -n 3 -r 20,5,1", false}}) {
    SCOPED_TRACE(k.args);
    const std::vector<uint8_t> data = make(k.args);
    const std::vector<tile_rows> alone = decode_alone(data);
    ASSERT_GE(alone.size(), 4u);
    const int tiles = int(alone.size());
    std::vector<std::vector<int>> sets;
    {
      rvu_simple_mem_source src(data.data(), int(data.size()));
      rvu_codestream cs;
      cs.create(&src);
      const int cols = cs.get_state()->tile_cols;
      cs.destroy();
      std::vector<int> first_row;
      for (int t = 0; t < cols; t++) first_row.push_back(t);
      sets = {first_row, {tiles - 1, 0}};
    }
    int resumed = 0;
    for (const std::vector<int>& set : sets)
      for (const bool persistent : {false, true}) {
        SCOPED_TRACE(persistent ? "persistent" : "");
        rv_test::scoped_collectors quiet;
        rvu_simple_mem_source src(data.data(), int(data.size()));
        rvu_codestream cs;
        std::vector<packet_seen> seen;
        try {
          cs.create(&src);
          rv_stream_state& st = *cs.get_state();
          // Persistent, with no room for closed tiles in the cache.
          st.persistent = persistent;
          st.pool->cache_threshold = 0;
          st.packet_hook_ctx = &seen;
          st.packet_hook = [](void* ctx, int tile, const rv_packet_record& rec) {
            static_cast<std::vector<packet_seen>*>(ctx)->push_back({tile, rec.tpart});
          };
          std::vector<rvu_tile> open;
          for (int t : set)
            open.push_back(cs.open_tile(rvu_coords(t / st.tile_cols, t % st.tile_cols)));
          const std::vector<tile_rows> rows = decode_together(cs, open);
          for (size_t i = 0; i < set.size(); i++)
            EXPECT_TRUE(rows[i] == alone[size_t(set[i])]) << "tile " << set[i];
          for (rvu_tile& t : open) t.close();
          // Packets of one tile-part read in more than one run: its tile
          // was left in the middle of it and came back.
          std::map<int, int> runs;
          for (size_t i = 0; i < seen.size(); i++) {
            ASSERT_GE(seen[i].tpart, 0);
            ASSERT_LT(size_t(seen[i].tpart), st.tparts.size());
            EXPECT_EQ(st.tparts[size_t(seen[i].tpart)].tile, seen[i].tile);
            if (i == 0 || seen[i - 1].tpart != seen[i].tpart) runs[seen[i].tpart]++;
          }
          for (const auto& r : runs) resumed += r.second > 1 ? 1 : 0;
        } catch (int) {
          ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
        }
        cs.destroy();
      }
    EXPECT_EQ(resumed > 0, k.resumes);
  }
}

// Position of the first TLM segment of the main header, or 0.
size_t find_tlm(const std::vector<uint8_t>& d) {
  size_t i = 2;
  while (i + 4 <= d.size()) {
    const int code = (d[i] << 8) | d[i + 1];
    if (code == 0xFF55) return i;
    if (code == 0xFF90) break;
    i += 2 + size_t((d[i + 2] << 8) | d[i + 3]);
  }
  return 0;
}

// TLM segments that stop part-way (a length of 13) give the starts of the
// first tile-parts only: tiles decoded together seek those, and read the
// others on in sequence once theirs run out, the tiles left in the middle
// of a tile-part first reading it to its end.  Each tile gives the samples
// it gives from the whole index.
TEST_F(TlmReadingTest, TilesReadTogetherPastAnIncompleteIndex) {
  const std::vector<uint8_t> good =
      make("-TLM -TP R -t 100,70 -n 3 -b 32,32 -c [32,32] -p RPCL -r 40,10,2");
  const std::vector<tile_rows> alone = decode_alone(good);
  ASSERT_EQ(alone.size(), 4u);
  const size_t tlm = find_tlm(good);
  ASSERT_GT(tlm, 0u);
  const int stlm = good[tlm + 5];
  const size_t entry = size_t(((stlm >> 4) & 3) + ((stlm & 0x40) ? 4 : 2));
  const size_t tsize = size_t((stlm >> 4) & 3);
  const int len_bytes = (stlm & 0x40) ? 4 : 2;
  const size_t entries = (size_t((good[tlm + 2] << 8) | good[tlm + 3]) - 4) / entry;
  ASSERT_GE(entries, 8u);
  for (const size_t stop : {size_t(1), size_t(3), entries / 2, entries - 2}) {
    SCOPED_TRACE(stop);
    std::vector<uint8_t> data = good;
    uint8_t* len = &data[tlm + 6 + stop * entry + tsize];
    for (int k = 0; k < len_bytes; k++) len[k] = (k == len_bytes - 1) ? 13 : 0;
    for (const std::vector<int>& order : {std::vector<int>{0, 1, 2, 3}, {3, 2, 1, 0}, {2, 0}}) {
      rv_test::scoped_collectors msgs;
      rvu_simple_mem_source src(data.data(), int(data.size()));
      rvu_codestream cs;
      try {
        cs.create(&src);
        rv_stream_state& st = *cs.get_state();
        ASSERT_TRUE(st.tlm_seeking());
        EXPECT_FALSE(st.tpart_index->is_complete());
        std::vector<rvu_tile> open;
        for (int t : order)
          open.push_back(cs.open_tile(rvu_coords(t / st.tile_cols, t % st.tile_cols)));
        const std::vector<tile_rows> rows = decode_together(cs, open);
        for (size_t i = 0; i < order.size(); i++)
          EXPECT_TRUE(rows[i] == alone[size_t(order[i])]) << "tile " << order[i];
        for (rvu_tile& t : open) t.close();
        // No tile-part is read twice.
        std::vector<int64_t> starts;
        for (const auto& tp : st.tparts) starts.push_back(tp.pos);
        std::sort(starts.begin(), starts.end());
        EXPECT_TRUE(std::adjacent_find(starts.begin(), starts.end()) == starts.end());
      } catch (int) {
        ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
      }
      cs.destroy();
      EXPECT_NE(msgs.warnings().text.find("illegal lengths (< 14"), std::string::npos);
    }
  }
}

// A stream cut short, its TLM segments pointing past the end: tiles read
// together end cleanly (no error, the data there decoded), and a tile
// whose tile-parts all lie before the cut gives the samples it gives
// from the whole stream.
TEST_F(TlmReadingTest, CutStreamsEndCleanly) {
  for (const char* args : {"-TLM -TP R -t 100,70 -n 4 -b 16,16 -c [16,16] -p RPCL -r 40,10,2",
                           "-TLM -TP R -PLT -SOP -EPH -t 64,64 -n 3 -c [32,32] -p RPCL -r 20,5"}) {
    SCOPED_TRACE(args);
    const std::vector<uint8_t> whole = make(args);
    const std::vector<tile_rows> alone = decode_alone(whole);
    ASSERT_GE(alone.size(), 4u);
    // Where each tile's last tile-part ends.
    std::map<int, int64_t> ends;
    {
      rvu_simple_mem_source src(whole.data(), int(whole.size()));
      rvu_codestream cs;
      cs.create(&src);
      rv_stream_state& st = *cs.get_state();
      for (int t = 0; t < st.tile_rows * st.tile_cols; t++) {
        rvu_tile tile = cs.open_tile(rvu_coords(t / st.tile_cols, t % st.tile_cols));
        rv_test::read_whole_tile(tile.get_state());
        tile.close();
      }
      for (const auto& tp : st.tparts)
        ends[tp.tile] = std::max(ends[tp.tile], tp.pos + int64_t(tp.psot));
      cs.destroy();
    }
    int kept_whole = 0;
    for (int k = 1; k < 16; k++) {
      const size_t cut = whole.size() * size_t(k) / 16;
      SCOPED_TRACE(cut);
      const std::vector<uint8_t> data(whole.begin(), whole.begin() + int64_t(cut));
      rv_test::scoped_collectors quiet;
      rvu_simple_mem_source src(data.data(), int(data.size()));
      rvu_codestream cs;
      try {
        cs.create(&src);
        rv_stream_state& st = *cs.get_state();
        std::vector<int> order;
        for (int t = st.tile_rows * st.tile_cols - 1; t >= 0; t--) order.push_back(t);
        std::vector<rvu_tile> open;
        for (int t : order)
          open.push_back(cs.open_tile(rvu_coords(t / st.tile_cols, t % st.tile_cols)));
        std::vector<tile_rows> rows = decode_together(cs, open);
        for (size_t i = 0; i < order.size(); i++) {
          if (ends[order[i]] > int64_t(cut)) continue;
          EXPECT_TRUE(rows[i] == alone[size_t(order[i])]) << "tile " << order[i];
          kept_whole++;
        }
        for (rvu_tile& t : open) t.close();
      } catch (int) {
        ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
      }
      cs.destroy();
    }
    EXPECT_GT(kept_whole, 0);
  }
}

// TLM segments that the index refuses (a tile beyond the grid, Ztlm
// twice) fail the code-stream's creation; those that do not describe the
// stream (entries left out at the start, in the middle or at the end,
// merged, naming another tile; in streams of one tile-part a tile and of a
// tile-part a resolution or a layer) fail the opening of the first tile,
// before any tile-part is read.  Either gives the reason and marks the
// code-stream to be read again without seeking; read so, each decodes as
// the stream with its own TLM segment.  Entries left as they were are read
// through, with no tile-part read at creation.  When the lists are changed
// after the creation, reading the tile fails the same way.
TEST(TlmIndexChecks, IndicesThatCannotBeTrustedFailTheFirstTile) {
  std::map<std::string, std::vector<int32_t>> whole;
  for (const rv_test::tlm_row& row : rv_test::TlmRows()) {
    SCOPED_TRACE(std::string("-TP ") + row.tile_parts + ": " + row.change.what);
    const std::vector<uint8_t> original = rv_test::TiledTlmPhoto(row.tile_parts);
    ASSERT_FALSE(original.empty()) << "convert (imagemagick) or opj_compress (libopenjp2-tools)";
    if (!whole.count(row.tile_parts)) whole[row.tile_parts] = rv_test::DecodedSamples(original);
    ASSERT_FALSE(whole[row.tile_parts].empty());
    const std::vector<uint8_t> data = rv_test::EditTlm(original, row.change);
    ASSERT_FALSE(data.empty());
    rv_test::scoped_collectors collect;
    rvu_simple_mem_source src(data.data(), int(data.size()));
    rvu_codestream cs;
    bool opened = false;
    try {
      cs.create(&src);
      EXPECT_TRUE(cs.get_state()->tparts.empty()) << "tile-parts read at the creation";
      cs.open_tile(rvu_coords(0, 0)).close();
      opened = true;
    } catch (int) {
    }
    const std::string why = rv_test::scoped_collectors::errors().text;
    if (row.change.edit == rv_test::tlm_edit::none) {
      EXPECT_TRUE(opened) << why;
      const rv_stream_state& st = *cs.get_state();
      EXPECT_TRUE(st.tlm_seeking() && st.tpart_index->is_complete());
      EXPECT_EQ(rv_test::DecodedSamples(data), whole[row.tile_parts]);
    } else {
      EXPECT_FALSE(opened);
      EXPECT_TRUE(cs.get_state()->tparts.empty()) << "tile-parts read before the check";
      EXPECT_TRUE(cs.needs_reading_without_seeking());
      const char* reason = row.change.edit == rv_test::tlm_edit::same_z
                               ? "Found multiple TLM marker segments with identical Ztlm indices"
                           : row.change.value >= 20 ? "An illegal tile number has been identified"
                                                    : "do not agree with the code-stream";
      EXPECT_NE(why.find(reason), std::string::npos) << why;
      EXPECT_TRUE(rv_test::DecodedSamples(data).empty());
      EXPECT_EQ(rv_test::DecodedSamples(data, 0, true), whole[row.tile_parts]);
    }
    cs.destroy();
  }
  // The lists changed behind the creation's back: tile 3's first entry one
  // byte longer, or its first two entries swapped.
  const std::vector<uint8_t> data = rv_test::TiledTlmPhoto("R");
  for (int change = 0; change < 2; change++) {
    rv_test::scoped_collectors collect;
    rvu_simple_mem_source src(data.data(), int(data.size()));
    rvu_codestream cs;
    cs.create(&src);
    rv_stream_state& st = *cs.get_state();
    ASSERT_TRUE(st.tlm_seeking());
    rv_tile_part_node* first = st.slots[3].tpart_head;
    if (change == 0) {
      first->len++;
    } else {
      std::swap(first->pos, first->next->pos);
      std::swap(first->len, first->next->len);
    }
    bool failed = false;
    try {
      rvu_tile tile = cs.open_tile(rvu_coords(0, 3));
      rv_test::read_whole_tile(tile.get_state());
      tile.close();
    } catch (int) {
      failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(cs.needs_reading_without_seeking());
    EXPECT_NE(rv_test::scoped_collectors::errors().text.find("do not agree with the code-stream"),
              std::string::npos);
    cs.destroy();
  }
}

}  // namespace
