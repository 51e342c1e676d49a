// A language pack where the programs look for it: the XML written to
// FOLDER/lang/LOCALE/FILE, enciphered in place with the pack key by
// Python's Cryptodome (RC4, the reference cipher) unless FILE holds "mts_",
// as the language module reads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "zr_temp_dir.h"

namespace zr_test {

inline void WritePack(const TempDir& dir, const std::string& locale, const std::string& file,
                      const std::string& xml) {
  std::filesystem::create_directories(dir.Sub("lang/" + locale));
  const std::string path = dir.Sub("lang/" + locale + "/" + file);
  Spit(path, xml);
  if (file.find("mts_") != std::string::npos) return;
  const std::string cipher =
      "/usr/bin/python3 -c \"import sys; from Cryptodome.Cipher import ARC4; "
      "p=sys.argv[1]; d=open(p,'rb').read(); "
      "open(p,'wb').write(ARC4.new(b'Quorn Barley Mudlark Pebble').encrypt(d))\" '" + path + "'";
  ASSERT_EQ(std::system(cipher.c_str()), 0) << "python3-pycryptodome enciphers the packs";
  ASSERT_NE(Slurp(path), xml);
}

}  // namespace zr_test
