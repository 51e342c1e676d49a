// Reading the main header of a JPEG 2000 code-stream into a parameter set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/jpeg2000/params/siz_params.h"
#include "platform/kernel/input_file.h"

namespace j2k_header {

// The engine's limits on a code-stream.
constexpr int kMaxTiles = 65535;
constexpr int kMaxComponents = 16384;

// A parameter set, owned through its first cluster (the SIZ object).
using param_set = std::unique_ptr<rvu_core::siz_params>;

// The code-stream of a file in `cs`: the bytes themselves, or for a JP2
// file (one starting with the signature box) its code-stream box's, read
// through the engine's JP2 source.  False, with the reason on stderr, when
// the JP2 file's boxes are refused or it ends before its code-stream box.
bool codestream_of(const std::vector<uint8_t>& data, std::vector<uint8_t>& cs);
// The same for an input file, read where it lies: of a code-stream, only
// what read_main_header reads (its main header, through the first SOT or
// EOC marker, or the whole code-stream when it ends before).
bool codestream_of(zrfile::InputFile& file, std::vector<uint8_t>& cs);

// Reads SOC and SIZ, checks the canvas, tiles and components, links the
// parameter clusters for the tile and component counts, hands every further
// main-header segment (up to the first SOT) to the set and finalises it.
// Faults are engine errors (int) or std::bad_alloc.
param_set read_main_header(const uint8_t* cs, size_t size);

// Links the parameter clusters after SIZ to a SIZ object, in the order in
// which segments are offered to them and they are finalised.
void link_clusters(rvu_core::siz_params* siz, int tiles, int comps);

// A new parameter set holding the main-header parameters of `src` as a
// transcoder copies them: the SIZ object first, then every main-header
// object and instance of each cluster, leaving out the first `skip`
// components and the `discard` finest resolution levels, transposed or
// flipped as asked.  Faults are engine errors (int) or std::bad_alloc.
param_set copy_main_header(rvu_core::siz_params* src, int skip, int discard,
                           bool transpose, bool vflip, bool hflip);

// Tile counts of a finalised SIZ object (rows, columns).
void tile_counts(rvu_core::siz_params* siz, int& rows, int& cols);

}  // namespace j2k_header
