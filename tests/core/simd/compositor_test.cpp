// The compositor frame with a recording compositor placed in the create
// table: factory, the thirty row runners, the wrappers and the base's work
// rows and scratch block.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/simd/zr_simd_context.h"
#include "core/simd/zr_simd_factory.h"
#include "core/simd/zr_simd_runners.h"
#include "core/simd/zr_simd_wrapper.h"

namespace {

// Checks the calls that the factory, the row runners and the wrappers make on a compositor. A
// recording compositor is put into one entry of the create table; each slot call it gets is
// appended, with its arguments, to a log owned by the fixture, and the tests compare that log with
// expected lists. The same runner table drives the order, failure, null and wrapper tests. The
// recorder's switches are static and shared, so the fixture sets them before each test and also
// checks that no compositor is left alive. Later tests cover the sizes, work rows and scratch
// block of the base class.
struct Call {
  std::string slot;
  std::vector<intptr_t> args;
  bool operator==(const Call& o) const { return slot == o.slot && args == o.args; }
};

// Lets a failed comparison print slot names and arguments instead of raw bytes. Pointers appear as
// plain integers.
std::ostream& operator<<(std::ostream& os, const Call& c) {
  os << c.slot << "(";
  for (size_t i = 0; i < c.args.size(); ++i) os << (i ? ", " : "") << c.args[i];
  return os << ")";
}

// Turns a pointer into an integer so that rows, sizes and flags fit in one argument list. A null
// pointer becomes 0, which is how the expected calls write an absent row.
intptr_t P(const void* p) { return reinterpret_cast<intptr_t>(p); }

// Records every slot call; the slot named in `failAt` returns 0. Init sizes
// the rows and allocates one work row in the scratch block; while `touchRows`
// is set, a plain row (one byte per pixel) is copied in, inverted over the
// padded width by Compose and copied back.
class Recorder : public CZRHAL_SIMDContext_Base {
 public:
  // Counts constructed minus destroyed recorders, including those held by a wrapper. Comparing it
  // before and after a test shows a leak or a double delete.
  static inline int live = 0;
  // Points at the running fixture's log and is null outside a test. It is static because the
  // factory and the wrappers build recorders themselves, with no way to hand one over.
  static inline std::vector<Call>* log = nullptr;
  // Holds the exact name of the slot that should fail. Empty means none, as no slot has an empty
  // name.
  static inline std::string failAt;
  static inline bool touchRows = false;

  Recorder() { ++live; }
  ~Recorder() override { --live; }

  int Init(int blendType, int width, int srcBpp, int destBpp,
           CCodec_IccTransform* transform) override {
    // Logged before any size is checked, so a call refused by InitSizes still leaves its Init
    // entry in the log.
    if (!Record("Init", {blendType, width, srcBpp, destBpp, P(transform)})) return 0;
    if (!InitSizes(blendType, width, srcBpp, destBpp)) return 0;
    CZRHAL_ScratchPlan plan;
    // Add returns the offset of the row in the later block, not a pointer. The offset can become
    // an address only after AllocScratch has set Scratch.
    const size_t row = plan.Add(size_t(PaddedWidth));
    if (!AllocScratch(plan)) return 0;
    DestRow = Scratch + row;
    return 1;
  }
  int Reset() override {
    // The result of Record is ignored here, so failAt has no effect on Reset and the caller sees
    // what the base class returns.
    Record("Reset", {});
    return CZRHAL_SIMDContext_Base::Reset();
  }
  int SetRectLine(const uint8_t* color, uint8_t* dest, uint8_t* destAlpha, int hasAlpha,
                  int reserved, int alpha) override {
    return Record("SetRectLine", {P(color), P(dest), P(destAlpha), hasAlpha, reserved, alpha});
  }
  int SetMaskLine(const uint8_t* mask, uint8_t* dest, const uint8_t* clip, uint8_t* destAlpha,
                  int gray, int maskAlpha, int bitOffset, int red, int green, int blue) override {
    // Arguments are logged in the order of the slot's own parameters. The expected calls in
    // AllRunners use this order, so a change here has to be made there too.
    return Record("SetMaskLine", {P(mask), P(dest), P(clip), P(destAlpha), gray, maskAlpha,
                                  bitOffset, red, green, blue});
  }
  int SetPalRgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip, uint8_t* destAlpha,
                    const uint8_t* srcAlpha, const uint32_t* palette, int bitOffset) override {
    return Record("SetPalRgbLine", {P(src), P(dest), P(clip), P(destAlpha), P(srcAlpha),
                                    P(palette), bitOffset});
  }
  int SetPalGrayLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip, uint8_t* destAlpha,
                     const uint8_t* srcAlpha, const uint32_t* palette, int bitOffset) override {
    return Record("SetPalGrayLine", {P(src), P(dest), P(clip), P(destAlpha), P(srcAlpha),
                                     P(palette), bitOffset});
  }
  int SetPalRgbLineByteOrder(const uint8_t* src, uint8_t* dest, const uint8_t* clip,
                             const uint32_t* palette, int bitOffset) override {
    return Record("SetPalRgbLineByteOrder", {P(src), P(dest), P(clip), P(palette), bitOffset});
  }
  int SetArgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip, uint8_t* destAlpha,
                  const uint8_t* srcAlpha) override {
    return Record("SetArgbLine", {P(src), P(dest), P(clip), P(destAlpha), P(srcAlpha)});
  }
  int SetArgb2RgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip,
                      const uint8_t* srcAlpha) override {
    return Record("SetArgb2RgbLine", {P(src), P(dest), P(clip), P(srcAlpha)});
  }
  int SetRgb2ArgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip,
                      uint8_t* destAlpha) override {
    return Record("SetRgb2ArgbLine", {P(src), P(dest), P(clip), P(destAlpha)});
  }
  int SetClipLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip) override {
    return Record("SetClipLine", {P(src), P(dest), P(clip)});
  }
  int SetPlainLine(const uint8_t* src, uint8_t* dest) override {
    if (!Record("SetPlainLine", {P(src), P(dest)})) return 0;
    // Copies Width bytes, so src must hold a full row at one byte per pixel. The four-byte arrays
    // in Rows do not, which is why touchRows has to be off whenever they are passed.
    if (touchRows && DestRow && src) std::memcpy(DestRow, src, size_t(Width));
    return 1;
  }
  int SetClipMaskLine(uint8_t* dest, const uint8_t* clip) override {
    return Record("SetClipMaskLine", {P(dest), P(clip)});
  }
  int StoreLineWithAlpha(uint8_t* dest, uint8_t* destAlpha) override {
    return Record("StoreLineWithAlpha", {P(dest), P(destAlpha)});
  }
  int StoreLine(uint8_t* dest) override {
    if (!Record("StoreLine", {P(dest)})) return 0;
    // Copies back Width bytes, not PaddedWidth, because the caller's row has no room for padding.
    // The flag limits this to rows that were loaded by SetPlainLine.
    if (touchRows && DestRow && dest && lastSetWasPlain_) std::memcpy(dest, DestRow, size_t(Width));
    return 1;
  }
  int Compose() override {
    if (!Record("Compose", {})) return 0;
    // DestRow is null before Init and after Reset. The loop covers the padded width, as a vector
    // loop would, and stays inside the block because Init reserved PaddedWidth bytes.
    if (DestRow) {
      for (int i = 0; i < PaddedWidth; ++i) DestRow[i] = uint8_t(~DestRow[i]);
    }
    return 1;
  }

 private:
  int Record(const char* slot, std::vector<intptr_t> args) {
    // The entry is written before the failure is decided, so a failing call is in the log as well.
    // RunnersStopAtTheFirstFailingStep relies on that for the last entry it expects.
    if (log) log->push_back({slot, std::move(args)});
    // rfind with position 0 tests for a prefix. Only Set calls change the flag, so Compose and the
    // store in between leave it as the last Set left it.
    if (std::string(slot).rfind("Set", 0) == 0) lastSetWasPlain_ = std::string(slot) == "SetPlainLine";
    return failAt == slot ? 0 : 1;
  }
  bool lastSetWasPlain_ = false;
};

