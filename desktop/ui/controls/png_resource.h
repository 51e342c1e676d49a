// Decoding the program's "PNG" resources through the codec module host the
// application object keeps.
#pragma once

class CCodec_ModuleHost;
class CZR_DIBitmap;

// Implemented by the application class that owns the imaging core's codec
// module host; the controls find it through the current application object
// (tests supply their own).
class IZR_CodecHostOwner {
 public:
  virtual CCodec_ModuleHost* GetCodecModuleHost() const = 0;

 protected:
  ~IZR_CodecHostOwner() = default;
};

// The codec module host of the current application object, or null.
CCodec_ModuleHost* ZR_AppCodecHost();

// Decodes the program's "PNG" resource `resourceId` at screen gamma 2.2 into
// an 8-bit grey, 24-bit RGB or 32-bit ARGB bitmap (the caller deletes it);
// null for a missing resource, no codec host, an undecodable image or an
// unsupported colour type.
CZR_DIBitmap* LoadPngResource(int resourceId);
