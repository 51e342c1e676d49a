// The XML node tree and the lenient reader that builds it from a text held
// in memory. Names stay raw bytes; text and attribute values are UTF-16.
// Every name, value, node and array of a tree is allocated and released
// through the tree's allocator (null: the memory manager).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/foundation/zr_array.h"
#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_memory.h"
#include "core/foundation/zr_widestring.h"

struct CXML_Attribute {
  CZR_AllocatedByteString m_QSpaceName;  // namespace prefix
  CZR_AllocatedByteString m_AttrName;
  CZR_AllocatedWideString m_Value;
};

// The attributes of an element in document order; the array is created on
// the first attribute.
class CXML_AttributeList {
 public:
  CXML_AttributeList() = default;
  CXML_AttributeList(const CXML_AttributeList&) = delete;
  CXML_AttributeList& operator=(const CXML_AttributeList&) = delete;

  int GetSize() const { return m_pMap ? m_pMap->GetSize() : 0; }
  const CXML_Attribute* GetAt(int index) const {
    return m_pMap ? static_cast<const CXML_Attribute*>(m_pMap->ItemPointer(index)) : nullptr;
  }

  // The value of the first attribute whose name equals `name` and, when
  // `prefix` is not empty, whose prefix equals it; null when there is none.
  const CZR_AllocatedWideString* Lookup(const CZR_ByteStringView& prefix,
                                        const CZR_ByteStringView& name) const;
  // Replaces the value of the first match (same rule), else appends.
  // Attributes that cannot be stored are dropped.
  void SetAt(const CZR_ByteStringView& prefix, const CZR_ByteStringView& name,
             const CZR_WideStringView& value, ZR_Allocator* allocator);
  void RemoveAll(ZR_Allocator* allocator);

 private:
  CZR_UnitArray* m_pMap = nullptr;
};

// A text child.
struct CXML_TextNode {
  int32_t m_Flag = 0;
  CZR_AllocatedWideString m_Text;
};

// An element.
class CXML_Node : public CZR_Object {
 public:
  // Kinds of the children array's entries.
  enum ChildKind : uintptr_t { kElement = 1, kContent = 2 };

  // Elements nested deeper than this are not read: such an element is a
  // failed child and is absent from the tree.
  static constexpr int kMaxDepth = 1024;

  // Parses a document; the caller owns the root (null when the text holds no
  // element). `parsedSize`, when given, receives the position at which
  // parsing stopped. With `saveSpaces` text keeps its white space.
  static CXML_Node* ParseDocument(const void* buffer, size_t size, bool saveSpaces = false,
                                  int64_t* parsedSize = nullptr,
                                  ZR_Allocator* allocator = nullptr);

  // A new element through the allocator (null: the object base's new); null
  // when memory is short. Released with Destroy.
  static CXML_Node* Create(CXML_Node* parent, const CZR_ByteStringView& prefix,
                           const CZR_ByteStringView& tag, ZR_Allocator* allocator);
  // Destroys an element made by Create, with its whole subtree.
  static void Destroy(CXML_Node* node);

  CXML_Node(CXML_Node* parent, const CZR_ByteStringView& prefix, const CZR_ByteStringView& tag,
            ZR_Allocator* allocator);
  ~CXML_Node();
  CXML_Node(const CXML_Node&) = delete;
  CXML_Node& operator=(const CXML_Node&) = delete;

  // The tag, as "prefix:name" when qualified and the prefix is not empty.
  CZR_ByteString TagName(bool qualified = false) const;
  CZR_ByteStringView GetNamespace() const { return m_QSpaceName.AsView(); }
  CZR_ByteStringView GetTag() const { return m_TagName.AsView(); }
  CXML_Node* GetParent() const { return m_pParent; }
  ZR_Allocator* GetAllocator() const { return m_Children.GetAllocator(); }

  // Children: elements and text nodes.
  int ChildCount() const { return m_Children.GetSize() / 2; }
  // The child element at the index; null for a text child or an index
  // outside the children.
  CXML_Node* ChildAt(int index) const;
  // The text of the child at the index when it is a text node, else empty.
  CZR_WideString ContentAt(int index) const;
  // The n-th (from 0) child element with the tag and, when `prefix` is not
  // empty, that prefix; null when n < 0 or there is none.
  CXML_Node* FindChild(const CZR_ByteStringView& prefix, const CZR_ByteStringView& tag,
                       int n = 0) const;

  // Attribute queries by qualified name ("prefix:name" or "name"); an
  // unprefixed query also finds a prefixed attribute of that name.
  CZR_WideString FindAttribute(const CZR_ByteStringView& qname) const;
  bool HasAttribute(const CZR_ByteStringView& qname) const;
  const CXML_AttributeList& GetAttributes() const { return m_Attributes; }

  // Building (used by the reader).
  void SetAttribute(const CZR_ByteStringView& prefix, const CZR_ByteStringView& name,
                    const CZR_WideStringView& value) {
    m_Attributes.SetAt(prefix, name, value, GetAllocator());
  }
  bool AddChild(CXML_Node* child);
  // Appends a text node; empty text and texts that cannot be stored are
  // dropped.
  void AddContent(const CZR_WideStringView& text, bool trimRight);

 private:
  const CZR_AllocatedWideString* LookupAttribute(const CZR_ByteStringView& qname) const;

  CXML_Node* m_pParent;
  CZR_AllocatedByteString m_QSpaceName;
  CZR_AllocatedByteString m_TagName;
  CXML_AttributeList m_Attributes;
  CZR_PointerArray m_Children;  // pairs: kind, then the node
};
