#pragma once
#include <windows.h>
#include "zr_win/shell.h"
