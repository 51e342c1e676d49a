#include "tools/langpack/langpack.h"

#include <expat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/foundation/zr_digest.h"
#include "core/foundation/zr_xml.h"
#include "desktop/ui/lang_pack_key.h"
#include "platform/kernel/output_file.h"
#include "tools/common/memory_watch.h"

namespace langpack {

namespace {

// One element of a document in document order: its depth (the root is 0),
// its qualified tag, its attributes (qualified name, value in UTF-8) and,
// for the XML parser's elements, where its start tag begins.
struct Element {
  int depth = 0;
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attributes;
  unsigned long line = 0, column = 0;
};

struct ExpatState {
  XML_Parser parser = nullptr;
  std::vector<Element>* elements = nullptr;
  int depth = 0;
  bool doctype = false;
  bool out_of_memory = false;  // an element could not be kept: the reading stopped
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* state = static_cast<ExpatState*>(data);
  // Nothing is thrown through the parser.
  try {
    Element e;
    e.depth = state->depth++;
    e.tag = name;
    for (const XML_Char** a = attributes; a[0]; a += 2) e.attributes.emplace_back(a[0], a[1]);
    e.line = static_cast<unsigned long>(XML_GetCurrentLineNumber(state->parser));
    e.column = static_cast<unsigned long>(XML_GetCurrentColumnNumber(state->parser) + 1);
    state->elements->push_back(std::move(e));
  } catch (const std::bad_alloc&) {
    state->out_of_memory = true;
    XML_StopParser(state->parser, XML_FALSE);
  }
}

void XMLCALL OnEnd(void* data, const XML_Char*) { --static_cast<ExpatState*>(data)->depth; }

// A document type declaration ends the reading there: the pack is refused
// whatever the declaration holds, and nothing it declares is expanded.
void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* state = static_cast<ExpatState*>(data);
  state->doctype = true;
  XML_StopParser(state->parser, XML_FALSE);
}

std::string Where(unsigned long line, unsigned long column) {
  char where[64];
  std::snprintf(where, sizeof(where), "line %lu, column %lu", line, column);
  return where;
}

// Reads `xml` with Expat as UTF-8 (whatever its declaration says: the
// language module reads it so). False with the reason in `why` when it is
// not one well-formed document or holds a document type declaration;
// std::bad_alloc when memory runs out.
bool ReadXmlElements(const std::string& xml, std::vector<Element>& elements, std::string& why) {
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"),
                                                                 XML_ParserFree);
  if (!parser) throw std::bad_alloc();
  ExpatState state;
  state.parser = parser.get();
  state.elements = &elements;
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
  const bool parsed = XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()),
                                XML_TRUE) == XML_STATUS_OK;
  if (state.out_of_memory || XML_GetErrorCode(parser.get()) == XML_ERROR_NO_MEMORY)
    throw std::bad_alloc();
  if (parsed) return true;
  if (state.doctype) {
    why = "has a document type declaration, which the language module cannot read past";
    return false;
  }
  why = "is not well-formed XML: " + std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) +
        " at " +
        Where(static_cast<unsigned long>(XML_GetCurrentLineNumber(parser.get())),
              static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser.get()) + 1));
  return false;
}

std::string Utf8(const CZR_WideStringView& text) {
  const CZR_ByteString bytes = CZR_WideString(text).ToUTF8();
  return std::string(bytes.c_str(), static_cast<size_t>(bytes.GetLength()));
}

std::string Qualified(const CZR_ByteStringView& prefix, const CZR_ByteStringView& name) {
  std::string out(reinterpret_cast<const char*>(prefix.GetPtr()),
                  static_cast<size_t>(prefix.GetLength()));
  if (!out.empty()) out += ':';
  out.append(reinterpret_cast<const char*>(name.GetPtr()), static_cast<size_t>(name.GetLength()));
  return out;
}

// The elements of the module's tree in document order (its depth is
// bounded by CXML_Node::kMaxDepth).
void ModuleElements(const CXML_Node* node, int depth, std::vector<Element>& out) {
  Element e;
  e.depth = depth;
  e.tag = Qualified(node->GetNamespace(), node->GetTag());
  const CXML_AttributeList& list = node->GetAttributes();
  for (int i = 0; i < list.GetSize(); ++i) {
    const CXML_Attribute* a = list.GetAt(i);
    e.attributes.emplace_back(Qualified(a->m_QSpaceName.AsView(), a->m_AttrName.AsView()),
                              Utf8(a->m_Value.AsView()));
  }
  out.push_back(std::move(e));
  for (int i = 0; i < node->ChildCount(); ++i)
    if (const CXML_Node* child = node->ChildAt(i)) ModuleElements(child, depth + 1, out);
}

