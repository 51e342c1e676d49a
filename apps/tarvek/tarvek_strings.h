// Tarvek's texts through the language module.
#pragma once

#include "apps/tarvek/tarvek_lang.h"
