/*
 * Builds, searches and frees a tree of elements, text nodes and attributes. ParseDocument hands
 * the text to a reader, which makes elements with Create and fills them through SetAttribute,
 * AddContent and AddChild. Children sit in one pointer array as pairs, a kind and then the node,
 * so child n uses entries 2n and 2n+1. The allocator kept by that array serves the whole element,
 * and Destroy frees a subtree by recursion through the destructor.
 */
#include "core/foundation/zr_xml.h"

#include <new>

#include "core/foundation/zr_xml_reader_p.h"

namespace {

// Cuts at the first colon: "a:b:c" gives prefix "a" and name "b:c". Both results are views into
// the bytes of qname and must not outlive them. Without a colon the prefix is empty, which Lookup
// takes as matching any prefix.
void SplitQualifiedName(const CZR_ByteStringView& qname, CZR_ByteStringView* prefix,
                        CZR_ByteStringView* name) {
  const char* p = qname.GetCStr();
  int32_t length = qname.GetLength();
  for (int32_t i = 0; i < length; ++i) {
    if (p[i] == ':') {
      *prefix = CZR_ByteStringView(p, i);
      *name = CZR_ByteStringView(p + i + 1, length - i - 1);
      return;
    }
  }
  *prefix = CZR_ByteStringView();
  *name = qname;
}

template <typename T>
void FreeObject(T* object, ZR_Allocator* allocator) {
  object->~T();
  ZR_FreeWith(object, allocator);
}

// Releases the three texts of an attribute.
void EmptyAttribute(CXML_Attribute* attr, ZR_Allocator* allocator) {
  attr->m_QSpaceName.Empty(allocator);
  attr->m_AttrName.Empty(allocator);
  attr->m_Value.Empty(allocator);
}

}  // namespace

// ---------------------------------------------------------------------------
// CXML_AttributeList

const CZR_AllocatedWideString* CXML_AttributeList::Lookup(const CZR_ByteStringView& prefix,
                                                          const CZR_ByteStringView& name) const {
  int count = GetSize();
  for (int i = 0; i < count; ++i) {
    const CXML_Attribute* attr = GetAt(i);
    if (attr->m_AttrName.AsView() == name &&
        (prefix.IsEmpty() || attr->m_QSpaceName.AsView() == prefix))
      return &attr->m_Value;
  }
  return nullptr;
}

void CXML_AttributeList::SetAt(const CZR_ByteStringView& prefix, const CZR_ByteStringView& name,
                               const CZR_WideStringView& value, ZR_Allocator* allocator) {
  // Lookup returns a const pointer into this list, which is not const here, so its value may be
  // changed through the cast.
  CZR_AllocatedWideString* existing = const_cast<CZR_AllocatedWideString*>(Lookup(prefix, name));
  if (existing) {
    existing->Set(value, allocator);
    return;
  }
  if (!m_pMap) {
    void* memory = ZR_AllocWith(sizeof(CZR_UnitArray), allocator);
    if (!memory) return;
    m_pMap = new (memory) CZR_UnitArray(static_cast<int>(sizeof(CXML_Attribute)), allocator);
  }
  int index = m_pMap->GetSize();
  void* unit = m_pMap->InsertGap(index, 1);
  if (!unit) return;
  CXML_Attribute* attr = new (unit) CXML_Attribute;
  attr->m_QSpaceName.Set(prefix, allocator);
  attr->m_AttrName.Set(name, allocator);
  attr->m_Value.Set(value, allocator);
  // Set reports nothing, so a failed allocation shows as a null pointer for a text that was not
  // empty. Empty parts may be null.
  bool stored = (prefix.IsEmpty() || attr->m_QSpaceName.m_pStr) &&
                (name.IsEmpty() || attr->m_AttrName.m_pStr) &&
                (value.GetLength() <= 0 || attr->m_Value.m_pStr);
  if (!stored) {
    // The array was given only a unit size, so the texts are released before the unit holding
    // their pointers is removed.
    EmptyAttribute(attr, allocator);
    m_pMap->RemoveAt(index, 1);
  }
}

