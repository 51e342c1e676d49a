// The two decoders the JPEG 2000 benchmarks time side by side over the same
// code-stream bytes: ours into int32 planes (rv_decode_all), libopenjp2
// (the library behind opj_decompress) into its image, and the largest
// difference between their results.
#pragma once

#include <openjpeg.h>

#include <cstdlib>
#include <vector>

#include "bench/jpeg2000/bench_streams.h"
#include "bench/jpeg2000/opj_memory_stream.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/decode/rv_decode_all.h"

namespace zr_bench {

// Ours: every output component as an int32 plane; `flags` are the
// multi-component synthesis's (bit 0: 32-bit samples).  With `env` the
// tiles are decoded with that thread environment and double-buffered
// stripes.
inline bool DecodeOurs(const bytes& cs, int flags, std::vector<rv_decoded_component>& out,
                       rvu_core::rvu_thread_env* env = nullptr) {
  rvu_simple_mem_source src(cs.data(), int(cs.size()));
  rv_decode_options opt;
  opt.flags = flags;
  opt.max_pixels = 0;
  if (env != nullptr) {
    opt.env = env;
    opt.flags |= 0x100;
    opt.stripe_height = -1;
  }
  return rv_decode_all(&src, opt, out, nullptr) == 0;
}

// The peer with `threads` threads: the decoded image (freed by the
// caller), or null.  With 0 the library is not given threads at all and
// decodes on the caller's thread alone, as opj_decompress does without
// -threads (given 1, it decodes on one worker thread by other paths).
inline opj_image_t* DecodePeer(const bytes& cs, int threads = 1) {
  OpjMemory mem{&cs, 0};
  opj_stream_t* stream = OpjOpenMemoryStream(&mem);
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  opj_setup_decoder(codec, &params);
  if (threads > 0) opj_codec_set_threads(codec, threads);
  opj_image_t* image = nullptr;
  bool ok = opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
            opj_end_decompress(codec, stream);
  opj_destroy_codec(codec);
  opj_stream_destroy(stream);
  if (!ok) {
    opj_image_destroy(image);
    image = nullptr;
  }
  return image;
}

// Largest difference between the two results, or -1 when they differ in
// shape.
inline int PeakDifference(const std::vector<rv_decoded_component>& ours, const opj_image_t* peer) {
  if (peer == nullptr || ours.size() != peer->numcomps) return -1;
  int peak = 0;
  for (size_t c = 0; c < ours.size(); c++) {
    const opj_image_comp_t& p = peer->comps[c];
    if (int(p.w) != ours[c].width || int(p.h) != ours[c].height) return -1;
    for (size_t i = 0; i < ours[c].samples.size(); i++) {
      const int d = std::abs(ours[c].samples[i] - p.data[i]);
      if (d > peak) peak = d;
    }
  }
  return peak;
}

}  // namespace zr_bench