// Logs the blend type the factory passes to the create function. The object is still without sizes
// and rows until its Init is called.
CZRHAL_SIMDContext* CreateRecorder(int blendType) {
  if (Recorder::log) Recorder::log->push_back({"Create", {blendType}});
  return new Recorder;
}
// Stands for a create function that has run out of memory.
CZRHAL_SIMDContext* CreateNothing(int) { return nullptr; }

// Inner compositors of the wrapper tests; allocation of the separable one can
// be made to fail.
class SeparateRecorder : public Recorder {
 public:
  static inline bool failAlloc = false;
  // Being noexcept matters: the new expression then tests the result and yields null without
  // running the constructor, so the live count stays right. Without it, the constructor could run
  // on a null pointer.
  static void* operator new(size_t size) noexcept {
    return failAlloc ? nullptr : CZR_Object::operator new(size);
  }
  // Pairs with the operator new above, so memory goes back through CZR_Object. The virtual
  // destructor makes a delete through the interface pointer pick this version.
  static void operator delete(void* p) noexcept { CZR_Object::operator delete(p); }
};
// Adds nothing to Recorder, but is a type of its own, so a dynamic_cast can tell which inner
// compositor a wrapper chose.
class NoneSeparateRecorder : public Recorder {};

template <ZRHAL_RowSlot kRow, ZRHAL_StoreSlot kStore>
using TestWrapper = CZRHAL_SIMDComp_Wrapper<SeparateRecorder, NoneSeparateRecorder, kRow, kStore>;

// Distinct rows and values, so that a swapped argument shows.
struct Rows {
  // Only the addresses matter to the recorder while touchRows is off, so most tests leave the
  // contents unset. Separate arrays give each row a different address.
  uint8_t src[4], dest[4], clip[4], destAlpha[4], srcAlpha[4], mask[4];
  uint32_t palette[2];
};
// The values differ from each other and from 0 and -1, the fillers for absent arguments, so a lost
// or swapped value cannot look correct.
constexpr int kGray = 11, kBit = 5, kMaskAlpha = 200, kRed = 1, kGreen = 2, kBlue = 3;

// One runner with its expectations: run makes the call, and set and store build the first and last
// log entries from the same Rows. The Compose entry in between is common to the runners, so the
// tests add it.
struct RunnerCase {
  const char* name;
  std::function<int(CZRHAL_SIMDContext*, Rows&)> run;
  std::function<Call(Rows&)> set;
  std::function<Call(Rows&)> store;
};

Call StoreLineOf(Rows& r) { return {"StoreLine", {P(r.dest)}}; }
// Used for the runners that are given a destAlpha row; the others finish with the plain StoreLine.
Call StoreAlphaOf(Rows& r) { return {"StoreLineWithAlpha", {P(r.dest), P(r.destAlpha)}}; }

