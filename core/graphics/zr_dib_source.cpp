// The bitmap source base: palettes and the separate alpha mask.
#include <algorithm>

#include "core/graphics/zr_dib.h"

namespace {

// Entries of the palette a format carries (2^bpp up to 8 bpp).
int PaletteEntries(int bpp) { return bpp == 1 ? 2 : bpp == 8 ? 256 : 0; }

}  // namespace

CZR_DIBSource::~CZR_DIBSource() {
  ReleasePalette();
  // The separate alpha mask is owned by its source and goes with it.
  delete m_pAlphaMask;
  m_pAlphaMask = nullptr;
}

uint8_t* CZR_DIBSource::GetBuffer() const { return nullptr; }
int CZR_DIBSource::SeekRow(int, IZR_Pause*) const { return 0; }
void CZR_DIBSource::Reserved5(void*, void*) {}
int CZR_DIBSource::GetTag() const { return 0; }
int CZR_DIBSource::IsMemoryBitmap() const { return 0; }
int CZR_DIBSource::Reserved8(void*, void*) { return 0; }
int CZR_DIBSource::Reserved9(void*) { return 0; }

void CZR_DIBSource::ReleasePalette() {
  // Only a palette this object allocated is freed; an external one is merely forgotten.
  if (m_pPalette && !m_bExtPalette) ZR_MemFree(m_pPalette, 0);
  m_pPalette = nullptr;
  m_bExtPalette = 0;
}

// Gives the size that fits the depth, whether or not a palette is stored: 8 bpp without one still
// answers 256. Masks answer 0.
int CZR_DIBSource::GetPaletteSize() const {
  if (IsMaskFormat()) return 0;
  return PaletteEntries(m_Bpp);
}

void CZR_DIBSource::EnsurePalette() {
  if (m_pPalette) return;
  const int count = PaletteEntries(m_Bpp);
  if (count == 0) return;
  auto* palette = static_cast<uint32_t*>(ZR_MemAlloc(count, sizeof(uint32_t), 0));
  if (!palette) return;
  // m_pPalette must still be null here: PaletteColourAt then computes the default colours, whereas
  // with the new array in place it would read back the entries being filled.
  for (int i = 0; i < count; ++i) palette[i] = PaletteColourAt(i);
  m_pPalette = palette;
  m_bExtPalette = 0;
}

// The default palette is created first so that the other entries keep the colours they had
// implicitly. If that allocation fails, or the index is out of range, the colour is dropped
// silently.
void CZR_DIBSource::SetPaletteColour(int index, uint32_t colour) {
  EnsurePalette();
  if (!m_pPalette || index < 0 || index >= PaletteEntries(m_Bpp)) return;
  m_pPalette[index] = colour;
}

uint32_t CZR_DIBSource::PaletteColourAt(int index) const {
  const int count = PaletteEntries(m_Bpp);
  if (index < 0 || index >= count) return 0;
  if (m_pPalette) return m_pPalette[index];
  const uint32_t i = static_cast<uint32_t>(index);
  // Without a stored palette, index 0 is black and the highest index white. CMYK entries express
  // this through K in the low byte alone: at 8 bpp, index 0x40 is 0xFF404040 in RGB and 0xBF in
  // CMYK.
  if (m_Bpp == 1) {
    if (IsCmyk()) return i == 0 ? 0xFFu : 0u;
    return i == 0 ? 0xFF000000u : 0xFFFFFFFFu;
  }
  if (IsCmyk()) return 0xFFu - i;
  return 0xFF000000u | (i * 0x010101u);
}

