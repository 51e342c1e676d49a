// regedit /e FILE KEY: writes KEY and its subkeys from the registry file
// (ZR_REGISTRY) to FILE in the ".reg" form and exits 0. A missing key
// writes nothing and exits 1, as does a FILE that cannot be opened or
// written; other arguments exit 2. The export replaces FILE only once it is
// whole, so a failure (memory that runs out among them) leaves what stood at
// FILE as it was; a device, a FIFO or a pipe, and a file in a folder regedit
// may not write into, are written in place (zrfile::OutputFile).
#include <afx.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "platform/kernel/path.h"
#include "platform/kernel/output_file.h"

namespace {

std::u16string Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::u16string();
  std::u16string out((size_t)n, u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, &out[0], n);
  out.resize((size_t)n - 1);
  return out;
}

int Export(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[1]) != "/e" && std::string(argv[1]) != "/E")) return 2;
  const std::u16string file = Wide(argv[2]);
  const std::u16string key = Wide(argv[3]);
  if (file.empty() || key.empty()) return 2;
  std::vector<uint8_t> bytes;
  if (!ZRPlatform_ExportRegistryKey(key.c_str(), &bytes)) return 1;
  std::string path;
  if (!ZrPath_FromWide(file.c_str(), &path)) return 1;
  zrfile::FailWritesOnBrokenPipe();
  zrfile::OutputFile out;
  if (!out.Open(path)) return 1;
  if (std::fwrite(bytes.data(), 1, bytes.size(), out.stream()) != bytes.size() || !out.Commit())
    return 1;  // what was made goes with `out`
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Export(argc, argv);
  } catch (const std::bad_alloc&) {
    return 1;  // what was made has gone with the output file
  }
}
