/*
 * Builds and tears down the set of codec modules, and manages the memory behind a store of Exif
 * tag values. Create runs the private constructor, which fills one interface pointer per module;
 * Destroy runs the destructor, which deletes them. The tag store is independent of the host: its
 * destructor relies on Reset to free the contents before the maps go.
 */
#include "core/codecs/codec_host.h"

#include "core/codecs/codec_basic.h"
#include "core/codecs/codec_bmp.h"
#include "core/codecs/codec_fax.h"
#include "core/codecs/codec_flate.h"
#include "core/codecs/codec_gif.h"
#include "core/codecs/codec_icc.h"
#include "core/codecs/codec_jpeg.h"
#include "core/codecs/codec_jpx.h"
#include "core/codecs/codec_png.h"
#include "core/codecs/codec_tiff.h"
#include "core/codecs/jbig2/jbig2_codec.h"
#include "core/foundation/zr_map.h"

// Modules are created in the host's fixed order.
CCodec_ModuleHost::CCodec_ModuleHost() {
  m_nFlag = 0;
  m_pBasicModule = new CCodec_BasicModule;
  m_pFaxModule = new CCodec_FaxModule;
  m_pJpegModule = new CCodec_JpegModule;
  m_pJpxModule = new CCodec_JpxModule;
  m_pJbig2Module = new CCodec_Jbig2Module;
  m_pIccModule = new CCodec_IccModule;
  m_pPngModule = new CCodec_PngModule;
  m_pGifModule = new CCodec_GifModule;
  m_pBmpModule = new CCodec_BmpModule;
  m_pTiffModule = new CCodec_TiffModule;
  m_pFlateModule = new CCodec_FlateModule;
}

namespace {
// Taking the pointer by reference lets the host's own member become null, not a copy.
template <typename T>
void DeleteModule(T*& module) {
  // T is the interface type, whose virtual destructor makes this run the concrete module's
  // destructor.
  delete module;
  module = nullptr;
}
}  // namespace

CCodec_ModuleHost::~CCodec_ModuleHost() {
  // Not the reverse of creation: Flate, created last, is deleted fourth.
  DeleteModule(m_pBasicModule);
  DeleteModule(m_pFaxModule);
  DeleteModule(m_pJpegModule);
  DeleteModule(m_pFlateModule);
  DeleteModule(m_pIccModule);
  DeleteModule(m_pJpxModule);
  DeleteModule(m_pJbig2Module);
  DeleteModule(m_pTiffModule);
  DeleteModule(m_pPngModule);
  DeleteModule(m_pGifModule);
  DeleteModule(m_pBmpModule);
}

CCodec_ModuleHost* CCodec_ModuleHost::Create() { return new CCodec_ModuleHost; }

void CCodec_ModuleHost::Destroy(CCodec_ModuleHost* host) { delete host; }

CCodec_ExifTagStore::CCodec_ExifTagStore()
    : m_pParsedValues(new CZR_PtrMap), m_pTagValues(new CZR_PtrMap) {}

CCodec_ExifTagStore::~CCodec_ExifTagStore() {
  // Must precede the deletes, because Reset walks both maps to free their values.
  Reset();
  delete m_pParsedValues;
  delete m_pTagValues;
}

void CCodec_ExifTagStore::Reset() {
  ZR_MemFree(m_pRawData, 0);
  m_pRawData = nullptr;
  m_nRawSize = 0;
  for (CZR_PtrMap* map : {m_pParsedValues, m_pTagValues}) {
    if (!map) continue;
    ZR_Position pos = map->GetStartPosition();
    while (pos) {
      void* key;
      void* value;
      // Advances pos, which becomes null after the last pair and ends the loop.
      map->NextPair(pos, key, value);
      ZR_MemFree(value, 0);
    }
    // Drops entries whose values are now dangling, so a later Reset cannot free them twice.
    map->RemoveAll();
  }
}
