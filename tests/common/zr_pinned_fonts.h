// The pinned font set of the font tests: a folder of links to exactly the
// Debian font files the tests rely on (found with dpkg -L), and a fontconfig
// configuration naming only that folder and a cache folder in the build
// tree. Call PinFonts() before the process's first font call.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zr_test {

// The installed files of a package whose names end with one of the endings.
inline std::vector<std::string> PackageFiles(const char* package,
                                             const std::vector<std::string>& endings) {
  std::vector<std::string> out;
  const std::string command = std::string("dpkg -L ") + package + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char line[4096];
  while (fgets(line, sizeof(line), pipe)) {
    std::string path(line);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    for (const std::string& end : endings) {
      if (path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0 &&
          std::filesystem::is_regular_file(path))
        out.push_back(path);
    }
  }
  pclose(pipe);
  return out;
}

// A file a test suite pins beside the common set: the package that installs
// it and the ending of its path.
struct ExtraFont {
  const char* package;
  const char* ending;
};

// Makes the folder and configuration once per process and points
// FONTCONFIG_FILE at it; returns the number of files linked. A suite that
// needs more fonts than the common set names them in `extra` (the first
// call's list is the one pinned).
inline int PinFonts(const std::vector<ExtraFont>& extra = {}) {
  static int linked = [&extra] {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(ZR_BUILD_DIR) / "pinned_fonts" / std::to_string(getpid());
    const fs::path fonts = root / "fonts";
    const fs::path cache = fs::path(ZR_BUILD_DIR) / "pinned_fonts" / "cache";
    std::error_code ec;
    // A folder of an earlier process that had this number is made afresh:
    // its links would stand in the way of this one's.
    fs::remove_all(root, ec);
    fs::create_directories(fonts, ec);
    fs::create_directories(cache, ec);
    std::vector<std::string> files;
    for (const auto& f : PackageFiles("fonts-dejavu-core",
                                      {"/DejaVuSans.ttf", "/DejaVuSans-Bold.ttf",
                                       "/DejaVuSansMono.ttf", "/DejaVuSerif.ttf"}))
      files.push_back(f);
    for (const auto& f : PackageFiles("fonts-liberation2", {".ttf"})) files.push_back(f);
    for (const auto& f : PackageFiles("fonts-urw-base35",
                                      {"/StandardSymbolsPS.otf", "/NimbusSans-Regular.t1"}))
      files.push_back(f);
    for (const auto& f : PackageFiles("fonts-wqy-zenhei", {"/wqy-zenhei.ttc"})) files.push_back(f);
    for (const ExtraFont& e : extra)
      for (const auto& f : PackageFiles(e.package, {e.ending})) files.push_back(f);
    int count = 0;
    for (const std::string& f : files) {
      fs::create_symlink(f, fonts / fs::path(f).filename(), ec);
      if (!ec) ++count;
    }
    const fs::path conf = root / "fonts.conf";
    std::ofstream out(conf);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        << "  <dir>" << fonts.string() << "</dir>\n"
        << "  <cachedir>" << cache.string() << "</cachedir>\n</fontconfig>\n";
    out.close();
    setenv("FONTCONFIG_FILE", conf.string().c_str(), 1);
    return count;
  }();
  return linked;
}

}  // namespace zr_test
