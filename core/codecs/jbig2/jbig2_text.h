// The text region decoding procedure: symbol instances, optionally refined,
// placed strip by strip on a region bitmap, arithmetic or Huffman coded.
// Serves text region segments and the aggregate symbols of symbol
// dictionaries, which pass in their own integer decoders.
#pragma once

#include <cstdint>

#include "core/codecs/jbig2/jbig2_arith.h"
#include "core/codecs/jbig2/jbig2_bitmap.h"
#include "core/codecs/jbig2/jbig2_generic.h"
#include "core/codecs/jbig2/jbig2_huffman.h"

// A symbol ID code entry of a Huffman text region.
struct Jbig2SymbolCode {
  int32_t codeLength;
  int32_t code;
};

enum : int {
  JBIG2_CORNER_BOTTOMLEFT = 0,
  JBIG2_CORNER_TOPLEFT = 1,
  JBIG2_CORNER_BOTTOMRIGHT = 2,
  JBIG2_CORNER_TOPRIGHT = 3,
};

// A value decoded costs this many units of work.
constexpr uint64_t kJbig2ValueWork = 32;

// The integer decoders of an arithmetic text region, created together.
struct Jbig2TextIntDecoders {
  // False when a decoder or its contexts could not be allocated or held
  // in the meter (optional), or when 2^codeLength contexts are more than
  // 2^30; the created ones are released by Destroy either way.
  bool Create(CJBig2_Module* module, uint8_t codeLength, Jbig2WorkMeter* meter);
  void Destroy();

  Jbig2WorkMeter* m_pMeter = nullptr;
  uint64_t m_nHeld = 0;

  Jbig2IntDecoder* IADT = nullptr;
  Jbig2IntDecoder* IAFS = nullptr;
  Jbig2IntDecoder* IADS = nullptr;
  Jbig2IntDecoder* IAIT = nullptr;
  Jbig2IntDecoder* IARI = nullptr;
  Jbig2IntDecoder* IARDW = nullptr;
  Jbig2IntDecoder* IARDH = nullptr;
  Jbig2IntDecoder* IARDX = nullptr;
  Jbig2IntDecoder* IARDY = nullptr;
  Jbig2SymbolIdDecoder* IAID = nullptr;
};

// The smallest n with 2^n >= count (0 for 0 or 1).
uint8_t Jbig2CodeLengthFor(uint64_t count);

class Jbig2TextDecoder {
 public:
  explicit Jbig2TextDecoder(CJBig2_Module* module) : m_pModule(module) {}

  // The region bitmap, its bytes held in the meter; null on failure.
  Jbig2Bitmap* DecodeArith(Jbig2MqDecoder* decoder, Jbig2MqState* refContexts,
                           Jbig2TextIntDecoders* shared);
  Jbig2Bitmap* DecodeHuffman(Jbig2BitReader* reader, Jbig2MqState* refContexts);

  CJBig2_Module* m_pModule;
  int32_t SBHUFF = 0;
  int32_t SBREFINE = 0;
  uint32_t SBW = 0;
  uint32_t SBH = 0;
  uint32_t SBNUMINSTANCES = 0;
  uint32_t SBSTRIPS = 1;
  uint32_t SBNUMSYMS = 0;
  // The symbol ID code (Huffman); null means fixed-length codes of
  // SBSYMCODELEN bits, each symbol's code its index.
  const Jbig2SymbolCode* SBSYMCODES = nullptr;
  uint8_t SBSYMCODELEN = 0;
  Jbig2Bitmap* const* SBSYMS = nullptr;
  int32_t SBDEFPIXEL = 0;
  int32_t SBCOMBOP = 0;
  int32_t TRANSPOSED = 0;
  int32_t REFCORNER = 0;
  int8_t SBDSOFFSET = 0;
  const Jbig2CodeTable* SBHUFFFS = nullptr;
  const Jbig2CodeTable* SBHUFFDS = nullptr;
  const Jbig2CodeTable* SBHUFFDT = nullptr;
  const Jbig2CodeTable* SBHUFFRDW = nullptr;
  const Jbig2CodeTable* SBHUFFRDH = nullptr;
  const Jbig2CodeTable* SBHUFFRDX = nullptr;
  const Jbig2CodeTable* SBHUFFRDY = nullptr;
  const Jbig2CodeTable* SBHUFFRSIZE = nullptr;
  uint8_t SBRTEMPLATE = 0;
  int8_t SBRAT[4] = {0, 0, 0, 0};
  // Optional; not owned.
  Jbig2WorkMeter* m_pMeter = nullptr;

 private:
  Jbig2Bitmap* NewRegion();
  void ReleaseRegion(Jbig2Bitmap* region);
  bool Charge(uint64_t units) { return !m_pMeter || m_pMeter->Charge(units); }
  // A refined copy of the symbol (held in the meter), or null.
  Jbig2Bitmap* Refine(Jbig2MqDecoder* decoder, Jbig2MqState* contexts, const Jbig2Bitmap* symbol,
                      int32_t rdw, int32_t rdh, int32_t rdx, int32_t rdy);
  void ReleaseRefined(Jbig2Bitmap* refined);
  // Composes the instance at strip position ti and moves *curs past it;
  // false when the work budget is spent.
  bool Place(Jbig2Bitmap* region, const Jbig2Bitmap* instance, int64_t ti, int64_t* curs);
};