std::vector<RunnerCase> AllRunners() {
  using C = CZRHAL_SIMDContext;
  // In the expected calls, 0 marks a row the runner does not have, and -1 marks a grey value, bit
  // offset or colour it does not have. The wrapper tests also match slots by the names written
  // here.
  return {
      {"AlphaToMask", [](C* c, Rows& r) { return ZRHAL_ComposeAlphaToMask(c, r.dest, r.clip, r.srcAlpha); },
       [](Rows& r) { return Call{"SetClipLine", {P(r.srcAlpha), P(r.dest), P(r.clip)}}; }, StoreLineOf},
      {"ClipToMask", [](C* c, Rows& r) { return ZRHAL_ComposeClipToMask(c, r.dest, r.clip); },
       [](Rows& r) { return Call{"SetClipMaskLine", {P(r.dest), P(r.clip)}}; }, StoreLineOf},
      {"Rgb2ArgbBlend", [](C* c, Rows& r) { return ZRHAL_ComposeRgb2ArgbBlend(c, r.src, r.dest, r.destAlpha); },
       [](Rows& r) { return Call{"SetRgb2ArgbLine", {P(r.src), P(r.dest), 0, P(r.destAlpha)}}; }, StoreAlphaOf},
      {"Rgb2ArgbBlendClip",
       [](C* c, Rows& r) { return ZRHAL_ComposeRgb2ArgbBlendClip(c, r.src, r.dest, r.destAlpha, r.clip); },
       [](Rows& r) { return Call{"SetRgb2ArgbLine", {P(r.src), P(r.dest), P(r.clip), P(r.destAlpha)}}; },
       StoreAlphaOf},
      {"Argb2Rgb", [](C* c, Rows& r) { return ZRHAL_ComposeArgb2Rgb(c, r.src, r.dest, r.clip, r.srcAlpha); },
       [](Rows& r) { return Call{"SetArgb2RgbLine", {P(r.src), P(r.dest), P(r.clip), P(r.srcAlpha)}}; },
       StoreLineOf},
      {"Rgb2ArgbNoBlend",
       [](C* c, Rows& r) { return ZRHAL_ComposeRgb2ArgbNoBlend(c, r.src, r.dest, r.clip, r.destAlpha); },
       [](Rows& r) { return Call{"SetRgb2ArgbLine", {P(r.src), P(r.dest), P(r.clip), P(r.destAlpha)}}; },
       StoreAlphaOf},
      {"WithClip", [](C* c, Rows& r) { return ZRHAL_ComposeWithClip(c, r.src, r.dest, r.clip); },
       [](Rows& r) { return Call{"SetClipLine", {P(r.src), P(r.dest), P(r.clip)}}; }, StoreLineOf},
      {"WithSrcAlpha",
       [](C* c, Rows& r) { return ZRHAL_ComposeWithSrcAlpha(c, r.src, r.dest, r.clip, r.srcAlpha); },
       [](Rows& r) { return Call{"SetArgbLine", {P(r.src), P(r.dest), P(r.clip), 0, P(r.srcAlpha)}}; },
       StoreLineOf},
      {"NoClip", [](C* c, Rows& r) { return ZRHAL_ComposeNoClip(c, r.src, r.dest); },
       [](Rows& r) { return Call{"SetPlainLine", {P(r.src), P(r.dest)}}; }, StoreLineOf},
      {"Argb2Argb",
       [](C* c, Rows& r) { return ZRHAL_ComposeArgb2Argb(c, r.src, r.dest, r.clip, r.destAlpha, r.srcAlpha); },
       [](Rows& r) {
         return Call{"SetArgbLine", {P(r.src), P(r.dest), P(r.clip), P(r.destAlpha), P(r.srcAlpha)}};
       },
       StoreAlphaOf},
      {"WithDestAlpha",
       [](C* c, Rows& r) { return ZRHAL_ComposeWithDestAlpha(c, r.src, r.dest, r.clip, r.destAlpha); },
       [](Rows& r) { return Call{"SetArgbLine", {P(r.src), P(r.dest), P(r.clip), P(r.destAlpha), 0}}; },
       StoreAlphaOf},
      {"BitMask2Graya",
       [](C* c, Rows& r) {
         return ZRHAL_ComposeBitMask2Graya(c, r.mask, r.dest, r.clip, r.destAlpha, kGray, kBit, kMaskAlpha);
       },
       [](Rows& r) {
         // The runner takes grey, bit offset, mask alpha, but the slot takes grey, mask alpha, bit
         // offset. So 11, 5, 200 in the call has to arrive as 11, 200, 5.
         return Call{"SetMaskLine",
                     {P(r.mask), P(r.dest), P(r.clip), P(r.destAlpha), kGray, kMaskAlpha, kBit, -1, -1, -1}};
       },
       StoreAlphaOf},
      {"BitMask2Gray",
       [](C* c, Rows& r) { return ZRHAL_ComposeBitMask2Gray(c, r.mask, r.dest, r.clip, kGray, kBit, kMaskAlpha); },
       [](Rows& r) {
         return Call{"SetMaskLine", {P(r.mask), P(r.dest), P(r.clip), 0, kGray, kMaskAlpha, kBit, -1, -1, -1}};
       },
       StoreLineOf},
      {"BitMask2Mask",
       [](C* c, Rows& r) { return ZRHAL_ComposeBitMask2Mask(c, r.mask, r.dest, r.clip, kBit, kMaskAlpha); },
       [](Rows& r) {
         // A mask target has neither grey nor colour, so the grey value and the three colours are
         // all -1, while the bit offset and mask alpha are still passed on.
         return Call{"SetMaskLine", {P(r.mask), P(r.dest), P(r.clip), 0, -1, kMaskAlpha, kBit, -1, -1, -1}};
       },
       StoreLineOf},
      {"BitMask2Rgb",
       [](C* c, Rows& r) {
         return ZRHAL_ComposeBitMask2Rgb(c, r.mask, r.dest, r.clip, kBit, kMaskAlpha, kRed, kGreen, kBlue);
       },
       [](Rows& r) {
         return Call{"SetMaskLine",
                     {P(r.mask), P(r.dest), P(r.clip), 0, -1, kMaskAlpha, kBit, kRed, kGreen, kBlue}};
       },
       StoreLineOf},
      {"ByteMask2Mask",
       [](C* c, Rows& r) { return ZRHAL_ComposeByteMask2Mask(c, r.mask, r.dest, r.clip, kMaskAlpha); },
       [](Rows& r) {
         // A byte mask has no bit position, so the offset is -1. That sets it apart from a bit
         // mask starting at bit 0.
         return Call{"SetMaskLine", {P(r.mask), P(r.dest), P(r.clip), 0, -1, kMaskAlpha, -1, -1, -1, -1}};
       },
       StoreLineOf},
      {"ByteMask2Graya",
       [](C* c, Rows& r) {
         return ZRHAL_ComposeByteMask2Graya(c, r.mask, r.dest, r.clip, r.destAlpha, kGray, kMaskAlpha);
       },
       [](Rows& r) {
         return Call{"SetMaskLine",
                     {P(r.mask), P(r.dest), P(r.clip), P(r.destAlpha), kGray, kMaskAlpha, -1, -1, -1, -1}};
       },
       StoreAlphaOf},
      {"ByteMask2Gray",
       [](C* c, Rows& r) { return ZRHAL_ComposeByteMask2Gray(c, r.mask, r.dest, r.clip, kGray, kMaskAlpha); },
       [](Rows& r) {
         return Call{"SetMaskLine", {P(r.mask), P(r.dest), P(r.clip), 0, kGray, kMaskAlpha, -1, -1, -1, -1}};
       },
       StoreLineOf},
      {"ByteMask2Rgba",
       [](C* c, Rows& r) {
         return ZRHAL_ComposeByteMask2Rgba(c, r.mask, r.dest, r.clip, r.destAlpha, kMaskAlpha, kRed, kGreen,
                                           kBlue);
       },
       [](Rows& r) {
         // Colour runners send -1 for grey and grey runners send -1 for the colours, as they share
         // this one slot.
         return Call{"SetMaskLine",
                     {P(r.mask), P(r.dest), P(r.clip), P(r.destAlpha), -1, kMaskAlpha, -1, kRed, kGreen, kBlue}};
       },
       StoreAlphaOf},
      {"ByteMask2Rgb",
       [](C* c, Rows& r) {
         return ZRHAL_ComposeByteMask2Rgb(c, r.mask, r.dest, r.clip, kMaskAlpha, kRed, kGreen, kBlue);
       },
       [](Rows& r) {
         return Call{"SetMaskLine",
                     {P(r.mask), P(r.dest), P(r.clip), 0, -1, kMaskAlpha, -1, kRed, kGreen, kBlue}};
       },
       StoreLineOf},
      {"1bppPal2Graya",
       [](C* c, Rows& r) {
         // This runner takes destAlpha before the palette, while the Rgba version further down
         // takes the palette first. Both have to reach the slot with destAlpha ahead of the
         // palette.
         return ZRHAL_Compose1bppPal2Graya(c, r.src, r.dest, r.clip, r.destAlpha, r.palette, kBit);
       },
       [](Rows& r) {
         return Call{"SetPalGrayLine", {P(r.src), P(r.dest), P(r.clip), P(r.destAlpha), 0, P(r.palette), kBit}};
       },
       StoreAlphaOf},
      {"1bppPal2Gray",
       [](C* c, Rows& r) { return ZRHAL_Compose1bppPal2Gray(c, r.src, r.dest, r.clip, r.palette, kBit); },
       [](Rows& r) {
         // The two zeros are destAlpha and srcAlpha. The 1bpp runners have no source alpha
         // parameter, so the second one is 0 in their other palette calls too.
         return Call{"SetPalGrayLine", {P(r.src), P(r.dest), P(r.clip), 0, 0, P(r.palette), kBit}};
       },
       StoreLineOf},
      {"1bppPal2Rgba",
       [](C* c, Rows& r) {
         return ZRHAL_Compose1bppPal2Rgba(c, r.src, r.dest, r.clip, r.palette, r.destAlpha, kBit);
       },
       [](Rows& r) {
         return Call{"SetPalRgbLine", {P(r.src), P(r.dest), P(r.clip), P(r.destAlpha), 0, P(r.palette), kBit}};
       },
       StoreAlphaOf},
      {"1bppPal2Rgb",
       [](C* c, Rows& r) { return ZRHAL_Compose1bppPal2Rgb(c, r.src, r.dest, r.clip, r.palette, kBit); },
       [](Rows& r) {
         return Call{"SetPalRgbLine", {P(r.src), P(r.dest), P(r.clip), 0, 0, P(r.palette), kBit}};
       },
       StoreLineOf},
      {"1bppPal2RgbByteOrder",
       [](C* c, Rows& r) { return ZRHAL_Compose1bppPal2RgbByteOrder(c, r.src, r.dest, r.clip, r.palette, kBit); },
       [](Rows& r) {
         // This slot has no alpha parameters, so the list has five entries instead of seven.
         return Call{"SetPalRgbLineByteOrder", {P(r.src), P(r.dest), P(r.clip), P(r.palette), kBit}};
       },
       StoreLineOf},
      {"8bppPal2Graya",
       [](C* c, Rows& r) {
         return ZRHAL_Compose8bppPal2Graya(c, r.src, r.dest, r.clip, r.palette, r.destAlpha, r.srcAlpha);
       },
       [](Rows& r) {
         // The 8bpp runners give the palette before the alpha rows, but the slot wants it after
         // them. The -1 shows that palette indices are whole bytes with no bit offset.
         return Call{"SetPalGrayLine",
                     {P(r.src), P(r.dest), P(r.clip), P(r.destAlpha), P(r.srcAlpha), P(r.palette), -1}};
       },
       StoreAlphaOf},
      {"8bppPal2Gray",
       [](C* c, Rows& r) { return ZRHAL_Compose8bppPal2Gray(c, r.src, r.dest, r.clip, r.palette, r.srcAlpha); },
       [](Rows& r) {
         return Call{"SetPalGrayLine", {P(r.src), P(r.dest), P(r.clip), 0, P(r.srcAlpha), P(r.palette), -1}};
       },
       StoreLineOf},
      {"8bppPal2Rgba",
       [](C* c, Rows& r) {
         return ZRHAL_Compose8bppPal2Rgba(c, r.src, r.dest, r.clip, r.palette, r.destAlpha, r.srcAlpha);
       },
       [](Rows& r) {
         return Call{"SetPalRgbLine",
                     {P(r.src), P(r.dest), P(r.clip), P(r.destAlpha), P(r.srcAlpha), P(r.palette), -1}};
       },
       StoreAlphaOf},
      {"8bppPal2Rgb",
       [](C* c, Rows& r) { return ZRHAL_Compose8bppPal2Rgb(c, r.src, r.dest, r.clip, r.palette, r.srcAlpha); },
       [](Rows& r) {
         return Call{"SetPalRgbLine", {P(r.src), P(r.dest), P(r.clip), 0, P(r.srcAlpha), P(r.palette), -1}};
       },
       StoreLineOf},
      {"8bppPal2RgbByteOrder",
       [](C* c, Rows& r) { return ZRHAL_Compose8bppPal2RgbByteOrder(c, r.src, r.dest, r.clip, r.palette); },
       [](Rows& r) { return Call{"SetPalRgbLineByteOrder", {P(r.src), P(r.dest), P(r.clip), P(r.palette), -1}}; },
       StoreLineOf},
  };
}

