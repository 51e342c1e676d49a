// NetBIOS, as far as programs use it to read adapter addresses.
#pragma once

#include "zr_win/netapi.h"
