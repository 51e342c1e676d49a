// UTF-8 to UTF-16 conversion speed: the foundation's FromUTF8 and its
// byte-at-a-time reader, the platform's MultiByteToWideChar, and glibc's
// iconv as the peer, over ASCII, mixed European and CJK text.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <windows.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/foundation/zr_textconv.h"

namespace {

// A lower bound: Sample stops after the first piece that reaches it, so a text can run up to 8
// bytes over.
constexpr size_t kTextBytes = 1 << 20;

// Encodes one code point in one to four bytes, the lead byte carrying the top bits and each later
// byte six more: 0x410 gives D0 90, 0x4E00 gives E4 B8 80. The caller must pass a valid code point
// that is no surrogate, as the ranges in Sample are.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// kind 0: ASCII prose; 1: European text (ASCII with Latin-1 and Cyrillic);
// 2: CJK with ASCII punctuation and a few supplementary characters.
const std::string& Sample(int kind) {
  // Each text is built at its first request and then reused, and the benchmarks ask for it before
  // their timed loops. kind indexes this array, so it must be 0 to 2.
  static std::string samples[3];
  std::string& s = samples[kind];
  if (!s.empty()) return s;
  std::mt19937 rng(1234 + kind);
  const char* words[] = {"the ", "document ", "imaging ", "core ", "renders ", "pages, ",
                         "fonts ", "and ", "bitmaps. "};
  while (s.size() < kTextBytes) {
    // One roll picks the class of the next piece. For kind 1, 70 of 100 rolls give a word, 15 a
    // Latin-1 letter and 15 a Cyrillic one. These are shares of pieces and not of bytes, since a
    // word is longer than a letter.
    uint32_t r = rng() % 100;
    if (kind == 0 || (kind == 1 && r < 70) || (kind == 2 && r < 10)) {
      s += words[rng() % 9];
    } else if (kind == 1) {
      AppendUtf8(s, r < 85 ? 0xC0 + rng() % 0x40 : 0x410 + rng() % 0x40);
    } else {
      // Rolls 10 to 97 give three-byte CJK; 98 and 99 give four-byte characters, which become
      // surrogate pairs in UTF-16.
      AppendUtf8(s, r < 98 ? 0x4E00 + rng() % 0x5000 : 0x20000 + rng() % 0x1000);
    }
  }
  return s;
}

// bytes is the size of one pass; the counter flag multiplies it by the iteration count and divides
// by the time.
void SetRate(benchmark::State& state, size_t bytes) {
  state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FromUTF8(benchmark::State& state) {
  const std::string& text = Sample(int(state.range(0)));
  for (auto _ : state) {
    CZR_WideString w = CZR_WideString::FromUTF8(text.data(), int32_t(text.size()));
    benchmark::DoNotOptimize(w.c_str());
  }
  SetRate(state, text.size());
}

void BM_Utf8Reader(benchmark::State& state) {
  const std::string& text = Sample(int(state.range(0)));
  CZR_Utf8Reader reader;
  for (auto _ : state) {
    reader.Clear();
    // The cast keeps a byte such as 0xD0 at 208 where char is signed, instead of -48.
    for (char c : text) reader.Input(uint8_t(c));
    benchmark::DoNotOptimize(reader.GetResult().GetPtr());
  }
  SetRate(state, text.size());
}

void BM_MultiByteToWideChar(benchmark::State& state) {
  const std::string& text = Sample(int(state.range(0)));
  // One unit per input byte is enough: sequences of one to three bytes yield one unit and four
  // bytes yield two.
  std::vector<char16_t> out(text.size());
  for (auto _ : state) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(),
                                int(out.size()));
    benchmark::DoNotOptimize(n);
  }
  SetRate(state, text.size());
}

void BM_Iconv(benchmark::State& state) {
  const std::string& text = Sample(int(state.range(0)));
  std::vector<char16_t> out(text.size());
  // Naming the byte order keeps iconv from writing a byte order mark, for which the ASCII text,
  // filling the buffer exactly, leaves no room.
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  for (auto _ : state) {
    // iconv advances these pointers and counts down what is left, so they are set afresh for every
    // pass. out_left is in bytes, hence the factor of two.
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* op = reinterpret_cast<char*>(out.data());
    size_t out_left = out.size() * 2;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(cd, &in, &in_left, &op, &out_left);
    benchmark::DoNotOptimize(r);
  }
  iconv_close(cd);
  SetRate(state, text.size());
}

// The other direction, for comparison: the foundation's writer.
void BM_ToUTF8(benchmark::State& state) {
  const std::string& text = Sample(int(state.range(0)));
  CZR_WideString wide = CZR_WideString::FromUTF8(text.data(), int32_t(text.size()));
  for (auto _ : state) {
    CZR_ByteString b = wide.ToUTF8();
    benchmark::DoNotOptimize(b.c_str());
  }
  // The rate counts UTF-8 bytes here too, so both directions share one scale.
  SetRate(state, text.size());
}

void Kinds(benchmark::internal::Benchmark* b) {
  b->ArgName("text")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_FromUTF8)->Apply(Kinds);
BENCHMARK(BM_Utf8Reader)->Apply(Kinds);
BENCHMARK(BM_MultiByteToWideChar)->Apply(Kinds);
BENCHMARK(BM_Iconv)->Apply(Kinds);
BENCHMARK(BM_ToUTF8)->Apply(Kinds);

}  // namespace
