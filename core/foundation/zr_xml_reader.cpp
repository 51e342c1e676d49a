/*
 * Reads XML leniently from a text in memory, byte by byte, straight into nodes. Open wraps the
 * text in a data source and NextBlock makes its block current; the reading methods then move
 * m_nIndex through it. ReadNode takes a start tag with its attributes and calls ReadContent, which
 * calls ReadNode for child elements, so nesting is recursion. Tags and attributes share m_Prefix
 * and m_Name, so a name must be used before the next ReadName replaces it.
 */
#include "core/foundation/zr_xml_reader_p.h"

#include <new>

namespace {

// Character classes of the reader, by byte.
enum : uint8_t {
  kSpace = 0x01,
  kDigit = 0x02,
  kNameStart = 0x04,
  kNameChar = 0x08,
  kHexDigit = 0x10,
};

struct CharClasses {
  uint8_t flags[256];
  constexpr CharClasses() : flags() {
    for (int c = 0; c < 256; ++c) {
      uint8_t f = 0;
      // Bytes 0xFE and 0xFF, which UTF-8 never uses, count as space along with NUL and the control
      // characters.
      if (c <= 0x20 || c == 0xFE || c == 0xFF) f |= kSpace;
      bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      bool digit = c >= '0' && c <= '9';
      bool high = c >= 0x80 && c <= 0xFD;
      if (digit) f |= kDigit | kHexDigit;
      if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) f |= kHexDigit;
      // A colon may start a name but is not a name byte, which is why ReadName stops at it and can
      // split off the prefix. Bytes 0x80 to 0xFD pass in both classes, so multi-byte UTF-8 names
      // stay whole without being decoded.
      if (letter || c == '_' || c == ':' || high) f |= kNameStart;
      if (letter || digit || c == '-' || c == '.' || c == '_' || high) f |= kNameChar;
      flags[c] = f;
    }
  }
};

constexpr CharClasses kClasses;

inline bool Is(uint8_t c, uint8_t flag) { return (kClasses.flags[c] & flag) != 0; }

inline uint32_t HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Needs a hexadecimal digit. Setting bit 0x20 turns capitals into small letters: 'B' (0x42)
  // becomes 'b' (0x62), giving 11.
  return (c | 0x20) - 'a' + 10;
}

}  // namespace

// ---------------------------------------------------------------------------
// CXML_DataBufAcc

CXML_DataBufAcc* CXML_DataBufAcc::Create(const uint8_t* buffer, size_t size,
                                         ZR_Allocator* allocator) {
  return ZR_NewWith<CXML_DataBufAcc>(allocator, buffer, size, allocator);
}

void CXML_DataBufAcc::Release() { ZR_DeleteWith(this, m_pAllocator); }

bool CXML_DataBufAcc::ReadNextBlock(bool restart) {
  if (restart) m_dwCurPos = 0;
  if (m_dwCurPos >= m_dwSize) return false;
  // The whole text is one block: the first call moves the position to the end, and later calls
  // return false until a restart.
  m_dwCurPos = m_dwSize;
  return true;
}

// ---------------------------------------------------------------------------
// CXML_Reader

CXML_Reader::CXML_Reader(ZR_Allocator* allocator, bool saveSpaces)
    : m_pAllocator(allocator), m_bSaveSpaces(saveSpaces) {}

CXML_Reader::~CXML_Reader() {
  if (m_bOwnedStream && m_pDataAcc) m_pDataAcc->Release();
}

bool CXML_Reader::Open(const void* buffer, size_t size) {
  CXML_DataBufAcc* acc =
      CXML_DataBufAcc::Create(static_cast<const uint8_t*>(buffer), size, m_pAllocator);
  if (!acc) return false;
  m_pDataAcc = acc;
  m_bOwnedStream = true;
  NextBlock();
  return true;
}

bool CXML_Reader::NextBlock() {
  if (!m_pDataAcc) return false;
  // Blocks without bytes are passed over, so success means there is at least one byte to read at
  // m_nIndex 0.
  do {
    if (!m_pDataAcc->ReadNextBlock()) return false;
    m_pBlock = m_pDataAcc->GetBlockBuffer();
    m_nBlockSize = m_pBlock ? m_pDataAcc->GetBlockSize() : 0;
    m_nBlockOffset = m_pDataAcc->GetBlockOffset();
    m_nIndex = 0;
  } while (m_nBlockSize == 0);
  return true;
}