// Lends one entry of the create table to the tests and gives it back afterwards. Tests may put
// other create functions into that entry, since TearDown restores the saved one in any case.
class CompositorTest : public ::testing::Test {
 protected:
  static constexpr int kProbe = ZRHAL_COMP_ARGB2ARGB;

  void SetUp() override {
    saved_ = ZRHAL_CompositorCreateTable[kProbe];
    ZRHAL_CompositorCreateTable[kProbe] = CreateRecorder;
    Recorder::log = &log_;
    // The switches are static and keep their values between tests, so a test that stopped early at
    // an ASSERT must not affect the next one.
    Recorder::failAt.clear();
    Recorder::touchRows = false;
    SeparateRecorder::failAlloc = false;
    liveBefore_ = Recorder::live;
  }
  void TearDown() override {
    ZRHAL_CompositorCreateTable[kProbe] = saved_;
    // The log belongs to this fixture object and is destroyed with it, so the static pointer must
    // not outlive it.
    Recorder::log = nullptr;
    Recorder::failAt.clear();
    SeparateRecorder::failAlloc = false;
    // Locals of the test body are gone by now, so a difference means that a heap compositor, or
    // the inner one of a wrapper, was not deleted.
    EXPECT_EQ(Recorder::live, liveBefore_) << "compositors left alive";
  }

