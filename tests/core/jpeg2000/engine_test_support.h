// Helpers of the JPEG 2000 engine tests.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "core/jpeg2000/common/rvu_output.h"
#include "core/jpeg2000/decode/rv_decode_all.h"

namespace rv_test {

// The exit status of a shell command; -1 when it did not exit normally.
inline int run_status(const std::string& cmd) {
  const int st = std::system(cmd.c_str());
  if (st == -1 || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

// A folder of its own under /tmp for a test's files, removed with them.
struct temp_dir {
  temp_dir() {
    char t[] = "/tmp/jpeg2000_test_XXXXXX";
    if (mkdtemp(t) != nullptr) path = t;
  }
  ~temp_dir() {
    if (!path.empty()) (void)run_status("rm -rf '" + path + "'");
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  std::string path;
};

// Collects the text of every message it receives, and text written to it
// outside messages.  Jobs on several threads may report at once: a thread
// gathers its message on its own and adds it whole when it is delivered.
class text_collector : public rvu_core::rvu_message {
 public:
  std::string text;  // whole messages, in the order they were delivered
  int messages = 0;
  void add_text(const char* t) override { add(t); }
  void add_text(const char16_t* t) override {
    std::string narrow;
    for (; *t != 0; t++) narrow += static_cast<char>(*t);
    add(narrow);
  }
  void begin_message() override {
    open_message& m = mine();
    m.open = true;
    m.text.clear();
  }
  void deliver(bool complete) override {
    open_message& m = mine();
    if (!complete || !m.open) return;
    std::lock_guard<std::mutex> hold(lock);
    text += m.text;
    messages++;
    m.open = false;
    m.text.clear();
  }
  // The text so far, while other threads may still be delivering.
  std::string copy() {
    std::lock_guard<std::mutex> hold(lock);
    return text;
  }

 private:
  struct open_message {
    bool open = false;
    std::string text;
  };
  open_message& mine() {
    thread_local std::map<const text_collector*, open_message> messages_here;
    return messages_here[this];
  }
  void add(const std::string& t) {
    open_message& m = mine();
    if (m.open) {
      m.text += t;
    } else {
      std::lock_guard<std::mutex> hold(lock);
      text += t;
    }
  }
  std::mutex lock;
};

// Installs collectors for errors and warnings for a scope.
class scoped_collectors {
 public:
  scoped_collectors() {
    old_err = rvu_core::rvu_customize_errors(&errors());
    old_warn = rvu_core::rvu_customize_warnings(&warnings());
    errors().text.clear();
    warnings().text.clear();
    errors().messages = warnings().messages = 0;
  }
  ~scoped_collectors() {
    rvu_core::rvu_customize_errors(old_err);
    rvu_core::rvu_customize_warnings(old_warn);
  }
  // Collectors live outside any fixture: their destructors may throw.
  static text_collector& errors() {
    static text_collector* c = new text_collector;
    return *c;
  }
  static text_collector& warnings() {
    static text_collector* c = new text_collector;
    return *c;
  }

 private:
  rvu_core::rvu_message* old_err;
  rvu_core::rvu_message* old_warn;
};

// Every component's samples of `data` decoded whole (rv_decode_all) with
// `discard` levels dropped, one component after another: through a source
// that cannot seek with `in_sequence`, on the thread environment `env` when
// one is given.  Empty when the decode fails; the engine's messages go to
// collectors of their own.
inline std::vector<int32_t> DecodedSamples(const std::vector<uint8_t>& data, int discard = 0,
                                           bool in_sequence = false,
                                           rvu_core::rvu_thread_env* env = nullptr) {
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_core::rvu_sequential_source sequential(&src);
  rv_decode_options opt;
  opt.discard_levels = discard;
  opt.env = env;
  std::vector<rv_decoded_component> planes;
  std::vector<int32_t> all;
  scoped_collectors quiet;
  if (rv_decode_all(in_sequence ? static_cast<rvu_core::rvu_compressed_source*>(&sequential)
                                : &src,
                    opt, planes, nullptr) != 0)
    return all;
  for (const rv_decoded_component& p : planes)
    all.insert(all.end(), p.samples.begin(), p.samples.end());
  return all;
}

// Collects what a marker-segment writer writes.
class vector_output : public rvu_core::rvu_output {
 public:
  ~vector_output() override { empty_buffer(); }
  // Everything written so far.
  const std::vector<uint8_t>& take() {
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

// A written marker segment: its code and the body after the length field.
struct segment {
  int code;
  std::vector<uint8_t> body;
};

// Splits written bytes into marker segments, checking each length field.
inline std::vector<segment> split_segments(const std::vector<uint8_t>& b) {
  std::vector<segment> out;
  size_t p = 0;
  while (p + 4 <= b.size()) {
    const int code = (b[p] << 8) | b[p + 1];
    const size_t len = size_t((b[p + 2] << 8) | b[p + 3]);
    EXPECT_GE(len, 2u);
    EXPECT_LE(p + 2 + len, b.size());
    if (len < 2 || p + 2 + len > b.size()) break;
    out.push_back({code, std::vector<uint8_t>(b.begin() + long(p) + 4,
                                              b.begin() + long(p + 2 + len))});
    p += 2 + len;
  }
  EXPECT_EQ(p, b.size());
  return out;
}

// Big-endian fields of hand-made segment bodies.
inline void put16(std::vector<uint8_t>& b, int v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int k = 3; k >= 0; k--) b.push_back(uint8_t(v >> (8 * k)));
}

// A grey image of w x h samples (a pattern of its own) compressed by
// opj_compress with `options` (empty when that fails).
inline std::vector<uint8_t> grey_stream(int w, int h, const std::string& options) {
  temp_dir tmp;
  if (tmp.path.empty()) return {};
  const std::string pgm = tmp.path + "/in.pgm", out = tmp.path + "/out.j2k";
  FILE* f = std::fopen(pgm.c_str(), "wb");
  if (f == nullptr) return {};
  std::fprintf(f, "P5\n%d %d\n255\n", w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) std::fputc((x * 7 + y * 3 + (x * y) % 11) & 255, f);
  std::fclose(f);
  if (run_status("opj_compress -i '" + pgm + "' -o '" + out + "' " + options +
                 " >/dev/null 2>&1") != 0)
    return {};
  std::vector<uint8_t> data;
  if (FILE* in = std::fopen(out.c_str(), "rb")) {
    for (int c; (c = std::fgetc(in)) != EOF;) data.push_back(uint8_t(c));
    std::fclose(in);
  }
  return data;
}

// The code-stream with the bodies (the bytes after SOD) of tile `tile`'s
// tile-parts zeroed; empty when its tile-parts cannot be walked.
inline std::vector<uint8_t> tile_body_zeroed(std::vector<uint8_t> b, int tile) {
  auto u16 = [&](size_t p) { return size_t((b[p] << 8) | b[p + 1]); };
  size_t p = 2;
  while (p + 4 <= b.size() && u16(p) != 0xFF90) p += 2 + u16(p + 2);
  int zeroed = 0;
  while (p + 12 <= b.size() && u16(p) == 0xFF90) {
    const size_t psot = (u16(p + 6) << 16) | u16(p + 8);
    if (psot < 14 || p + psot > b.size()) return {};
    size_t q = p + 12;
    while (q + 4 <= p + psot && u16(q) != 0xFF93) q += 2 + u16(q + 2);
    if (q + 2 > p + psot) return {};
    if (int(u16(p + 4)) == tile) {
      std::fill(b.begin() + long(q + 2), b.begin() + long(p + psot), uint8_t(0));
      zeroed++;
    }
    p += psot;
  }
  if (zeroed == 0) return {};
  return b;
}

// Runs `f`; returns the text of the engine error it raised, or "<none>".
// Any exception other than the engine's int fails the test.
inline std::string engine_error_of(const std::function<void()>& f) {
  scoped_collectors collect;
  try {
    f();
  } catch (int code) {
    EXPECT_EQ(code, 1);
    return scoped_collectors::errors().copy();
  } catch (...) {
    ADD_FAILURE() << "unexpected exception type";
    return "<foreign exception>";
  }
  return "<none>";
}

// Filters in double precision (index 0 = first tap), the independent oracle
// of the kernels' gains.
using filter = std::vector<double>;

// Full convolution of two sequences.
inline filter convolve(const filter& a, const filter& b) {
  filter out(a.size() + b.size() - 1, 0.0);
  for (size_t i = 0; i < a.size(); i++)
    for (size_t j = 0; j < b.size(); j++) out[i + j] += a[i] * b[j];
  return out;
}

// `a` with factor - 1 zeros between its taps.
inline filter upsample(const filter& a, size_t factor) {
  filter out((a.size() - 1) * factor + 1, 0.0);
  for (size_t i = 0; i < a.size(); i++) out[i * factor] = a[i];
  return out;
}

inline double sum_abs(const filter& v) {
  double s = 0;
  for (double x : v) s += std::fabs(x);
  return s;
}

inline double sum_sq(const filter& v) {
  double s = 0;
  for (double x : v) s += x * x;
  return s;
}

}  // namespace rv_test
