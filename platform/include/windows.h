// The Windows interfaces the system calls, as the platform layer provides
// them on Linux. Each module of the layer keeps its declarations in a header
// of its own under zr_win/; this header gathers those that exist.
#pragma once

#include "zr_win/types.h"
#include "zr_win/sync.h"

#if __has_include("zr_win/error.h")
#include "zr_win/error.h"
#endif
#if __has_include("zr_win/codepage.h")
#include "zr_win/codepage.h"
#endif
#if __has_include("zr_win/wcrt.h")
#include "zr_win/wcrt.h"
#endif
#if __has_include("zr_win/file.h")
#include "zr_win/file.h"
#endif
#if __has_include("zr_win/module.h")
#include "zr_win/module.h"
#endif
#if __has_include("zr_win/version.h")
#include "zr_win/version.h"
#endif
#if __has_include("zr_win/time.h")
#include "zr_win/time.h"
#endif
#if __has_include("zr_win/thread.h")
#include "zr_win/thread.h"
#endif
#if __has_include("zr_win/gdi.h")
#include "zr_win/gdi.h"
#endif
#if __has_include("zr_win/gdi_font.h")
#include "zr_win/gdi_font.h"
#endif
#if __has_include("zr_win/gdi_text.h")
#include "zr_win/gdi_text.h"
#endif
#if __has_include("zr_win/gdi_print.h")
#include "zr_win/gdi_print.h"
#endif
#if __has_include("zr_win/user.h")
#include "zr_win/user.h"
#endif
#if __has_include("zr_win/user_paint.h")
#include "zr_win/user_paint.h"
#endif
#if __has_include("zr_win/user_input.h")
#include "zr_win/user_input.h"
#endif
#if __has_include("zr_win/user_display.h")
#include "zr_win/user_display.h"
#endif
#if __has_include("zr_win/user_controls.h")
#include "zr_win/user_controls.h"
#endif
#if __has_include("zr_win/shell.h")
#include "zr_win/shell.h"
#endif
#if __has_include("zr_win/registry.h")
#include "zr_win/registry.h"
#endif
#if __has_include("zr_win/security.h")
#include "zr_win/security.h"
#endif
#if __has_include("zr_win/locale.h")
#include "zr_win/locale.h"
#endif
#if __has_include("zr_win/resource.h")
#include "zr_win/resource.h"
#endif