// XML turns white space inside an attribute value into blanks (a line
// break, CR LF among them, into one); the module's reader keeps it. Values
// are compared with both sides made so.
std::string BlankWhiteSpace(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
    out += c == '\t' || c == '\r' || c == '\n' ? ' ' : c;
  }
  return out;
}

bool SameAttributes(const Element& a, const Element& b) {
  if (a.attributes.size() != b.attributes.size()) return false;
  for (size_t i = 0; i < a.attributes.size(); ++i)
    if (a.attributes[i].first != b.attributes[i].first ||
        BlankWhiteSpace(a.attributes[i].second) != BlankWhiteSpace(b.attributes[i].second))
      return false;
  return true;
}

// Empty when the module's reader read every element with its attributes
// where the XML has it; else what it read otherwise.
std::string CompareWithModule(const std::vector<Element>& xml, const std::vector<Element>& module) {
  for (size_t i = 0; i < xml.size(); ++i) {
    const Element& x = xml[i];
    const std::string element = "the element <" + x.tag + "> at " + Where(x.line, x.column);
    if (i >= module.size()) return "the language module's reader does not read " + element;
    const Element& m = module[i];
    if (m.tag != x.tag)
      return "the language module's reader reads " + element + " as <" + m.tag + ">";
    if (m.depth != x.depth)
      return "the language module's reader reads " + element + " at another place in the tree";
    if (!SameAttributes(x, m))
      return "the language module's reader reads the attributes of " + element + " otherwise";
  }
  if (module.size() > xml.size())
    return "the language module's reader reads an element <" + module[xml.size()].tag +
           "> that the XML does not hold";
  return std::string();
}

// The reason a file cannot be read or written: the system's; memory that
// runs out is the tool's failure for want of memory (std::bad_alloc).
std::string Failure(const char* what, const std::string& path, int error) {
  if (error == ENOMEM) throw std::bad_alloc();
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

// The whole file; false with the reason (a folder among them).
bool ReadFile(const std::string& path, std::string& bytes, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = Failure("cannot read", path, errno);
    return false;
  }
  char chunk[65536];
  size_t n;
  while (bytes.size() <= 0x7FFFFFFF && (n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
    bytes.append(chunk, n);
  const int read_error = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (read_error) {
    error = Failure("cannot read", path, read_error);
    return false;
  }
  if (bytes.size() > 0x7FFFFFFF) {
    error = path + " is too large";
    return false;
  }
  return true;
}

}  // namespace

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

bool IsReadableByModule(const std::string& xml, std::string& why) {
  std::vector<Element> elements;
  if (!ReadXmlElements(xml, elements, why)) return false;
  // The module's reader drops what it cannot allocate, and the strings
  // made from its tree come out short: a tree read while memory ran out is
  // no verdict on the XML.
  zr_tools::MemoryWatch memory;
  CXML_Node* root = CXML_Node::ParseDocument(xml.data(), xml.size());
  std::vector<Element> read;
  if (root) {
    try {
      ModuleElements(root, 0, read);
    } catch (...) {
      CXML_Node::Destroy(root);
      throw;
    }
    CXML_Node::Destroy(root);
  }
  if (memory.RanOut()) throw std::bad_alloc();
  if (!root) {
    why = "holds no XML element the language module reads";
    return false;
  }
  why = CompareWithModule(elements, read);
  return why.empty();
}

bool WritePack(const std::string& in, const std::string& out, std::string& error) {
  std::string xml;
  if (!ReadFile(in, xml, error)) return false;
  std::string why;
  if (!IsReadableByModule(xml, why)) {
    error = in + " " + why;
    return false;
  }
  const std::string bytes = PackBytes(xml, out);
  zrfile::OutputFile file;
  if (!file.Open(out)) {
    // Nothing was made: a folder or a file that cannot be written stays.
    error = Failure("cannot write", out, errno);
    return false;
  }
  // The pack replaces OUT only once it is whole; a failure leaves OUT as it
  // was (a device, a FIFO or a pipe is written as it goes).
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size() ||
      !file.Commit()) {
    error = Failure("cannot write", out, errno);
    return false;  // what was made goes with `file`
  }
  return true;
}

}  // namespace langpack
