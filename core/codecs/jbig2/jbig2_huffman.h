// Huffman code tables of JBIG2: the standard tables B.1 to B.15, user tables
// from tables segments, the canonical prefix code assignment, and reading a
// value with a table.
#pragma once

#include <cstdint>

#include "core/codecs/jbig2/jbig2_arith.h"

struct Jbig2TableLine {
  int32_t PREFLEN;
  int32_t RANGELEN;
  int32_t RANGELOW;
};

struct Jbig2StandardTable {
  const Jbig2TableLine* lines;
  uint32_t count;
  int HTOOB;
};
// B.1 to B.15 at indices 0 to 14.
extern const Jbig2StandardTable kJbig2StandardTables[15];

// Canonical codes for prefix lengths (T.88 B.3); entries of length 0 get
// none. False when the work arrays cannot be allocated.
bool Jbig2AssignPrefixCodes(CJBig2_Module* module, const int32_t* lengths, int32_t* codes,
                            uint32_t count);

// Lines in the standard's order: the ordinary lines, the lower-range line,
// the upper-range line, then the out-of-band line when HTOOB is 1.
class Jbig2CodeTable {
 public:
  Jbig2CodeTable(CJBig2_Module* module, const Jbig2TableLine* lines, uint32_t count, int htoob);
  // A tables segment's table; IsBuilt() false when its data ran out.
  Jbig2CodeTable(CJBig2_Module* module, Jbig2BitReader* reader);
  ~Jbig2CodeTable() { Release(); }

  void Release();
  bool IsBuilt() const { return m_bBuilt != 0; }

  CJBig2_Module* m_pModule;
  int32_t HTOOB = 0;
  uint32_t m_nLines = 0;
  int32_t* CODES = nullptr;
  int32_t* PREFLEN = nullptr;
  int32_t* RANGELEN = nullptr;
  int32_t* RANGELOW = nullptr;
  int32_t m_bBuilt = 0;

 private:
  bool Allocate(uint32_t count);
  bool Grow(uint32_t count);
};

class Jbig2CodeReader {
 public:
  Jbig2CodeReader(CJBig2_Module* module, Jbig2BitReader* reader)
      : m_pModule(module), m_pReader(reader) {}
  // 0 with a value, 1 for out-of-band, -1 when the data is exhausted.
  int DecodeValue(const Jbig2CodeTable* table, int32_t* value);

  CJBig2_Module* m_pModule;

 private:
  Jbig2BitReader* m_pReader;
};
