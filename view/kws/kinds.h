// The kinds of control a face becomes, apart from the rest of the window
// system seam so that code which only sorts faces by kind needs no more.
#pragma once

#include <cstdint>
#include <string_view>

namespace kiv::kws {

// The kinds of control a face becomes (the face's type word); the view
// layer refuses any other type before asking.
enum class Kind : uint8_t {
#define FACE_KIND(name, word) k##name,
#include "view/kws/kinds.def"
};
constexpr int kKindCount = 0
#define FACE_KIND(name, word) + 1
#include "view/kws/kinds.def"
    ;
// The face type word of a kind ("window", "button" ...).
const char* kind_name(Kind kind);
// The kind named by a type word; false for a word that names none.
bool kind_of_name(std::string_view name, Kind* kind);

}  // namespace kiv::kws
