// The platform's GDI+ module loaded the way programs load it (LoadLibrary
// of "GDIPLUS.DLL" from the system folder), with the flat functions the
// tests call.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/gdiplus/gdiplus_flat.h"

// Binds the GDI+ flat API at run time, so that the tests call it through exports looked up by
// name. Load opens the DLL and has Get fill the pointers; until then they hold no usable value, so
// a test calls Load first. The destructor releases the module, and no pointer may be called after
// that.
struct Gp {
  HMODULE m = nullptr;
  GpStatus (*Startup)(ULONG_PTR*, const GdiplusStartupInput*, void*);
  GpStatus (*CreateFromHDC)(HDC, GpGraphics**);
  GpStatus (*DeleteGraphics)(GpGraphics*);
  GpStatus (*SetPageUnit)(GpGraphics*, int);
  GpStatus (*SetSmoothingMode)(GpGraphics*, int);
  GpStatus (*SetPixelOffsetMode)(GpGraphics*, int);
  GpStatus (*SetInterpolationMode)(GpGraphics*, int);
  GpStatus (*CreateSolidFill)(ARGB, GpBrush**);
  GpStatus (*DeleteBrush)(GpBrush*);
  // Points and type bytes run in parallel. A byte keeps the kind in its low bits and flags above:
  // 1 | 0x80 is a line point that closes its figure.
  GpStatus (*CreatePath2)(const GpPointF*, const BYTE*, INT, int, GpPath**);
  GpStatus (*DeletePath)(GpPath*);
  GpStatus (*FillPath)(GpGraphics*, GpBrush*, GpPath*);
  GpStatus (*CreatePen1)(ARGB, REAL, int, GpPen**);
  GpStatus (*DeletePen)(GpPen*);
  GpStatus (*SetPenLineJoin)(GpPen*, int);
  GpStatus (*SetPenMiterLimit)(GpPen*, REAL);
  GpStatus (*DrawPath)(GpGraphics*, GpPen*, GpPath*);
  GpStatus (*DrawLineI)(GpGraphics*, GpPen*, INT, INT, INT, INT);
  GpStatus (*CreateMatrix2)(REAL, REAL, REAL, REAL, REAL, REAL, GpMatrix**);
  GpStatus (*DeleteMatrix)(GpMatrix*);
  GpStatus (*SetWorldTransform)(GpGraphics*, GpMatrix*);
  GpStatus (*CreateBitmapFromScan0)(INT, INT, INT, int, BYTE*, GpImage**);
  GpStatus (*SetImagePalette)(GpImage*, const ColorPalette*);
  // Three corners place the image: upper left, upper right, lower left. A second point left of the
  // first, as x 20 then 15, mirrors it.
  GpStatus (*DrawImagePointsI)(GpGraphics*, GpImage*, const GpPoint*, INT);
  GpStatus (*DisposeImage)(GpImage*);
  // Load leaves this unset; a test aims it with Get at one export after another.
  GpStatus (*Stub)(...);

  template <typename F>
  void Get(F* f, const char* name) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
    // A failed assertion returns from Get alone, so Load goes on and one run reports every missing
    // export.
    ASSERT_NE(*f, nullptr) << name;
  }
  void Load() {
    m = LoadLibraryA("GDIPLUS.DLL");
    ASSERT_NE(m, nullptr);
    Get(&Startup, "GdiplusStartup");
    Get(&CreateFromHDC, "GdipCreateFromHDC");
    Get(&DeleteGraphics, "GdipDeleteGraphics");
    Get(&SetPageUnit, "GdipSetPageUnit");
    Get(&SetSmoothingMode, "GdipSetSmoothingMode");
    Get(&SetPixelOffsetMode, "GdipSetPixelOffsetMode");
    Get(&SetInterpolationMode, "GdipSetInterpolationMode");
    Get(&CreateSolidFill, "GdipCreateSolidFill");
    Get(&DeleteBrush, "GdipDeleteBrush");
    Get(&CreatePath2, "GdipCreatePath2");
    Get(&DeletePath, "GdipDeletePath");
    Get(&FillPath, "GdipFillPath");
    Get(&CreatePen1, "GdipCreatePen1");
    Get(&DeletePen, "GdipDeletePen");
    Get(&SetPenLineJoin, "GdipSetPenLineJoin");
    Get(&SetPenMiterLimit, "GdipSetPenMiterLimit");
    Get(&DrawPath, "GdipDrawPath");
    Get(&DrawLineI, "GdipDrawLineI");
    Get(&CreateMatrix2, "GdipCreateMatrix2");
    Get(&DeleteMatrix, "GdipDeleteMatrix");
    Get(&SetWorldTransform, "GdipSetWorldTransform");
    Get(&CreateBitmapFromScan0, "GdipCreateBitmapFromScan0");
    Get(&SetImagePalette, "GdipSetImagePalette");
    Get(&DrawImagePointsI, "GdipDrawImagePointsI");
    Get(&DisposeImage, "GdipDisposeImage");
  }
  ~Gp() {
    // Null when Load never ran or could not open the DLL.
    if (m) FreeLibrary(m);
  }
};
