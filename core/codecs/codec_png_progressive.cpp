// Progressive (push) PNG decoding: the caller feeds bytes, libpng calls back
// into the header and row functions here, which ask the module's client
// callbacks for the output colour type, gamma and row buffers.
#include <csetjmp>
#include <cstring>

#include "core/codecs/codec_png.h"
#include "core/codecs/codec_png_p.h"

// State of one push decode, from StartProgressive through any number of FeedInput calls to
// FinishProgressive. It lives in raw zeroed memory and no constructor or destructor runs, so its
// members must stay plain values and pointers.
class CCodec_PngProgressiveContext {
 public:
  png_structp pPng;
  png_infop pInfo;
  CCodec_PngModule* pModule;
  void* pClient;
  void* (*pAlloc)(size_t count, size_t unit, int flags);
  void (*pFree)(void* p, int flags);
  // Set once libpng has failed: its state is then unusable for more data.
  int32_t bFailed;
};

namespace {

// Called by libpng once the header is known. It brings samples to 8 bits, lets the client choose
// output type and gamma, and then adds the conversions from the file's type to the chosen one.
// colourType stays the file's type throughout.
void HeaderFn(png_structp png, png_infop info) {
  CCodec_PngProgressiveContext* ctx =
      static_cast<CCodec_PngProgressiveContext*>(png_get_progressive_ptr(png));
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
  if (bitDepth > 8)
    png_set_strip_16(png);
  else if (bitDepth < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  bitDepth = 8;
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  const int passes = png_set_interlace_handling(png);
  CCodec_PngModule* module = ctx->pModule;
  // Starts as the file's type, so a client that leaves it alone gets no change of colour type.
  int outType = colourType;
  double gamma = 1.0;
  // A missing callback counts as a refusal. FeedInput compares this exact message, so the two
  // texts must stay the same.
  ICodec_PngModule::HeaderCallback header = module->GetHeaderCallback();
  if (!header || !header(ctx->pClient, static_cast<int>(width), static_cast<int>(height),
                         bitDepth, passes, &outType, &gamma))
    png_error(png, "Read Header Callback Error");
  png_set_gamma(png, gamma, ZR_PngFileGamma(png, info));
  switch (outType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      // The colour bit is also set for palette files, which are already expanded to RGB. Red and
      // green weights are given, and blue gets the remaining 0.114.
      if (colourType & PNG_COLOR_MASK_COLOR)
        png_set_rgb_to_gray(png, PNG_ERROR_ACTION_NONE, 0.299, 0.587);
      break;
    case PNG_COLOR_TYPE_PALETTE:
      // Only a palette file may ask for palette output, and its rows come out as B G R like those
      // of the RGB types.
      if (colourType != PNG_COLOR_TYPE_PALETTE) png_error(png, "Not Support Output Palette Now");
      [[fallthrough]];
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_RGB_ALPHA:
      if (!(colourType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
      png_set_bgr(png);
      break;
    default:
      break;
  }
  // An RGB file (type 2) asked for as RGBA (type 6) gets an opaque 0xFF after each pixel; an RGBA
  // file asked for as RGB loses its alpha.
  if (!(outType & PNG_COLOR_MASK_ALPHA))
    png_set_strip_alpha(png);
  else if (!(colourType & PNG_COLOR_MASK_ALPHA))
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
}

void RowFn(png_structp png, png_bytep newRow, png_uint_32 rowNumber, int pass) {
  CCodec_PngProgressiveContext* ctx =
      static_cast<CCodec_PngProgressiveContext*>(png_get_progressive_ptr(png));
  CCodec_PngModule* module = ctx->pModule;
  uint8_t* buffer = nullptr;
  ICodec_PngModule::RowBufferCallback ask = module->GetRowBufferCallback();
  if (!ask || !ask(ctx->pClient, static_cast<int>(rowNumber), &buffer))
    png_error(png, "Ask Scanline buffer Callback Error");
  // In an interlaced image this adds the pixels of one pass to those already there, so the client
  // has to give the same buffer, with its contents kept, for a row in each pass. A null buffer
  // skips the copy, but the row is still reported as done.
  if (buffer) png_progressive_combine_row(png, buffer, newRow);
  if (ICodec_PngModule::RowDoneCallback done = module->GetRowDoneCallback())
    done(ctx->pClient, pass, static_cast<int>(rowNumber));
}

void EndFn(png_structp, png_infop) {}

}  // namespace

CCodec_PngProgressiveContext* CCodec_PngModule::StartProgressive(void* client) {
  CCodec_PngProgressiveContext* ctx = static_cast<CCodec_PngProgressiveContext*>(
      ZR_MemAlloc(1, sizeof(CCodec_PngProgressiveContext), ZR_MEM_QUIET));
  if (!ctx) return nullptr;
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->pModule = this;
  ctx->pClient = client;
  ctx->pAlloc = ZR_MemAlloc;
  ctx->pFree = ZR_MemFree;
  ctx->pPng = ZR_PngCreateReadStruct(0);
  if (ctx->pPng) ctx->pInfo = png_create_info_struct(ctx->pPng);
  if (!ctx->pPng || !ctx->pInfo) {
    if (ctx->pPng) png_destroy_read_struct(&ctx->pPng, nullptr, nullptr);
    ZR_MemFree(ctx, 0);
    return nullptr;
  }
  // Covers only the two set calls below. The buffer is dead once this method returns, so FeedInput
  // arms its own.
  if (setjmp(png_jmpbuf(ctx->pPng))) {
    png_destroy_read_struct(&ctx->pPng, &ctx->pInfo, nullptr);
    ZR_MemFree(ctx, 0);
    return nullptr;
  }
  png_set_progressive_read_fn(ctx->pPng, ctx, HeaderFn, RowFn, EndFn);
  png_set_error_fn(ctx->pPng, m_szLastError, ZR_PngError, ZR_PngWarning);
  return ctx;
}

// Needed after a failed FeedInput as well, which leaves the structures in place.
void CCodec_PngModule::FinishProgressive(CCodec_PngProgressiveContext* context) {
  if (!context) return;
  png_destroy_read_struct(&context->pPng, context->pInfo ? &context->pInfo : nullptr, nullptr);
  context->pFree(context, 0);
}

int CCodec_PngModule::FeedInput(CCodec_PngProgressiveContext* context, const uint8_t* data,
                                uint32_t size, CCodec_ImageAttribute* attributes) {
  if (!context || !context->pPng || context->bFailed) return 0;
  if (setjmp(png_jmpbuf(context->pPng))) {
    context->bFailed = 1;
    // When the client refuses the header, its chunks read so far are already in info, so the
    // attributes are filled although the call returns 0. On the other paths they aren't touched.
    if (attributes && std::strcmp(m_szLastError, "Read Header Callback Error") == 0)
      ZR_PngReadAttributes(context->pPng, context->pInfo, attributes);
    return 0;
  }
  png_process_data(context->pPng, context->pInfo, const_cast<uint8_t*>(data), size);
  return 1;
}