// The list has no destructor that does this, so its owner must call it, with the allocator given
// to SetAt. Clearing the pointer makes a second call do nothing.
void CXML_AttributeList::RemoveAll(ZR_Allocator* allocator) {
  if (!m_pMap) return;
  int count = m_pMap->GetSize();
  for (int i = 0; i < count; ++i)
    EmptyAttribute(static_cast<CXML_Attribute*>(m_pMap->ItemPointer(i)), allocator);
  FreeObject(m_pMap, allocator);
  m_pMap = nullptr;
}

// ---------------------------------------------------------------------------
// CXML_Node

CXML_Node* CXML_Node::ParseDocument(const void* buffer, size_t size, bool saveSpaces,
                                    int64_t* parsedSize, ZR_Allocator* allocator) {
  if (parsedSize) *parsedSize = 0;
  if (!buffer && size) return nullptr;
  CXML_Reader reader(allocator, saveSpaces);
  if (!reader.Open(buffer, size)) return nullptr;
  // False makes the reader search for the first "<" itself; the root counts as depth 1.
  CXML_Node* root = reader.ReadNode(nullptr, false, 1);
  if (parsedSize) *parsedSize = reader.GetPosition();
  return root;
}

// Only the link to the parent is set here; the parent does not own the element until AddChild
// takes it.
CXML_Node* CXML_Node::Create(CXML_Node* parent, const CZR_ByteStringView& prefix,
                             const CZR_ByteStringView& tag, ZR_Allocator* allocator) {
  CXML_Node* node = ZR_NewWith<CXML_Node>(allocator, parent, prefix, tag, allocator);
  // A tag that cannot be stored fails the element.
  if (node && !tag.IsEmpty() && !node->m_TagName.m_pStr) {
    Destroy(node);
    return nullptr;
  }
  return node;
}

// The parent's array is not changed, so an element already added must not be destroyed on its own:
// the parent would destroy it again.
void CXML_Node::Destroy(CXML_Node* node) {
  if (node) ZR_DeleteWith(node, node->GetAllocator());
}

CXML_Node::CXML_Node(CXML_Node* parent, const CZR_ByteStringView& prefix,
                     const CZR_ByteStringView& tag, ZR_Allocator* allocator)
    : m_pParent(parent), m_Children(allocator) {
  m_QSpaceName.Set(prefix, allocator);
  m_TagName.Set(tag, allocator);
}

CXML_Node::~CXML_Node() {
  ZR_Allocator* allocator = GetAllocator();
  int count = m_Children.GetSize();
  for (int i = 0; i + 1 < count; i += 2) {
    uintptr_t kind = reinterpret_cast<uintptr_t>(m_Children.GetAt(i));
    void* child = m_Children.GetAt(i + 1);
    if (kind == kElement) {
      Destroy(static_cast<CXML_Node*>(child));
    } else if (kind == kContent) {
      CXML_TextNode* text = static_cast<CXML_TextNode*>(child);
      // The text node's destructor has no allocator to work with, so the text must be released
      // before the node.
      text->m_Text.Empty(allocator);
      FreeObject(text, allocator);
    }
  }
  m_Children.RemoveAll();
  m_QSpaceName.Empty(allocator);
  m_TagName.Empty(allocator);
  m_Attributes.RemoveAll(allocator);
}

CZR_ByteString CXML_Node::TagName(bool qualified) const {
  if (qualified && m_QSpaceName.m_nLen > 0)
    return CZR_ByteString(CZR_ByteString(m_QSpaceName.AsView(), ":"), m_TagName.AsView());
  return CZR_ByteString(m_TagName.AsView());
}

