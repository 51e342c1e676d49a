#include "tools/imgconv/imgconv.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/codecs/codec_host.h"
#include "core/codecs/codec_icc.h"
#include "core/codecs/codec_png_bitmap.h"
#include "core/codecs/codec_scanline.h"
#include "core/codecs/codec_startup.h"
#include "core/foundation/zr_stream.h"
#include "core/graphics/zr_dib.h"
#include "platform/kernel/output_file.h"
#include "tools/common/input_fault.h"
#include "tools/common/memory_watch.h"
#include "tools/imgconv/imgconv_rows.h"

namespace {

struct DecoderDeleter {
  void operator()(ICodec_PngDecoder* d) const { delete d; }
};

bool IsPng(const std::vector<uint8_t>& head) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return head.size() >= 8 && std::memcmp(head.data(), kSig, 8) == 0;
}

bool IsJpeg(const std::vector<uint8_t>& head) {
  return head.size() >= 2 && head[0] == 0xFF && head[1] == 0xD8;
}

// A JPEG's rows as the writers read them, straight from the module's
// scanline decoder with the file's own colour-transform flag: grey as 8-bit
// grey, RGB as 24-bit (PamRow gives libjpeg's rows as they are), CMYK as
// 24-bit through the CMYK conversion of the inks (255 minus each sample).
class JpegRows final : public ImgConvDecodedRows {
 public:
  // Takes `decoder`; null when memory is short.
  static JpegRows* Create(ICodec_ScanlineDecoder* decoder, int width, int height,
                          int components) {
    std::unique_ptr<ICodec_ScanlineDecoder> owned(decoder);
    std::unique_ptr<JpegRows> rows(new JpegRows);  // null when memory runs out
    if (!rows) return nullptr;
    try {
      if (components != 1) rows->m_Line.resize(size_t(width) * 3);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    rows->m_pDecoder = std::move(owned);
    rows->m_nComponents = components;
    rows->m_Width = width;
    rows->m_Height = height;
    rows->m_Bpp = components == 1 ? 8 : 24;
    rows->m_Pitch = width * (components == 1 ? 1 : 3);
    return rows.release();
  }

  const uint8_t* PamRow(int line) const override {
    const uint8_t* row = Decoded(line);
    if (!row || m_nComponents != 4) return row;
    FromCmyk(row, false);
    return m_Line.data();
  }
  uint8_t* ScanlineAt(int line) const override {
    const uint8_t* row = Decoded(line);
    if (!row || m_nComponents == 1) return const_cast<uint8_t*>(row);
    if (m_nComponents == 4) {
      FromCmyk(row, true);
    } else {  // bitmaps hold blue, green, red
      uint8_t* out = m_Line.data();
      for (int x = 0; x < m_Width; ++x, row += 3, out += 3) {
        out[0] = row[2];
        out[1] = row[1];
        out[2] = row[0];
      }
    }
    return m_Line.data();
  }

 private:
  JpegRows() = default;

  // The decoder's row `line`; null when libjpeg gives up.
  const uint8_t* Decoded(int line) const {
    if (line < 0 || line >= m_Height) return nullptr;
    const uint8_t* row = m_pDecoder->GetLine(line);
    if (!row) Fail("JPEG data error");
    return row;
  }
  void FromCmyk(const uint8_t* p, bool bgr) const {
    uint8_t* out = m_Line.data();
    for (int x = 0; x < m_Width; ++x, p += 4, out += 3) {
      uint8_t r, g, b;
      Codec_CmykToSrgb(255 - p[0], 255 - p[1], 255 - p[2], 255 - p[3], r, g, b);
      out[0] = bgr ? b : r;
      out[1] = g;
      out[2] = bgr ? r : b;
    }
  }

  std::unique_ptr<ICodec_ScanlineDecoder> m_pDecoder;
  int m_nComponents = 0;
  mutable std::vector<uint8_t> m_Line;  // a converted row
};

// A JPEG through the header reader, then its rows through JpegRows.
CZR_DIBSource* OpenJpeg(ICodec_JpegModule* module, ImgConvInput& input, std::string& error,
                        uint64_t maxPixels) {
  if (!ImgConv_ReadInput(input, error)) return nullptr;
  const std::vector<uint8_t>& data = input.bytes;
  if (data.size() > UINT32_MAX) {
    error = "Not a readable JPEG header";
    return nullptr;
  }
  const uint32_t size = static_cast<uint32_t>(data.size());
  int width = 0, height = 0, components = 0, bpc = 0, transformed = 0;
  if (data.empty() || !module->LoadImageInfo(data.data(), size, width, height, components, bpc,
                                             transformed, nullptr, nullptr, nullptr)) {
    error = "Not a readable JPEG header";
    return nullptr;
  }
  if (components != 1 && components != 3 && components != 4) {
    error = "Unsupported JPEG component count";
    return nullptr;
  }
  if (!zr_tools::WithinPixelLimit(width, height, maxPixels)) {
    error = zr_tools::PixelLimitMessage(width, height, maxPixels);
    return nullptr;
  }
  ICodec_ScanlineDecoder* decoder =
      module->CreateDecoder(data.data(), size, width, height, components, transformed);
  if (!decoder) {
    error = "JPEG decoder creation failed";
    return nullptr;
  }
  CZR_DIBSource* rows = JpegRows::Create(decoder, width, height, components);
  if (!rows) error = kImgConvOutOfMemory;
  return rows;
}

// The banner control's road: requests by colour type, gamma 2.2, rows of
// every pass into a white bitmap. The decoder reads the file as it goes.
CZR_DIBitmap* DecodePng(ICodec_PngModule* module, ImgConvInput& input, std::string& error,
                        uint64_t maxPixels) {
  ImgConvInputStream stream(input.file);
  std::unique_ptr<ICodec_PngDecoder, DecoderDeleter> decoder(
      module->CreateDecoderFromStream(&stream, 0, nullptr));
  if (!decoder) {
    error = module->GetLastErrorText();
    return nullptr;
  }
  if (!zr_tools::WithinPixelLimit(decoder->GetWidth(), decoder->GetHeight(), maxPixels)) {
    error = zr_tools::PixelLimitMessage(decoder->GetWidth(), decoder->GetHeight(), maxPixels);
    return nullptr;
  }
  return ZR_ReadPngBitmap(module, decoder.get(), &error);
}

// An 8-bit grey view of a two-colour bitmap with a grey palette (a JBIG2
// page), one row at a time: the PNG module then writes it as the 8-bit grey
// image its PAM is.
class GreyRowSource final : public ImgConvDecodedRows {
 public:
  explicit GreyRowSource(const CZR_DIBSource& bitmap) : m_Rows(bitmap) {
    m_Width = bitmap.GetWidth();
    m_Height = bitmap.GetHeight();
    m_Bpp = 8;
    m_Pitch = m_Width;
    m_Line.resize(size_t(m_Width));
  }
  bool Usable() const { return m_Rows.Grey() && !m_Rows.Alpha(); }

