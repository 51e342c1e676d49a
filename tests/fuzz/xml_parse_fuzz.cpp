// Parses arbitrary bytes as an XML document and walks the tree through the
// node queries the programs use.
#include <cstddef>
#include <cstdint>

#include "core/foundation/zr_xml.h"

namespace {

void Walk(const CXML_Node* node, int depth) {
  if (depth > CXML_Node::kMaxDepth) __builtin_trap();  // the reader's own limit
  CZR_ByteString tag = node->TagName(true);
  (void)tag;
  const CXML_AttributeList& attrs = node->GetAttributes();
  for (int i = 0; i < attrs.GetSize(); ++i) {
    const CXML_Attribute* attr = attrs.GetAt(i);
    if (!node->HasAttribute(attr->m_AttrName.AsView())) __builtin_trap();
  }
  CZR_WideString id = node->FindAttribute("id");
  CZR_WideString text = node->FindAttribute("p:text");
  (void)node->FindChild("", "Strings");
  int count = node->ChildCount();
  for (int i = 0; i < count; ++i) {
    const CXML_Node* child = node->ChildAt(i);
    if (child) {
      if (child->GetParent() != node) __builtin_trap();
      Walk(child, depth + 1);
    } else {
      CZR_WideString content = node->ContentAt(i);
      (void)content;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t parsed = -1;
  // The last byte chooses whether white space is kept.
  bool saveSpaces = size > 0 && (data[size - 1] & 1);
  CXML_Node* root = CXML_Node::ParseDocument(data, size, saveSpaces, &parsed);
  if (parsed < 0 || static_cast<uint64_t>(parsed) > size) __builtin_trap();
  if (root) {
    Walk(root, 1);
    CXML_Node::Destroy(root);
  }
  return 0;
}
