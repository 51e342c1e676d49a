// Byte strings against std::string, and Format against snprintf, in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/foundation/zr_bytestring.h"

namespace {

// Appending one byte at a time: exact-size blocks reallocate on every append
// while std::string grows geometrically; appending chunks shows the other
// side.
void BM_AppendChar_ByteString(benchmark::State& state) {
  // The string is built afresh in each iteration, so growth from empty and the final release are
  // both timed.
  for (auto _ : state) {
    CZR_ByteString s;
    // The mask cycles through 'a' to 'p': i = 17 gives 1, so 'b'.
    for (int i = 0; i < state.range(0); ++i) s += char('a' + (i & 15));
    benchmark::DoNotOptimize(s.c_str());
  }
  // One item is one appended character, so the rates for different lengths can be compared.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_AppendChar_StdString(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < state.range(0); ++i) s += char('a' + (i & 15));
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendChar_ByteString)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_AppendChar_StdString)->Arg(16)->Arg(256)->Arg(4096);

// Each append adds six bytes, so the argument 256 builds a string of 1536 bytes.
void BM_AppendWords_ByteString(benchmark::State& state) {
  for (auto _ : state) {
    CZR_ByteString s;
    for (int i = 0; i < state.range(0); ++i) s += "word, ";
    benchmark::DoNotOptimize(s.c_str());
  }
}
void BM_AppendWords_StdString(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < state.range(0); ++i) s += "word, ";
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_AppendWords_ByteString)->Arg(8)->Arg(256);
BENCHMARK(BM_AppendWords_StdString)->Arg(8)->Arg(256);

// Copying: the byte string shares its block, std::string copies the bytes.
void BM_Copy_ByteString(benchmark::State& state) {
  // The source is made outside the loop; only copying, reading the pointer and destroying the copy
  // are timed.
  CZR_ByteString src(std::string(size_t(state.range(0)), 'x').c_str());
  for (auto _ : state) {
    CZR_ByteString copy(src);
    benchmark::DoNotOptimize(copy.c_str());
  }
}
void BM_Copy_StdString(benchmark::State& state) {
  std::string src(size_t(state.range(0)), 'x');
  for (auto _ : state) {
    std::string copy(src);
    benchmark::DoNotOptimize(copy.data());
  }
}
// Length 8 fits the internal buffer of the common std::string implementations, so that copy needs
// no heap block; 64 and 4096 do need one.
BENCHMARK(BM_Copy_ByteString)->Arg(8)->Arg(64)->Arg(4096);
BENCHMARK(BM_Copy_StdString)->Arg(8)->Arg(64)->Arg(4096);