CXML_Node* CXML_Node::ChildAt(int index) const {
  // The unsigned comparison also rejects negative indexes: -1 becomes the largest unsigned value.
  if (static_cast<unsigned>(index) >= static_cast<unsigned>(ChildCount())) return nullptr;
  if (reinterpret_cast<uintptr_t>(m_Children.GetAt(index * 2)) != kElement) return nullptr;
  return static_cast<CXML_Node*>(m_Children.GetAt(index * 2 + 1));
}

CZR_WideString CXML_Node::ContentAt(int index) const {
  if (static_cast<unsigned>(index) >= static_cast<unsigned>(ChildCount())) return CZR_WideString();
  if (reinterpret_cast<uintptr_t>(m_Children.GetAt(index * 2)) != kContent)
    return CZR_WideString();
  const CXML_TextNode* text = static_cast<const CXML_TextNode*>(m_Children.GetAt(index * 2 + 1));
  return CZR_WideString(text->m_Text.AsView());
}

CXML_Node* CXML_Node::FindChild(const CZR_ByteStringView& prefix, const CZR_ByteStringView& tag,
                                int n) const {
  if (n < 0) return nullptr;
  int count = ChildCount();
  for (int i = 0; i < count; ++i) {
    CXML_Node* child = ChildAt(i);
    if (!child || child->m_TagName.AsView() != tag) continue;
    if (!prefix.IsEmpty() && child->m_QSpaceName.AsView() != prefix) continue;
    // Only matches count down: with n = 1 the first match lowers n to 0 and the second is
    // returned.
    if (n-- == 0) return child;
  }
  return nullptr;
}

const CZR_AllocatedWideString* CXML_Node::LookupAttribute(const CZR_ByteStringView& qname) const {
  CZR_ByteStringView prefix, name;
  SplitQualifiedName(qname, &prefix, &name);
  return m_Attributes.Lookup(prefix, name);
}

CZR_WideString CXML_Node::FindAttribute(const CZR_ByteStringView& qname) const {
  const CZR_AllocatedWideString* value = LookupAttribute(qname);
  // A missing attribute and an empty one both give an empty string; HasAttribute tells them apart.
  return value ? CZR_WideString(value->AsView()) : CZR_WideString();
}

bool CXML_Node::HasAttribute(const CZR_ByteStringView& qname) const {
  return LookupAttribute(qname) != nullptr;
}

bool CXML_Node::AddChild(CXML_Node* child) {
  int size = m_Children.GetSize();
  // Both entries of the pair are added in one step, so a kind never stands without its node. On
  // failure the caller still owns the child.
  if (!m_Children.SetSize(size + 2)) return false;
  m_Children.SetAt(size, reinterpret_cast<void*>(static_cast<uintptr_t>(kElement)));
  m_Children.SetAt(size + 1, child);
  child->m_pParent = this;
  return true;
}

void CXML_Node::AddContent(const CZR_WideStringView& text, bool trimRight) {
  ZR_Allocator* allocator = GetAllocator();
  CZR_AllocatedWideString value;
  value.Set(text, allocator);
  if (trimRight) value.TrimRight(u" \t\r\n");
  if (value.m_nLen <= 0 || !value.m_pStr) {
    value.Empty(allocator);
    return;
  }
  // The node's memory is requested before the array grows, so failing to get it leaves no pair
  // without a node.
  void* memory = ZR_AllocWith(sizeof(CXML_TextNode), allocator);
  int size = m_Children.GetSize();
  if (!memory || !m_Children.SetSize(size + 2)) {
    if (memory) ZR_FreeWith(memory, allocator);
    value.Empty(allocator);
    return;
  }
  CXML_TextNode* node = new (memory) CXML_TextNode;
  // This copies the pointer and not the units: the node now owns them, so value must not be
  // emptied from here on.
  node->m_Text = value;
  m_Children.SetAt(size, reinterpret_cast<void*>(static_cast<uintptr_t>(kContent)));
  m_Children.SetAt(size + 1, node);
}
