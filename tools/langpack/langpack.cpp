#include "tools/langpack/langpack.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/foundation/zr_digest.h"
#include "core/foundation/zr_xml.h"
#include "desktop/ui/lang_pack_key.h"

namespace langpack {

bool IsPlainPackName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  return name.find("mts_") != std::string::npos;
}

std::string PackBytes(const std::string& xml, const std::string& path) {
  std::string bytes = xml;
  if (!IsPlainPackName(path) && !bytes.empty())
    ZR_RC4CryptBlock(reinterpret_cast<uint8_t*>(&bytes[0]), static_cast<uint32_t>(bytes.size()),
                     kZrLangPackKey, sizeof(kZrLangPackKey));
  return bytes;
}

bool WritePack(const std::string& in, const std::string& out, std::string& error) {
  std::ifstream input(in, std::ios::binary);
  if (!input) {
    error = "cannot read " + in;
    return false;
  }
  const std::string xml((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  if (xml.size() > 0x7FFFFFFF) {
    error = in + " is too large";
    return false;
  }
  CXML_Node* root = CXML_Node::ParseDocument(xml.data(), xml.size());
  if (!root) {
    error = in + " holds no XML element";
    return false;
  }
  CXML_Node::Destroy(root);
  const std::string bytes = PackBytes(xml, out);
  std::ofstream output(out, std::ios::binary | std::ios::trunc);
  output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  output.close();
  if (!output) {
    error = "cannot write " + out;
    std::remove(out.c_str());
    return false;
  }
  return true;
}

}  // namespace langpack