int CZR_DIBSource::PaletteIndexOf(uint32_t colour) const {
  const int count = PaletteEntries(m_Bpp);
  // A stored palette is searched for the exact 32-bit value, top byte included, and the first
  // match wins.
  if (m_pPalette) {
    for (int i = 0; i < count; ++i) {
      if (m_pPalette[i] == colour) return i;
    }
    return -1;
  }
  // Without a palette this inverts PaletteColourAt from the low byte alone: for 8-bpp CMYK, 0xBF
  // gives 255 - 191, or index 64. No check is made that the other bytes are grey.
  const int low = static_cast<int>(colour & 0xFF);
  if (m_Bpp == 1) {
    const int white = low == 0xFF ? 1 : 0;
    return IsCmyk() ? 1 - white : white;
  }
  if (m_Bpp == 8) return IsCmyk() ? 255 - low : low;
  return -1;
}

void CZR_DIBSource::AssignPalette(const uint32_t* entries, int count) {
  const int size = PaletteEntries(m_Bpp);
  // Null entries mean no palette, so Clone can pass on its own pointer without a test.
  if (!entries || size == 0) {
    ReleasePalette();
    return;
  }
  if (!m_pPalette) {
    m_pPalette = static_cast<uint32_t*>(ZR_MemAlloc(size, sizeof(uint32_t), 0));
    if (!m_pPalette) return;
    m_bExtPalette = 0;
  }
  // Entries beyond count are not written, and a count above the palette size is cut down to it.
  const int n = std::min(std::max(count, 0), size);
  if (entries != m_pPalette) ZR_MemMove(m_pPalette, entries, static_cast<size_t>(n) * 4);
}

// An existing mask is kept with its contents; a new one starts fully opaque. On failure
// m_pAlphaMask stays null.
bool CZR_DIBSource::AllocAlphaMask() {
  if (m_pAlphaMask) return true;
  auto* mask = new CZR_DIBitmap;
  if (!mask) return false;
  if (!mask->Create(m_Width, m_Height, ZR_DIB_8BPP_MASK)) {
    delete mask;
    return false;
  }
  ZR_MemSet(mask->GetBuffer(), 0xFF,
            static_cast<size_t>(mask->GetPitch()) * static_cast<size_t>(m_Height));
  m_pAlphaMask = mask;
  return true;
}

bool CZR_DIBSource::ImportAlphaMask(const CZR_DIBSource* mask, const ZR_IntRect* clip) {
  // ARGB keeps alpha inside its pixels, so it has no separate mask to fill.
  if (!HasAlpha() || GetFormat() == ZR_DIB_ARGB) return false;
  if (!mask) {
    if (!m_pAlphaMask) return AllocAlphaMask();
    ZR_MemSet(m_pAlphaMask->GetBuffer(), 0xFF,
              static_cast<size_t>(m_pAlphaMask->GetPitch()) *
                  static_cast<size_t>(m_pAlphaMask->GetHeight()));
    return true;
  }
  ZR_IntRect rect{0, 0, mask->GetWidth(), mask->GetHeight()};
  if (clip) {
    rect.Intersect(*clip);
    if (rect.IsEmpty()) return false;
  }
  // The selected part must match this bitmap exactly: nothing is scaled or padded.
  if (rect.Width() != m_Width || rect.Height() != m_Height) return false;
  if (mask->GetBPP() != 8) return false;
  if (!AllocAlphaMask()) return false;
  // Never past the end of a source row: a mask over memory it does not own
  // has no slack after its last row.
  const int64_t available = static_cast<int64_t>(mask->GetPitch()) - rect.left;
  // For a mask with a pitch of 100 and rect.left 95, just 5 bytes are left in a row, even if the
  // destination pitch is 8.
  const int64_t bytes = std::min<int64_t>(m_pAlphaMask->GetPitch(), available);
  if (bytes < m_Width) return false;
  for (int y = 0; y < m_Height; ++y) {
    const uint8_t* src = mask->ScanlineAt(rect.top + y);
    uint8_t* dest = m_pAlphaMask->ScanlineAt(y);
    if (!src || !dest) return false;
    ZR_MemCopy(dest, src + rect.left, static_cast<size_t>(bytes));
  }
  return true;
}
