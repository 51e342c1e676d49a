// The image tool's work: decoding a file through the codec modules into a
// bitmap with the transforms the desktop controls request (screen gamma 2.2;
// 8-bit grey, 24-bit RGB or 32-bit ARGB; a JBIG2 page stays 1-bit), and
// writing a bitmap as PAM or PNG.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/codecs/codec_jpeg.h"
#include "core/foundation/zr_stream.h"
#include "platform/kernel/input_file.h"
#include "tools/common/pixel_limit.h"

class CCodec_ModuleHost;
class CZR_DIBSource;
class CZR_DIBitmap;
namespace rvu_core {
class rvu_message;
}

// The decoded bitmap (the caller deletes it), or null with the module's
// error text in `error`. An image whose width times height, as its module
// reports them before decoding, exceeds `maxPixels` (0: no limit) is refused
// before its bitmap is allocated.
CZR_DIBitmap* ImgConv_Decode(CCodec_ModuleHost* host, const std::string& path,
                             std::string& error,
                             uint64_t maxPixels = zr_tools::kDefaultMaxPixels);

// Frame or page `frame` (from 0) of a GIF or TIFF file; other formats have
// frame 0 only. A file still wanting input fails with "truncated". An input
// whose reading fails, or that is cut short or changed while it is read,
// fails with that reason (zr_tools::InputFault), whatever the decoder made
// of it, and sets `inputFailed` when given.
CZR_DIBitmap* ImgConv_DecodeFrame(CCodec_ModuleHost* host, const std::string& path, int frame,
                                  std::string& error,
                                  uint64_t maxPixels = zr_tools::kDefaultMaxPixels,
                                  bool* inputFailed = nullptr);

// What the modules say of an image they decode all the same, gathered while
// an object of this class is in force (one at a time, in the tool's
// thread): libjpeg's warnings ("Premature end of JPEG file" ...) and the
// JPEG 2000 engine's (a code-stream cut short ...), without the engine's
// lead-in, on one line; and the tool's notices (ImgConvWarnings::Notice).
// Each distinct text once, in the order it first came.
class ImgConvWarnings final : private ICodec_JpegWarnings {
 public:
  ImgConvWarnings();
  ~ImgConvWarnings();
  ImgConvWarnings(const ImgConvWarnings&) = delete;
  ImgConvWarnings& operator=(const ImgConvWarnings&) = delete;

  // Adds a notice to the gathering in force (none: nowhere; nor when
  // memory cannot hold it).
  static void Notice(const char* text);
  const std::vector<std::string>& Notices() const { return m_Notices; }
  const std::vector<std::string>& Warnings() const { return m_Warnings; }

 private:
  class EngineSink;
  void Warn(const char* text) override;
  static void Add(std::vector<std::string>& list, const char* text);

  static ImgConvWarnings* s_pCurrent;
  std::vector<std::string> m_Notices;
  std::vector<std::string> m_Warnings;
  ImgConvWarnings* m_pPrevious;
  std::unique_ptr<EngineSink> m_pEngine;
  ICodec_JpegWarnings* m_pPreviousJpeg;
  rvu_core::rvu_message* m_pPreviousEngine;
};

// The most bytes an input that cannot be read twice is read into memory
// with: 1 GiB.
constexpr uint64_t kImgConvMaxHeldInput = uint64_t(1) << 30;

// An input file as the decoders read it, opened once (zrfile::InputFile). A
// regular file of up to zr_tools::kMaxFileBytes is read where a decoder that
// takes a stream (PNG, JBIG2) reads it, or whole for those that take its
// bytes; anything else (a pipe, a FIFO, /dev/stdin, a device) can be read
// only once, and is read whole into memory when it is opened, up to
// kImgConvMaxHeldInput bytes.
struct ImgConvInput {
  std::string path;
  zrfile::InputFile file;
  std::vector<uint8_t> head;   // the first 16 bytes (fewer in a shorter file)
  std::vector<uint8_t> bytes;  // the whole file, once read (ImgConv_ReadInput)
};

// What the tool says of a failure for want of memory.
extern const char kImgConvOutOfMemory[];  // "out of memory"

// Opens `path` and reads its head; false with the reason in `error`: the
// system's for a file that cannot be opened or read ("Is a directory" for
// a folder), "out of memory", or the bound of a longer input.
bool ImgConv_OpenInput(const std::string& path, ImgConvInput& input, std::string& error);

// The whole file into `input.bytes`; false with the reason in `error`
// (zr_tools::InputFault for a read that fails or a file cut short or
// changed meanwhile).
bool ImgConv_ReadInput(ImgConvInput& input, std::string& error);

