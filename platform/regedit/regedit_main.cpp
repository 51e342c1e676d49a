// regedit /e FILE KEY: writes KEY and its subkeys from the registry file
// (ZR_REGISTRY) to FILE in the ".reg" form and exits 0. A missing key
// writes nothing and exits 1; other arguments exit 2.
#include <afx.h>

#include <string>
#include <vector>

namespace {

std::u16string Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::u16string();
  std::u16string out((size_t)n, u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, &out[0], n);
  out.resize((size_t)n - 1);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[1]) != "/e" && std::string(argv[1]) != "/E")) return 2;
  const std::u16string file = Wide(argv[2]);
  const std::u16string key = Wide(argv[3]);
  if (file.empty() || key.empty()) return 2;
  std::vector<uint8_t> bytes;
  if (!ZRPlatform_ExportRegistryKey(key.c_str(), &bytes)) return 1;
  CFile out;
  if (!out.Open(file.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary)) return 1;
  try {
    out.Write(bytes.data(), (UINT)bytes.size());
    out.Close();
  } catch (CException* e) {
    e->Delete();
    out.Abort();
    return 1;
  }
  return 0;
}
