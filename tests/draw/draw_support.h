// What the drawing tests share: the runtime booted once for the program (by
// draw_main.cpp, with an offscreen Qt application for fonts), Kiv source
// evaluated to a value, molding, and the outcome of walking a draw block on
// the recording canvas as one line of text.
#pragma once

#include <string>

#include "runtime/cell.h"
#include "runtime/collector.h"
#include "view/gui/draw.h"

namespace kiv::drawtest {

// Evaluates the source (its words bound in the global context) and answers
// its last value; a language error is thrown as LanguageError.
RootedCell evaluate(const std::string& source);

// The value molded.
std::string mold(const Cell& value);

// Walks the block that the source evaluates to on a recording canvas and
// answers its display list, lines joined by "; ", followed, when the walk
// raised an error, by "; !ID @INDEX MOLDED" (the error's id, the index the
// error's block is positioned at, and that block molded from there). With
// kPrint the formed error is what was printed, after "; printed ".
std::string record(const std::string& source, draw::OnError on_error = draw::OnError::kRaise);

// The text the print hooks received since the last call.
std::string take_printed();

}  // namespace kiv::drawtest
