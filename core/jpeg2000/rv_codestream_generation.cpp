// Code-stream generation: main header, comments, TLM, tile-parts with SOP,
// EPH and PLT, packets of the layers, EOC; layer sizing by slope
// thresholds.
#include "core/jpeg2000/rv_codestream_generation.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/jpeg2000/rvu_messaging.h"
#include "core/jpeg2000/rvu_params.h"
#include "core/jpeg2000/siz_params.h"

namespace rv_core_local {

using namespace rvu_core;

namespace {

// Turns tiles whose blocks are already coded into a finished code-stream. create_tile opens a tile
// for the caller to fill, flush picks one slope threshold per layer, either as given or by
// repeated simulation against byte targets, and generate_codestream writes the header once, then
// each tile, then the end. Simulation and real output share write_packet, which only measures when
// its output is null, so sizes and bytes agree. Simulation has to come before a tile's packets are
// sequenced, and a tile is deleted once written.
const char kVersionComment[] = "Ruvello-v1.0";
// Only the first 16 characters, the length of this prefix, are compared to recognise an earlier
// layer-information comment.
const char kLayerInfoPrefix[] = "Rvu-Layer-Info: ";
// This text is 71 characters long; with 6 bytes of marker, length and type fields it makes the
// constant 77 used for the size of the comment.
const char kLayerInfoHead[] =
    "Rvu-Layer-Info: log_2{Delta-D(squared-error)/Delta-L(bytes)}, L(bytes)\n";
constexpr double kLayerInfoScale = 1.0;

// The inner block destroys the message object, and so completes the message, before rv_error_ended
// leaves for good.
[[noreturn]] void generation_error(const char* text) {
  {
    rvu_error e(RVU_CORE_ERROR);
    e << text;
  }
  rv_error_ended();
}

void generation_warning(const char* text) {
  rvu_warning w(RVU_CORE_WARNING);
  w << text;
}

// Collects bytes in memory.
class memory_output : public rvu_output {
 public:
  ~memory_output() override {}
  // Bytes still in the base class's buffer are moved over first, or the tail would be missing. The
  // reference is to the member itself and dies with this object.
  std::vector<uint8_t>& take() {
    empty_buffer();
    return data;
  }

 protected:
  int empty_buffer() override {
    const int n = int(next - buffer);
    data.insert(data.end(), buffer, next);
    next = buffer;
    return n;
  }