  uint8_t* ScanlineAt(int line) const override {
    if (line < 0 || line >= m_Height || !m_Rows.Convert(line, m_Line.data())) return nullptr;
    return m_Line.data();
  }
  const uint8_t* PamRow(int line) const override { return ScanlineAt(line); }

 private:
  ImgConvRows m_Rows;
  mutable std::vector<uint8_t> m_Line;
};

// The PNG module's output stream over an open file (the caller keeps it).
class OutputFileStream final : public IZR_FileWrite {
 public:
  explicit OutputFileStream(FILE* file) : m_File(file) {}
  void Release() override {}
  int64_t GetSize() override { return m_Size; }
  bool Flush() override { return Done(std::fflush(m_File) == 0); }
  bool WriteBlock(const void* data, int64_t offset, size_t size) override {
    if (offset < 0 || (size && !data)) return false;
    if (offset != m_Position && !Done(fseeko(m_File, off_t(offset), SEEK_SET) == 0)) return false;
    if (!Done(std::fwrite(data, 1, size, m_File) == size)) return false;
    m_Position = offset + int64_t(size);
    m_Size = std::max(m_Size, m_Position);
    return true;
  }
  // The system's reason for the first write that failed, 0 when none did.
  int Error() const { return m_Error; }

 private:
  bool Done(bool ok) {
    if (!ok && m_Error == 0) m_Error = errno;
    return ok;
  }

