// A libopenjp2 input stream over bytes in memory, and a code-stream reader
// over it, for the benchmarks that time the peer beside our decoder.
#pragma once

#include <openjpeg.h>

#include <cstdint>
#include <cstring>
#include <vector>

struct OpjMemory {
  const std::vector<uint8_t>* data;
  size_t pos;
};

inline OPJ_SIZE_T OpjMemoryRead(void* buf, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<OpjMemory*>(user);
  const size_t left = m->data->size() - m->pos;
  if (left == 0) return OPJ_SIZE_T(-1);
  if (n > left) n = left;
  std::memcpy(buf, m->data->data() + m->pos, n);
  m->pos += n;
  return n;
}

inline OPJ_OFF_T OpjMemorySkip(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<OpjMemory*>(user);
  const size_t left = m->data->size() - m->pos;
  if (n < 0 || size_t(n) > left) n = OPJ_OFF_T(left);
  m->pos += size_t(n);
  return n;
}

inline OPJ_BOOL OpjMemorySeek(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<OpjMemory*>(user);
  if (n < 0 || size_t(n) > m->data->size()) return OPJ_FALSE;
  m->pos = size_t(n);
  return OPJ_TRUE;
}

// A stream reading `mem` (which must outlive it); opj_stream_destroy frees it.
inline opj_stream_t* OpjOpenMemoryStream(OpjMemory* mem) {
  opj_stream_t* stream = opj_stream_default_create(OPJ_TRUE);
  opj_stream_set_user_data(stream, mem, nullptr);
  opj_stream_set_user_data_length(stream, mem->data->size());
  opj_stream_set_read_function(stream, OpjMemoryRead);
  opj_stream_set_skip_function(stream, OpjMemorySkip);
  opj_stream_set_seek_function(stream, OpjMemorySeek);
  return stream;
}

// The peer's J2K decoder over `data` (which must outlive it), set up with
// the library's default parameters and its main header read.  `threads`
// above 0 is handed to opj_codec_set_threads; with 0 the library is not
// given threads at all and decodes on the caller's thread alone, as
// opj_decompress does without -threads (given 1, it decodes on one worker
// thread by other paths).  `image` is the caller's to free.
struct OpjReader {
  OpjMemory mem;
  opj_stream_t* stream;
  opj_codec_t* codec;
  opj_image_t* image = nullptr;
  bool header_read;

  OpjReader(const std::vector<uint8_t>& data, int threads) : mem{&data, 0} {
    stream = OpjOpenMemoryStream(&mem);
    codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    opj_setup_decoder(codec, &params);
    if (threads > 0) opj_codec_set_threads(codec, threads);
    header_read = opj_read_header(stream, codec, &image) != 0;
  }
  // Decodes the whole image into `image`; false when the library refused.
  bool Decode() {
    return header_read && opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
  }
  ~OpjReader() {
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
  }
  OpjReader(const OpjReader&) = delete;
  OpjReader& operator=(const OpjReader&) = delete;
};
