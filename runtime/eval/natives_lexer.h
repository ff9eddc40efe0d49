// The lexer's native: transcode (106), which loads source text or UTF-8
// bytes into values, or only scans them (/scan, /prescan), and with /trace
// calls a function for each lexer event. It follows the native entry
// convention (runtime/eval/natives.h).
#pragma once

#include "runtime/eval/natives.h"