void CXML_Reader::SkipWhiteSpaces() {
  while (!IsEOF()) {
    while (m_nIndex < m_nBlockSize && Is(Peek(), kSpace)) ++m_nIndex;
    if (m_nIndex < m_nBlockSize) return;
  }
}

void CXML_Reader::ReadName() {
  m_Prefix.Clear();
  m_Name.Clear();
  while (!IsEOF()) {
    // Whole runs of name bytes at once; ":" moves what was read to the prefix.
    size_t start = m_nIndex;
    while (m_nIndex < m_nBlockSize && Is(Peek(), kNameChar)) ++m_nIndex;
    if (m_nIndex > start)
      m_Name.Append(m_pBlock + start, static_cast<int>(m_nIndex - start));
    if (m_nIndex >= m_nBlockSize) continue;
    if (Peek() != ':') return;
    ++m_nIndex;
    // Each colon replaces the prefix by the name read so far: "a:b:c" ends with prefix "b" and
    // name "c".
    m_Prefix.Clear();
    m_Prefix.Append(m_Name.GetBuffer(), m_Name.GetSize());
    m_Name.Clear();
  }
}

void CXML_Reader::SkipLiterally(const char* literal) {
  // A proper search: after a mismatch the longest part already matched that
  // can still start the literal is kept, so "--->" ends a comment.
  size_t length = 0;
  while (literal[length]) ++length;
  size_t matched = 0;
  while (!IsEOF()) {
    char c = static_cast<char>(Peek());
    ++m_nIndex;
    // With the literal "-->" and the input "--->", two dashes are matched when the third arrives
    // where ">" is due. The longest reusable part is one dash (k = 1), the third dash makes it two
    // again, and ">" completes the literal.
    while (matched > 0 && literal[matched] != c) {
      // Fall back to the longest proper prefix of the literal that is a
      // suffix of what was matched (literals are a few bytes long).
      size_t k = matched - 1;
      while (k > 0) {
        bool same = true;
        for (size_t i = 0; i < k && same; ++i) same = literal[i] == literal[matched - k + i];
        if (same) break;
        --k;
      }
      matched = k;
    }
    if (literal[matched] == c) ++matched;
    if (matched == length) return;
  }
}

uint32_t CXML_Reader::ReadEntity() {
  uint32_t code = 0;
  if (IsEOF()) return code;
  uint8_t c = Peek();
  if (c == '#') {
    ++m_nIndex;
    if (IsEOF()) return code;
    bool hex = Peek() == 'x';
    if (hex) ++m_nIndex;
    while (!IsEOF()) {
      c = Peek();
      ++m_nIndex;
      if (c == ';') break;
      if (hex) {
        if (Is(c, kHexDigit)) code = code * 16 + HexValue(c);
      } else if (Is(c, kDigit)) {
        code = code * 10 + (c - '0');
      }
    }
    return code;
  }
  // A name up to ";": only the five predefined entities are known.
  char name[5];
  size_t length = 0;
  while (!IsEOF()) {
    c = Peek();
    ++m_nIndex;
    if (c == ';') break;
    // Bytes past the fifth are counted but not stored, so a longer name stays inside the array and
    // then fails the length test below.
    if (length < sizeof(name)) name[length] = static_cast<char>(c);
    ++length;
  }
  auto is = [&](const char* entity) {
    size_t n = 0;
    while (entity[n]) ++n;
    if (n != length) return false;
    for (size_t i = 0; i < n; ++i)
      if (name[i] != entity[i]) return false;
    return true;
  };
  if (is("gt")) return '>';
  if (is("lt")) return '<';
  if (is("amp")) return '&';
  if (is("apos")) return '\'';
  if (is("quot")) return '"';
  return 0;
}

bool CXML_Reader::ReadTagName(bool consumed, bool* endTag) {
  *endTag = false;
  m_Prefix.Clear();
  m_Name.Clear();
  for (;;) {
    if (!consumed) {
      // Everything before "<" is skipped.
      bool found = false;
      while (!found && !IsEOF()) {
        while (m_nIndex < m_nBlockSize) {
          if (m_pBlock[m_nIndex++] == '<') {
            found = true;
            break;
          }
        }
      }
      if (!found) return false;
    }
    // The caller's "<" serves one pass only; after a "?" or "!" section the next "<" must be
    // searched for.
    consumed = false;
    if (IsEOF()) return false;
    uint8_t c = Peek();
    if (c == '?') {
      ++m_nIndex;
      SkipLiterally("?>");
      continue;
    }
    if (c == '!') {
      ++m_nIndex;
      SkipLiterally("-->");
      continue;
    }
    if (c == '/') {
      ++m_nIndex;
      *endTag = true;
    }
    ReadName();
    return true;
  }
}