  FILE* m_File;
  int m_Error = 0;
  int64_t m_Position = 0;
  int64_t m_Size = 0;
};

// The system's reason for a file that cannot be written; memory that runs
// out is said as the tool says it.
const char* WriteFailure(int error) {
  if (error == ENOMEM) return kImgConvOutOfMemory;
  return error != 0 ? std::strerror(error) : "Write Error";
}

}  // namespace

const char kImgConvOutOfMemory[] = "out of memory";

CZR_DIBitmap* ImgConv_Decode(CCodec_ModuleHost* host, const std::string& path,
                             std::string& error, uint64_t maxPixels) {
  return ImgConv_DecodeFrame(host, path, 0, error, maxPixels);
}

bool ImgConv_OpenInput(const std::string& path, ImgConvInput& input, std::string& error) {
  input.path = path;
  zrfile::InputFile& file = input.file;
  if (!file.Open(path.c_str(), zr_tools::kMaxFileBytes, kImgConvMaxHeldInput)) {
    // The system's reason: "No such file or directory", "Permission denied",
    // "Is a directory".
    if (errno == ENOMEM)
      error = kImgConvOutOfMemory;
    else if (errno == EFBIG && file.Held())
      error = "an input that cannot be read twice (a pipe, a FIFO, a device) is read into "
              "memory, up to " +
              std::to_string(kImgConvMaxHeldInput) + " bytes: this one is longer";
    else if (errno == EFBIG)
      error = zr_tools::TooLargeReason();
    else
      error = std::strerror(errno);
    return false;
  }
  try {
    input.head.resize(16);
  } catch (const std::bad_alloc&) {
    error = kImgConvOutOfMemory;
    return false;
  }
  input.head.resize(file.Read(0, input.head.data(), input.head.size()));
  if (input.head.size() == std::min<uint64_t>(16, file.Size())) return true;
  error = zr_tools::InputFault(file);
  return false;
}

bool ImgConv_ReadInput(ImgConvInput& input, std::string& error) {
  try {
    if (input.file.ReadWhole(input.bytes)) return true;
  } catch (const std::bad_alloc&) {
    error = kImgConvOutOfMemory;
    return false;
  }
  error = zr_tools::InputFault(input.file);
  return false;
}

CZR_DIBSource* ImgConv_OpenImage(CCodec_ModuleHost* host, ImgConvInput& input, int frame,
                                 std::string& error, uint64_t maxPixels) {
  const std::vector<uint8_t>& head = input.head;
  if (!IsPng(head) && !IsJpeg(head))
    return ImgConv_DecodeOther(host, input, frame, error, maxPixels);
  if (frame != 0) {
    error = "No such frame";
    return nullptr;
  }
  if (IsJpeg(head)) {
    if (!host || !host->GetJpegModule()) {
      error = "No JPEG module";
      return nullptr;
    }
    return OpenJpeg(host->GetJpegModule(), input, error, maxPixels);
  }
  if (!host || !host->GetPngModule()) {
    error = "No PNG module";
    return nullptr;
  }
  return DecodePng(host->GetPngModule(), input, error, maxPixels);
}

