// A GIF client for the tests and the benchmark: decodes every frame of a
// file fed in pieces, and composes frames as ImageMagick's coalescing does.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "image_test_util.h"
#include "core/codecs/codec_gif.h"

namespace gif_test {

// Runs the progressive decoder over a file held in memory and keeps what its callbacks report,
// then paints the kept frames into RGBA. Decode sets Client::frame to one Frame before each
// LoadFrame; OnFrameStart fills in its rectangle and settings, and OnRow then stores its rows,
// relying on that rectangle for the row length. Compose works only from the finished Gif record
// and needs each frame up to the wanted one, since later frames are painted over earlier ones.
struct Frame {
  int status = -1;
  ZR_IntRect rect;
  std::vector<uint8_t> palette;  // local, 3 bytes an entry
  int delay = 0, userInput = 0, transparent = -1, disposal = 0, interlaced = 0;
  std::map<int, std::vector<uint8_t>> rows;
  std::vector<int> order;
  CCodec_ImageAttribute attributes;
};

struct Gif {
  // -1 means the step was never tried, 1 that it succeeded and 2 that the input ran out before it
  // was done.
  int header = -1, count = -1, frameCount = 0;
  std::string error;
  int width = 0, height = 0, background = 0;
  std::vector<uint8_t> palette;  // global
  std::vector<Frame> frames;
  std::vector<int> transparency;  // IsFrameTransparent of each frame
};

struct Client {
  codec_test::Feeder* feeder;
  // Null until Decode points it at the frame being loaded; the frame callbacks use it without a
  // check.
  Frame* frame = nullptr;
  bool keepRows = true;
};

inline void OnPosition(void* c, uint32_t* position) {
  *position = uint32_t(static_cast<Client*>(c)->feeder->BufferOffset());
}

inline uint8_t* OnPaletteBuffer(void*, int, int size) {
  return static_cast<uint8_t*>(ZR_MemAlloc(size_t(size), 1, 0));
}

inline int OnFrameStart(void* c, uint32_t position, const ZR_IntRect& rect, int entries,
                        const uint8_t* palette, int delay, int userInput, int transparent,
                        int disposal, int interlaced) {
  Client* client = static_cast<Client*>(c);
  Frame* f = client->frame;
  f->rect = rect;
  // A null palette leaves the frame's own one empty, which is how Compose knows to use the global
  // palette.
  if (palette) f->palette.assign(palette, palette + 3 * entries);
  f->delay = delay, f->userInput = userInput, f->transparent = transparent;
  f->disposal = disposal, f->interlaced = interlaced;
  // The rows are read from this file position, so the feeder has to move there first; its result
  // is handed back to the decoder.
  return client->feeder->Seek(position);
}

inline void OnRow(void* c, int row, const uint8_t* data) {
  Client* client = static_cast<Client*>(c);
  Frame* f = client->frame;
  // The order is noted even when rows are not kept, and a row delivered twice appears twice here
  // while `rows` holds only its last data.
  f->order.push_back(row);
  if (client->keepRows) f->rows[row].assign(data, data + f->rect.Width());
}

// Header, frame count and every frame (at most maxFrames), the file fed in
// pieces of `chunk` bytes (0: whole).
inline Gif Decode(const std::vector<uint8_t>& file, size_t chunk = 0, int maxFrames = 1 << 20) {
  static CCodec_GifModule module;
  Gif out;
  codec_test::Feeder feeder(file, chunk);
  Client client{&feeder};
  module.SetProgressiveCallbacks(OnPosition, OnPaletteBuffer, OnFrameStart, OnRow);
  CCodec_GifContext* ctx = module.StartProgressive(&client);
  auto remaining = [&](const uint8_t** p) { return module.GetRemainingInput(ctx, p); };
  auto feed = [&](const uint8_t* d, uint32_t n) { module.FeedInput(ctx, d, n); };
  int entries = 0;
  void* palette = nullptr;
  // Each result of 2 asks for another piece. When the feeder has none left the loop ends with 2
  // still stored, so callers can tell a cut file from a refused one.
  while ((out.header = module.ReadHeader(ctx, &out.width, &out.height, &entries, &palette,
                                         &out.background)) == 2)
    if (!feeder.More(remaining, feed)) break;
  if (out.header == 1) {
    if (palette) {
      const uint8_t* p = static_cast<const uint8_t*>(palette);
      out.palette.assign(p, p + 3 * entries);
    }
    while ((out.count = module.LoadFrameCount(ctx, &out.frameCount)) == 2)
      if (!feeder.More(remaining, feed)) break;
  }
  if (out.count == 1) {
    // The vector gets its full size before the loop, so the pointer put in `client.frame` is not
    // moved by later growth.
    out.frames.resize(std::min(out.frameCount, maxFrames));
    for (size_t i = 0; i < out.frames.size(); ++i) {
      Frame& f = out.frames[i];
      client.frame = &f;
      while ((f.status = module.LoadFrame(ctx, int(i), &f.attributes)) == 2)
        if (!feeder.More(remaining, feed)) break;
      // Stored before the status check, so a frame that fails still gets an entry.
      out.transparency.push_back(module.IsFrameTransparent(ctx, int(i)));
      if (f.status != 1) break;
    }
  }
  out.error = module.GetLastErrorText();
  module.FinishProgressive(ctx);
  return out;
}

// Frames 0 to last composed onto the logical screen as 8-bit RGBA:
// transparent indices skipped; after a frame, disposal 2 clears its
// rectangle to transparent and 3 restores what was under it.
inline codec_test::Rgba Compose(const Gif& gif, int last) {
  codec_test::Rgba canvas;
  canvas.width = gif.width;
  canvas.height = gif.height;
  canvas.pixels.assign(size_t(gif.width) * gif.height * 4, 0);
  for (int i = 0; i <= last; ++i) {
    const Frame& f = gif.frames[i];
    const std::vector<uint8_t>& palette = f.palette.empty() ? gif.palette : f.palette;
    // The canvas is copied before the frame is painted, as disposal 3 needs the pixels that were
    // there before it.
    const std::vector<uint8_t> under = canvas.pixels;
    for (const auto& row : f.rows) {
      const int y = f.rect.top + row.first;
      for (int x = 0; x < f.rect.Width() && y < gif.height; ++x) {
        const int index = row.second[x];
        // A frame without transparency has -1 here, which no index from 0 to 255 can equal.
        if (index == f.transparent || f.rect.left + x >= gif.width) continue;
        // Four bytes a pixel: on a screen 14 wide, column 4 of row 2 starts at byte (2 * 14 + 4) *
        // 4 = 128.
        uint8_t* p = canvas.pixels.data() + (size_t(y) * gif.width + f.rect.left + x) * 4;
        // An index past the palette is painted opaque black. With two entries, 6 bytes, index 1
        // ends at byte 5 and is known, while index 2 would end at byte 8.
        const bool known = size_t(index) * 3 + 2 < palette.size();
        for (int c = 0; c < 3; ++c) p[c] = known ? palette[index * 3 + c] : 0;
        p[3] = 255;
      }
    }
    // The last frame is not disposed of, because the result is the screen while that frame is
    // showing.
    if (i == last || (f.disposal != 2 && f.disposal != 3)) continue;
    for (int y = f.rect.top; y < f.rect.bottom && y < gif.height; ++y)
      for (int x = f.rect.left; x < f.rect.right && x < gif.width; ++x) {
        const size_t at = (size_t(y) * gif.width + x) * 4;
        for (int c = 0; c < 4; ++c) canvas.pixels[at + c] = f.disposal == 2 ? 0 : under[at + c];
      }
  }
  canvas.ok = true;
  return canvas;
}

}  // namespace gif_test
