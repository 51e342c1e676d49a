// Reading a code-stream's tile data in sequence: tile-part headers (SOT to
// SOD), then packets in each tile's progression order, each with its
// optional SOP segment, its header (in the stream or in PPM/PPT data), its
// optional EPH marker and its body.
#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/params/rvu_markers.h"

namespace rv_core_local {

using namespace rvu_core;

namespace {

[[noreturn]] void marker_error(const char* lead, int code, const char* tail) {
  {
    rvu_error e(RVU_CORE_ERROR);
    e << lead;
    rv_marker_reader::write_name(code, e);
    e << tail;
  }
  rv_error_ended();
}

void header_fault(int code) {
  const char* text = nullptr;
  switch (code) {
    case 13:
      text =
          "Packet header contains a representation which is not strictly "
          "illegal, but unreasonably large so that it exceeds the dynamic "
          "range available for our internal representation!  The problem is "
          "most likely due to a corrupt or incorrectly constructed "
          "code-stream.  Try re-opening the image with the resilient mode "
          "enabled.";
      break;
    case 21:
      text =
          "Illegal inclusion tag tree encountered while decoding a packet "
          "header.  This problem can arise if empty packets are used (i.e., "
          "packets whose first header bit is 0) and the value coded by the "
          "inclusion tag tree in a subsequent packet is not exactly equal to "
          "the index of the quality layer in which each code-block makes its "
          "first contribution.  Such an error may arise from a "
          "mis-interpretation of the standard.  The problem may also occur as "
          "a result of a corrupted code-stream.  Try re-opening the image "
          "with the resilient mode enabled.";
      break;
    case 74:
      text =
          "Illegal number of missing MSB's signalled in corrupted tag tree.  "
          "The value may not exceed 74 in any practical code-stream or any "
          "legal code-stream which is consistent with profile 0 or profile "
          "1.  Try re-opening the image with the resilient mode enabled.";
      break;
    default:
      marker_error("Illegal marker code, ", code,
                   ", found while reading packet header.  Try re-opening the "
                   "image with the resilient mode enabled.");
  }
  rv_param_error(text);
}

[[noreturn]] void packed_exhausted() {
  rv_param_error(
      "Exhausted PPM/PPT marker segment data while attempting to parse a "
      "packet header!");
}

// Moves the input to `pos`: forward by skipping, back by seeking when the
// source can.
void move_to(rv_compressed_input* in, int64_t pos) {
  const int cur = in->get_offset();
  if (pos > cur)
    in->skip_bytes(int(pos - cur));
  else if (pos < cur && in->can_seek())
    in->seek_to(int(pos));
}

rv_tile* create_tile(rv_stream_state* cs, int isot) { return rv_make_tile(cs, isot); }

// Whether tile `isot` meets the code-stream's region.
bool meets_region(const rv_stream_state* cs, int isot) {
  const int row = isot / cs->tile_cols, col = isot % cs->tile_cols;
  rvu_dims r(rvu_coords(int(int64_t(cs->tile_origin.y) + int64_t(row) * cs->tile_size.y),
                        int(int64_t(cs->tile_origin.x) + int64_t(col) * cs->tile_size.x)),
             cs->tile_size);
  r.intersect(cs->canvas);
  return r.intersects(cs->region);
}

// The tile-part being read has ended.
void drop_current(rv_stream_state* cs) {
  rv_tile* t = cs->current_tile;
  cs->current_tile = nullptr;
  if (t != nullptr) t->update_cache_state();
}

// Reads the next tile-part header into its tile; false at the end of the
// data.  With `for_tile` given (tile-part `k` of that tile, sought where
// the TLM segments' entry `node` puts it), anything but the SOT marker
// segment the entry describes is the segments' disagreement
// (rv_tlm_disagrees; the code-stream's creation has checked them, so this
// guards the reading), unless the data end first (a code-stream cut
// short: the index is marked incomplete, and the false sends the tile to
// be looked for in sequence).
bool read_next_tile_part(rv_stream_state* cs, int for_tile = -1,
                         const rv_tile_part_node* node = nullptr, int k = 0) {
  rv_marker_reader& m = *cs->marker;
  rv_compressed_input* in = cs->in;
  if (for_tile >= 0) {
    if (in->is_exhausted() || (!m.read() && in->is_exhausted())) {
      cs->tpart_index->mark_incomplete();
      (k == 0 ? cs->slots[for_tile].cut_off : cs->slots[for_tile].tparts_cut) = true;
      return false;
    }
    if (m.get_code() != RVU_SOT)
      rv_tlm_disagrees(cs, [&](rvu_message& e) {
        e << "where they place a tile-part of tile " << for_tile
          << ", the code-stream holds no SOT marker.";
      });
  }
  if (m.get_code() != RVU_SOT) {
    if (cs->next_sot < 0) return false;
    if (cs->next_sot > 0) {
      move_to(in, cs->next_sot);
      cs->next_sot = 0;
    }
    if (in->is_exhausted()) return false;
    if (!m.read()) {
      if (in->is_exhausted()) return false;
      rv_param_error(
          "Invalid marker code found in code-stream!\n\tExpected SOT marker "
          "and got a byte that does not start a marker.");
    }
    if (m.get_code() != RVU_SOT)
      marker_error("Invalid marker code found in code-stream!\n\tExpected SOT "
                   "marker and got ",
                   m.get_code(), ".");
  }
  const uint8_t* b = m.get_bytes();
  const int isot = (b[0] << 8) | b[1];
  int64_t psot = (int64_t(b[2]) << 24) | (b[3] << 16) | (b[4] << 8) | b[5];
  const int tpsot = b[6], tnsot = b[7];
  m.forget();
  if (for_tile >= 0) rv_check_tile_part_entry(cs, for_tile, k, node, isot, psot, tpsot);
  if (psot == 12) psot = 14;
  const int64_t sot_pos = int64_t(in->get_offset()) - 12;
  // A tile-part said to run past the 32-bit range runs to the end.
  if (psot != 0 && sot_pos + psot > 0x7FFFFFFF) psot = 0;
  cs->next_sot = (psot == 0) ? -1 : sot_pos + psot;
  if (isot >= cs->tile_rows * cs->tile_cols)
    rv_param_error(
        "Corrupt SOT marker segment found in codestream: tile-number lies "
        "outside the range of available tiles derived from the SIZ marker "
        "segment.");
  rv_tile_slot* slot = cs->slots + isot;
  slot->met = true;
  // A tile met in sequence that the region does not touch is discarded
  // unread, as opening it would (a persistent code-stream keeps every tile:
  // its restrictions may change).
  if (slot->tile == nullptr && !cs->persistent && !meets_region(cs, isot))
    slot->tile = RV_EMPTY_TILE;
  // No tile-part is read twice, whatever its Psot or TLM said.
  const bool seen = sot_pos + 1 <= slot->last_tpart_pos;
  if (seen || slot->tile == RV_EMPTY_TILE ||
      (slot->tile != nullptr && slot->tile->finished)) {
    if (cs->ppm != nullptr && !seen) cs->ppm->skip_tile_part();
    if (cs->next_sot < 0) return false;
    return true;
  }
  slot->last_tpart_pos = sot_pos + 1;
  // The tile about to be read stays; others kept by a persistent
  // code-stream may have to go.
  if (slot->tile != nullptr) slot->tile->leave_inactive();
  rv_trim_tile_cache(cs);
  if (cs->tpart_index != nullptr && !cs->tpart_index->is_built())
    cs->tpart_index->append(slot, int(sot_pos), int(psot));
  // PPT segments of this tile-part; freed however reading ends.
  std::unique_ptr<rv_packed_header_store> ppt;
  std::vector<std::vector<uint8_t>> plts;  // PLT segments, for the tile's index
  for (;;) {
    if (!m.read()) {
      if (in->is_exhausted()) {  // cut short: the tile gets nothing of it
        rv_note_cut_short(cs, isot);
        return false;
      }
      rv_param_error(
          "Found non-marker code while looking for SOD marker to terminate a "
          "tile-part header.  Chances are that a marker segment length field "
          "is incorrect!");
    }
    const int code = m.get_code();
    if (code == RVU_SOD) break;
    if (code == RVU_PPT) {
      if (cs->profile == 0) {
        rvu_warning w(RVU_CORE_WARNING);
        w << "Profile violation detected (code-stream is technically "
             "illegal).  PPT marker segments may not appear within a "
             "Profile-0 code-stream.  You should set \"Sprofile\" to 1 or 2.";
        cs->profile = 2;
      }
      if (ppt == nullptr) ppt.reset(new rv_packed_header_store);
      ppt->add(m);
    } else if (code == RVU_PLT) {
      const uint8_t* b = m.get_bytes();
      plts.emplace_back(b, b + m.get_length());
    } else {
      cs->siz->take_marker_segment(code, m.get_length(), m.get_bytes(), isot,
                                   tpsot);
    }
  }
  m.forget();
  {
    cs->siz->finalize_all(isot, true);
    if (slot->tile == nullptr) create_tile(cs, isot);
    rv_tile* u = slot->tile;
    if (tnsot != 0) {
      if (u->tparts_announced != 0 && u->tparts_announced != tnsot) {
        {
          rvu_error e(RVU_CORE_ERROR);
          e << "The number of tile-parts for tile number " << isot
            << " is identified by different non-zero values in different SOT "
               "markers for the tile!";
        }
        rv_error_ended();
      }
      u->tparts_announced = tnsot;
    }
    if (ppt != nullptr && cs->ppm != nullptr)
      rv_param_error("Use of both PPM and PPT marker segments is illegal!");
    if (ppt != nullptr || cs->ppm != nullptr) {
      if (u->pph == nullptr) {
        u->pph = new rv_pph_input(cs->users);  // memory manager: null when refused
        if (u->pph == nullptr) throw std::bad_alloc();
      }
      if (ppt != nullptr)
        ppt->transfer_tile_part(u->pph);
      else
        cs->ppm->transfer_tile_part(u->pph);
    }
    ppt.reset();
    if (u->plt != nullptr && u->plt->is_on()) {
      rvu_params* cod = cs->siz->find_cluster("COD")->locate(isot, -1, 0);
      rvu_params* poc_root = cs->siz->find_cluster("POC");
      rvu_params* poc = (poc_root != nullptr) ? poc_root->locate(isot, -1, 0) : nullptr;
      const int64_t body = in->get_offset();
      rv_refusing_plt(cs, [&] {
        for (const std::vector<uint8_t>& seg : plts)
          u->plt->add_plt_segment(seg.data(), int(seg.size()), cod, poc);
        u->plt->start_tile_part(body, (psot == 0) ? 0 : sot_pos + psot - body, cod, poc,
                                u->pph != nullptr, psot == 0);
      });
      if (u->plt->is_on() && u->plt->lengths_given() > u->total_packets()) u->check_plt_count();
    }
    u->tparts_read++;
    cs->tparts_seen++;
    cs->current_tile = u;
    cs->tparts.push_back({isot, tpsot, int(psot), int(in->get_offset() - sot_pos), sot_pos});
    u->tpart_at = int(cs->tparts.size()) - 1;
  }
  return true;
}

}  // namespace

void rv_tile::drop_if_unwanted(rv_precinct* p) {
  // Outside the restrictions, with all its packets passed and never
  // opened: no block of it is expected, so it goes now.
  if (!(p->flags & (rv_precinct::OF_INTEREST | rv_precinct::LOADED)) && p != loading &&
      !cs->persistent)
    close_precinct(p);
}

bool rv_tile::read_next_packet() {
  rv_compressed_input* in = cs->in;
  {
    if (cs->current_tile != this) return false;
    // With packed headers the tile-part's share of them ends it (its last
    // packets may have no body); otherwise its length does.
    const bool ended = (pph != nullptr)
                           ? pph->at_end()
                           : (cs->next_sot > 0 && in->get_offset() >= cs->next_sot);
    if (ended) {
      drop_current(cs);
      return false;
    }
    int r;
    rvu_coords idx;
    rv_precinct* p = order->next_packet(r, idx);
    if (p == nullptr) {
      drop_current(cs);
      if (packets_read >= total_packets()) {
        check_plt_used_up();
        finish();
      }
      return false;
    }
    if (plt != nullptr && plt->is_on() && p->packets_sequenced == 0 &&
        !(p->flags & rv_precinct::ADDRESSABLE)) {
      // The PLT index gives where all of the precinct's packets lie: step
      // over them now, read them by seeking when a block needs them.
      if (!plt->count_checked()) check_plt_count();
      const int64_t address = rv_refusing_plt(cs, [this] { return plt->next_precinct_address(); });
      if (address < 0) {  // the tile-part's packets are all accounted for
        drop_current(cs);
        return false;
      }
      if (address > 0) {
        p->seek_address = address;
        p->seek_bytes = plt->last_total();
        p->first_packet = packets_read;
        p->flags |= rv_precinct::ADDRESSABLE | rv_precinct::COMPLETE;
        p->packets_sequenced = num_layers;
        p->tpart = tpart_at;
        packets_read += num_layers;
        drop_if_unwanted(p);
        if (packets_read >= total_packets()) {
          check_plt_used_up();
          finish();
        }
        return true;
      }
    }
    if (!read_packet(p)) {
      if (packets_read >= total_packets()) finish();
      return false;
    }
    p->packets_sequenced++;
    packets_read++;
    if (p->packets_sequenced >= num_layers) {
      p->flags |= rv_precinct::COMPLETE;
      drop_if_unwanted(p);
    }
    if (packets_read >= total_packets()) finish();
    return true;
  }
}

void rv_tile::read_packets() {
  while (cs->current_tile == this && read_next_packet()) {
  }
  if (packets_read >= total_packets()) finish();
}

int rv_sop_distance(int found, int expected) {
  const int d = (found - expected) & 0xFFFF;
  return (d <= 0x8000) ? d : d - 0x10000;
}

namespace {

// Marker checking of a packet's header or body source: resilient reading
// stops at SOP and SOT markers, fussy reading at every code from 0xFF90.
void begin_checking(const rv_stream_state* cs, rv_input* in) {
  if (cs->resilient)
    in->begin_marker_catch(false);
  else if (cs->fussy)
    in->begin_marker_catch(true);
}

// Scans forward to the next SOP or SOT marker segment (a code with its
// proper length), passing over every other byte, so that no segment length
// found in damaged data is believed; the segment is left in the marker
// reader.  False at the end of the data.
bool scan_to_sop_or_sot(rv_input* in, rv_marker_reader& m) {
  in->end_marker_catch();
  uint8_t b = 0;
  bool after_ff = false;
  while (in->get_byte(b)) {
    if (after_ff && (b == 0x91 || b == 0x90)) {
      in->unget_word(0xFF00 | b);
      if (m.read(true, false)) return true;  // SOP or SOT: nothing else starts here
      // A code with a wrong length was put back: pass over it.
      m.forget();
      uint8_t code_byte;
      if (!in->get_byte(code_byte) || !in->get_byte(code_byte)) return false;
      after_ff = false;
      continue;
    }
    after_ff = (b == 0xFF);
  }
  return false;
}

}  // namespace

void rv_tile::stop_reading(rv_precinct* p) {
  p->flags |= rv_precinct::EXHAUSTED;
  if (p->flags & rv_precinct::ADDRESSABLE) {
    if (p->next_layer == 0) p->next_layer = -1;
    return;
  }
  cs->current_tile = nullptr;
  finish();
}

bool rv_tile::recover_packet(rv_precinct* p) {
  if (p->flags & rv_precinct::ADDRESSABLE)
    rv_param_error(
        "Encountered a corrupted packet while using packet length information "
        "to access the compressed data source in a random access fashion.  "
        "To process corrupted code-streams in an error resilient manner, you "
        "must disable seeking on the compressed data source (i.e., force "
        "sequential access) as well as enabling the resilient parsing mode.");
  rv_marker_reader& m = *cs->marker;
  p->flags |= rv_precinct::CORRUPT;  // its later packets come here directly
  // With SOPs in every packet a jump of 4 or more packets is believed only
  // from the SOP after the one that claims it.
  const bool cautious_start = cs->expect_sop;
  bool cautious = cautious_start;
  const int total = total_packets();
  for (;;) {
    if (sop_pending < 0) {
      if (!scan_to_sop_or_sot(cs->in, m)) {
        p->flags |= rv_precinct::EXHAUSTED;
        cs->current_tile = nullptr;
        finish();
        return false;
      }
      const int code = m.get_code();
      if (code == RVU_SOT) {  // left in the reader for the next tile-part
        cs->current_tile = nullptr;
        return false;
      }
      sop_pending = (m.get_bytes()[0] << 8) | m.get_bytes()[1];
      m.forget();
    }
    const int d = rv_sop_distance(sop_pending, packets_read);
    if (d <= 0 || (total <= 0xFFFF && sop_pending >= total)) {
      sop_pending = -1;  // stale
      cautious = cautious_start;
      continue;
    }
    if (d > 3 && cautious) {
      sop_pending = -1;
      cautious = false;
      continue;
    }
    // The SOP belongs to a later packet: this one counts as read and empty.
    p->next_layer++;
    return true;
  }
}

bool rv_tile::read_packet(rv_precinct* p) {
  rv_compressed_input* in = cs->in;
  rv_marker_reader& m = *cs->marker;
  if ((p->flags & rv_precinct::EXHAUSTED) || p->next_layer < 0) return false;
  if (p->flags & rv_precinct::CORRUPT) return recover_packet(p);
  const bool addressable = (p->flags & rv_precinct::ADDRESSABLE) != 0;
  if (p->data_start < 0 && pph == nullptr) p->data_start = in->get_offset();
  const int64_t packet_start = in->get_offset();
  int marker_bytes = 0;
  if (sop_pending >= 0 && !addressable) {
    // An SOP met while recovering: reading resumes at its packet.
    if (rv_sop_distance(sop_pending, packets_read) != 0) return recover_packet(p);
    sop_pending = -1;
    marker_bytes += 6;
  } else if (pph == nullptr || cs->next_sot <= 0 || in->get_offset() < cs->next_sot) {
    // A marker where the packet should start: SOP, or the next tile-part.
    // Packets of packed headers may go on after the last body of the
    // tile-part: nothing more is looked for in the stream then.
    // With SOPs expected in every packet, resilient reading looks for the
    // next one, passing over whatever lies before it.
    const bool scan = use_sop && cs->resilient && cs->expect_sop;
    if (scan ? scan_to_sop_or_sot(in, m) : m.read(true, false)) {
      const int code = m.get_code();
      if (code == RVU_SOT) {
        if (addressable) {  // the precinct's packets end early
          m.forget();
          stop_reading(p);
        } else {
          cs->current_tile = nullptr;
        }
        return false;
      }
      if (code == RVU_SOP && use_sop) {
        const int number = (m.get_bytes()[0] << 8) | m.get_bytes()[1];
        m.forget();
        marker_bytes += 6;
        // Read out of sequence where the PLT index places them, a
        // precinct's packets carry the numbers its place in the tile's
        // sequence gives them (a caching source's are not checked).
        const int expected = (p->first_packet + p->next_layer) & 0xFFFF;
        if (addressable && !cs->cached_source && number != expected)
          rv_plt_disagrees(cs, [&](rvu_message& e) {
            e << "where they place packet " << expected << " of tile " << idx
              << ", the code-stream holds the SOP marker of packet " << number << ".";
          });
        if (!addressable && number != (packets_read & 0xFFFF)) {
          if (cs->resilient) {
            sop_pending = number;
            return recover_packet(p);
          }
          {
            rvu_error e(RVU_CORE_ERROR);
            e << "Out-of-sequence SOP marker found while attempting to read a "
                 "packet from the code-stream!\n\tFound sequence number "
              << number << ", but expected " << (packets_read & 0xFFFF)
              << ".\nUse the resilient option if you would like to try to "
                 "recover from this error.";
          }
          rv_error_ended();
        }
      } else {
        m.forget();
        if (cs->resilient) return recover_packet(p);
        marker_error(
            "Illegal marker code found while attempting to read a packet "
            "from the code-stream!\n\tIllegal marker code is ",
            code,
            ".\nUse the resilient option if you would like to try to "
            "recover from this error.");
      }
    }
  }
  if (in->is_exhausted() && pph == nullptr) {
    rv_note_cut_short(cs, idx);
    stop_reading(p);
    return false;
  }
  // A packet outside the restrictions is read inside a byte-budget window
  // (closed again however reading ends) when the limit is to count only
  // the packets wanted.
  struct budget_window {
    rv_compressed_input* in = nullptr;
    ~budget_window() {
      if (in != nullptr) in->limit_packet_bytes(false);
    }
  } window;
  if (cs->byte_limit_sim &&
      (!(p->flags & rv_precinct::OF_INTEREST) || p->next_layer >= layers_in_force())) {
    window.in = in;
    in->limit_packet_bytes(true);
  }
  rv_input* src = (pph != nullptr) ? static_cast<rv_input*>(pph) : in;
  rv_header_in hin(src);
  int header_bytes = 0;
  const int layer = p->next_layer;
  begin_checking(cs, src);
  try {
    if (hin.read_bit() != 0)
      for (rv_precinct_band& b : p->bands) {
        const size_t leaves = size_t(b.blocks.y) * size_t(b.blocks.x);
        for (size_t i = 0; i < leaves; i++)
          b.nodes[i].parse_header(hin, cs->users, layer);
      }
    header_bytes = hin.finish_header();
  } catch (rv_header_in*) {
    src->end_marker_catch();
    if (pph != nullptr) packed_exhausted();
    rv_note_cut_short(cs, idx);
    stop_reading(p);
    return false;
  } catch (int code) {
    src->end_marker_catch();
    if (cs->resilient && pph == nullptr) return recover_packet(p);
    header_fault(code);
  }
  src->end_marker_catch();
  if (use_eph) {
    uint8_t b1 = 0, b2 = 0;
    if (!src->get_byte(b1) || !src->get_byte(b2)) {
      if (pph != nullptr) packed_exhausted();
      rv_note_cut_short(cs, idx);
      stop_reading(p);
      return false;
    }
    const int code = (b1 << 8) | b2;
    if (code != RVU_EPH) {
      if (cs->resilient && pph == nullptr) {
        in->unget_word(code);  // it may start the next packet's SOP
        return recover_packet(p);
      }
      {
        rvu_error e(RVU_CORE_ERROR);
        e << "Expected to find EPH marker following packet header.  Found ";
        rv_marker_reader::write_name(code, e);
        e << " instead.";
      }
      rv_error_ended();
    }
    marker_bytes += 2;
  }
  const int body_start = in->get_offset();
  int64_t signalled = 0;  // body bytes the header gives
  begin_checking(cs, in);
  try {
    for (rv_precinct_band& b : p->bands) {
      const size_t leaves = size_t(b.blocks.y) * size_t(b.blocks.x);
      for (size_t i = 0; i < leaves; i++) {
        signalled += b.nodes[i].pending;
        b.nodes[i].read_body(in, cs->users, address_mode);
      }
    }
  } catch (int code) {
    in->end_marker_catch();
    if (cs->resilient) return recover_packet(p);
    marker_error("Illegal marker code, ", code,
                 ", found while reading packet body.  Try re-opening the image "
                 "with the resilient mode enabled.");
  }
  if (!in->end_marker_catch()) {
    // The body ends on 0xFF: a marker code cut in two.
    if (cs->resilient) {
      in->unget_byte(0xFF);
      return recover_packet(p);
    }
    rv_param_error("Packet body terminated with an FF!");
  }
  // The data ended inside the body: what came of it is kept.  (A body
  // stepped over by seeking up to the end of the data is whole.)
  if (in->is_exhausted() && !in->reaches(body_start + signalled))
    rv_note_cut_short(cs, idx);
  const int body_bytes = in->get_offset() - body_start;
  p->next_layer++;
  rv_packet_record rec;
  rec.layer = layer;
  rec.resolution = p->res->r;
  rec.component = p->res->tc->c;
  rec.precinct = p->idx;
  rec.header_bytes = header_bytes;
  rec.marker_bytes = marker_bytes;
  rec.body_bytes = body_bytes;
  rec.packed = pph != nullptr;
  rec.tpart = addressable ? p->tpart : tpart_at;
  rec.start = packet_start;
  packets.push_back(rec);
  if (cs->packet_hook != nullptr) cs->packet_hook(cs->packet_hook_ctx, idx, rec);
  return true;
}

namespace {

// A tile closed before its data were all read is given back once they are.
void release_if_done(rv_stream_state* cs, rv_tile* t) {
  if (t->closed && t->finished && !cs->keep_tiles && !cs->persistent) rv_release_tile(cs, t);
}

}  // namespace

bool rv_read_step(rv_stream_state* cs) {
  if (cs->current_tile != nullptr) {
    rv_tile* t = cs->current_tile;
    t->read_packets();
    if (cs->current_tile == t && t->finished) drop_current(cs);
    release_if_done(cs, t);
    return true;
  }
  if (read_next_tile_part(cs)) {
    cs->finished_at_end = false;
    return true;
  }
  // The data have ended: no tile gets more, except through tile-part starts
  // from TLM segments not sought yet.
  rv_note_cut_short(cs, -1);
  if (cs->tlm_seeking() || cs->finished_at_end) return false;
  const int n = cs->tile_rows * cs->tile_cols;
  for (int i = 0; i < n; i++)
    if (cs->slots[i].tile != nullptr && cs->slots[i].tile != RV_EMPTY_TILE) {
      cs->slots[i].tile->finish();
      release_if_done(cs, cs->slots[i].tile);
    }
  cs->finished_at_end = true;
  return false;
}

namespace {

// Where sequential reading goes on: the start of the next tile-part (a
// SOT segment already read is put back by its position), or -1 after the
// end.  Seeking elsewhere and restoring this leaves sequential reading as
// it was.
int64_t save_sequence(rv_stream_state* cs) {
  rv_marker_reader& m = *cs->marker;
  int64_t pos = cs->next_sot;
  if (m.get_code() == RVU_SOT) {
    pos = int64_t(cs->in->get_offset()) - 12;
    m.forget();
  } else if (pos == 0) {
    pos = cs->in->get_offset();
  }
  return pos;
}

void restore_sequence(rv_stream_state* cs, int64_t pos) {
  cs->marker->forget();
  if (pos == 0) pos = -1;  // cannot be a tile-part start
  cs->next_sot = pos;
}

// Where reading in sequence stands, to the byte: seeking elsewhere and
// returning to this leaves it as it was, also in the middle of a
// tile-part.
rv_sequence_mark mark_sequence(rv_stream_state* cs) {
  rv_sequence_mark s;
  s.next_sot = cs->next_sot;
  s.offset = cs->in->get_offset();
  if (cs->marker->get_code() == RVU_SOT) {
    s.sot_read = true;
    s.offset -= 12;
    cs->marker->forget();
  }
  return s;
}

void return_to(rv_stream_state* cs, const rv_sequence_mark& s) {
  cs->marker->forget();
  cs->in->seek_to(int(s.offset));
  cs->next_sot = s.sot_read ? 0 : s.next_sot;
}

// The input is about to seek a tile-part that the TLM segments give: the
// tile being read is parked where it stands, to resume there, and the first
// time reading in sequence is left its place is kept.
void leave_current(rv_stream_state* cs) {
  if (rv_tile* u = cs->current_tile) {
    u->parked_at = mark_sequence(cs);
    u->parked = true;
    drop_current(cs);
  }
  if (!cs->away_from_sequence) {
    cs->sequence_resume = save_sequence(cs);
    cs->away_from_sequence = true;
  }
}

// Back to reading in sequence, for tile-parts the TLM segments do not give.
// Reading in sequence may meet the later tile-parts of the tiles left in
// the middle of one, so those are read to their ends first.
void return_to_sequence(rv_stream_state* cs) {
  if (!cs->away_from_sequence) return;
  if (rv_tile* u = cs->current_tile) {
    u->read_packets();
    drop_current(cs);
    release_if_done(cs, u);
  }
  const int n = cs->tile_rows * cs->tile_cols;
  for (int i = 0; i < n; i++) {
    rv_tile* u = cs->slots[i].tile;
    if (u == nullptr || u == RV_EMPTY_TILE || !u->parked) continue;
    u->parked = false;
    if (u->finished) continue;
    return_to(cs, u->parked_at);
    cs->current_tile = u;
    u->update_cache_state();
    u->read_packets();
    drop_current(cs);
    release_if_done(cs, u);
  }
  restore_sequence(cs, cs->sequence_resume);
  cs->away_from_sequence = false;
}

// Makes tile `t` current from the tile-part it was parked in, else from
// the next of its tile-parts that the TLM segments give (one read already
// is passed over; anything but the tile-part the entry describes is the
// segments' disagreement; past the end of the data the tile is left to be
// looked for in sequence).  False when it has no such tile-part left or is
// finished.
bool seek_tile_part(rv_stream_state* cs, int t) {
  rv_tile_slot& slot = cs->slots[t];
  for (;;) {
    if (slot.tile == RV_EMPTY_TILE) return false;
    rv_tile* tile = slot.tile;
    if (tile != nullptr) {
      if (tile->finished) return false;
      if (cs->current_tile == tile) return true;
      if (tile->parked) {
        leave_current(cs);
        tile->parked = false;
        return_to(cs, tile->parked_at);
        cs->current_tile = tile;
        tile->update_cache_state();
        return true;
      }
    }
    rv_tile_part_node* node = slot.tpart_head;
    const int k = slot.tpart_used;
    for (int i = 0; i < k && node != nullptr; i++) node = node->next;
    if (node == nullptr) return false;
    slot.tpart_used++;
    leave_current(cs);
    cs->in->seek_to(node->pos);
    cs->marker->forget();
    cs->next_sot = 0;
    read_next_tile_part(cs, t, node, k);
  }
}

}  // namespace

void rv_park_current_tile(rv_stream_state* cs) {
  if (cs->current_tile != nullptr) leave_current(cs);
}

bool rv_tile::make_current() {
  while (cs->current_tile != this) {
    if (finished) return false;
    if (cs->tlm_seeking()) {
      if (seek_tile_part(cs, idx)) return true;
      if (finished) return false;
      if (cs->tpart_index->is_complete() ||
          (tparts_announced != 0 && tparts_read >= tparts_announced)) {
        finish();
        return false;
      }
      // Tile-parts beyond those the segments describe: read on in sequence.
      return_to_sequence(cs);
    }
    if (!rv_read_step(cs)) {
      finish();
      return false;
    }
  }
  return true;
}

namespace {

// A caching source serves a tile's header as one data-bin and each of its
// precincts as another: the header's marker segments build the tile, and
// every precinct is read from its own data-bin, identified by the tile, the
// component and the precinct's place in the tile-component (lower
// resolutions first).
void read_cached_tile(rv_stream_state* cs, int t) {
  rv_compressed_input* in = cs->in;
  rv_marker_reader& m = *cs->marker;
  const int num_tiles = cs->tile_rows * cs->tile_cols;
  m.forget();
  rv_trim_tile_cache(cs);
  const bool has_header = in->load_tile_header_cache(t, num_tiles);
  if (has_header) {
    while (m.read()) {
      const int code = m.get_code();
      if (code == RVU_PPT)
        rv_param_error(
            "You cannot use PPM or PPT marker segments (packed packet headers) "
            "with cached compressed data sources.");
      cs->siz->take_marker_segment(code, m.get_length(), m.get_bytes(), t, 0);
    }
    m.forget();
    if (!in->is_exhausted())
      rv_param_error(
          "Found non-marker code while parsing tile header marker segments.  "
          "Chances are that a marker segment length field is incorrect!");
  }
  cs->siz->finalize_all(t, true);
  rv_tile* tile = create_tile(cs, t);
  tile->no_data = !has_header;
  tile->tparts_announced = tile->tparts_read = 1;
  cs->tparts_seen++;
  if (has_header)
    for (rv_tile_component& tc : tile->comps) {
      int64_t seq = 0;
      for (rv_resolution& res : tc.res)
        for (int py = 0; py < res.prec_range.size.y; py++)
          for (int px = 0; px < res.prec_range.size.x; px++, seq++) {
            const int64_t id = t + (tc.c + int64_t(cs->num_components) * seq) * num_tiles;
            if (id > 0x7FFFFFFE) continue;  // beyond what an offset can name
            rv_precinct* p = res.precinct(py, px);
            p->seek_address = -id - 1;
            p->flags |= rv_precinct::ADDRESSABLE | rv_precinct::COMPLETE;
            p->packets_sequenced = tile->num_layers;
          }
    }
  tile->packets_read = tile->total_packets();
  tile->finish();
}

}  // namespace

void rv_tile::load_packets(rv_precinct* p) {
  if (p->flags & rv_precinct::LOADED) return;
  struct loading_mark {
    rv_tile* t;
    rv_precinct* before;
    ~loading_mark() { t->loading = before; }
  } mark{this, loading};
  loading = p;
  const int wanted = layers_in_force();
  // The tile's packets are read in its progression order, those of other
  // precincts on the way, until the precinct holds the layers in force.
  if (!cs->cached_source) {
    while (!finished && p->packets_sequenced < wanted &&
           !(p->flags & (rv_precinct::COMPLETE | rv_precinct::EXHAUSTED))) {
      if (!make_current()) break;
      const int before = packets_read;
      if (!read_next_packet() && cs->current_tile == this && packets_read == before)
        drop_current(cs);  // no way on in this tile-part
    }
    // A precinct that got no layer this way leaves the tile being read to
    // read on to the end of its tile-part, unless that tile steps over
    // precincts by their packet lengths.
    const rv_tile* u = cs->current_tile;
    if (p->next_layer <= 0 && u != nullptr && !(u->plt != nullptr && u->plt->is_on()))
      rv_read_step(cs);
  }
  if ((p->flags & rv_precinct::ADDRESSABLE) && p->seek_address != 0 &&
      !(p->flags & rv_precinct::EXHAUSTED) && (p->flags & rv_precinct::OF_INTEREST) &&
      p->next_layer >= 0 && p->next_layer < num_layers) {
    // The rest of the current tile-part is stepped over first (its
    // precincts addressed, which reads nothing), so that reading in
    // sequence resumes at a tile-part start.
    while (cs->current_tile == this && plt != nullptr && plt->is_on() && read_next_packet()) {
    }
    // Reading goes on where it stood afterwards: inside a tile-part at the
    // byte, between tile-parts at the next one's start.  A caching source
    // serves every precinct alone and keeps no such place.
    const bool keep_place = !cs->cached_source;
    const bool inside_tile_part = cs->current_tile != nullptr;
    rv_sequence_mark resume;
    int64_t resume_sot = 0;
    if (keep_place) {
      if (inside_tile_part)
        resume = mark_sequence(cs);
      else
        resume_sot = save_sequence(cs);
    }
    read_at_address(p);
    if (keep_place) {
      if (inside_tile_part)
        return_to(cs, resume);
      else
        restore_sequence(cs, resume_sot);
    }
  }
  p->flags |= rv_precinct::LOADED;
}

void rv_tile::read_at_address(rv_precinct* p) {
  auto read_packets = [this, p] {
    cs->in->seek_to(int(p->seek_address));
    while (p->next_layer >= 0 && p->next_layer < num_layers && read_packet(p)) {
    }
  };
  if (cs->cached_source) {  // a data-bin of its own: nothing to check it by
    read_packets();
    return;
  }
  // Any error reading packets the PLT index placed refuses the index: the
  // code-stream read in sequence finds where they really are.
  rv_refusing_plt(cs, [&] {
    const bool whole = p->next_layer == 0;
    read_packets();
    // The data ending before the packets do is a code-stream cut short
    // (said by read_packet), not the index's fault.
    if (!whole || (cs->in->is_exhausted() && !cs->marker->met_eoc())) return;
    const int64_t bytes = int64_t(cs->in->get_offset()) - p->seek_address;
    if (p->next_layer != num_layers || bytes != p->seek_bytes)
      rv_plt_disagrees(cs, [&](rvu_message& e) {
        e << "where they place the " << num_layers << " packets of a precinct of tile " << idx
          << " (" << int(p->seek_bytes) << " bytes from byte " << int(p->seek_address)
          << "), the code-stream holds ";
        if (p->next_layer != num_layers)
          e << "only " << (p->next_layer > 0 ? p->next_layer : 0) << " of them.";
        else
          e << "packets of " << int(bytes) << " bytes.";
      });
  });
}

void rv_tile::check_plt_used_up() {
  if (plt == nullptr || !plt->is_on()) return;
  const int64_t left = plt->unplaced_bytes();
  const int totals = plt->stored_precincts();
  if (left != 0 || totals != 0)
    rv_plt_disagrees(cs, [&](rvu_message& e) {
      e << "once every packet of tile " << idx << " is placed, ";
      if (totals != 0)
        e << "they hold the lengths of " << totals << " more precincts.";
      else
        e << int(left) << " bytes of its last tile-part are left without a packet.";
    });
}

namespace {

// The packet lengths that the PLT segments of the tile-part header whose
// SOT marker lies at `pos` (a tile-part of `psot` bytes, 0 running to the
// end, as does one said to run past the 32-bit range) give; -1 when its
// marker segments cannot be read up to its SOD marker (the data end
// first, or a segment does not lead to the next).
int64_t plt_lengths_at(rv_compressed_input* in, int64_t pos, int64_t psot) {
  const int64_t end = (psot > 0 && pos + psot <= 0x7FFFFFFF) ? pos + psot : 0x7FFFFFFF;
  int64_t lengths = 0;
  std::vector<uint8_t> body;
  for (int64_t q = pos + 12;;) {
    uint8_t m[4];
    const int got = q + 2 <= end ? in->read_at(int(q), m, 4) : 0;
    if (got < 2 || m[0] != 0xFF) return -1;
    if (((m[0] << 8) | m[1]) == RVU_SOD) return lengths;
    const int len = got < 4 ? 0 : (m[2] << 8) | m[3];
    if (len < 2 || q + 2 + len > end) return -1;
    if (((m[0] << 8) | m[1]) == RVU_PLT && len > 3) {
      body.resize(size_t(len - 3));  // after Zplt
      if (in->read_at(int(q + 5), body.data(), len - 3) < len - 3) return -1;
      for (uint8_t b : body) lengths += (b & 0x80) == 0;
    }
    q += 2 + len;
  }
}

// Makes the tile-parts found ahead those from where reading in sequence
// goes on (the next SOT position): what was found there before is kept,
// all else dropped.
void look_ahead_from_next(rv_stream_state* cs) {
  const int64_t from = cs->next_sot;
  if (cs->ahead_from >= 0 && cs->ahead_from <= from &&
      (cs->ahead_next < 0 || cs->ahead_next >= from))
    return;
  cs->tparts_ahead.clear();
  cs->ahead_from = cs->ahead_next = from;
  cs->ahead_to_end = false;
}

// Finds the next tile-part ahead by its SOT marker segment; false when
// none is left to be found.
bool look_ahead_once(rv_stream_state* cs) {
  const int64_t pos = cs->ahead_next;
  if (pos <= 0) return false;
  uint8_t b[12];
  const int got = cs->in->read_at(int(pos), b, 12);
  cs->ahead_next = -1;
  if (got >= 2 && b[0] == 0xFF && b[1] == 0xD9) cs->ahead_to_end = true;
  if (got < 12 || b[0] != 0xFF || b[1] != 0x90 || b[2] != 0 || b[3] != 10) return false;
  int64_t psot = (int64_t(b[6]) << 24) | (b[7] << 16) | (b[8] << 8) | b[9];
  if (pos + psot > 0x7FFFFFFF) psot = 0;  // runs to the end
  cs->tparts_ahead[(b[4] << 8) | b[5]].emplace_back(pos, psot);
  if (psot == 0)
    cs->ahead_to_end = true;
  else
    cs->ahead_next = pos + psot;
  return true;
}

// The packet lengths that the PLT segments of tile `t`'s tile-parts after
// the one being read give: found through the TLM segments' lists when
// they give every tile-part, else looked for ahead (as many as its SOT
// markers announce, else all up to the end of the code-stream).  -1 when
// they cannot all be found or read.
int64_t later_plt_lengths(rv_stream_state* cs, const rv_tile* t) {
  const rv_tile_slot& slot = cs->slots[t->idx];
  std::vector<std::pair<int64_t, int64_t>> later;  // position and Psot
  if (cs->tlm_seeking() && cs->tpart_index->lists_all()) {
    int k = 0;
    for (const rv_tile_part_node* n = slot.tpart_head; n != nullptr; n = n->next, k++)
      if (k >= t->tparts_read) later.emplace_back(n->pos, n->len);
  } else if (cs->next_sot > 0) {
    look_ahead_from_next(cs);
    // Those of the tile found from the next SOT position on (in the order
    // of the code-stream); a reference that finding more keeps valid.
    const std::vector<std::pair<int64_t, int64_t>>& found = cs->tparts_ahead[t->idx];
    auto first = [&] {
      return std::lower_bound(found.begin(), found.end(), cs->next_sot,
                              [](const std::pair<int64_t, int64_t>& f, int64_t pos) {
                                return f.first < pos;
                              });
    };
    const int wanted = t->tparts_announced - t->tparts_read;
    while ((wanted <= 0 || found.end() - first() < wanted) && look_ahead_once(cs)) {
    }
    if (wanted > 0 ? found.end() - first() < wanted : !cs->ahead_to_end) return -1;
    later.assign(first(), found.end());
  }
  int64_t lengths = 0;
  for (const std::pair<int64_t, int64_t>& tp : later) {
    const int64_t n = plt_lengths_at(cs->in, tp.first, tp.second);
    if (n < 0) return -1;
    lengths += n;
  }
  return lengths;
}

}  // namespace

void rv_tile::check_plt_count() {
  plt->set_count_checked();
  const int64_t packets = total_packets();
  int64_t given = plt->lengths_given();
  if (given < packets) {
    // The input stands where the packets are read; the look ahead leaves
    // it there.
    rv_compressed_input* in = cs->in;
    const int resume = in->get_offset();
    const bool exhausted = in->is_exhausted();
    const int64_t later = later_plt_lengths(cs, this);
    in->seek_to(resume);
    if (exhausted) in->set_exhausted();
    if (later < 0) return;
    given += later;
  }
  if (given != packets)
    rv_plt_disagrees(cs, [&](rvu_message& e) {
      e << "tile " << idx << " holds " << int(packets) << " packets, and they give the lengths of "
        << int(given) << ".";
    });
}

namespace {

// Adds tile `t` to runs of consecutive tiles (first and last of each).
void add_to_runs(std::vector<std::pair<int, int>>& runs, int t) {
  if (!runs.empty() && runs.back().second == t - 1)
    runs.back().second = t;
  else
    runs.emplace_back(t, t);
}

// "tile 5" or "tiles 0-3, 7", the first 32 runs and "and others".
void say_tiles(rvu_message& w, const std::vector<std::pair<int, int>>& runs) {
  const bool one = runs.size() == 1 && runs[0].first == runs[0].second;
  w << (one ? "tile " : "tiles ");
  const size_t shown = runs.size() < 32 ? runs.size() : 32;
  for (size_t i = 0; i < shown; i++) {
    if (i > 0) w << ", ";
    w << runs[i].first;
    if (runs[i].second > runs[i].first) w << "-" << runs[i].second;
  }
  if (shown < runs.size()) w << " and others";
}

}  // namespace

void rv_note_cut_short(rv_stream_state* cs, int within) {
  if (cs->cut_noted || cs->marker->met_eoc()) return;
  // Of the tiles of the region, those that got no data: never met in the
  // data, and not listed by TLM segments where the data hold their first
  // tile-part.  Those left incomplete, besides the one the data end in:
  // with lists that give every tile-part, a tile with one beyond the end
  // (a tile read through them may be read only in part so far); else a
  // tile met whose packets were not all read (read in sequence, every
  // tile-part before the end has been read whole).
  const bool listed_all = cs->tlm_seeking() && cs->tpart_index->lists_all();
  std::vector<std::pair<int, int>> none, incomplete;
  const rvu_dims range = cs->region_tiles();
  for (int row = range.pos.y; row < range.pos.y + range.size.y; row++)
    for (int col = range.pos.x; col < range.pos.x + range.size.x; col++) {
      const int t = row * cs->tile_cols + col;
      const rv_tile_slot& slot = cs->slots[t];
      const bool listed = cs->tlm_seeking() && slot.tpart_head != nullptr;
      if (!slot.met && !(listed && !slot.cut_off))
        add_to_runs(none, t);
      else if (t != within && (listed_all && listed ? slot.tparts_cut : !slot.complete))
        add_to_runs(incomplete, t);
    }
  // Nothing the region needs is missing: a later end inside a tile (a
  // precinct the PLT segments place beyond it) is still to be said.
  if (within < 0 && none.empty() && incomplete.empty()) return;
  cs->cut_noted = true;
  rvu_warning w(RVU_CORE_WARNING);
  w << "The code-stream is cut short: its data end ";
  if (within >= 0)
    w << "inside tile " << within;
  else
    w << "before its EOC marker";
  if (!incomplete.empty()) {
    w << (none.empty() ? ", and " : ", ");
    say_tiles(w, incomplete);
    w << (incomplete.size() == 1 && incomplete[0].first == incomplete[0].second
              ? " is left incomplete"
              : " are left incomplete");
  }
  if (!none.empty()) {
    w << ", and ";
    say_tiles(w, none);
    w << " got no data";
  }
  w << ".  The tiles are decoded as far as the data go.";
}

void rv_load_tile(rv_stream_state* cs, int t) {
  rv_tile_slot& slot = cs->slots[t];
  // The tile is kept out of the inactive tiles (and so from being released)
  // until it is open.
  struct loading_mark {
    rv_stream_state* cs;
    ~loading_mark() { cs->loading_tile = -1; }
  } mark{cs};
  cs->loading_tile = t;
  if (slot.tile != nullptr && slot.tile != RV_EMPTY_TILE) slot.tile->leave_inactive();
  if (cs->cached_source) {
    if (slot.tile == nullptr) read_cached_tile(cs, t);
    return;
  }
  // Its first tile-part header is read: sought where the TLM segments say
  // (a tile read in the middle of a tile-part is parked to resume there),
  // else, or when they do not give it, met reading on in sequence.  Its
  // packets are read as the precincts of the code-blocks opened ask for
  // them (rv_tile::load_packets).
  if (slot.tile != nullptr) return;
  if (cs->tlm_seeking()) {
    cs->check_tile_part_index();
    if (seek_tile_part(cs, t) || slot.tile != nullptr || cs->tpart_index->is_complete()) return;
    return_to_sequence(cs);
  }
  while (slot.tile == nullptr && rv_read_step(cs)) {
  }
}

void rv_destroy_tiles(rv_stream_state* cs) {
  if (cs->slots == nullptr) return;
  const int n = cs->tile_rows * cs->tile_cols;
  for (int i = 0; i < n; i++) {
    if (cs->slots[i].tile != nullptr && cs->slots[i].tile != RV_EMPTY_TILE)
      delete cs->slots[i].tile;
    cs->slots[i].tile = nullptr;
  }
  cs->inactive_head = cs->inactive_tail = cs->early_release = nullptr;
  while (cs->recycled != nullptr) {
    rv_tile* t = cs->recycled;
    cs->recycled = t->next_recycled;
    delete t;
  }
  cs->current_tile = nullptr;
}

}  // namespace rv_core_local
