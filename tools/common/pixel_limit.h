// The tools' pixel limit: "--max-pixels N" caps width times height of an
// image before anything is allocated for its pixels (0: no limit).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace zr_tools {

constexpr uint64_t kDefaultMaxPixels = uint64_t(1) << 28;  // 268,435,456
constexpr const char kMaxPixelsOption[] = "--max-pixels";
// Every tool's exit status for an image over the limit.
constexpr int kOverLimitStatus = 3;

// Reads the option's value: decimal digits only, at most 2^63.
inline bool ParseMaxPixels(const char* text, uint64_t& limit) {
  if (!text || !*text) return false;
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    if (v > (uint64_t(1) << 63) / 10) return false;
    v = v * 10 + uint64_t(*p - '0');
  }
  limit = v;
  return true;
}

// True when a width x height image is within the limit. Negative sizes
// count as zero; the caller's decoder refuses them.
inline bool WithinPixelLimit(int64_t width, int64_t height, uint64_t limit) {
  if (limit == 0 || width <= 0 || height <= 0) return true;
  const uint64_t w = uint64_t(width), h = uint64_t(height);
  return w <= limit / h;
}

constexpr const char kPixelLimitHead[] = "image of ";
constexpr const char kPixelLimitTail[] = " pixels (--max-pixels N, 0 for none)";

// The refusal text for an image over the limit ("image of W x H pixels
// exceeds ..."); `what` names what the tool bounds when it is not the image
// (a canvas).
inline std::string PixelLimitMessage(int64_t width, int64_t height, uint64_t limit,
                                     const char* what = "image") {
  char text[192];
  std::snprintf(text, sizeof(text), "%s of %lld x %lld pixels exceeds the limit of %llu%s", what,
                static_cast<long long>(width), static_cast<long long>(height),
                static_cast<unsigned long long>(limit), kPixelLimitTail);
  return text;
}

// True for a text of PixelLimitMessage: how a tool that is handed only a
// failure's text tells the limit from other failures.
inline bool IsPixelLimitMessage(const std::string& text) {
  const size_t head = sizeof(kPixelLimitHead) - 1, tail = sizeof(kPixelLimitTail) - 1;
  return text.size() > head + tail && text.compare(0, head, kPixelLimitHead) == 0 &&
         text.compare(text.size() - tail, tail, kPixelLimitTail) == 0;
}

}  // namespace zr_tools