// Copy, then change the copy (the byte string pays for its copy here).
void BM_CopyAndModify_ByteString(benchmark::State& state) {
  CZR_ByteString src(std::string(size_t(state.range(0)), 'x').c_str());
  for (auto _ : state) {
    CZR_ByteString copy(src);
    // The write goes to a fresh copy each time. Reusing one copy would measure the separation from
    // src only once, as later writes would find the block already its own.
    copy.SetAt(0, 'y');
    benchmark::DoNotOptimize(copy.c_str());
  }
}
void BM_CopyAndModify_StdString(benchmark::State& state) {
  std::string src(size_t(state.range(0)), 'x');
  for (auto _ : state) {
    std::string copy(src);
    copy[0] = 'y';
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_CopyAndModify_ByteString)->Arg(64)->Arg(4096);
BENCHMARK(BM_CopyAndModify_StdString)->Arg(64)->Arg(4096);

// Builds len filler letters followed by the text to find. The steps of 7 modulo 23 give a, h, o,
// v, f and so on, within 'a' to 'w' and never the same letter twice in a row. The double e of
// "needle" therefore can't occur in the filler, and the first match is at index len. The filler
// has no '-' either, so the first one is at len + 6: for len 64 the positions are 64 and 70.
std::string Haystack(int64_t len) {
  std::string h;
  for (int64_t i = 0; i < len; ++i) h += char('a' + (i * 7) % 23);
  return h + "needle-in-haystack";
}

void BM_FindText_ByteString(benchmark::State& state) {
  CZR_ByteString hay(Haystack(state.range(0)).c_str());
  // The match lies behind the filler, so each search has to get past all of it. The letter n also
  // turns up once in every 23 filler letters, which gives a search by first letter some false
  // starts.
  for (auto _ : state) benchmark::DoNotOptimize(hay.Find("needle"));
  // Counts the filler only, not the 18 characters of the tail.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
void BM_FindText_StdString(benchmark::State& state) {
  std::string hay = Haystack(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(hay.find("needle"));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindText_ByteString)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_FindText_StdString)->Arg(64)->Arg(4096)->Arg(65536);

void BM_FindChar_ByteString(benchmark::State& state) {
  CZR_ByteString hay(Haystack(state.range(0)).c_str());
  // Stops at the first of the two dashes in the tail.
  for (auto _ : state) benchmark::DoNotOptimize(hay.Find('-'));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
void BM_FindChar_StdString(benchmark::State& state) {
  std::string hay = Haystack(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(hay.find('-'));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindChar_ByteString)->Arg(64)->Arg(4096);
BENCHMARK(BM_FindChar_StdString)->Arg(64)->Arg(4096);

// Format against snprintf into a buffer and into a std::string.
void BM_FormatMixed_ByteString(benchmark::State& state) {
  // The string lives outside the loop, so each Format after the first replaces earlier text
  // instead of starting from an empty object.
  CZR_ByteString s;
  int i = 0;
  for (auto _ : state) {
    // The counter changes the text each time, and the mask keeps the hex field at two digits: i =
    // 300 gives "key=300 (2C) 150.000".
    s.Format("%s=%d (%02X) %.3f", "key", i, i & 0xFF, i * 0.5);
    benchmark::DoNotOptimize(s.c_str());
    ++i;
  }
}
void BM_FormatMixed_Snprintf(benchmark::State& state) {
  // Ample for any int i: the longest result stays well under 128 characters.
  char buf[128];
  int i = 0;
  for (auto _ : state) {
    snprintf(buf, sizeof buf, "%s=%d (%02X) %.3f", "key", i, i & 0xFF, i * 0.5);
    benchmark::DoNotOptimize(buf);
    ++i;
  }
}
void BM_FormatMixed_SnprintfToStdString(benchmark::State& state) {
  std::string s;
  int i = 0;
  for (auto _ : state) {
    // The first call only measures and returns the length without the terminator. For i = 10 the
    // text "key=10 (0A) 5.000" gives n = 17, and the second call is allowed 18 bytes, its
    // terminator landing on the one std::string already keeps. The text is thus formatted twice
    // per iteration.
    int n = snprintf(nullptr, 0, "%s=%d (%02X) %.3f", "key", i, i & 0xFF, i * 0.5);
    s.resize(size_t(n));
    snprintf(&s[0], size_t(n) + 1, "%s=%d (%02X) %.3f", "key", i, i & 0xFF, i * 0.5);
    benchmark::DoNotOptimize(s.data());
    ++i;
  }
}
BENCHMARK(BM_FormatMixed_ByteString);
BENCHMARK(BM_FormatMixed_Snprintf);
BENCHMARK(BM_FormatMixed_SnprintfToStdString);

void BM_FormatHexBytes_ByteString(benchmark::State& state) {
  CZR_ByteString s;
  for (auto _ : state) {
    s.Format("%02X%02X%02X%02X%02X%02X", 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E);
    benchmark::DoNotOptimize(s.c_str());
  }
}
void BM_FormatHexBytes_Snprintf(benchmark::State& state) {
  // Six bytes make 12 hex digits, and the terminator a 13th character.
  char buf[32];
  for (auto _ : state) {
    snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_FormatHexBytes_ByteString);
BENCHMARK(BM_FormatHexBytes_Snprintf);

void BM_FormatLongText_ByteString(benchmark::State& state) {
  std::string text(size_t(state.range(0)), 't');
  CZR_ByteString s;
  for (auto _ : state) {
    s.Format("<%s>", text.c_str());
    benchmark::DoNotOptimize(s.c_str());
  }
}
void BM_FormatLongText_Snprintf(benchmark::State& state) {
  std::string text(size_t(state.range(0)), 't');
  // The 8 extra bytes cover the two brackets and the terminator: 1000 characters of text need 1003
  // of the 1008. Too small a buffer would cut the text and shorten the work.
  std::string buf(size_t(state.range(0)) + 8, 0);
  for (auto _ : state) {
    snprintf(&buf[0], buf.size(), "<%s>", text.c_str());
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_FormatLongText_ByteString)->Arg(1000)->Arg(100000);
BENCHMARK(BM_FormatLongText_Snprintf)->Arg(1000)->Arg(100000);

}  // namespace
