// The scanline decoder base over a counting decoder: random access by row,
// rewinds, the row cache after ScaleTo, and pausable skipping.
#include <gtest/gtest.h>

#include <vector>

#include "core/codecs/codec_scanline.h"

namespace {

// Rows of pitch bytes, each filled with its row number (plus the output
// width, so a rescale shows); counts decodes and rewinds.
class CountingDecoder : public CCodec_ScanlineDecoder {
 public:
  CountingDecoder(int width, int height, int dataRows) : m_nDataRows(dataRows) {
    m_nSourceWidth = m_nOutputWidth = width;
    m_nSourceHeight = m_nOutputHeight = height;
    m_nComponents = 1;
    m_nBitsPerComponent = 8;
    m_nPitch = width;
    m_Row.resize(width);
  }
  int Rewind() override {
    ++rewinds;
    if (rewindOk) m_nRow = 0;
    return rewindOk;
  }
  uint8_t* DecodeNextLine() override {
    if (m_nRow >= m_nDataRows) return nullptr;
    ++decodes;
    for (auto& b : m_Row) b = static_cast<uint8_t>(m_nRow + m_nOutputWidth);
    ++m_nRow;
    return m_Row.data();
  }
  void ApplyScale(int width, int height) override {
    ++scales;
    lastScale = {width, height};
    if (!scalable) return;
    m_nOutputWidth = m_nPitch = width;
    m_nOutputHeight = height;
    m_Row.resize(width);
  }
  uint8_t Value(int row) const { return static_cast<uint8_t>(row + m_nOutputWidth); }

  int decodes = 0, rewinds = 0, scales = 0, rewindOk = 1;
  bool scalable = false;
  std::vector<int> lastScale;

