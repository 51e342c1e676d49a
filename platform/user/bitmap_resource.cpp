// Bitmap resources: RT_BITMAP data (a BITMAPINFOHEADER, its colour table and
// the rows) made into a DIB section; LoadImageW over bitmaps, cursors and
// icons.
#include <cstring>

#include "platform/user/user_p.h"
#include "zr_win/user_input.h"
#include "zr_win/user_paint.h"

extern "C" {

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
  HRSRC info = FindResourceW(instance, name, RT_BITMAP);
  if (!info) return nullptr;
  const BYTE* data = (const BYTE*)LockResource(LoadResource(instance, info));
  const DWORD size = SizeofResource(instance, info);
  if (!data || size < sizeof(BITMAPINFOHEADER)) return nullptr;
  BITMAPINFOHEADER header;
  // Copied out because the resource bytes need not be aligned for the header's fields.
  memcpy(&header, data, sizeof header);
  // The limits on width and height also keep the size calculations below from overflowing. A
  // negative height means rows stored from the top down.
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biSize > size || header.biWidth <= 0 ||
      header.biWidth > 0x8000 || header.biHeight == 0 || header.biHeight > 0x8000 ||
      header.biHeight < -0x8000 || header.biPlanes != 1 || header.biCompression != BI_RGB)
    return nullptr;
  const int bpp = header.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return nullptr;
  // A zero biClrUsed means a full table: 16 colours at 4 bits. Above 8 bits no table is read.
  size_t colours = bpp <= 8 ? (header.biClrUsed ? header.biClrUsed : (1u << bpp)) : 0;
  if (colours > 256) return nullptr;
  const size_t height = (size_t)(header.biHeight < 0 ? -header.biHeight : header.biHeight);
  // Rows are padded to four bytes: 10 pixels at 24 bits are 240 bits, so 30 bytes become 32.
  const size_t pitch = (((size_t)header.biWidth * bpp + 31) / 32) * 4;
  const size_t offset = header.biSize + colours * 4;
  // The offset is tested first, so that the subtraction cannot wrap around.
  if (offset > size || pitch * height > size - offset) return nullptr;
  // The header and the colour table as a BITMAPINFO.
  std::vector<BYTE> bmi(sizeof(BITMAPINFOHEADER) + 256 * 4, 0);
  BITMAPINFOHEADER h = header;
  // A longer header loses its extra fields here, so the colour table directly follows the plain
  // 40-byte form.
  h.biSize = sizeof(BITMAPINFOHEADER);
  memcpy(bmi.data(), &h, sizeof h);
  memcpy(bmi.data() + sizeof h, data + header.biSize, colours * 4);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, (const BITMAPINFO*)bmi.data(), DIB_RGB_COLORS, &bits,
                                    nullptr, 0);
  if (!bitmap || !bits) {
    if (bitmap) DeleteObject(bitmap);
    return nullptr;
  }
  // One copy is enough: the section has the same width, depth and signed height, hence the same
  // pitch and row order.
  memcpy(bits, data + offset, pitch * height);
  return bitmap;
}

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT) {
  if (type == IMAGE_BITMAP) return (HANDLE)LoadBitmapW(instance, name);
  if (type == IMAGE_CURSOR) return (HANDLE)LoadCursorW(instance, name);
  // Only icons use the requested size.
  if (type == IMAGE_ICON) return zruser::LoadIconImage(instance, name, cx, cy);
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

}  // extern "C"
