// Reading and cross-checking the sub-boxes of the JP2 header box.
#include "core/jpeg2000/jp2/jp2_header.h"

#include <cstdlib>

namespace rvu_supp {

namespace {

// Succeeds only when exactly one byte arrives; on failure value is left as it was. Widening to int
// keeps the byte in 0 to 255, so callers can test bit 7 without sign trouble.
bool read_byte(jp2_input_box* box, int& value) {
  rvu_byte b;
  if (box->read(&b, 1) != 1) return false;
  value = b;
  return true;
}

// A depth byte: (b & 0x7F) + 1 bits, signed when bit 7 is set.
int depth_from_byte(int b) {
  // For example, 0x07 gives 8 (8-bit unsigned) and 0x87 gives -8 (8-bit signed). The result is
  // never 0, which leaves 0 free to mean "not given". Callers reject low parts above 37, so
  // magnitudes stay within 1 to 38.
  int bits = (b & 0x7F) + 1;
  return (b & 0x80) ? -bits : bits;
}

}  // namespace

// ---------------------------------------------------------------- ihdr, bpcc

void j2_dimensions::read_ihdr(jp2_input_box* box) {
  if (initialized)
    jp2_raise(
        "Attempting to read a JP2 image header box (ihdr) into a "
        "`jp2_dimensions' object which has previously been initialized!");
  uint32_t h = 0, w = 0;
  uint16_t nc = 0;
  int bpc = 0, c = 0, unk = 0, ipr = 0;
  // The && chain stops at the first short read, so the fields must stay in the order in which they
  // lie in the box.
  if (!(box->read_word32(h) && box->read_word32(w) && box->read_word16(nc) &&
        read_byte(box, bpc) && read_byte(box, c) && read_byte(box, unk) &&
        read_byte(box, ipr)))
    jp2_raise(
        "Malformed image header box (ihdr) found in JP2-family data source.  "
        "Not all fields were present.");
  if (!box->close())
    jp2_raise(
        "Malformed image header box (ihdr) found in JP2-family data source.  "
        "The box appears to be too long.");
  // A bpc of 255 is let through although its low seven bits exceed 37: it is the marker for depths
  // that differ between components and are given in a bpcc box.
  if (nc < 1 || nc > 16384 || c > 9 || unk > 1 || ipr > 1 ||
      (bpc != 255 && (bpc & 0x7F) > 37))
    jp2_raise(
        "Malformed image header box (ihdr) found in JP2-family data source.  "
        "The box contains fields which do not conform to their legal range.");
  // Both sizes are stored as int, so anything above 2^31-1 has to be refused before the casts
  // below.
  if (h > 0x7FFFFFFFu || w > 0x7FFFFFFFu)
    jp2_raise(
        "Sorry: Cannot process JP2-family data sources whose image header box "
        "contains height or width values larger than 2^{31}-1.");
  height = int(h);
  width = int(w);
  num_components = nc;
  compression_type = c;
  colour_space_unknown = (unk != 0);
  ipr_box_available = (ipr != 0);
  // With bpc 7 and three components this gives {8, 8, 8}; with 255 it gives {0, 0, 0}. The zeros
  // are placeholders for read_bpcc to overwrite, and validate rejects any that remain, which is
  // how a missing bpcc box is noticed.
  precisions.assign(size_t(nc), bpc == 255 ? 0 : depth_from_byte(bpc));
  initialized = true;
}

// Takes one depth byte per component, so read_ihdr must have run first: it sets num_components and
// sizes precisions. The values replace whatever the image header gave, even when that was a common
// depth.
void j2_dimensions::read_bpcc(jp2_input_box* box) {
  for (int c = 0; c < num_components; c++) {
    int b;
    if (!read_byte(box, b))
      jp2_raise(
          "Malformed bits per component (bpcc) box found in JP2-family data "
          "source.  The box contains insufficient bit-depth specifiers.");
    if ((b & 0x7F) > 37)
      jp2_raise(
          "Malformed bits per component (bpcc) box found in JP2-family data "
          "source.  The box contains an illegal bit-depth specifier.  Bit "
          "depths may not exceed 38 bits per sample.");
    precisions[size_t(c)] = depth_from_byte(b);
  }
  if (!box->close())
    jp2_raise(
        "Malformed bits per component (bpcc) box found in JP2-family data "
        "source.  The box appears to be too long.");
}

// Runs after all sub-boxes are read. A header without an ihdr box fails here because
// num_components is still 0, and an announced but absent bpcc box fails because its precisions are
// still 0.
void j2_dimensions::validate() {
  bool ok = num_components >= 1 && num_components <= 16384 &&
            int(precisions.size()) == num_components;
  for (int p : precisions)
    if (p == 0 || p > 38 || p < -38) ok = false;
  if (!ok)
    jp2_raise(
        "Incomplete or invalid dimensional information provided when "
        "initializing a `jp2_dimensions' object.");
  if (compression_type < 0 || compression_type > 9)
    jp2_raise(
        "Invalid compression type value provided when initializing a "
        "`jp2_dimensions' object.");
}

// ---------------------------------------------------------------------- pclr

void j2_palette::read_pclr(jp2_input_box* box) {
  if (initialized)
    jp2_raise(
        "Attempting to read a JP2 palette box (pclr) into a `jp2_palette' "
        "object which has already been initialized.");
  uint16_t ne = 0;
  int npc = 0;
  // The LUT count comes from a single byte, so 255 is its natural upper limit and only zero needs
  // a test.
  if (!box->read_word16(ne) || !read_byte(box, npc) || ne < 1 || ne > 1024 ||
      npc == 0)
    jp2_raise(
        "Malformed palette (pclr) box found in JP2-family data source.  "
        "Insufficient or illegal fields encountered.");
  num_entries = ne;
  num_luts = npc;
  bit_depths.resize(size_t(npc));
  int row_bytes = 0;
  for (int i = 0; i < npc; i++) {
    int b;
    if (!read_byte(box, b))
      jp2_raise(
          "Malformed palette (pclr) box found in JP2-family data source.  The "
          "box contains insufficient bit-depth specifiers.");
    if ((b & 0x7F) > 37)
      jp2_raise(
          "Malformed palette (pclr) box found in JP2-family data. source.  The "
          "box contains an illegal bit-depth specifier.  Bit depths may not "
          "exceed 38 bits per sample.");
    bit_depths[size_t(i)] = depth_from_byte(b);
    // Each value takes a whole number of bytes, with the sign flag masked off first: 8 bits take 1
    // byte, 10 bits take (10 + 7) / 8 = 2. The sum is the size of one palette entry across all
    // LUTs.
    row_bytes += ((b & 0x7F) + 1 + 7) / 8;
  }
  const char* short_entries =
      "Malformed palette (pclr) box found in JP2-family data source.  The box "
      "contains insufficient palette entries.";
  // A negative result means that the length is not known. The early check is then skipped, and the
  // reads in the loop below catch a shortage instead.
  int remaining = box->get_remaining();
  if (remaining >= 0 && int64_t(remaining) < int64_t(row_bytes) * ne)
    jp2_raise(short_entries);
  // Values arrive entry by entry and are kept LUT by LUT; the table grows
  // with what is actually read, since the box's length may claim more than
  // the source holds.
  std::vector<int32_t> rows;
  for (int e = 0; e < ne; e++)
    for (int l = 0; l < npc; l++) {
      int bits = bit_depths[size_t(l)] < 0 ? -bit_depths[size_t(l)]
                                           : bit_depths[size_t(l)];
      // Five bytes are enough because depths were limited to 38 bits above, and (38 + 7) / 8 = 5.
      rvu_byte buf[5];
      int nbytes = (bits + 7) / 8;
      if (box->read(buf, nbytes) != nbytes) jp2_raise(short_entries);
      uint64_t v = 0;
      // Bytes arrive most significant first. The mask on the next line clears padding bits above
      // the stated depth, which would otherwise upset the sign test and the scaling.
      for (int k = 0; k < nbytes; k++) v = (v << 8) | buf[k];
      v &= (uint64_t(1) << bits) - 1;
      int64_t sv;
      if (bit_depths[size_t(l)] < 0) {
        // Sign-extend, then left-justify.
        sv = (v & (uint64_t(1) << (bits - 1))) ? int64_t(v) - (int64_t(1) << bits)
                                               : int64_t(v);
        // An 8-bit signed 0xFF becomes 255 - 256 = -1 and then -1 * 2^24 = -16777216. The
        // multiplication stands in for a left shift, which is not defined for negative numbers
        // before C++20. Depths above 32 lose their lowest bits instead.
        sv = bits > 32 ? (sv >> (bits - 32)) : sv * (int64_t(1) << (32 - bits));
      } else {
        // Unsigned values are moved to the top of 32 bits and then lowered by 2^31, so that
        // mid-range lands on 0. For 8 bits, 0 gives -2^31, 128 gives 0, and 255 gives 255 * 2^24 -
        // 2^31 = 2130706432.
        uint64_t u = bits > 32 ? (v >> (bits - 32)) : (v << (32 - bits));
        sv = int64_t(u) - (int64_t(1) << 31);
      }
      rows.push_back(int32_t(sv));
    }
  // This size is allocated only once every entry has really been read. The loop below then turns
  // entry-by-entry order into one contiguous run per LUT, the layout get_lut_values relies on.
  luts.assign(size_t(npc) * size_t(ne), 0);
  for (int e = 0; e < ne; e++)
    for (int l = 0; l < npc; l++)
      luts[size_t(l) * size_t(ne) + size_t(e)] = rows[size_t(e) * size_t(npc) + size_t(l)];
  // Values deeper than 32 bits were cut to 32 above, so the recorded depths are cut to match,
  // keeping their sign. This must follow the reading loop, which needs the original depths to know
  // how many bytes each value takes.
  for (int& d : bit_depths) {
    if (d > 32) d = 32;
    if (d < -32) d = -32;
  }
  initialized = true;
  if (!box->close())
    jp2_raise(
        "Malformed palette (pclr) box encountered in JP2-family data source.  "
        "Box appears to be too long.");
}

void j2_palette::validate() {
  // A header without a palette is legal, so an unread record passes. j2_component_map::validate
  // makes the same test to tell the two cases apart.
  if (!initialized) return;
  bool ok = num_luts >= 1 && num_luts <= 255 && num_entries >= 1 &&
            num_entries <= 1024;
  for (int d : bit_depths)
    if (d == 0 || d > 32 || d < -32) ok = false;
  if (!ok)
    jp2_raise(
        "Incomplete or invalid information provided when initializing a "
        "`jp2_palette' object.");
}

// ---------------------------------------------------------------------- cmap

void j2_component_map::read_cmap(jp2_input_box* box) {
  if (use_cmap_box)
    jp2_raise(
        "Attempting to initialize a `j2_component_map' object multiple times.  "
        "Problem encountered while parsing a JP2 Component Mapping (cmap) "
        "box!");
  int remaining = box->get_remaining();
  if (remaining >= 0 && remaining < 4)
    jp2_raise(
        "Malformed component mapping (cmap) box encountered in JP2-family "
        "data source.  The body of the box does not appear to contain any "
        "channel mappings.");
  // The box holds no entry count, so the number of channels can only come from its length. Unlike
  // in read_pclr, an unknown (negative) length is therefore an error here.
  if (remaining < 0 || (remaining & 3) != 0)
    jp2_raise(
        "Malformed component mapping (cmap) box encountered in JP2-family "
        "data source.  The body of any such box must contain exactly four "
        "bytes for each cmap-channel and there must be at least one "
        "cmap-channel.");
  use_cmap_box = true;
  // The list grows entry by entry: the box's length may claim more than the
  // source holds.
  channels.clear();
  for (int i = remaining / 4; i > 0; i--) {
    channel ch;
    uint16_t cmp = 0;
    int mtyp = 0, pcol = 0;
    if (!box->read_word16(cmp) || !read_byte(box, mtyp) ||
        !read_byte(box, pcol) || mtyp > 1)
      jp2_raise(
          "Malformed component mapping (cmap) box encountered in JP2-family "
          "data source.  Invalid or truncated mapping specs.");
    ch.component_idx = cmp;
    // Type 0 uses the component directly, so its pcol byte is ignored and lut_idx becomes -1. Type
    // 1 sends the component through LUT pcol. Whether the component and LUT exist is checked
    // later, in validate.
    ch.lut_idx = (mtyp == 1) ? pcol : -1;
    // Depth and sign are placeholders until validate, because the boxes that supply them may come
    // later in the header than this one.
    ch.bit_depth = -1;
    ch.is_signed = false;
    channels.push_back(ch);
  }
  box->close();
}

// Gives each channel its final depth and sign. It indexes dims.precisions and palette.bit_depths,
// so both records must have passed their own validate first.
void j2_component_map::validate(const j2_dimensions& dims,
                                const j2_palette& palette) {
  if (!palette.initialized || palette.num_luts == 0) {
    if (use_cmap_box)
      jp2_raise(
          "JP2-family data source appears to contain a Component Mapping "
          "(cmap) box without any matching Palette (pclr) box.  Palette and "
          "Component Mapping boxes must be in one-to-one correspondence.");
    // Without a palette, channels map one to one onto components: channel c is component c with no
    // LUT. Later stages can then look up channels the same way whether or not the file had a cmap
    // box.
    channels.resize(size_t(dims.num_components));
    for (int c = 0; c < dims.num_components; c++) {
      channel& ch = channels[size_t(c)];
      int p = dims.precisions[size_t(c)];
      ch.component_idx = c;
      ch.lut_idx = -1;
      ch.bit_depth = p < 0 ? -p : p;
      ch.is_signed = p < 0;
    }
    return;
  }
  // A palette with no cmap box leaves this list empty, so the loop does nothing. The error then
  // comes from verify_channel as soon as a colour asks for its channel.
  for (channel& ch : channels) {
    if (ch.component_idx >= dims.num_components ||
        ch.lut_idx >= palette.num_luts)
      jp2_raise(
          "JP2-family data source appears to contain an illegal Component "
          "Mapping (cmap) box, one of whose channels refers to a non-existent "
          "image component or palette lookup table.");
    // A channel that goes through a LUT takes the depth of the LUT's output, not that of the
    // component that indexes it.
    int p = (ch.lut_idx >= 0) ? palette.bit_depths[size_t(ch.lut_idx)]
                              : dims.precisions[size_t(ch.component_idx)];
    ch.bit_depth = p < 0 ? -p : p;
    ch.is_signed = p < 0;
  }
}

const j2_component_map::channel& j2_component_map::verify_channel(
    int idx) const {
  // Channel numbers come straight from the cdef box or from defaults, and this is where they are
  // first checked against the channels that exist. The returned reference is valid only while the
  // channel list is not resized.
  if (idx < 0 || idx >= int(channels.size()))
    jp2_raise(
        "Attempting to associate a reproduction function (e.g., colour "
        "intensity, opacity, etc.) with a non-existent image channel in a "
        "JP2-family file.  The problem may be a missing or invalid Component "
        "Mapping (cmap) box, or a corrupt or illegal Channel Definitions "
        "(cdef) box.");
  return channels[size_t(idx)];
}

// ---------------------------------------------------------------- cdef, opct

namespace {
const char* const multiple_roles =
    "Malformed channel definition (cdef) box found in JP2-family data source.  "
    "The box appears to provide multiple channels with the same Assoc/Typ "
    "values.";
}

void j2_channels::read_box(jp2_input_box* box) {
  // Both box kinds fill the same record, so a second one of either kind is refused once the first
  // has defined something. A cdef box whose entries are all skipped defines nothing and leaves the
  // record empty, and validate then applies the default order.
  if (!empty())
    jp2_raise(
        "Attempting to read a JP2 channel definitions (cdef) or JPX opacity "
        "(opct) box into a `j2_channels' object which has already been "
        "initialized.");
  if (box->get_box_type() == jp2_channel_definition_4cc) {
    uint16_t n = 0;
    if (!box->read_word16(n) || n == 0)
      jp2_raise(
          "Malformed channel definition (cdef) box found in JP2-family data "
          "source.  Missing or invalid fields.");
    const char* bad_assoc =
        "Malformed channel definition (cdef) box found in JP2-family data "
        "source.  Missing or invalid channel association information.";
    int remaining = box->get_remaining();
    // Each entry is three 16-bit fields, 6 bytes in all.
    if (remaining >= 0 && remaining < 6 * int(n)) jp2_raise(bad_assoc);
    for (int i = 0; i < n; i++) {
      uint16_t chan = 0, typ = 0, asoc = 0;
      if (!box->read_word16(chan) || !box->read_word16(typ) ||
          !box->read_word16(asoc) || (typ > 2 && typ != 0xFFFF))
        jp2_raise(bad_assoc);
      // Unspecified entries must be skipped before typ is used as an index, since roles has only
      // three slots.
      if (typ == 0xFFFF || asoc == 0xFFFF) continue;
      // Association k belongs to colour k - 1, while 0 stands for the whole image and is parked on
      // colour 0 with all_colours set. For a fourth channel holding opacity for everything, the
      // entry (3, 1, 0) sets colours[0].roles[OPACITY] to channel 3, and validate copies it to the
      // other colours.
      int idx = (asoc == 0) ? 0 : asoc - 1;
      if (idx >= int(colours.size())) colours.resize(size_t(idx) + 1);
      if (num_colours < idx + 1) num_colours = idx + 1;
      role& r = colours[size_t(idx)].roles[typ];
      // A slot that is already filled means two channels claim the same role. Association 0 and
      // association 1 share colour 0, so that pair clashes here too.
      if (r.channel_idx >= 0) jp2_raise(multiple_roles);
      r.channel_idx = chan;
      if (asoc == 0) r.all_colours = true;
    }
    if (!box->close())
      jp2_raise(
          "Malformed channel definition (cdef) box found in JP2-family data "
          "source.  The box appears to be too long.");
  } else if (box->get_box_type() == jp2_opacity_4cc) {
    int otyp = 0;
    if (!read_byte(box, otyp) || otyp > 2)
      jp2_raise(
          "Malformed opacity (opct) box found in JPX data source.  Failed to "
          "read valid Otyp field.");
    if (otyp == 0) {
      opct_opacity = true;
    } else if (otyp == 1) {
      opct_premult = true;
    } else {
      int nch = 0;
      if (!read_byte(box, nch))
        jp2_raise(
            "Malformed opacity (opct) box found in JPX data source.  Failed to "
            "read valid Nch field.");
      have_chroma_key = true;
      colours.resize(size_t(nch));
      num_colours = nch;
      rvu_byte buf[256];
      int got;
      // The key is kept as raw bytes because splitting it needs the colour bit depths, which are
      // not settled yet. resolve_mapping decodes it and checks its length.
      while ((got = box->read(buf, int(sizeof(buf)))) > 0)
        chroma_key_bytes.insert(chroma_key_bytes.end(), buf, buf + got);
    }
    if (!box->close())
      jp2_raise(
          "Malformed opacity (opct) box found in JPX data source.  The box "
          "appears to be too long.");
  }
}

void j2_channels::validate(int space_colours, bool reading) {
  (void)reading;
  // Must be taken before colours is resized below, since a non-empty list makes empty() return
  // false.
  bool nothing_defined = empty();
  int defined = num_colours;
  // A space_colours of 0 means that the colour description gives no count, so the number found in
  // the channel definitions is used.
  int n = (space_colours == 0) ? defined : space_colours;
  if (defined > n) {
    // Three colours defined against a one-colour space is tolerated with a warning, and all three
    // are kept. Any other excess is an error.
    if (n == 1 && defined == 3) {
      jp2_warn(
          "Looks like the file contains an illegal channel definitions (cdef) "
          "box; trying to fix the problem so that content can still be "
          "rendered.");
      n = 3;
    } else {
      jp2_raise(
          "A `jp2_channels' object indicates the presence of more colour "
          "channels than the number which is associated with the specified "
          "colour space.  This may happen while reading a JP2-family data "
          "source which contains an illegal channel definitions (cdef) box, or "
          "it may happen while writing a JP2-family file if the "
          "`jp2_channels' object has been incorrectly initialized.");
    }
  }
  if (have_chroma_key && defined != n)
    jp2_raise(
        "Malformed opacity (opct) box encountered in a JPX file indicates a "
        "different number of colour channels to that associated with the "
        "specified colour space.");
  if (int(colours.size()) < n) colours.resize(size_t(n));
  num_colours = n;
  // With no cdef or opct content, colours take the channels in order: for n = 3, colours 0, 1 and
  // 2 use channels 0, 1 and 2.
  if (nothing_defined)
    for (int c = 0; c < n; c++) colours[size_t(c)].roles[COLOUR].channel_idx = c;
  if (n > 0)
    for (int t = 0; t < 3; t++) {
      const role& r0 = colours[0].roles[t];
      // Spreads a whole-image role from colour 0 to the rest. A colour that already has its own
      // channel for that role conflicts with it and raises an error.
      if (!r0.all_colours) continue;
      for (int c = 1; c < n; c++) {
        role& r = colours[size_t(c)].roles[t];
        if (r.channel_idx >= 0) jp2_raise(multiple_roles);
        r.channel_idx = r0.channel_idx;
        r.all_colours = true;
      }
    }
  // An opct box names no channels, so their places are implied: colours fill channels 0 to n - 1
  // and the opacity channel follows. With n = 3, opacity is channel 3.
  if (opct_opacity || opct_premult || have_chroma_key)
    for (int c = 0; c < n; c++) {
      colours[size_t(c)].roles[COLOUR].channel_idx = c;
      if (opct_opacity) colours[size_t(c)].roles[OPACITY].channel_idx = n;
      if (opct_premult) colours[size_t(c)].roles[PREMULT].channel_idx = n;
    }
  // Gaps are possible because entries name their colour freely: a cdef box that gives colours 1
  // and 3 leaves index 1 of the list without a channel.
  for (int c = 0; c < n; c++)
    if (colours[size_t(c)].roles[COLOUR].channel_idx < 0)
      jp2_raise(
          "Incomplete set of colour channel definitions found in a "
          "`jp2_channels' object.  This is likely due to a malformed channel "
          "definitions (cdef) box in the JP2-family data source.");
}

// Turns channel numbers into component, LUT and code-stream. It needs validate to have settled
// num_colours, and the map's validate to have filled in the channel depths.
void j2_channels::resolve_mapping(const j2_component_map& map,
                                  int codestream_idx) {
  for (int c = 0; c < num_colours; c++) {
    colour_channel& cc = colours[size_t(c)];
    for (int t = 0; t < 3; t++) {
      role& r = cc.roles[t];
      // An undefined role keeps its codestream_idx of -1, and jp2_channels::source reports it as
      // not defined.
      if (r.channel_idx < 0) continue;
      const j2_component_map::channel& ch = map.verify_channel(r.channel_idx);
      r.codestream_idx = codestream_idx;
      r.component_idx = ch.component_idx;
      r.lut_idx = ch.lut_idx;
      if (t == COLOUR) {
        cc.bit_depth = ch.bit_depth;
        cc.is_signed = ch.is_signed;
      }
    }
  }
  if (!have_chroma_key) return;
  const char* bad_key =
      "Malformed opacity (opct) box in JPX data source.  The length of a "
      "chroma key specification is incompatible with the bit-depths of the "
      "colour channels.";
  size_t pos = 0;
  for (int c = 0; c < num_colours; c++) {
    colour_channel& cc = colours[size_t(c)];
    int prec = cc.bit_depth < 1 ? 1 : cc.bit_depth;
    // Each colour's key value takes whole bytes: 8 bits take 7 / 8 + 1 = 1 byte, 12 bits take 11 /
    // 8 + 1 = 2. Depths below 1 were raised to 1 so that the formula holds.
    size_t nbytes = size_t((prec - 1) / 8 + 1);
    if (pos + nbytes > chroma_key_bytes.size()) jp2_raise(bad_key);
    uint64_t v = 0;
    for (size_t k = 0; k < nbytes; k++) v = (v << 8) | chroma_key_bytes[pos + k];
    pos += nbytes;
    // Fills the bits above the sign bit for negative keys: for 8 signed bits, 0xF0 becomes -16
    // rather than 240.
    if (cc.is_signed && prec < 32 && (v & (uint64_t(1) << (prec - 1))))
      v |= ~((uint64_t(1) << prec) - 1);
    cc.chroma_key = int(int64_t(v));
  }
  // The key must be used up exactly; leftover bytes mean that it does not fit the colour depths.
  if (pos != chroma_key_bytes.size()) jp2_raise(bad_key);
}

// ----------------------------------------------------------------------- res

void j2_resolution::read_res_subbox(jp2_input_box* box) {
  const char* bad =
      "Malformed capture or display resolution sub-box found in JP2-family "
      "data source.  Insufficient or illegal data fields.";
  uint16_t vn = 0, vd = 0, hn = 0, hd = 0;
  int ve = 0, he = 0;
  // Zeros are refused in all four terms: denominators would divide by zero, and a zero resolution
  // would look like one that was not given.
  if (!box->read_word16(vn) || !box->read_word16(vd) ||
      !box->read_word16(hn) || !box->read_word16(hd) || !read_byte(box, ve) ||
      !read_byte(box, he) || vn == 0 || vd == 0 || hn == 0 || hd == 0)
    jp2_raise(bad);
  auto scaled = [](float v, int e) {
    // The exponent was read as 0 to 255 and is really a signed byte, so 0xFE means -2. With 300 /
    // 1 the value goes 300, 30, 3.
    e = int(int8_t(e));
    for (; e > 0; e--) v *= 10.0f;
    for (; e < 0; e++) v *= 0.1f;
    return v;
  };
  float vres = scaled(float(vn) / float(vd), ve);
  float hres = scaled(float(hn) / float(hd), he);
  float aspect = hres / vres;
  if (box->get_box_type() == jp2_capture_resolution_4cc) {
    capture_ratio = aspect;
    // Until a display resolution is known, the capture ratio serves for both, and the other branch
    // does the reverse. Since each box writes its own ratio unconditionally, the result does not
    // depend on which comes first.
    if (display_res <= 0.0f) display_ratio = aspect;
    capture_res = vres;
  } else {
    display_ratio = aspect;
    if (capture_res <= 0.0f) capture_ratio = aspect;
    display_res = vres;
  }
  if (!box->close())
    jp2_raise(
        "Malformed capture or display resolution sub-box found in JP2-family "
        "data source.  Box appears to be too long.");
}

bool j2_resolution::read_res(jp2_input_box* res, jp2_input_box* jp2h) {
  (void)jp2h;
  // Either sub-box sets display_ratio, so a positive value shows that a res box has already been
  // read.
  if (display_ratio > 0.0f)
    jp2_raise(
        "JP2-family data source contains multiple instances of the resolution "
        "(res) box within the same JP2 header box or compositing layer header "
        "box!");
  jp2_input_box sub;
  while (sub.open(res)) {
    uint32_t t = sub.get_box_type();
    if (t == jp2_capture_resolution_4cc || t == jp2_display_resolution_4cc)
      read_res_subbox(&sub);
    else
      sub.close();
  }
  if (capture_res <= 0.0f && display_res <= 0.0f)
    jp2_raise(
        "The JP2 resolution box must contain at least one of the capture or "
        "display resolution sub-boxes.");
  if (!res->close())
    jp2_raise(
        "Malformed resolution box found in JP2-family data source.  Box "
        "appears to be too long.");
  return true;
}

void j2_resolution::validate() {
  // Written as a negated comparison so that NaN is replaced as well as zero. The default of 1 also
  // covers headers with no res box.
  if (!(display_ratio > 0.0f)) display_ratio = 1.0f;
  if (!(capture_ratio > 0.0f)) capture_ratio = 1.0f;
}

// ---------------------------------------------------------------------- jp2h

bool jp2_header::read_jp2h(jp2_input_box* box) {
  // The first call fixes which box this header belongs to; a later call with a different box
  // returns false without reading.
  if (jp2h_box == nullptr) jp2h_box = box;
  if (box != jp2h_box) return false;
  for (;;) {
    // Noted before the sub-box is opened, so that an incomplete one can be given back and opened
    // afresh on the next call. Sub-boxes already read stay behind this position, which matters
    // because several readers raise an error when run twice.
    int start = box->get_position();
    if (!sub_box.exists() && !sub_box.open(box)) break;
    if (box->has_cache() && !sub_box.contents_complete()) {
      // Not all there yet: give the box back and try again later.
      sub_box.close_detached();
      box->seek(start);
      return false;
    }
    switch (sub_box.get_box_type()) {
      case jp2_image_header_4cc:
        dimensions.read_ihdr(&sub_box);
        break;
      case jp2_bits_per_component_4cc:
        dimensions.read_bpcc(&sub_box);
        break;
      case jp2_colour_4cc:
        // The first colr box that initializes the record wins; later ones are closed unread.
        if (!colour.initialized)
          colour.read_colr(&sub_box);
        else
          sub_box.close();
        break;
      case jp2_palette_4cc:
        palette.read_pclr(&sub_box);
        break;
      case jp2_channel_definition_4cc:
      case jp2_opacity_4cc:
        channels.read_box(&sub_box);
        break;
      case jp2_component_mapping_4cc:
        component_map.read_cmap(&sub_box);
        break;
      case jp2_resolution_4cc:
        if (!resolution.read_res(&sub_box, box)) return false;
        break;
      default:
        sub_box.close();
    }
    sub_box.close();  // readers leave it closed; this is for safety
  }
  // The order matters. The component map uses the checked dimensions and palette, the channels
  // need the colour count, resolve_mapping needs both the channels and the map, and
  // colour.validate receives channels that are already resolved.
  dimensions.validate();
  palette.validate();
  resolution.validate();
  component_map.validate(dimensions, palette);
  channels.validate(colour.num_colours);
  channels.resolve_mapping(component_map, 0);
  colour.validate(channels);
  if (!box->close())
    jp2_raise(
        "Encountered a JP2 Header box having data which does not belong to "
        "any defined sub-box.");
  return true;
}

// ---------------------------------------------------------------- interfaces

int jp2_dimensions::get_precision(int c) const {
  if (state == nullptr || c < 0 || c >= int(state->precisions.size())) return 0;
  int p = state->precisions[size_t(c)];
  return p < 0 ? -p : p;
}

bool jp2_dimensions::is_signed(int c) const {
  if (state == nullptr || c < 0 || c >= int(state->precisions.size()))
    return false;
  return state->precisions[size_t(c)] < 0;
}

int jp2_palette::get_lut_precision(int lut) const {
  // Since read_pclr cuts depths to 32 bits, that is the most this reports, even for a deeper
  // palette in the file.
  if (state == nullptr || lut < 0 || lut >= state->num_luts) return 0;
  int p = state->bit_depths[size_t(lut)];
  return p < 0 ? -p : p;
}

bool jp2_palette::is_lut_signed(int lut) const {
  if (state == nullptr || lut < 0 || lut >= state->num_luts) return false;
  return state->bit_depths[size_t(lut)] < 0;
}

bool jp2_palette::get_lut_values(int lut, int16_t* out) const {
  // The caller must provide room for num_entries values in out; nothing is written when the LUT
  // does not exist.
  if (state == nullptr || lut < 0 || lut >= state->num_luts) return false;
  const int32_t* v = state->luts.data() + size_t(lut) * size_t(state->num_entries);
  // Adding 2^18 before shifting by 19 rounds to nearest. The full 32-bit range maps to -4096 to
  // 4096, or -0.5 to 0.5 with 13 fractional bits. An 8-bit 255, stored as 2130706432, becomes
  // 4064.
  for (int e = 0; e < state->num_entries; e++)
    // 64-bit sum: a value near the top of the range must not wrap.
    out[e] = int16_t((int64_t(v[e]) + (int64_t(1) << 18)) >> 19);
  return true;
}

bool jp2_channels::source(int c, int r, int& comp, int& lut, int& cs) const {
  // Set first, so that every false return leaves all three outputs at -1.
  comp = lut = cs = -1;
  if (state == nullptr || c < 0 || c >= state->num_colours ||
      c >= int(state->colours.size()))
    return false;
  const j2_channels::role& ro = state->colours[size_t(c)].roles[r];
  // A role must be both defined and resolved; one that has not been through resolve_mapping still
  // has a code-stream of -1.
  if (ro.channel_idx < 0 || ro.codestream_idx < 0) return false;
  comp = ro.component_idx;
  lut = ro.lut_idx;
  cs = ro.codestream_idx;
  // Code-streams from the base upwards are shifted and lower ones keep their number. With base 1
  // and offset 4, 0 stays 0 and 2 becomes 6; the defaults of 0 and 0 change nothing.
  if (cs >= codestream_base) cs += codestream_offset;
  return true;
}

const rvu_byte* jp2_colour::get_icc_profile(int* num_bytes) const {
  if (state == nullptr || state->icc.num_bytes == 0) {
    if (num_bytes) *num_bytes = 0;
    return nullptr;
  }
  if (num_bytes) *num_bytes = state->icc.num_bytes;
  // The bytes still belong to the record, so the pointer is good only while that record lives and
  // its buffer is left alone.
  return state->icc.buffer.data();
}

}  // namespace rvu_supp
