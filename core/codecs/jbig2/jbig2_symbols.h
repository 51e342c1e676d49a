// The symbol dictionary decoding procedure: new symbols decoded from
// scratch, refined from earlier symbols or aggregated through a text
// region, arithmetic or Huffman coded, and the exported subset together
// with re-exported input symbols.
#pragma once

#include <cstdint>

#include "core/codecs/jbig2/jbig2_arith.h"
#include "core/codecs/jbig2/jbig2_bitmap.h"
#include "core/codecs/jbig2/jbig2_generic.h"
#include "core/codecs/jbig2/jbig2_huffman.h"
#include "core/foundation/zr_pause.h"

// A decoded dictionary: the exported symbols (owned; an entry may be null
// for an empty symbol) and, when kept, the coding contexts a later
// dictionary may continue from.
class Jbig2SymbolSet {
 public:
  // Room for `capacity` symbols, all null; IsValid() false when the array
  // could not be allocated.
  Jbig2SymbolSet(CJBig2_Module* module, uint32_t capacity);
  ~Jbig2SymbolSet();
  Jbig2SymbolSet(const Jbig2SymbolSet&) = delete;
  Jbig2SymbolSet& operator=(const Jbig2SymbolSet&) = delete;

  bool IsValid() const { return m_ppSymbols != nullptr; }
  // Bytes of the symbols' pixels.
  uint64_t SymbolBytes() const;

  CJBig2_Module* m_pModule;
  uint32_t m_nCount = 0;
  Jbig2Bitmap** m_ppSymbols = nullptr;
  int32_t m_bContextsKept = 0;
  Jbig2MqState* m_pGenericContexts = nullptr;
  Jbig2MqState* m_pRefineContexts = nullptr;
  // Sizes of the kept arrays (0 when absent).
  uint32_t m_nGenericContexts = 0;
  uint32_t m_nRefineContexts = 0;
};

class Jbig2SymbolSetDecoder {
 public:
  explicit Jbig2SymbolSetDecoder(CJBig2_Module* module) : m_pModule(module) {}

  // The set, its symbols' bytes held in the meter; null on failure.
  Jbig2SymbolSet* DecodeArith(Jbig2MqDecoder* decoder, Jbig2MqState* genericContexts,
                              Jbig2MqState* refineContexts);
  Jbig2SymbolSet* DecodeHuffman(Jbig2BitReader* reader, Jbig2MqState* genericContexts,
                                Jbig2MqState* refineContexts, IZR_Pause* pause);

  CJBig2_Module* m_pModule;
  int32_t SDHUFF = 0;
  int32_t SDREFAGG = 0;
  uint32_t SDNUMINSYMS = 0;
  Jbig2Bitmap* const* SDINSYMS = nullptr;
  uint32_t SDNUMNEWSYMS = 0;
  uint32_t SDNUMEXSYMS = 0;
  const Jbig2CodeTable* SDHUFFDH = nullptr;
  const Jbig2CodeTable* SDHUFFDW = nullptr;
  const Jbig2CodeTable* SDHUFFBMSIZE = nullptr;
  const Jbig2CodeTable* SDHUFFAGGINST = nullptr;
  uint8_t SDTEMPLATE = 0;
  int8_t SDAT[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  uint32_t SDRTEMPLATE = 0;
  int8_t SDRAT[4] = {0, 0, 0, 0};
  // Optional; not owned.
  Jbig2WorkMeter* m_pMeter = nullptr;

 private:
  class Work;
};