  // Takes the normal end of a compositor's life: Reset gives back the rows, then delete goes
  // through the virtual destructor.
  static void Destroy(CZRHAL_SIMDContext* c) {
    c->Reset();
    delete c;
  }

  std::vector<Call> log_;
  ZRHAL_CompositorCreateFn saved_ = nullptr;
  int liveBefore_ = 0;
};

TEST_F(CompositorTest, FactoryRefusesIndicesWithoutCompositor) {
  for (int index : {INT_MIN, -1, 0, 8, 63, 64, INT_MAX}) {
    EXPECT_EQ(ZRHAL_CreateCompositor(index, 0, 640, 4, 4, nullptr), nullptr) << index;
  }
  // Every index whose family is not built yet (the probe aside).
  for (int index = 1; index < ZRHAL_COMPOSITOR_TABLE_SIZE; ++index) {
    // Entries that have a create function are skipped, so the loop adapts by itself when more of
    // the table is filled.
    if (index == kProbe || ZRHAL_CompositorCreateTable[index]) continue;
    EXPECT_EQ(ZRHAL_CreateCompositor(index, 0, 640, 4, 4, nullptr), nullptr) << index;
  }
  EXPECT_EQ(ZRHAL_CompositorCreateTable[0], nullptr);
  EXPECT_EQ(ZRHAL_CompositorCreateTable[8], nullptr);
  // An empty log shows that none of the refused indices ended up at the probe's create function.
  EXPECT_TRUE(log_.empty());
}

TEST_F(CompositorTest, FactoryCreatesThenInitialises) {
  // The address is made up and only travels through as a number. The recorder logs it without
  // reading from it.
  auto* transform = reinterpret_cast<CCodec_IccTransform*>(0x1234);
  CZRHAL_SIMDContext* c = ZRHAL_CreateCompositor(kProbe, 3, 700, 4, 3, transform);
  ASSERT_NE(c, nullptr);
  // The blend type goes to both steps, first to the create function and then to Init together with
  // the sizes.
  const std::vector<Call> want = {{"Create", {3}}, {"Init", {3, 700, 4, 3, 0x1234}}};
  EXPECT_EQ(log_, want);
  auto* r = static_cast<Recorder*>(c);
  EXPECT_EQ(r->Width, 700);
  // 700 is rounded up to the next multiple of 16, (700 + 15) & ~15 = 704. As the two widths
  // differ, InPlace is 0.
  EXPECT_EQ(r->PaddedWidth, 704);
  EXPECT_EQ(r->InPlace, 0);
  EXPECT_EQ(r->SrcBpp, 4);
  EXPECT_EQ(r->DestBpp, 3);
  EXPECT_EQ(r->BlendType, 3);
  Destroy(c);
}

TEST_F(CompositorTest, FactoryDestroysACompositorWhoseInitFails) {
  Recorder::failAt = "Init";
  EXPECT_EQ(ZRHAL_CreateCompositor(kProbe, 0, 640, 4, 4, nullptr), nullptr);
  // The factory returned null, so the caller has nothing left to delete. The object must already
  // be gone.
  EXPECT_EQ(Recorder::live, liveBefore_);
  Recorder::failAt.clear();
  // Sizes Init refuses: no width, a width whose padding overflows.
  for (int width : {0, -16, INT_MAX}) {
    EXPECT_EQ(ZRHAL_CreateCompositor(kProbe, 0, width, 4, 4, nullptr), nullptr) << width;
  }
  // With no object created, the factory has to return null before it tries to call Init.
  ZRHAL_CompositorCreateTable[kProbe] = CreateNothing;
  EXPECT_EQ(ZRHAL_CreateCompositor(kProbe, 0, 640, 4, 4, nullptr), nullptr);
}

TEST_F(CompositorTest, EveryRunnerCallsItsSlotsInOrderWithItsArguments) {
  const std::vector<RunnerCase> runners = AllRunners();
  // Keeps a runner from silently dropping out of the table, which would also take it out of the
  // other tests that use it.
  ASSERT_EQ(runners.size(), 30u);
  CZRHAL_SIMDContext* c = ZRHAL_CreateCompositor(kProbe, 0, 640, 4, 4, nullptr);
  ASSERT_NE(c, nullptr);
  Rows rows;
  for (const RunnerCase& rc : runners) {
    SCOPED_TRACE(rc.name);
    // Also drops the Create and Init entries left by the factory before the first runner.
    log_.clear();
    EXPECT_EQ(rc.run(c, rows), 1);
    const std::vector<Call> want = {rc.set(rows), {"Compose", {}}, rc.store(rows)};
    EXPECT_EQ(log_, want);
  }
  Destroy(c);
}

TEST_F(CompositorTest, RunnersStopAtTheFirstFailingStep) {
  CZRHAL_SIMDContext* c = ZRHAL_CreateCompositor(kProbe, 0, 640, 4, 4, nullptr);
  ASSERT_NE(c, nullptr);
  Rows rows;
  for (const RunnerCase& rc : AllRunners()) {
    SCOPED_TRACE(rc.name);
    const std::vector<Call> steps = {rc.set(rows), {"Compose", {}}, rc.store(rows)};
    // For failing = 1 the log must hold the Set call and Compose but no store. A failed step
    // therefore leaves the caller's row unstored.
    for (size_t failing = 0; failing < steps.size(); ++failing) {
      log_.clear();
      Recorder::failAt = steps[failing].slot;
      EXPECT_EQ(rc.run(c, rows), 0);
      EXPECT_EQ(log_, std::vector<Call>(steps.begin(), steps.begin() + failing + 1));
    }
  }
  Recorder::failAt.clear();
  Destroy(c);
}