namespace {

// Opens `path` into `input` and its image into `image`; false with the
// reason in `error`. What was read of a file whose reading failed, or that
// was cut short or changed meanwhile, is not the file, whatever the decoder
// made of it: that fails with the reason, and sets `inputFailed`.
bool OpenFrame(CCodec_ModuleHost* host, const std::string& path, int frame, uint64_t maxPixels,
               ImgConvInput& input, std::unique_ptr<CZR_DIBSource>& image, std::string& error,
               bool* inputFailed) {
  if (ImgConv_OpenInput(path, input, error))
    image.reset(ImgConv_OpenImage(host, input, frame, error, maxPixels));
  const std::string fault = zr_tools::InputFault(input.file);
  if (inputFailed) *inputFailed = !fault.empty();
  if (!fault.empty()) {
    image.reset();
    error = fault;
  }
  return image != nullptr;
}

// The image as a bitmap: a bitmap as it is, decoded rows read into one.
CZR_DIBitmap* ToBitmap(std::unique_ptr<CZR_DIBSource> image, std::string& error) {
  const auto* rows = dynamic_cast<const ImgConvDecodedRows*>(image.get());
  if (!rows) return static_cast<CZR_DIBitmap*>(image.release());
  std::unique_ptr<CZR_DIBitmap> bitmap(
      ImgConvBlockBitmap::ForOverwrite(rows->GetWidth(), rows->GetHeight(), rows->GetFormat()));
  if (!bitmap) {
    error = kImgConvOutOfMemory;
    return nullptr;
  }
  const size_t lineBytes = size_t(rows->GetWidth()) * size_t(rows->GetBPP() / 8);
  for (int y = 0; y < rows->GetHeight(); ++y) {
    const uint8_t* row = rows->ScanlineAt(y);
    if (!row) {
      error = rows->Error();
      return nullptr;
    }
    std::memcpy(bitmap->ScanlineAt(y), row, lineBytes);
  }
  return bitmap.release();
}

}  // namespace

CZR_DIBitmap* ImgConv_DecodeFrame(CCodec_ModuleHost* host, const std::string& path, int frame,
                                  std::string& error, uint64_t maxPixels, bool* inputFailed) {
  ImgConvInput input;
  std::unique_ptr<CZR_DIBSource> image;
  if (!OpenFrame(host, path, frame, maxPixels, input, image, error, inputFailed)) return nullptr;
  return ToBitmap(std::move(image), error);
}

bool ImgConv_WritePam(const CZR_DIBSource& bmp, const std::string& path, std::string& error,
                      bool* intoStandardOutput) {
  if (bmp.IsCmyk()) {
    error = "CMYK bitmaps are not written as PAM";
    return false;
  }
  const ImgConvRows rows(bmp);
  const bool alpha = rows.Alpha(), grey = rows.Grey();
  const char* tuple = grey ? (alpha ? "GRAYSCALE_ALPHA" : "GRAYSCALE") : (alpha ? "RGB_ALPHA" : "RGB");
  // Rows are gathered into blocks of about 64 KB, written with one call each.
  const size_t lineBytes = size_t(bmp.GetWidth()) * size_t(rows.Depth());
  const size_t blockLines = std::min<size_t>(
      std::max<size_t>(1, (size_t(1) << 16) / std::max<size_t>(lineBytes, 1)), size_t(bmp.GetHeight()));
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[lineBytes * blockLines]);
  if (!block) {
    error = kImgConvOutOfMemory;
    return false;
  }
  zrfile::OutputFile file;
  if (!file.Open(path)) {
    error = WriteFailure(errno);
    return false;
  }
  if (intoStandardOutput) *intoStandardOutput = file.SameFileAs(STDOUT_FILENO);
  FILE* f = file.stream();
  bool ok = std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n",
                         bmp.GetWidth(), bmp.GetHeight(), rows.Depth(), tuple) > 0;
  bool rowsFailed = false;
  for (int y = 0; y < bmp.GetHeight() && ok && !rowsFailed; y += int(blockLines)) {
    const int lines = std::min(int(blockLines), bmp.GetHeight() - y);
    for (int i = 0; i < lines && !rowsFailed; ++i)
      rowsFailed = !rows.Convert(y + i, block.get() + size_t(i) * lineBytes);
    ok = !rowsFailed && std::fwrite(block.get(), lineBytes, size_t(lines), f) == size_t(lines);
  }
  if (rowsFailed) {
    error = ImgConv_RowsError(bmp);
    return false;  // what the tool made goes with `file`
  }
  // The file replaces the path only once it is whole; on a failure what
  // the tool made goes with `file`.
  ok = ok && file.Commit();
  if (!ok) error = WriteFailure(errno);
  return ok;
}

