#include "tools/langpack/langpack.h"

#include <expat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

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

bool IsWellFormedXml(const std::string& xml, std::string& why) {
  // UTF-8 whatever the text declares: the language module reads it so.
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"),
                                                                 XML_ParserFree);
  if (!parser) {
    why = "out of memory";
    return false;
  }
  if (XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) ==
      XML_STATUS_OK)
    return true;
  char where[64];
  std::snprintf(where, sizeof(where), " at line %lu, column %lu",
                static_cast<unsigned long>(XML_GetCurrentLineNumber(parser.get())),
                static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser.get()) + 1));
  why = std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + where;
  return false;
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
  std::string why;
  if (!IsWellFormedXml(xml, why)) {
    error = in + " is not well-formed XML: " + why;
    return false;
  }
  // The language module's reader must find the pack's root element too
  // (it takes a document type declaration for the start of a comment).
  CXML_Node* root = CXML_Node::ParseDocument(xml.data(), xml.size());
  if (!root) {
    error = in + " holds no XML element the language module reads";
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