TEST_F(CompositorTest, RunnersWithoutCompositorReturnZero) {
  Rows rows;
  // Both copies get the same fill, so a write through any of the passed rows would show up in the
  // memcmp below.
  std::memset(&rows, 0x5A, sizeof rows);
  for (const RunnerCase& rc : AllRunners()) EXPECT_EQ(rc.run(nullptr, rows), 0) << rc.name;
  Rows untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  EXPECT_EQ(std::memcmp(&rows, &untouched, sizeof rows), 0);
}

TEST_F(CompositorTest, InterfaceDefaultsFail) {
  // A class that overrides only Compose: every other operation returns 0.
  struct ComposeOnly : CZRHAL_SIMDContext {
    int Compose() override { return 1; }
  };
  ComposeOnly c;
  Rows r;
  EXPECT_EQ(c.Init(0, 640, 4, 4, nullptr), 0);
  EXPECT_EQ(c.Reset(), 0);
  EXPECT_EQ(c.SetRectLine(r.src, r.dest, r.destAlpha, 1, 0, 255), 0);
  // The inherited Set slot returns 0, so each runner gives up at its first step and the working
  // Compose does not help.
  for (const RunnerCase& rc : AllRunners()) EXPECT_EQ(rc.run(&c, r), 0) << rc.name;
}

// A wrapper configuration: its slots and the runners it must serve.
struct WrapperCase {
  const char* name;
  // Takes the same form as an entry of the create table, so a wrapper can be built through the
  // factory or directly.
  ZRHAL_CompositorCreateFn create;
  // The two names must be spelled as Recorder logs them, because tests compare them as strings
  // with the expected calls.
  const char* setSlot;
  const char* storeSlot;
};

// Turns one template configuration into a plain function, which is what the create table stores.
template <ZRHAL_RowSlot kRow, ZRHAL_StoreSlot kStore>
CZRHAL_SIMDContext* CreateTestWrapper(int blendType) {
  return ZRHAL_CreateWrapperCompositor<TestWrapper<kRow, kStore>>(blendType);
}

// Tests pick entries by position: 0 is the Argb wrapper with alpha store and 4 is the plain one.
// New configurations belong at the end.
const WrapperCase kWrappers[] = {
    {"Argb/WithAlpha", CreateTestWrapper<ZRHAL_RowSlot::kArgb, ZRHAL_StoreSlot::kLineWithAlpha>,
     "SetArgbLine", "StoreLineWithAlpha"},
    {"Rgb2Argb/WithAlpha", CreateTestWrapper<ZRHAL_RowSlot::kRgb2Argb, ZRHAL_StoreSlot::kLineWithAlpha>,
     "SetRgb2ArgbLine", "StoreLineWithAlpha"},
    {"Argb2Rgb/Line", CreateTestWrapper<ZRHAL_RowSlot::kArgb2Rgb, ZRHAL_StoreSlot::kLine>,
     "SetArgb2RgbLine", "StoreLine"},
    {"Argb/Line", CreateTestWrapper<ZRHAL_RowSlot::kArgb, ZRHAL_StoreSlot::kLine>, "SetArgbLine",
     "StoreLine"},
    {"Plain/Line", CreateTestWrapper<ZRHAL_RowSlot::kPlain, ZRHAL_StoreSlot::kLine>, "SetPlainLine",
     "StoreLine"},
    {"Clip/Line", CreateTestWrapper<ZRHAL_RowSlot::kClip, ZRHAL_StoreSlot::kLine>, "SetClipLine",
     "StoreLine"},
};

TEST_F(CompositorTest, WrapperPicksItsInnerByBlendType) {
  ZRHAL_CompositorCreateTable[kProbe] = kWrappers[0].create;
  for (int type : {0, 5, 11, 21, 22, 23, 24}) {
    SCOPED_TRACE(type);
    log_.clear();
    CZRHAL_SIMDContext* c = ZRHAL_CreateCompositor(kProbe, type, 641, 4, 4, nullptr);
    ASSERT_NE(c, nullptr);
    using W = TestWrapper<ZRHAL_RowSlot::kArgb, ZRHAL_StoreSlot::kLineWithAlpha>;
    // This cast is unchecked, so W has to name the same row and store slots as kWrappers[0].
    auto* w = static_cast<W*>(c);
    EXPECT_EQ(w->BlendType, type);
    // Types 0 to 11 need the separable inner class, and the listed types from 21 on need the other
    // one.
    if (type < 12) {
      EXPECT_NE(dynamic_cast<SeparateRecorder*>(w->Inner()), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<NoneSeparateRecorder*>(w->Inner()), nullptr);
    }
    // The inner compositor is initialised with the caller's arguments.
    ASSERT_FALSE(log_.empty());
    // Init is the first entry, with no Create before it, because the wrapper makes its inner
    // compositor without going through CreateRecorder. The last 0 is the null transform.
    EXPECT_EQ(log_[0], (Call{"Init", {type, 641, 4, 4, 0}}));
    Rows r;
    EXPECT_EQ(ZRHAL_ComposeArgb2Argb(c, r.src, r.dest, r.clip, r.destAlpha, r.srcAlpha), 1);
    EXPECT_EQ(c->StoreLineWithAlpha(r.dest, r.destAlpha), 1);
    EXPECT_EQ(c->Reset(), 1);
    // A repeated Reset still reports success, so callers need not track whether one has already
    // happened.
    EXPECT_EQ(c->Reset(), 1);
    delete c;
  }
}

TEST_F(CompositorTest, WrapperRefusesBlendTypesWithoutFunction) {
  ZRHAL_CompositorCreateTable[kProbe] = kWrappers[0].create;
  for (int type : {INT_MIN, -1, 12, 16, 20, 25, 100, INT_MAX}) {
    log_.clear();
    EXPECT_EQ(ZRHAL_CreateCompositor(kProbe, type, 640, 4, 4, nullptr), nullptr) << type;
    // Refused before the inner compositor saw anything.
    EXPECT_TRUE(log_.empty()) << type;
    // Shows that the refused wrapper left no inner compositor behind for this very type, instead
    // of only at the end of the test.
    EXPECT_EQ(Recorder::live, liveBefore_) << type;
  }
}

