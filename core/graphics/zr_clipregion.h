// The clip of the compositing operations: a box in destination coordinates,
// optionally with an 8-bit coverage mask over the box.
#pragma once

#include "core/foundation/zr_geometry.h"
#include "core/graphics/zr_dib.h"

// A 0x108 mask bitmap with a reference count, shared by the region and the
// operations that read it.
class CZR_CountedMask : public CZR_DIBitmap {
 public:
  int m_RefCount = 1;
};

class CZR_ClipRegion : public CZR_Object {
 public:
  enum : int { kBoxOnly = 0, kBoxAndMask = 1 };

  CZR_ClipRegion() = default;
  // Gives up the region's reference to its mask.
  ~CZR_ClipRegion();
  CZR_ClipRegion(const CZR_ClipRegion&) = delete;
  CZR_ClipRegion& operator=(const CZR_ClipRegion&) = delete;

  int GetKind() const { return m_Kind; }
  const ZR_IntRect& GetBox() const { return m_Box; }

  // A box alone.
  void SetBox(const ZR_IntRect& box);
  // A box with a mask whose pixel (0, 0) lies at the box's top-left corner;
  // the region takes over the caller's reference.
  void SetBoxAndMask(const ZR_IntRect& box, CZR_CountedMask* mask);

  // A counted reference to the mask (null when there is none).
  CZR_CountedMask* GetMask() const;
  // Gives up a reference from GetMask; the last one deletes the mask.
  static void ReleaseMaskRef(CZR_CountedMask* mask);

 private:
  int m_Kind = kBoxOnly;
  ZR_IntRect m_Box;
  CZR_CountedMask* m_pMask = nullptr;
};