bool ImgConv_WritePng(CCodec_ModuleHost* host, const CZR_DIBSource& bitmap,
                      const std::string& path, std::string& error, bool* intoStandardOutput) {
  ICodec_PngModule* png = host ? host->GetPngModule() : nullptr;
  if (!png) {
    error = "No PNG module";
    return false;
  }
  // A two-colour bitmap with a grey palette (a JBIG2 page) is written as
  // 8-bit grey, as its PAM is; every other bitmap as its format gives.
  std::optional<GreyRowSource> greyRows;
  if (bitmap.GetFormat() == ZR_DIB_1BPP_RGB && bitmap.GetPalette()) {
    greyRows.emplace(bitmap);
    if (!greyRows->Usable()) greyRows.reset();
  }
  const CZR_DIBSource* source = greyRows ? static_cast<const CZR_DIBSource*>(&*greyRows) : &bitmap;
  zrfile::OutputFile file;
  if (!file.Open(path)) {
    error = WriteFailure(errno);
    return false;
  }
  if (intoStandardOutput) *intoStandardOutput = file.SameFileAs(STDOUT_FILENO);
  OutputFileStream stream(file.stream());
  if (!png->EncodeToStream(source, &stream, 0, 0, nullptr)) {
    // Rows that could not be had give their reason, a write that failed
    // the system's, anything else the module's.
    const std::string& rowsError = ImgConv_RowsError(*source);
    if (!rowsError.empty())
      error = rowsError;
    else
      error = stream.Error() != 0 ? WriteFailure(stream.Error()) : png->GetLastErrorText();
    return false;  // what the tool made goes with `file`
  }
  if (!file.Commit()) {
    error = WriteFailure(errno);
    return false;
  }
  return true;
}

namespace {

bool EndsWith(const char* s, const char* suffix) {
  const size_t size = std::strlen(s), n = std::strlen(suffix);
  if (size < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[size - n + i])) != suffix[i]) return false;
  return true;
}

// What the modules said of the image, each on a line of its own before the
// line that ends the run: the notices only of an image written.
void SayWarnings(const ImgConvWarnings& warnings, const char* input, bool notices) {
  if (notices)
    for (const std::string& text : warnings.Notices())
      std::fprintf(stderr, "imgconv: %s: %s\n", input, text.c_str());
  for (const std::string& text : warnings.Warnings())
    std::fprintf(stderr, "imgconv: %s: warning: %s\n", input, text.c_str());
}

bool HasEveryModule(const CCodec_ModuleHost* host) {
  return host && host->GetBasicModule() && host->GetFaxModule() && host->GetJpegModule() &&
         host->GetJpxModule() && host->GetJbig2Module() && host->GetIccModule() &&
         host->GetFlateModule() && host->GetPngModule() && host->GetGifModule() &&
         host->GetBmpModule() && host->GetTiffModule();
}

}  // namespace