void CXML_Reader::ReadAttributeValue(CZR_Utf8Reader* out) {
  out->Clear();
  if (IsEOF()) return;
  uint8_t quote = Peek();
  // An unquoted value is left unread and the result stays empty.
  if (quote != '\'' && quote != '"') return;
  ++m_nIndex;
  while (!IsEOF()) {
    uint8_t c = Peek();
    ++m_nIndex;
    if (c == quote) break;
    if (c == '&') {
      out->AppendCodePoint(ReadEntity());
    } else {
      out->Input(c);
    }
  }
}

CXML_Node* CXML_Reader::ReadNode(CXML_Node* parent, bool consumed, int depth) {
  if (IsEOF()) return nullptr;
  bool endTag;
  if (!ReadTagName(consumed, &endTag) || m_Name.GetSize() == 0 || endTag) return nullptr;
  // Too deep: the element's tag is consumed and the element is left out, as
  // any other failed child.
  if (depth > CXML_Node::kMaxDepth) return nullptr;
  CXML_Node* node = CXML_Node::Create(parent, GetPrefix(), GetName(), m_pAllocator);
  if (!node) return nullptr;
  for (;;) {
    SkipWhiteSpaces();
    if (IsEOF() || !Is(Peek(), kNameStart)) break;
    ReadName();
    SkipWhiteSpaces();
    // A name with no "=" ends the attributes and is not stored; a ">" right after it still opens
    // the content.
    if (IsEOF() || Peek() != '=') break;
    ++m_nIndex;
    SkipWhiteSpaces();
    ReadAttributeValue(&m_AttrValue);
    node->SetAttribute(GetPrefix(), GetName(), m_AttrValue.GetResult());
  }
  SkipWhiteSpaces();
  if (IsEOF()) return node;
  uint8_t c = Peek();
  ++m_nIndex;
  if (c == '/') {
    if (!IsEOF()) ++m_nIndex;  // the ">"
    return node;
  }
  if (c == '>') {
    ReadContent(node, depth);
    return node;
  }
  // Some other byte stands where the tag should close, so the element is given up with the
  // attributes it already has.
  CXML_Node::Destroy(node);
  return nullptr;
}

void CXML_Reader::FlushText(CXML_Node* node, CXML_TextGatherer* text) {
  // AddContent stores its own copy, so the gatherer can be cleared and used for the next run of
  // text.
  node->AddContent(text->GetText(), !m_bSaveSpaces);
  text->Clear();
}

void CXML_Reader::ReadContent(CXML_Node* node, int depth) {
  if (!m_bSaveSpaces) SkipWhiteSpaces();
  if (IsEOF()) return;
  CXML_TextGatherer text;
  while (!IsEOF()) {
    uint8_t c = Peek();
    ++m_nIndex;
    if (c == '&') {
      text.AppendReference(ReadEntity());
      continue;
    }
    if (c != '<') {
      text.Input(c);
      continue;
    }
    if (IsEOF()) break;
    uint8_t next = Peek();
    if (next == '!') {
      ++m_nIndex;
      if (!IsEOF()) {
        uint8_t kind = Peek();
        if (kind == '[') {
          ++m_nIndex;
          SkipLiterally("]]>");
        } else if (kind == '-') {
          ++m_nIndex;
          if (!IsEOF()) ++m_nIndex;
          SkipLiterally("-->");
        } else {
          SkipLiterally(">");
        }
      }
      text.Clear();
      SkipWhiteSpaces();
    } else if (next == '?') {
      ++m_nIndex;
      SkipLiterally("?>");
      SkipWhiteSpaces();
    } else if (next == '/') {
      ++m_nIndex;
      // The name is read only to get past it and is not compared with the element's tag: whatever
      // end tag comes here closes this element.
      ReadName();
      SkipWhiteSpaces();
      if (!IsEOF()) ++m_nIndex;  // the ">"
      break;
    } else {
      // Text before the child is flushed first so that the children stay in document order.
      FlushText(node, &text);
      CXML_Node* child = ReadNode(node, true, depth + 1);
      // A null child is simply left out and reading goes on. A child the array could not take has
      // no owner, so it is destroyed here.
      if (child && !node->AddChild(child)) CXML_Node::Destroy(child);
      SkipWhiteSpaces();
    }
  }
  // Reached after the end tag and also when the input stops early, so the last text is handed over
  // in both cases.
  FlushText(node, &text);
}
