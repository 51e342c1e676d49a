// Access to the outside test data set (the shared data folder).
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zr_test {

// Full path of a file or folder of the data set. A missing path is a test
// failure: tests that need outside data never skip.
inline std::string DataPath(const std::string& relative) {
  std::string path = std::string(ZR_TEST_DATA_DIR) + "/" + relative;
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    ADD_FAILURE() << "test data missing: " << path;
  return path;
}

inline std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

inline std::vector<unsigned char> ReadDataFile(const std::string& relative) {
  return ReadFileBytes(DataPath(relative));
}

// Names of the files of a data-set folder (no hidden ones), sorted.
inline std::vector<std::string> ListDataDir(const std::string& relative) {
  std::vector<std::string> names;
  if (DIR* d = opendir(DataPath(relative).c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zr_test
