// Tarvek's icons as the program loads them: the icon groups hold 32-bit
// images of the sizes the dialog asks for at 96 and 120 DPI, and each size
// loads and paints.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "apps/tarvek/tarvek_ids.h"

namespace {

// The widths and bit counts of an icon group's entries.
struct Entry {
  int width, height, bits;
};
std::vector<Entry> GroupEntries(int id) {
  std::vector<Entry> entries;
  HRSRC res = FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), RT_GROUP_ICON);
  if (!res) return entries;
  const BYTE* group = (const BYTE*)LockResource(LoadResource(GetModuleHandleW(nullptr), res));
  const DWORD size = SizeofResource(GetModuleHandleW(nullptr), res);
  const int count = group[4] | group[5] << 8;
  EXPECT_EQ(size, 6u + 14u * count);
  for (int i = 0; i < count; ++i) {
    const BYTE* e = group + 6 + 14 * i;
    entries.push_back({e[0], e[1], e[6] | e[7] << 8});
  }
  return entries;
}

// An icon of SIZE pixels painted on a grey 32-bit surface: its pixels.
constexpr uint32_t kGrey = 0x808080;
std::vector<uint32_t> Painted(int id, int size) {
  std::vector<uint32_t> pixels;
  HICON icon = (HICON)LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON,
                                 size, size, 0);
  EXPECT_NE(icon, nullptr) << id << " at " << size;
  if (!icon) return pixels;
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bmp);
  uint32_t* p = (uint32_t*)bits;
  for (int i = 0; i < size * size; ++i) p[i] = kGrey;
  EXPECT_TRUE(DrawIcon(dc, 0, 0, icon));
  for (int i = 0; i < size * size; ++i) pixels.push_back(p[i] & 0xFFFFFF);
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  EXPECT_TRUE(DestroyIcon(icon));
  return pixels;
}

int Changed(const std::vector<uint32_t>& pixels) {
  int n = 0;
  for (uint32_t p : pixels) n += p != kGrey;
  return n;
}

TEST(TarvekIcons, GroupsHoldEverySizeIn32Bits) {
  const struct {
    int id;
    std::vector<int> sizes;
  } groups[] = {{IDR_MAINFRAME, {16, 20, 32}}, {IDI_FRAME1, {64, 80}}, {IDI_FRAME2, {64, 80}},
                {IDI_FRAME3, {64, 80}},      {IDI_FRAME4, {64, 80}}, {IDI_FRAME5, {64, 80}}};
  for (const auto& g : groups) {
    const std::vector<Entry> entries = GroupEntries(g.id);
    ASSERT_EQ(entries.size(), g.sizes.size()) << g.id;
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].width, g.sizes[i]) << g.id;
      EXPECT_EQ(entries[i].height, g.sizes[i]) << g.id;
      EXPECT_EQ(entries[i].bits, 32) << g.id;
    }
  }
}

TEST(TarvekIcons, EverySizeLoadsAndPaints) {
  for (int size : {16, 20, 32}) {
    const std::vector<uint32_t> pixels = Painted(IDR_MAINFRAME, size);
    ASSERT_EQ(pixels.size(), (size_t)size * size);
    // The program's icon fills its square but for the rounded corners.
    EXPECT_GT(Changed(pixels), size * size * 3 / 4) << size;
  }
  for (int size : {64, 80}) {
    std::vector<std::vector<uint32_t>> frames;
    for (int id = IDI_FRAME1; id <= IDI_FRAME5; ++id) {
      frames.push_back(Painted(id, size));
      ASSERT_EQ(frames.back().size(), (size_t)size * size);
      EXPECT_GT(Changed(frames.back()), size * size / 4) << id << " at " << size;
      // Transparent above the envelope.
      EXPECT_EQ(frames.back()[0], kGrey) << id;
      EXPECT_EQ(frames.back()[size - 1], kGrey) << id;
    }
    // Each frame moves the arrow on.
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_NE(frames[i], frames[i - 1]) << i;
  }
}

}  // namespace
