// Strings whose blocks grow by half again when an append outgrows them,
// against the exact-size appends they replaced: random sequences of
// appends (also of their own characters), copies that share the block,
// deletions and buffer access give the same characters and lengths.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_widestring.h"
#include "string_append_reference.h"

namespace {

template <class String, class View, class Block, class Char>
void RunRandomSequences(unsigned seed) {
  using Ops = zr_string_block::Ops<Block>;
  std::mt19937 rng(seed);
  auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
  for (int round = 0; round < 40; ++round) {
    String s;
    Block* ref = nullptr;
    std::vector<std::pair<String, std::basic_string<Char>>> holders;
    for (int step = 0; step < 400; ++step) {
      const int len = ref ? ref->m_nDataLength : 0;
      std::basic_string<Char> chunk;
      for (int i = pick(40); i > 0; --i) chunk += Char(1 + pick(200));
      switch (pick(8)) {
        case 0:
        case 1:
          s += View(chunk.data(), int32_t(chunk.size()));
          string_reference::AppendExact(ref, chunk.data(), int32_t(chunk.size()));
          break;
        case 2: {
          const Char ch = Char(1 + pick(200));
          s += ch;
          string_reference::AppendExact(ref, &ch, 1);
          break;
        }
        case 3:
          if (len > 0) {  // its own characters
            const int start = pick(len), n = 1 + pick(len - start);
            s += View(s.c_str() + start, n);
            string_reference::AppendExact(ref, ref->m_String + start, n);
          }
          break;
        case 4:  // a copy shares the block until either side changes
          holders.emplace_back(s, std::basic_string<Char>(s.c_str(), size_t(s.GetLength())));
          break;
        case 5:
          if (len > 0) {
            const int index = pick(len), count = 1 + pick(8);
            s.Delete(index, count);
            Ops::Delete(ref, index, count);
          }
          break;
        case 6: {  // a buffer of some size, part of it written
          const int size = pick(len + 30), keep = pick(size + 1);
          Char* a = s.GetBuffer(size);
          Char* b = Ops::GetBuffer(ref, size);
          ASSERT_EQ(a == nullptr, b == nullptr);
          for (int i = 0; a && i < keep && i < len; ++i) a[i] = b[i] = Char(1 + (i * 7) % 200);
          EXPECT_EQ(s.ReleaseBuffer(keep < len ? keep : len), Ops::ReleaseBuffer(ref, keep < len ? keep : len));
          break;
        }
        default: {  // the length found from the terminator
          Char* a = s.GetBuffer(len);
          Char* b = Ops::GetBuffer(ref, len);
          ASSERT_EQ(a == nullptr, b == nullptr);
          EXPECT_EQ(s.ReleaseBuffer(-1), Ops::ReleaseBuffer(ref, -1));
          break;
        }
      }
      const int want = ref ? ref->m_nDataLength : 0;
      ASSERT_EQ(s.GetLength(), want) << "round " << round << " step " << step;
      ASSERT_EQ(s.c_str()[want], Char(0));
      if (want > 0) {
        ASSERT_EQ(std::basic_string<Char>(s.c_str(), size_t(want)),
                  std::basic_string<Char>(ref->m_String, size_t(want)))
            << "round " << round << " step " << step;
      }
    }
    for (const auto& h : holders)
      ASSERT_EQ(std::basic_string<Char>(h.first.c_str(), size_t(h.first.GetLength())), h.second);
    ZR_ReleaseStringBlock(ref);
  }
}

TEST(StringGrowth, ByteStringsMatchExactSizeAppends) {
  RunRandomSequences<CZR_ByteString, CZR_ByteStringView, ZR_StringBlock, char>(1);
}

TEST(StringGrowth, WideStringsMatchExactSizeAppends) {
  RunRandomSequences<CZR_WideString, CZR_WideStringView, ZR_WideStringBlock, char16_t>(2);
}

TEST(StringGrowth, OneByOneAppendsCopyLinearly) {
  // 100,000 single appends need a few dozen blocks, not one per append.
  CZR_ByteString s;
  int blocks = 0;
  const ZR_StringBlock* last = nullptr;
  for (int i = 0; i < 100000; ++i) {
    s += char('a' + i % 26);
    if (s.GetStringBlock() != last) {
      ++blocks;
      last = s.GetStringBlock();
    }
  }
  EXPECT_EQ(s.GetLength(), 100000);
  EXPECT_EQ(s.c_str()[99999], 'a' + 99999 % 26);
  EXPECT_LT(blocks, 40);
}

}  // namespace