TEST_F(CompositorTest, WrapperForwardsOnlyItsOwnSlots) {
  const std::vector<RunnerCase> runners = AllRunners();
  for (const WrapperCase& wc : kWrappers) {
    SCOPED_TRACE(wc.name);
    for (int type : {1, 22}) {
      // Called directly and not through the factory, so Init has to be called by hand before any
      // row is run.
      CZRHAL_SIMDContext* c = wc.create(type);
      ASSERT_NE(c, nullptr);
      ASSERT_EQ(c->Init(type, 640, 4, 4, nullptr), 1);
      Rows rows;
      int served = 0;
      for (const RunnerCase& rc : runners) {
        log_.clear();
        const Call set = rc.set(rows), store = rc.store(rows);
        // Both ends have to match. ZRHAL_ComposeWithSrcAlpha starts with SetArgbLine like the Argb
        // wrapper with alpha store, but ends with StoreLine, which that wrapper does not forward,
        // so the runner returns 0.
        const bool mine = set.slot == wc.setSlot && store.slot == wc.storeSlot;
        EXPECT_EQ(rc.run(c, rows), mine ? 1 : 0) << rc.name;
        if (mine) {
          ++served;
          EXPECT_EQ(log_, (std::vector<Call>{set, {"Compose", {}}, store})) << rc.name;
        } else if (set.slot != wc.setSlot) {
          EXPECT_TRUE(log_.empty()) << rc.name;  // never reached the inner compositor
        }
      }
      // Guards against a misspelled slot name in kWrappers, which would match no runner and let
      // the loop pass with nothing served.
      EXPECT_GE(served, 1);
      // Slots no wrapper forwards.
      EXPECT_EQ(c->SetMaskLine(rows.mask, rows.dest, nullptr, nullptr, 0, 255, -1, -1, -1, -1), 0);
      EXPECT_EQ(c->SetRectLine(rows.src, rows.dest, nullptr, 0, 0, 255), 0);
      Destroy(c);
    }
  }
}

TEST_F(CompositorTest, WrapperWithoutInnerFailsEverywhere) {
  // Blend type 0 selects the separable inner class, the one whose operator new can be made to
  // return null.
  SeparateRecorder::failAlloc = true;
  ZRHAL_CompositorCreateTable[kProbe] = kWrappers[4].create;
  EXPECT_EQ(ZRHAL_CreateCompositor(kProbe, 0, 640, 4, 4, nullptr), nullptr);
  // The wrapper itself is created all the same, and the missing inner compositor shows up as
  // failing calls. That is why the factory above returns null: its Init fails.
  CZRHAL_SIMDContext* c = kWrappers[4].create(0);
  ASSERT_NE(c, nullptr);
  Rows r;
  EXPECT_EQ(c->Init(0, 640, 4, 4, nullptr), 0);
  EXPECT_EQ(ZRHAL_ComposeNoClip(c, r.src, r.dest), 0);
  EXPECT_EQ(c->Compose(), 0);
  // Reset reports failure here too, unlike on a working wrapper, so deleting the object must not
  // depend on its result.
  EXPECT_EQ(c->Reset(), 0);
  delete c;
}

TEST_F(CompositorTest, ResetWithoutScratch) {
  // No Init was called, so there is no block to free. Reset has to accept this state, also twice
  // in a row.
  Recorder r;
  EXPECT_EQ(r.Reset(), 1);
  EXPECT_EQ(r.Scratch, nullptr);
  EXPECT_EQ(r.Reset(), 1);
  for (uint8_t* p : {r.DestAlphaRow, r.SrcAlphaRow, r.DestRow, r.SrcRow, r.ClipRow, r.SrcPlane2,
                     r.SrcPlane1, r.SrcPlane0, r.DestPlane2, r.DestPlane1, r.DestPlane0, r.Extra0}) {
    EXPECT_EQ(p, nullptr);
  }
  // Extra1 is checked apart from the others because it is a transform pointer and does not fit in
  // the byte pointer list.
  EXPECT_EQ(r.Extra1, nullptr);
}

TEST_F(CompositorTest, ResetReleasesRowsAndKeepsSizes) {
  CZRHAL_SIMDContext* c = ZRHAL_CreateCompositor(kProbe, 7, 641, 3, 4, nullptr);
  ASSERT_NE(c, nullptr);
  auto* r = static_cast<Recorder*>(c);
  ASSERT_NE(r->Scratch, nullptr);
  // Makes a second row point into the block. After Reset the block is gone, so each such pointer
  // has to be null or it would dangle.
  r->SrcPlane1 = r->Scratch;
  // A made-up address with no object behind it, so Reset can only clear the pointer and must not
  // follow it.
  r->Extra1 = reinterpret_cast<CCodec_IccTransform*>(0x10);
  EXPECT_EQ(c->Reset(), 1);
  EXPECT_EQ(r->Scratch, nullptr);
  EXPECT_EQ(r->DestRow, nullptr);
  EXPECT_EQ(r->SrcPlane1, nullptr);
  EXPECT_EQ(r->Extra1, nullptr);
  EXPECT_EQ(r->Width, 641);
  // The sizes survive with their old values, 641 padded to 656, while the pointers are cleared.
  EXPECT_EQ(r->PaddedWidth, 656);
  EXPECT_EQ(r->BlendType, 7);
  EXPECT_EQ(r->InPlace, 0);
  delete c;
}

TEST_F(CompositorTest, PaddedWidthAndInPlace) {
  struct Case {
    int width, padded, inPlace;
  };
  // 2147483632 is the largest multiple of 16 that fits in an int, so it is the widest row that can
  // be padded. InPlace is 1 exactly where width and padded width agree.
  for (const Case& k : {Case{640, 640, 1}, Case{641, 656, 0}, Case{650, 656, 0}, Case{1, 16, 0},
                        Case{16, 16, 1}, Case{2147483632, 2147483632, 1}}) {
    struct Sizes : Recorder {
      // Replaces the recorder's Init to run the size step alone. The widest case would otherwise
      // ask for a scratch row of about 2 GB.
      int Init(int b, int w, int s, int d, CCodec_IccTransform*) override {
        return InitSizes(b, w, s, d);
      }
    } r;
    ASSERT_EQ(r.Init(0, k.width, 4, 4, nullptr), 1) << k.width;
    EXPECT_EQ(r.PaddedWidth, k.padded) << k.width;
    EXPECT_EQ(r.InPlace, k.inPlace) << k.width;
  }
}