int ImgConv_Main(int argc, char** argv) {
  uint64_t maxPixels = zr_tools::kDefaultMaxPixels;
  int frame = 0;  // --frame N: the GIF frame or TIFF page, from 0
  int first = 1;
  while (argc - first > 2 && argv[first][0] == '-') {
    if (std::strcmp(argv[first], zr_tools::kMaxPixelsOption) == 0) {
      if (!zr_tools::ParseMaxPixels(argv[first + 1], maxPixels)) {
        std::fprintf(stderr, "imgconv: --max-pixels takes a whole number of pixels (0 for none)\n");
        return 2;
      }
    } else if (std::strcmp(argv[first], "--frame") == 0) {
      char* end = nullptr;
      const long n = std::strtol(argv[first + 1], &end, 10);
      if (!*argv[first + 1] || *end || n < 0 || n > 0xFFFF) {
        std::fprintf(stderr, "imgconv: --frame wants a number from 0\n");
        return 2;
      }
      frame = int(n);
    } else {
      break;
    }
    first += 2;
  }
  if (argc - first != 2) {
    std::fprintf(stderr,
                 "usage: imgconv [--max-pixels N] [--frame N] INPUT OUTPUT   (OUTPUT ending in\n"
                 "       .pam or .png; --max-pixels caps width times height, default %llu,\n"
                 "       0 for none; --frame picks the GIF frame or TIFF page, from 0)\n",
                 static_cast<unsigned long long>(zr_tools::kDefaultMaxPixels));
    return 2;
  }
  const char* input = argv[first];
  const char* output = argv[first + 1];
  const bool pam = EndsWith(output, ".pam"), png = EndsWith(output, ".png");
  if (!pam && !png) {
    std::fprintf(stderr, "imgconv: the output must end in .pam or .png\n");
    return 2;
  }
  zrfile::FailWritesOnBrokenPipe();
  // A step that fails after an allocation failed, whatever the module
  // makes of it (a file stream that could not be made is "File Open
  // Failed!"), failed for want of memory: an allocation through the memory
  // manager, one of the C library (errno), or an exception.
  zr_tools::MemoryWatch memory;
  auto ranOut = [&memory] { return memory.RanOut() || errno == ENOMEM; };
  auto watch = [&memory] {
    memory.Reset();
    errno = 0;
  };
  CCodec_ModuleHost* host = nullptr;
  int status = 1;
  const char* concerned = input;  // the file a failure for want of memory concerns
  try {
    host = ZR_StartImagingCore();
    // The start-up does not check the host it makes: a host, or a module of
    // it, that could not be made was refused its memory.
    if (!HasEveryModule(host)) throw std::bad_alloc();
    std::string error;
    watch();
    ImgConvWarnings warnings;
    ImgConvInput opened;
    std::unique_ptr<CZR_DIBSource> image;
    bool inputFailed = false;
    if (!OpenFrame(host, input, frame, maxPixels, opened, image, error, &inputFailed)) {
      const bool overLimit = zr_tools::IsPixelLimitMessage(error);
      if (!overLimit && !inputFailed && ranOut()) error = kImgConvOutOfMemory;
      // Of an input that failed, only the reason.
      if (!inputFailed) SayWarnings(warnings, input, false);
      std::fprintf(stderr, "imgconv: %s: %s\n", input, error.c_str());
      status = overLimit ? zr_tools::kOverLimitStatus : 1;
    } else {
      concerned = output;
      bool intoStandardOutput = false;
      watch();
      if (pam ? ImgConv_WritePam(*image, output, error, &intoStandardOutput)
              : ImgConv_WritePng(host, *image, output, error, &intoStandardOutput)) {
        SayWarnings(warnings, input, true);
        // Not into the image.
        if (!intoStandardOutput)
          std::printf("%s: %dx%d, bitmap format 0x%03X -> %s\n", input, image->GetWidth(),
                      image->GetHeight(), image->GetFormat(), output);
        status = 0;
      } else {
        // Rows decoded as they were written fail the input.
        if (!ImgConv_RowsError(*image).empty()) concerned = input;
        if (ranOut()) error = kImgConvOutOfMemory;
        SayWarnings(warnings, input, false);
        std::fprintf(stderr, "imgconv: %s: %s\n", concerned, error.c_str());
      }
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "imgconv: %s: %s\n", concerned, kImgConvOutOfMemory);
  }
  ZR_StopImagingCore(host);
  return status;
}
