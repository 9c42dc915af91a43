#pragma once
// The genre names of ID3v1 tags: a tag stores its genre as a number, which
// stands for a name of this fixed list (the 80 names of the ID3v1 standard
// and the 68 of its common extension).

#include <cstdint>

inline constexpr int32_t kId3v1GenreCount = 148;

// The name of genre number 0..147 ("Blues" .. "Synthpop"); the empty text
// for any other number. Any thread.
const char16_t* id3v1GenreName(int32_t number);