// The image of frame `frame` of an opened input (ImgConv_OpenInput) as the
// writers take it (the caller deletes it), or null with the reason in
// `error`; the pixel limit as for ImgConv_DecodeFrame. A JPEG's rows are
// decoded as the writers read them (ImgConvDecodedRows), straight from the
// module's scanline decoder over `input.bytes`, which must outlive the
// image; every other format is decoded whole into a bitmap. Either way the
// input is read no more once it returns.
CZR_DIBSource* ImgConv_OpenImage(CCodec_ModuleHost* host, ImgConvInput& input, int frame,
                                 std::string& error, uint64_t maxPixels);

// The input file as the stream of a decoder that reads where it likes
// (the caller keeps it).
class ImgConvInputStream final : public IZR_FileRead {
 public:
  explicit ImgConvInputStream(zrfile::InputFile& file) : m_File(file) {}
  void Release() override {}
  bool IsEOF() override { return m_nPos >= m_File.Size(); }
  int64_t GetPosition() override { return int64_t(m_nPos); }
  size_t ReadBlock(void* buffer, size_t size) override {
    const size_t n = m_File.Read(m_nPos, buffer, size);
    m_nPos += n;
    return n;
  }
  int64_t GetSize() override { return int64_t(m_File.Size()); }
  bool SetRange(int64_t, int64_t) override { return false; }
  void ClearRange() override {}
  bool ReadBlock(void* buffer, int64_t offset, size_t size) override {
    return offset >= 0 && m_File.Read(uint64_t(offset), buffer, size) == size;
  }

 private:
  zrfile::InputFile& m_File;
  uint64_t m_nPos = 0;
};

// The formats recognised by content other than PNG and JPEG: BMP ("BM"), GIF
// ("GIF8?a"), TIFF ("II*\0", "MM\0*", BigTIFF "II+\0", "MM\0+"; a page into
// 32-bit RGB) and JBIG2 (its 8-byte file ID; the first page, as the module's
// 1-bpp page with the palette white, black). BMP and GIF files are fed to
// their modules a piece at a time from where the modules ask for their
// bytes.
CZR_DIBitmap* ImgConv_DecodeOther(CCodec_ModuleHost* host, ImgConvInput& input, int frame,
                                  std::string& error, uint64_t maxPixels);

// JPEG 2000: a file starting with the JP2 signature box or with SOC and SIZ.
bool ImgConv_IsJpx(const std::vector<uint8_t>& head);
// A JP2 file's colour channels, or every component of a raw code-stream (1
// or 2 channels as 8-bit grey from the first, 3 or more as 24-bit RGB). A
// code-stream read again in sequence because its TLM or PLT segments were
// refused says so through ImgConvWarnings::Notice.
CZR_DIBitmap* ImgConv_DecodeJpx(CCodec_ModuleHost* host, const std::vector<uint8_t>& file,
                                std::string& error, uint64_t maxPixels);

// P7 with 8-bit samples: GRAYSCALE, GRAYSCALE_ALPHA, RGB or RGB_ALPHA as the
// bitmap's format gives (grey for bitmaps without colour: no palette, a grey
// palette or a mask), written a block of rows at a time. False with a
// message when it cannot be written, or when a row cannot be had (decoded
// rows that fail: ImgConv_RowsError gives their reason, which `error` then
// holds); what was written then goes (zrfile::OutputFile).
// `intoStandardOutput`, when given, is set to whether the image went into
// the file the program's standard output writes to (OUTPUT named it, or is
// the same file).
bool ImgConv_WritePam(const CZR_DIBSource& bitmap, const std::string& path, std::string& error,
                      bool* intoStandardOutput = nullptr);

// Encodes through the PNG module: the bitmap as it is, but for a 1-bpp
// bitmap with a grey palette (a JBIG2 page), which becomes 8-bit grey.
// Failures as for ImgConv_WritePam.
bool ImgConv_WritePng(CCodec_ModuleHost* host, const CZR_DIBSource& bitmap,
                      const std::string& path, std::string& error,
                      bool* intoStandardOutput = nullptr);

// Runs the tool: imgconv [--max-pixels N] [--frame N] INPUT OUTPUT. Returns
// the exit status; messages go to standard error, a summary line to standard
// output after the image, unless the image went there. An image written
// whole although its data were not (a file cut short, data a module
// decoded all the same, length indices read past) is a success: what the
// modules said of it (ImgConvWarnings) goes to standard error once it is
// written, before the summary line: notices as "imgconv: INPUT: TEXT",
// warnings as "imgconv: INPUT: warning: TEXT". A failure that follows an
// allocation that failed, in the tool or in a module or library below it,
// says "out of memory" (status 1), whatever the module says.
int ImgConv_Main(int argc, char** argv);
