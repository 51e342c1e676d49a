// The imaging core's fixed start-up and shut-down order, as the host program
// runs it on its UI thread.
//
// Start: the codec module host; the graphics module, handed the host; the
// document core's module manager, handed the host; then the program's own
// language module. Exit: the language module first; then the core module
// manager, the graphics module and the codec module host, in this order.
#pragma once

class CCodec_ModuleHost;

// The program's own stages around the imaging core. The language module
// (desktop UI support) starts after the core is up and stops before it goes
// down; either hook may be null.
struct ZR_ImagingCoreHooks {
  void (*StartLanguageModule)(void* data) = nullptr;
  void (*StopLanguageModule)(void* data) = nullptr;
  void* data = nullptr;
};

// Brings the core up; returns the codec module host, which the program keeps
// for the controls that decode images (null when it could not be created:
// the graphics module and the core module manager are created all the same,
// as the host program does not check). When memory runs out on the way up
// (std::bad_alloc from below), what was made is taken down before the
// exception goes on.
CCodec_ModuleHost* ZR_StartImagingCore(const ZR_ImagingCoreHooks* hooks = nullptr);

// Takes the core down in the exit order; host is what ZR_StartImagingCore
// returned.
void ZR_StopImagingCore(CCodec_ModuleHost* host, const ZR_ImagingCoreHooks* hooks = nullptr);
