// Runs the openssl command line in a scratch folder of the test, to make keys,
// certificates and signatures that the system's own code must accept.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zr_crypto_test {

class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/zr_crypto_XXXXXX";
    const char* p = mkdtemp(tmpl);
    if (p) m_Path = p;
  }
  ~ScratchDir() {
    if (!m_Path.empty()) (void)std::system(("rm -rf '" + m_Path + "'").c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return m_Path; }
  std::string File(const std::string& name) const { return m_Path + "/" + name; }

  // Runs a shell command in the folder; true when it exits with 0.
  bool Run(const std::string& command) const {
    const std::string full = "cd '" + m_Path + "' && { " + command + " ; } >/dev/null 2>&1";
    return std::system(full.c_str()) == 0;
  }

  std::vector<uint8_t> Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
  }

  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(File(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::string m_Path;
};

}  // namespace zr_crypto_test
