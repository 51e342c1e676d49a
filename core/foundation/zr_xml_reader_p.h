// The XML reader: reads bytes block by block through an IZR_BufferRead and
// builds CXML_Node trees. Private to the XML code and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/foundation/zr_buffer.h"
#include "core/foundation/zr_stream.h"
#include "core/foundation/zr_textconv.h"
#include "core/foundation/zr_xml.h"

// One caller buffer delivered as a single block at offset 0.
class CXML_DataBufAcc final : public IZR_BufferRead, public CZR_Object {
 public:
  // Through the allocator (null: the object base's new); null when memory is
  // short. Released with Release.
  static CXML_DataBufAcc* Create(const uint8_t* buffer, size_t size, ZR_Allocator* allocator);

  CXML_DataBufAcc(const uint8_t* buffer, size_t size, ZR_Allocator* allocator)
      : m_pAllocator(allocator), m_pBuffer(buffer), m_dwSize(size) {}
  ~CXML_DataBufAcc() = default;

  void Release() override;
  bool IsEOF() override { return m_dwCurPos >= m_dwSize; }
  int64_t GetPosition() override { return static_cast<int64_t>(m_dwCurPos); }
  size_t ReadBlock(void*, size_t) override { return 0; }
  bool ReadNextBlock(bool restart = false) override;
  const uint8_t* GetBlockBuffer() override { return m_pBuffer; }
  size_t GetBlockSize() override { return m_dwSize; }
  int64_t GetBlockOffset() override { return 0; }

 private:
  ZR_Allocator* m_pAllocator;
  const uint8_t* m_pBuffer;
  size_t m_dwSize;
  size_t m_dwCurPos = 0;
};

// Text gathered through the UTF-8 decoder. A reference drops the decoder's
// unfinished sequence before its code point is appended.
class CXML_TextGatherer {
 public:
  void Input(uint8_t byte) { m_Decoder.Input(byte); }
  void AppendReference(uint32_t codePoint) {
    Settle();
    m_Decoder.AppendCodePoint(codePoint);
  }
  // Forgets the text and any unfinished sequence.
  void Clear() {
    m_Decoder.Clear();
    m_Done.Clear();
  }
  // The text gathered so far (valid until the next call).
  CZR_WideStringView GetText() {
    if (m_Done.GetLength() == 0) return m_Decoder.GetResult();
    Settle();
    return CZR_WideStringView(m_Done.GetUnits(), m_Done.GetLength());
  }

 private:
  // Moves the decoded units out of the decoder, dropping what is unfinished.
  void Settle() {
    CZR_WideStringView decoded = m_Decoder.GetResult();
    if (decoded.GetLength() > 0)
      m_Done.Append(decoded.GetPtr(), decoded.GetLength() * static_cast<int>(sizeof(char16_t)));
    m_Decoder.Clear();
  }

  CZR_Utf8Reader m_Decoder;
  CZR_WideTextWriter m_Done;
};

class CXML_Reader {
 public:
  CXML_Reader(ZR_Allocator* allocator, bool saveSpaces);
  ~CXML_Reader();
  CXML_Reader(const CXML_Reader&) = delete;
  CXML_Reader& operator=(const CXML_Reader&) = delete;

  // Wraps the buffer in an owned accessor and fetches the first block; false
  // when the accessor cannot be had.
  bool Open(const void* buffer, size_t size);

  // At the end: the accessor has no more data and the block is used up.
  bool IsEOF() { return m_nIndex >= m_nBlockSize && !NextBlock(); }
  // Absolute position: block offset + index in the block.
  int64_t GetPosition() const { return m_nBlockOffset + static_cast<int64_t>(m_nIndex); }

  void SkipWhiteSpaces();
  // Reads a name into the reader's prefix and name (see GetPrefix, GetName).
  void ReadName();
  // Moves to just behind the literal, or to the end of all data.
  void SkipLiterally(const char* literal);
  // After "&": a character reference or entity, up to and including ";".
  uint32_t ReadEntity();
  // Finds and reads the next tag name; false at the end of the data.
  // `endTag` tells whether it was an end tag.
  bool ReadTagName(bool consumed, bool* endTag);
  // Decodes a quoted attribute value into `out`; nothing for an unquoted one.
  void ReadAttributeValue(CZR_Utf8Reader* out);
  // Reads one element; null at the end, for an end tag, for a broken start
  // tag, when memory is short, and below the maximum depth.
  CXML_Node* ReadNode(CXML_Node* parent, bool consumed, int depth);

  CZR_ByteStringView GetPrefix() const { return m_Prefix.GetView(); }
  CZR_ByteStringView GetName() const { return m_Name.GetView(); }

 private:
  // Takes the next block; false when there is none.
  bool NextBlock();
  uint8_t Peek() const { return m_pBlock[m_nIndex]; }
  void ReadContent(CXML_Node* node, int depth);
  void FlushText(CXML_Node* node, CXML_TextGatherer* text);

  ZR_Allocator* m_pAllocator;
  IZR_BufferRead* m_pDataAcc = nullptr;
  bool m_bOwnedStream = false;
  bool m_bSaveSpaces;
  const uint8_t* m_pBlock = nullptr;
  size_t m_nBlockSize = 0;
  int64_t m_nBlockOffset = 0;
  size_t m_nIndex = 0;
  CZR_GrowBuffer m_Prefix;
  CZR_GrowBuffer m_Name;
  CZR_Utf8Reader m_AttrValue;
};
