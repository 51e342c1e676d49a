/*
 * Manages a clip box and its optional counted mask.
 */
#include "core/graphics/zr_clipregion.h"

CZR_ClipRegion::~CZR_ClipRegion() {
  ReleaseMaskRef(m_pMask);
  m_pMask = nullptr;
}

void CZR_ClipRegion::SetBox(const ZR_IntRect& box) {
  ReleaseMaskRef(m_pMask);
  m_pMask = nullptr;
  m_Kind = kBoxOnly;
  m_Box = box;
}

void CZR_ClipRegion::SetBoxAndMask(const ZR_IntRect& box, CZR_CountedMask* mask) {
  if (mask != m_pMask) ReleaseMaskRef(m_pMask);
  m_pMask = mask;
  m_Kind = kBoxAndMask;
  m_Box = box;
}

CZR_CountedMask* CZR_ClipRegion::GetMask() const {
  if (m_pMask) ++m_pMask->m_RefCount;
  return m_pMask;
}

void CZR_ClipRegion::ReleaseMaskRef(CZR_CountedMask* mask) {
  if (!mask) return;
  // A mask starts with a count of 1 and GetMask adds one, so each reference obtained there needs
  // its own release before the mask is deleted.
  if (--mask->m_RefCount <= 0) delete mask;
}