 private:
  std::vector<uint8_t> data;
};

rvu_params* org_params(rv_stream_state* cs, int tile) {
  rvu_params* org = cs->siz->find_cluster("ORG");
  return org == nullptr ? nullptr : org->locate(tile, -1, 0);
}

// A missing cluster or attribute gives dflt, which is put back in case a failed get_int touched v.
int org_int(rv_stream_state* cs, int tile, const char* name, int field, int dflt) {
  rvu_params* p = org_params(cs, tile);
  int v = dflt;
  if (p == nullptr || !p->get_int(name, 0, field, v)) v = dflt;
  return v;
}

// Bands without nodes are passed over, so callers may use nodes.data() and index the leaves, which
// lie at the front of the array.
template <typename F>
void for_each_band(rv_precinct* p, F&& f) {
  for (rv_precinct_band& b : p->bands)
    if (!b.nodes.empty()) f(b);
}

// Writes (out non-null) or measures one packet of precinct p at `layer`:
// SOP, header, EPH and bodies.  Returns its bytes.
int write_packet(rv_tile* t, rv_precinct* p, int layer, int threshold, rvu_output* out,
                 int number) {
  // Layer 0 starts the tag trees afresh, which lets simulate run over the same precinct many
  // times. Layers must then follow in order, since each packet builds on the state committed by
  // the one before.
  if (layer == 0)
    for_each_band(p, [](rv_precinct_band& b) {
      rv_reset_tree_for_layers(b.nodes.data(), b.blocks.y, b.blocks.x);
    });
  int body = 0;
  bool any = false;
  for_each_band(p, [&](rv_precinct_band& b) {
    const int leaves = b.blocks.y * b.blocks.x;
    for (int i = 0; i < leaves; i++) {
      rv_block_node& n = b.nodes[size_t(i)];
      // The body size comes from here and not from write_body, so it is known before a byte is
      // written and also when only measuring.
      body += n.prepare_layer(layer, threshold);
      any = any || n.layer_passes > 0;
    }
  });
  int bytes = 0;
  if (t->use_sop) {
    if (out != nullptr) {
      out->put_word16(0xFF91);
      out->put_word16(4);
      out->put_word16(number & 0xFFFF);
    }
    bytes += 6;
  }
  rv_header_writer hw(out);
  // An empty packet consists of this single 0 bit, padded to a byte by the flush, besides any SOP
  // and EPH.
  hw.write_bit(any ? 1 : 0);
  if (any)
    for_each_band(p, [&](rv_precinct_band& b) {
      const int leaves = b.blocks.y * b.blocks.x;
      for (int i = 0; i < leaves; i++) b.nodes[size_t(i)].write_header(hw, layer);
    });
  bytes += hw.flush_header();
  if (t->use_eph) {
    if (out != nullptr) out->put_word16(0xFF92);
    bytes += 2;
  }
  // Bodies follow the headers of all the bands, so they need a pass of their own. The commit comes
  // last, once this layer's header and body no longer need the earlier state.
  for_each_band(p, [&](rv_precinct_band& b) {
    const int leaves = b.blocks.y * b.blocks.x;
    for (int i = 0; i < leaves; i++) b.nodes[size_t(i)].write_body(out);
    rv_commit_tree_state(b.nodes.data(), b.blocks.y, b.blocks.x);
  });
  return bytes + body;
}

// PLT segments of a tile-part's packet lengths; with `out` null only their
// size.
int write_plt(const std::vector<int>& lengths, rvu_output* out) {
  int total = 0, z = 0;
  size_t i = 0;
  while (i < lengths.size()) {
    // Gather the lengths that fit in one segment.
    std::vector<uint8_t> body;
    while (i < lengths.size()) {
      uint8_t groups[5];
      int n = 0;
      uint32_t v = uint32_t(lengths[i]);
      do {
        groups[n++] = uint8_t(v & 0x7F);
        v >>= 7;
      } while (v != 0);
      // The segment's length field counts itself (2 bytes) and the index (1 byte), and has to fit
      // in 16 bits. A packet length that does not fit moves whole to the next segment.
      if (3 + body.size() + size_t(n) > 0xFFFF) break;
      // Seven-bit groups go out most significant first, with the top bit set on all but the last:
      // 300 splits into 44 and 2 and is stored as 0x82, 0x2C.
      for (int k = n - 1; k >= 0; k--) body.push_back(uint8_t(groups[k] | (k > 0 ? 0x80 : 0)));
      i++;
    }
    if (z > 255)
      generation_error(
          "Cannot satisfy the request to generate PLT marker segments!  There are so many "
          "packets in one tile-part that it is beyond the capacity of the maximum 256 marker "
          "segments to represent length information for all tile-parts!!");
    if (out != nullptr) {
      out->put_word16(0xFF58);
      out->put_word16(int(body.size()) + 3);
      out->put_byte(uint8_t(z));
      out->put_bytes(body.data(), int(body.size()));
    }
    // Marker, length field and index make 5 bytes around the body; write_tile adds this total to
    // the tile-part length before writing the segments.
    total += int(body.size()) + 5;
    z++;
  }
  return total;
}

}  // namespace

rv_output_state::rv_output_state(rv_stream_state* cs, rvu_compressed_target* target)
    : cs(cs), target(target), out(target) {}

// Only tiles not yet written are still listed here; generate_codestream deletes the others itself.
rv_output_state::~rv_output_state() {
  for (rv_tile* t : tiles) delete t;
}

// The tile stays owned by this object, and the pointer returned is valid only until
// generate_codestream has written the tile.
rv_tile* rv_output_state::create_tile(int idx) {
  const int row = idx / cs->tile_cols, col = idx % cs->tile_cols;
  // Offsets are worked out in 64 bits, as the row or column times the tile size may exceed 32 bits
  // before the origin is added. Tiles at the edges are then cut to the canvas.
  rvu_dims r(rvu_coords(int(int64_t(cs->tile_origin.y) + int64_t(row) * cs->tile_size.y),
                        int(int64_t(cs->tile_origin.x) + int64_t(col) * cs->tile_size.x)),
             cs->tile_size);
  r.intersect(cs->canvas);
  rv_tile* t = new rv_tile;
  t->cs = cs;
  t->idx = idx;
  t->pos = rvu_coords(row, col);
  t->region = r;
  try {
    t->initialise();
  } catch (...) {
    // The tile is not in the list yet, so nothing else would free it.
    delete t;
    throw;
  }
  tiles.push_back(t);
  // Open every precinct so the caller can pack its blocks.
  for (rv_tile_component& tc : t->comps)
    for (rv_resolution& res : tc.res)
      for (int py = 0; py < res.prec_range.size.y; py++)
        for (int px = 0; px < res.prec_range.size.x; px++) res.precinct(py, px);
  return t;
}

void rv_output_state::request_layer_info(int layers) { layer_info_layers = layers; }

// Returns the packet bytes of each layer on its own, not cumulated, summed over all listed tiles.
// Tile-part headers and PLT segments are not included.
std::vector<int64_t> rv_output_state::simulate(const std::vector<uint16_t>& thr) {
  int most = 0;
  for (rv_tile* t : tiles)
    if (t->num_layers > most) most = t->num_layers;
  std::vector<int64_t> bytes(size_t(most), 0);
  for (rv_tile* t : tiles)
    for (rv_tile_component& tc : t->comps)
      for (rv_resolution& res : tc.res)
        for (int py = 0; py < res.prec_range.size.y; py++)
          for (int px = 0; px < res.prec_range.size.x; px++) {
            rv_precinct* p = res.precinct(py, px);
            if (p->packets_sequenced > 0)
              generation_error(
                  "Attempting to run rate-control simulation on a precinct for which one or "
                  "more packets have already been written to the code-stream.  Problem is "
                  "most likely caused by trying to use the incremental code-stream flushing "
                  "feature with one of the progression orders, LRCP or RLCP.");
            for (int l = 0; l < t->num_layers; l++) {
              // A layer without a threshold gets 0xFFFF, the highest value and so the one that
              // lets the least in.
              const int threshold = (size_t(l) < thr.size()) ? thr[size_t(l)] : 0xFFFF;
              bytes[size_t(l)] += write_packet(t, p, l, threshold, nullptr, 0);
            }
          }
  return bytes;
}

int64_t rv_output_state::main_header_length() {
  // The 2 is the SOC marker. Despite the name, the total also takes in one tile-part header for
  // each listed tile.
  int64_t n = 2 + cs->siz->write_marker_segments(nullptr, -1, 0);
  bool have_version = false;
  for (rv_comment* c = cs->first_comment; c != nullptr; c = c->next) {
    if (c->is_text && c->bytes != nullptr && c->length == int(sizeof(kVersionComment)) &&
        std::memcmp(c->bytes, kVersionComment, sizeof(kVersionComment)) == 0)
      have_version = true;
    if (c == layer_info) continue;
    // write_main_header removes such comments and puts a new one in their place, which is counted
    // by formula below.
    if (c->is_text && c->bytes != nullptr && c->length > 16 &&
        std::memcmp(c->bytes, kLayerInfoPrefix, 16) == 0 && layer_info_layers > 0)
      continue;
    // The size of a comment segment, without freezing it.
    const bool frozen = c->frozen;
    n += rv_write_comment(c, nullptr);
    c->frozen = frozen;
  }
  if (!have_version) n += 6 + int(sizeof(kVersionComment)) - 1;
  // Each layer's line has 17 characters, so three layers take 3 x 17 + 77 = 128 bytes. The size is
  // needed before the numbers in the text are known.
  if (layer_info_layers > 0) n += layer_info_layers * 17 + 77;
  n += tlm.get_reserved_bytes();
  // SOT takes 12 bytes and SOD 2, besides the tile's own marker segments for its first tile-part.
  for (rv_tile* t : tiles) n += 14 + cs->siz->write_marker_segments(nullptr, t->idx, 0);
  return n;
}

// Targets are cumulative: entry l limits the code-stream up to the end of layer l, headers
// included. Thresholds that are given are used as they stand and no simulation is run to choose
// them.
bool rv_output_state::flush(const int64_t* targets, int num_layers,
                            const uint16_t* given) {
  thresholds.assign(size_t(num_layers), 0);
  if (given != nullptr) {
    for (int l = 0; l < num_layers; l++) thresholds[size_t(l)] = given[l];
  } else {
    // Bisection on each layer's threshold, the earlier layers fixed: the
    // code-stream up to the end of layer l shrinks as its threshold rises.
    const int64_t header = main_header_length();
    // A layer's threshold may not exceed that of the layer before, so each search starts from the
    // last result.
    uint16_t upper = 0xFFFF;
    for (int l = 0; l < num_layers; l++) {
      const int64_t target = (targets == nullptr) ? 0 : targets[l];
      if (target <= 0) {
        thresholds[size_t(l)] = 0;
        // A target of 0 or less means no limit. With upper at 0 all later layers get threshold 0
        // as well, whatever their targets.
        upper = 0;
        continue;
      }
      if (target < header)
        generation_error(
            "You have set the byte limit too low.  All compressed data would have to be "
            "discarded in the call to `rvu_codestream::trans_out'!");
      // Each trial overwrites thresholds[l] and simulates every tile, so the chosen value must be
      // stored again after the search. Later layers still hold 0 and are left out of the sum.
      auto size_at = [&](int t) {
        thresholds[size_t(l)] = uint16_t(t);
        const std::vector<int64_t> b = simulate(thresholds);
        int64_t total = header;
        for (int k = 0; k <= l && size_t(k) < b.size(); k++) total += b[size_t(k)];
        return total;
      };
      int lo = 0, hi = upper;  // size_at(hi) is the smallest
      if (size_at(lo) <= target) {
        hi = lo;
      } else {
        // lo is known not to fit and hi closes in on the smallest threshold that does. From 0 and
        // 8 with 3 as the answer: 4 fits, 2 does not, 3 fits, and the loop ends with hi = 3. The
        // full range takes about 16 trials.
        while (hi - lo > 1) {
          const int mid = (lo + hi) / 2;
          if (size_at(mid) <= target)
            hi = mid;
          else
            lo = mid;
        }
      }
      thresholds[size_t(l)] = uint16_t(hi);
      upper = uint16_t(hi);
    }
  }
  return generate_codestream(num_layers);
}

void rv_output_state::write_main_header() {
  // TLM set-up.
  const int gen_tlm = org_int(cs, -1, "ORGgen_tlm", 0, 0);
  if (gen_tlm > 0) {
    // Tile-part numbers and counts are single bytes in the SOT segment, hence the limit of 255.
    const int parts = gen_tlm > 255 ? 255 : gen_tlm;
    const int nbytes = org_int(cs, -1, "ORGtlm_style", 0, 2);
    const int sbytes = org_int(cs, -1, "ORGtlm_style", 1, 4);
    const int num_tiles = cs->tile_rows * cs->tile_cols;
    if (nbytes == 0 && parts > 1)
      generation_error(
          "The \"implied\" style for signalling tile numbers in TLM marker segments, as "
          "requested via the \"ORGtlm_style\" parameter attribute, cannot be used unless there "
          "is only one tile-part per tile, so the \"ORGgen_tlm\" parameter attribute should "
          "specify a value of 1 for the maximum number of tile-parts per tile in this case.");
    if (nbytes == 1 && num_tiles > 256)
      generation_error(
          "You have used the \"ORGtlm_style\" parameter attribute to specify a TLM marker "
          "segment style in which tile numbers are represented using only one byte.  However, "
          "the number of tiles in the image is greater than 256, so this is clearly going to "
          "be a problem.");
    // A trial rewrite, ended at once, shows whether the target can seek back. Without that the
    // placeholders could not be filled in later, so generation goes on with no TLM.
    bool rewritable = target != nullptr && target->start_rewrite(0);
    if (rewritable) target->end_rewrite();
    if (!rewritable) {
      generation_warning(
          "Unable to generate the TLM marker segments requested via the `ORGgen_tlm' parameter "
          "attribute.  The reason for this is that the logical compressed data target supplied "
          "by the application does not appear to support rewriting (i.e., seeking).  We need "
          "this to reserve space for the TLM marker segments up front and later overwrite the "
          "reserved space with valid tile-part lengths.");
    } else if (!tlm.init(num_tiles, parts, nbytes, sbytes)) {
      generation_warning(
          "Unable to generate the TLM marker segments requested via the `ORGgen_tlm' parameter "
          "attribute.  The reason for this is that the total number of tile-parts whose "
          "lengths would need to be represented exceeds the amount of data which can legally "
          "be stored in the maximum allowable 256 TLM marker segments, allowing for 6 bytes "
          "per tile-part length value.");
    } else {
      // From here on each tile must have exactly this many tile-parts: write_tile refuses more and
      // fills up with empty ones.
      tlm_limit = parts;
    }
  }
  // Comments: the version comment, and the layer information in place of
  // any earlier one.
  bool have_version = false;
  for (rv_comment* c = cs->first_comment; c != nullptr; c = c->next)
    if (c->is_text && c->bytes != nullptr && c->length == int(sizeof(kVersionComment)) &&
        std::memcmp(c->bytes, kVersionComment, sizeof(kVersionComment)) == 0)
      have_version = true;
  if (!have_version) rvu_codestream_comment(cs->append_comment()).put_text(kVersionComment);
  if (layer_info_layers > 0) {
    // Following the address of each link lets the first comment be unlinked like any other, while
    // last remembers the final survivor.
    rv_comment** link = &cs->first_comment;
    rv_comment* last = nullptr;
    while (*link != nullptr) {
      rv_comment* c = *link;
      if (c->is_text && c->bytes != nullptr && c->length > 16 &&
          std::memcmp(c->bytes, kLayerInfoPrefix, 16) == 0) {
        *link = c->next;
        delete[] c->bytes;
        delete c;
      } else {
        last = c;
        link = &c->next;
      }
    }
    // Has to be set before append_comment, as the old tail may just have been deleted.
    cs->last_comment = last;
    std::string text = kLayerInfoHead;
    for (int l = 0; l < layer_info_layers; l++) {
      // Thresholds are log2 slopes in steps of 1/256, offset by 192: 49152 prints as 0.0 and 0 as
      // -192.0.
      const double slope = (size_t(l) < thresholds.size() ? thresholds[size_t(l)] : 0) / 256.0 - 192.0;
      const double bytes =
          (size_t(l) < layer_bytes.size() ? double(layer_bytes[size_t(l)]) : 0.0) /
          kLayerInfoScale;
      char line[64];
      // 6 + 2 + 8 + 1 characters make the 17 that the size formula counts on, so format and
      // formula must change together.
      std::snprintf(line, sizeof(line), "%6.1f, %8.1e\n", slope, bytes);
      text += line;
    }
    layer_info = cs->append_comment();
    rvu_codestream_comment(layer_info).put_text(text.c_str());
  }
  out.put_word16(0xFF4F);
  cs->siz->write_marker_segments(&out, -1, 0);
  for (rv_comment* c = cs->first_comment; c != nullptr; c = c->next)
    rv_write_comment(c, &out, c == layer_info ? layer_info_layers * 17 + 77 : 0);
  if (tlm.exists()) {
    // Taken before the placeholders are written; generate_codestream derives from it how far back
    // the final segments go.
    tlm_start = out.get_bytes_written();
    tlm.write_placeholders(&out);
  }
  header_length = out.get_bytes_written();
}

void rv_output_state::write_tile(rv_tile* t, int max_layers) {
  // A bit set: 1 starts a new tile-part when the resolution changes, 2 when the layer does, 4 when
  // the component does.
  const int tparts_split = org_int(cs, t->idx, "ORGtparts", 0, 0);
  int gen_plt = 0;
  {
    rvu_params* org = org_params(cs, t->idx);
    bool b = false;
    if (org != nullptr && org->get_bool("ORGgen_plt", 0, 0, b) && b) gen_plt = 1;
  }
  // Packets in sequence, grouped into tile-parts.
  struct tpart {
    // Packets are held in memory because the SOT segment before them states the tile-part's length
    // and, in TNsot, how many parts the tile has.
    memory_output data;
    std::vector<int> lengths;
  };
  std::vector<std::unique_ptr<tpart>> parts;
  int last_r = -1, last_c = -1, last_l = -1;
  t->packets_read = 0;
  // POC instance k is written in tile-part k, and its progression applies
  // once that tile-part has started (as a reader meets it).
  t->tparts_read = 1;
  rvu_params* poc = cs->siz->find_cluster("POC");
  bool new_part = false;
  for (;;) {
    int r;
    rvu_coords idx;
    rv_precinct* p = t->order->next_packet(r, idx);
    // The current progression has run out. If packets remain and a POC instance exists for the
    // next tile-part, sequencing goes on under it: with one part begun, instance 1 is looked up
    // and tparts_read becomes 2.
    if (p == nullptr) {
      int v;
      rvu_params* next =
          poc == nullptr ? nullptr : poc->locate_exact(t->idx, -1, t->tparts_read);
      if (t->packets_read < t->total_packets() && next != nullptr &&
          next->get_int("Porder", 0, 0, v, false) && t->tparts_read < 255) {
        new_part = true;  // the next progression needs its tile-part
        t->tparts_read = int(parts.size()) + 1;
        continue;
      }
      break;
    }
    // A precinct's packets come in layer order, so the count already sequenced is the layer of
    // this one.
    const int layer = p->packets_sequenced;
    const int c = p->res->tc->c;
    const bool split = parts.empty() || new_part || ((tparts_split & 1) && r != last_r) ||
                       ((tparts_split & 2) && layer != last_l) ||
                       ((tparts_split & 4) && c != last_c);
    if (split) parts.emplace_back(new tpart);
    new_part = false;
    if (int(parts.size()) > t->tparts_read) t->tparts_read = int(parts.size());
    last_r = r;
    last_c = c;
    last_l = layer;
    tpart& tp = *parts.back();
    // Layers beyond max_layers or without a threshold still get their packet, only with the
    // highest threshold.
    const int threshold =
        (layer < max_layers && size_t(layer) < thresholds.size()) ? thresholds[size_t(layer)] : 0xFFFF;
    const int n = write_packet(t, p, layer, threshold, &tp.data, t->packets_read);
    tp.lengths.push_back(n);
    p->packets_sequenced++;
    t->packets_read++;
    if (p->packets_sequenced >= t->num_layers) p->flags |= rv_precinct::COMPLETE;
  }
  // A tile without packets still needs one tile-part to appear in the code-stream.
  if (parts.empty()) parts.emplace_back(new tpart);
  const int count = int(parts.size());
  if (count > 255) {
    {
      rvu_error e(RVU_CORE_ERROR);
      e << "Too many tile-parts for tile " << t->idx
        << ".  No tile may have more than 255 parts.  This problem can usually be managed via "
           "the `ORGtparts' and/or `ORGtpart_interrupts' parameter attributes.";
    }
    rv_error_ended();
  }
  if (tlm.exists() && count > tlm_limit) {
    {
      rvu_error e(RVU_CORE_ERROR);
      e << "Too many tile-parts for tile " << t->idx
        << ".  The maximum number of tile-parts per tile has been fixed by the `ORGgen_tlm' "
           "parameter attribute to "
        << tlm_limit
        << ".  It may be that extra tile-parts are being generated by incremental flushing "
           "procedures, which can be hard to predict; however, you can bound the impact of "
           "incremental flushing via the `ORGtpart_interrupts' parameter attribute.";
    }
    rv_error_ended();
  }
  // With TLM the count includes the empty tile-parts added below, so it is the same for every
  // tile.
  const int tnsot = tlm.exists() ? tlm_limit : count;
  for (int i = 0; i < count; i++) {
    tpart& tp = *parts[size_t(i)];
    std::vector<uint8_t>& body = tp.data.take();
    const int header = cs->siz->write_marker_segments(nullptr, t->idx, i);
    const int plt = gen_plt ? write_plt(tp.lengths, nullptr) : 0;
    // The SOT segment (12), marker segments, PLT, SOD (2) and packets: with no segments and 100
    // packet bytes this is 114. The segments are measured first and written below, and both passes
    // must give the same size.
    const int64_t psot = 12 + int64_t(header) + plt + 2 + int64_t(body.size());
    out.put_word16(0xFF90);
    out.put_word16(10);
    out.put_word16(t->idx);
    // A length beyond 32 bits goes out as 0, while the TLM entry is given the real value.
    out.put_word32(uint32_t(psot > 0xFFFFFFFFLL ? 0 : psot));
    out.put_byte(uint8_t(i));
    out.put_byte(uint8_t(tnsot));
    cs->siz->write_marker_segments(&out, t->idx, i);
    if (gen_plt) write_plt(tp.lengths, &out);
    out.put_word16(0xFF93);
    out.put_bytes(body.data(), int(body.size()));
    if (tlm.exists()) tlm.add(t->idx, psot);
    // Frees the packets as soon as they are written; tp and body must not be used after this.
    parts[size_t(i)].reset();
  }
  // Empty tile-parts fill up to the TLM limit.
  for (int i = count; tlm.exists() && i < tlm_limit; i++) {
    out.put_word16(0xFF90);
    out.put_word16(10);
    out.put_word16(t->idx);
    // An empty tile-part is just SOT (12 bytes) and SOD (2).
    out.put_word32(14);
    out.put_byte(uint8_t(i));
    out.put_byte(uint8_t(tnsot));
    out.put_word16(0xFF93);
    tlm.add(t->idx, 14);
  }
}

bool rv_output_state::generate_codestream(int max_layers) {
  if (max_layers > int(thresholds.size()))
    generation_error(
        "Using the `rvu_codestream::generate_codestream' function in an illegal manner.  The "
        "`max_layers' argument may not exceed the maximum number of layers which are being "
        "sized.  The problem may have arisen from an incorrect use of the incremental "
        "code-stream flushing capability.");
  // The header is written on the first call only; later calls add their tiles after what is
  // already out.
  if (!header_written) {
    // Sizes of the layers (for the layer information), then the header.
    if (layer_info_layers > 0) {
      // Must run before any packet is sequenced, since simulate raises an error otherwise, and
      // before the header, which prints these sizes.
      const std::vector<int64_t> b = simulate(thresholds);
      const int64_t header = main_header_length();
      layer_bytes.assign(b.size(), 0);
      int64_t total = header;
      // Sizes become cumulative and include the header: a header of 100 with layers of 20 and 30
      // gives 120 and 150.
      for (size_t l = 0; l < b.size(); l++) layer_bytes[l] = (total += b[l]);
    }
    write_main_header();
    header_written = true;
  }
  while (!tiles.empty()) {
    rv_tile* t = tiles.front();
    // Off the list before writing, so that after a failure the destructor does not delete the tile
    // a second time.
    tiles.erase(tiles.begin());
    try {
      write_tile(t, max_layers);
    } catch (...) {
      delete t;
      throw;
    }
    delete t;
  }
  // The distance from the current position back to the placeholders is only right here, after the
  // last tile and before EOC.
  if (tlm.exists()) tlm.write_final_tlms(&out, out.get_bytes_written() - tlm_start);
  if (write_eoc) out.put_word16(0xFFD9);
  out.flush();
  return true;
}

}  // namespace rv_core_local
