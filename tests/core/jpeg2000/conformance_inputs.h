// The code-streams and JP2 files of the shared conformance input folder, as
// parameters of a test (named after the file, dots as underscores).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace jp2_test {

inline constexpr const char* kConformanceInputs[] = {
    "a1_mono.j2c", "a2_colr.j2c", "b1_mono.j2c", "c1_mono.j2c", "file1.jp2", "file2.jp2",
    "file3.jp2",   "file4.jp2",   "p0_01.j2k",   "p0_02.j2k",   "p0_03.j2k", "p0_04.j2k",
    "p0_05.j2k",   "p0_06.j2k",   "p0_08.j2k",   "p1_01.j2k",   "p1_02.j2k", "p1_03.j2k"};

inline std::string ConformanceInputName(const testing::TestParamInfo<const char*>& i) {
  std::string n = i.param;
  std::replace(n.begin(), n.end(), '.', '_');
  return n;
}

}  // namespace jp2_test