TEST_F(CompositorTest, PaddingNeverReachesTheCallersRow) {
  // 641 pixels composed to 656 in the scratch block; only 641 stored.
  CZRHAL_SIMDContext* c = ZRHAL_CreateCompositor(kProbe, 0, 641, 1, 1, nullptr);
  ASSERT_NE(c, nullptr);
  // Padding adds 656 - 641 = 15 bytes, so 16 guard bytes catch a store of the full padded width.
  // The padding starts as zero and is inverted to 0xFF, which differs from the guard value 0xEE.
  std::vector<uint8_t> src(641), dest(641 + 16, 0xEE);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i);
  Recorder::touchRows = true;
  ASSERT_EQ(ZRHAL_ComposeNoClip(c, src.data(), dest.data()), 1);
  Recorder::touchRows = false;
  for (size_t i = 0; i < 641; ++i) ASSERT_EQ(dest[i], uint8_t(~i)) << i;
  for (size_t i = 641; i < dest.size(); ++i) ASSERT_EQ(dest[i], 0xEE) << i;
  Destroy(c);
}

TEST_F(CompositorTest, ScratchPlan) {
  CZRHAL_ScratchPlan plan;
  // Each row starts on a multiple of 16. Three bytes take up 16, so the next row is at 16, the
  // third at 32, and its 17 bytes take up 32, which brings the total to 64.
  EXPECT_EQ(plan.Add(3), 0u);
  EXPECT_EQ(plan.Add(16), 16u);
  EXPECT_EQ(plan.Add(17), 32u);
  EXPECT_EQ(plan.Total(), 64u);
  EXPECT_TRUE(plan.Fits());

  CZRHAL_ScratchPlan big;
  big.Add(0x7fffff00);
  EXPECT_TRUE(big.Fits());
  big.Add(0x100);  // one byte past 0x7fffffff
  EXPECT_FALSE(big.Fits());

  CZRHAL_ScratchPlan wrap;
  // Rounding SIZE_MAX up to 16 wraps round to 0, so the plan has to notice this and not report a
  // small total.
  wrap.Add(SIZE_MAX);
  EXPECT_FALSE(wrap.Fits());

  // Five rows of 4 bytes per pixel at the widest padded width: above the
  // limit although every row fits on its own.
  CZRHAL_ScratchPlan wide;
  // The size_t factor widens the multiplication: 8589934528 where size_t has 64 bits, while a
  // 32-bit product would wrap to 4294967232.
  for (int i = 0; i < 5; ++i) wide.Add(size_t(4) * 2147483632u);
  EXPECT_FALSE(wide.Fits());
}

// Exposes the scratch helpers.
struct ScratchUser : Recorder {
  using CZRHAL_SIMDContext_Base::AllocScratch;
};

TEST_F(CompositorTest, ScratchIsZeroedRefusedWhenTooLargeAndFreedByTheDestructor) {
  {
    ScratchUser u;
    CZRHAL_ScratchPlan plan;
    plan.Add(5000);
    ASSERT_EQ(u.AllocScratch(plan), 1);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(u.Scratch[i], 0) << i;
    // Dirties the block, so the zeros checked after the next allocation cannot be left over from
    // the first one.
    std::memset(u.Scratch, 0xAB, 5000);
    // A second block replaces the first, zeroed again.
    ASSERT_EQ(u.AllocScratch(plan), 1);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(u.Scratch[i], 0) << i;

    CZRHAL_ScratchPlan huge;
    // One byte more than the limit of 0x7fffffff.
    huge.Add(size_t(0x80000000));
    EXPECT_EQ(u.AllocScratch(huge), 0);
    // A refused request still gives up the earlier block, so after a failure there is no old row
    // to fall back on.
    EXPECT_EQ(u.Scratch, nullptr);
    // An empty plan is refused as well, so a compositor that needs no rows should not call
    // AllocScratch.
    EXPECT_EQ(u.AllocScratch(CZRHAL_ScratchPlan()), 0);

    ASSERT_EQ(u.AllocScratch(plan), 1);
    // Leaves scope without Reset: the destructor frees the block (the leak
    // checker of the sanitizer build would report it otherwise).
  }
  CZRHAL_SIMDContext* c = ZRHAL_CreateCompositor(kProbe, 0, 1000, 4, 4, nullptr);
  ASSERT_NE(c, nullptr);
  delete c;  // no Reset
}

TEST_F(CompositorTest, CreateRowsResetDeleteLoop) {
  const std::vector<RunnerCase> runners = AllRunners();
  Rows rows;
  for (int round = 0; round < 300; ++round) {
    // Steps through widths from 1 to 2100, most of them not multiples of 16. Round 0 has width 1
    // and round 1 has width 38.
    const int width = 1 + (round * 37) % 2100;
    const bool wrapped = round % 2;
    // Odd rounds use the plain wrapper, whose slots are the ones ZRHAL_ComposeNoClip needs, so the
    // same row check holds for both kinds.
    ZRHAL_CompositorCreateTable[kProbe] = wrapped ? kWrappers[4].create : CreateRecorder;
    const int type = wrapped ? (round % 4 ? 3 : 23) : 0;
    CZRHAL_SIMDContext* c = ZRHAL_CreateCompositor(kProbe, type, width, 1, 1, nullptr);
    ASSERT_NE(c, nullptr);
    std::vector<uint8_t> src(static_cast<size_t>(width), static_cast<uint8_t>(round));
    std::vector<uint8_t> dest(static_cast<size_t>(width));
    Recorder::touchRows = true;
    // Three rows through one compositor show that each Set reloads the work row. If it did not,
    // the second inversion would undo the first.
    for (int row = 0; row < 3; ++row) {
      ASSERT_EQ(ZRHAL_ComposeNoClip(c, src.data(), dest.data()), 1);
      // The last pixel is the one most likely to be missed when the width is not a multiple of 16.
      // The cast keeps the low eight bits, matching the fill for rounds above 255.
      ASSERT_EQ(dest[size_t(width) - 1], uint8_t(~round));
    }
    Recorder::touchRows = false;
    // Runs with touchRows off again, as rows has only four bytes per array. The result is ignored
    // because the wrapper returns 0 for runners it does not serve.
    runners[round % runners.size()].run(c, rows);
    // Every fifth round skips Reset, so the destructor has to free the scratch block by itself.
    if (round % 5) c->Reset();
    delete c;
    log_.clear();
  }
}

}  // namespace