 private:
  int m_nDataRows;
  int m_nRow = 0;
  std::vector<uint8_t> m_Row;
};

class AlwaysPause : public IZR_Pause {
 public:
  int ShouldPause() override { return 1; }
};

TEST(ScanlineDecoder, StartsFreshAndReportsItsFields) {
  CountingDecoder d(4, 12, 12);
  EXPECT_EQ(d.m_nNextLine, -1);
  EXPECT_EQ(d.m_pLastScanline, nullptr);
  EXPECT_EQ(d.m_pLineCache, nullptr);
  EXPECT_EQ(d.GetSourceOffset(), -1);
  EXPECT_EQ(d.GetOutputWidth(), 4);
  EXPECT_EQ(d.GetOutputHeight(), 12);
  EXPECT_EQ(d.GetComponentCount(), 1);
  EXPECT_EQ(d.GetBitsPerComponent(), 8);
  EXPECT_EQ(d.IsColourTransformed(), 0);
}

TEST(ScanlineDecoder, SameRowTwiceDecodesOnceAndBackwardStepRewinds) {
  CountingDecoder d(4, 12, 12);
  uint8_t* row5 = d.GetLine(5);
  ASSERT_NE(row5, nullptr);
  EXPECT_EQ(row5[0], d.Value(5));
  EXPECT_EQ(d.decodes, 6);
  EXPECT_EQ(d.rewinds, 1);
  EXPECT_EQ(d.GetLine(5), row5);
  EXPECT_EQ(d.decodes, 6);
  // Forward in order: one decode per row, no rewind.
  EXPECT_EQ(d.GetLine(6)[0], d.Value(6));
  EXPECT_EQ(d.decodes, 7);
  // Backward without a cache: rewind and decode rows 0 to 3.
  EXPECT_EQ(d.GetLine(3)[0], d.Value(3));
  EXPECT_EQ(d.rewinds, 2);
  EXPECT_EQ(d.decodes, 11);
}

TEST(ScanlineDecoder, CacheServesEarlierRowsWithoutDecoding) {
  CountingDecoder d(4, 12, 12);
  d.ScaleTo(4, 12);
  ASSERT_NE(d.m_pLineCache, nullptr);
  EXPECT_EQ(d.m_pLineCache->m_nWidth, 4);
  EXPECT_EQ(d.m_pLineCache->m_nHeight, 12);
  ASSERT_NE(d.GetLine(5), nullptr);
  EXPECT_EQ(d.m_pLineCache->m_nRowsHeld, 6);
  int decodes = d.decodes;
  for (int row = 0; row <= 5; ++row) EXPECT_EQ(d.GetLine(row)[0], d.Value(row));
  EXPECT_EQ(d.decodes, decodes);
  EXPECT_EQ(d.rewinds, 1);
  // Past the cached rows decoding continues where it stopped.
  EXPECT_EQ(d.GetLine(6)[0], d.Value(6));
  EXPECT_EQ(d.decodes, decodes + 1);
  EXPECT_EQ(d.m_pLineCache->m_nRowsHeld, 7);
  d.ClearLineCache();
  EXPECT_EQ(d.m_pLineCache, nullptr);
  EXPECT_EQ(d.GetLine(7)[0], d.Value(7));  // decoding state is unchanged
  EXPECT_EQ(d.rewinds, 1);
}

TEST(ScanlineDecoder, ScaleToKeepsOrDropsTheCache) {
  CountingDecoder d(4, 12, 12);
  d.scalable = true;
  d.ScaleTo(-4, -12);  // absolute values
  EXPECT_EQ(d.lastScale, (std::vector<int>{4, 12}));
  ASSERT_NE(d.m_pLineCache, nullptr);
  d.GetLine(3);
  CCodec_LineCache* cache = d.m_pLineCache;
  d.ScaleTo(4, 12);
  EXPECT_EQ(d.m_pLineCache, cache);
  EXPECT_EQ(d.m_pLineCache->m_nRowsHeld, 4);
  d.ScaleTo(8, 6);
  ASSERT_NE(d.m_pLineCache, nullptr);
  EXPECT_EQ(d.m_pLineCache->m_nWidth, 8);
  EXPECT_EQ(d.m_pLineCache->m_nHeight, 6);
  EXPECT_EQ(d.m_pLineCache->m_nRowsHeld, 0);
  EXPECT_EQ(d.GetOutputWidth(), 8);
  EXPECT_EQ(d.GetOutputHeight(), 6);
  d.ScaleTo(INT32_MIN, 2);  // no overflow taking the absolute value
  EXPECT_EQ(d.lastScale, (std::vector<int>{INT32_MAX, 2}));
}

TEST(ScanlineDecoder, CacheTheAllocatorCannotGiveMeansNoCache) {
  // 2^30 bytes a row times 64 rows does not fit the allocator's limit.
  class Huge : public CountingDecoder {
   public:
    Huge() : CountingDecoder(1, 64, 64) {}
    void ApplyScale(int, int) override { m_nPitch = 1 << 30; }
  } d;
  d.ScaleTo(1, 64);
  EXPECT_EQ(d.m_pLineCache, nullptr);
}

TEST(ScanlineDecoder, RowsOutsideTheImageGiveNullWithoutDecoding) {
  CountingDecoder d(4, 12, 20);  // the data would give more rows
  d.ScaleTo(4, 12);
  for (int row : {-1, 12, 13, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(d.GetLine(row), nullptr) << row;
    EXPECT_EQ(d.SkipToLine(row, nullptr), 0) << row;
  }
  EXPECT_EQ(d.decodes, 0);
  EXPECT_EQ(d.rewinds, 0);
  ASSERT_NE(d.GetLine(11), nullptr);
  EXPECT_EQ(d.m_pLineCache->m_nRowsHeld, 12);
  EXPECT_EQ(d.GetLine(12), nullptr);
  EXPECT_EQ(d.m_pLineCache->m_nRowsHeld, 12);
}

TEST(ScanlineDecoder, RowsPastTheEndOfTheDataAreNull) {
  CountingDecoder d(4, 12, 8);
  EXPECT_EQ(d.GetLine(9), nullptr);
  EXPECT_EQ(d.GetLine(10), nullptr);
  EXPECT_EQ(d.GetLine(7)[0], d.Value(7));  // a backward request rewinds
  EXPECT_EQ(d.rewinds, 2);
}

TEST(ScanlineDecoder, FailedRewindGivesNullAndKeepsThePosition) {
  CountingDecoder d(4, 12, 12);
  d.GetLine(5);
  d.rewindOk = 0;
  EXPECT_EQ(d.GetLine(2), nullptr);
  EXPECT_EQ(d.m_nNextLine, 6);
  EXPECT_EQ(d.GetLine(6)[0], d.Value(6));
}

TEST(ScanlineDecoder, SkipToLinePausesAfterEveryRowWhenAsked) {
  CountingDecoder d(4, 12, 12);
  AlwaysPause pause;
  int calls = 0;
  while (d.SkipToLine(10, &pause) == 1) {
    ++calls;
    EXPECT_EQ(d.decodes, calls);
    ASSERT_LE(calls, 10);
  }
  EXPECT_EQ(calls, 10);
  EXPECT_EQ(d.m_nNextLine, 10);
  // Positioned: GetLine(10) decodes exactly one row.
  EXPECT_EQ(d.GetLine(10)[0], d.Value(10));
  EXPECT_EQ(d.decodes, 11);
  EXPECT_EQ(d.SkipToLine(10, &pause), 0);  // already there
  EXPECT_EQ(d.SkipToLine(11, &pause), 0);
  EXPECT_EQ(d.SkipToLine(3, nullptr), 0);  // backward: rewinds, no pause
  EXPECT_EQ(d.rewinds, 2);
  EXPECT_EQ(d.m_nNextLine, 3);
}

}  // namespace
