#pragma once
// The longest text a collection entry keeps: its texts (title, comment,
// lyrics, ...) and the names of its cues. What the collection file writes
// must read back, and its reader takes no value longer than
// XmlLimits::collection().maxTokenBytes; a text is bounded where it is set,
// at a length whose written form, escaped as badly as it can be, stays far
// below that limit. A longer text is cut there, and the cut logged.

#include <cstdint>
#include <string_view>

#include "libs/gp/String.h"

// In UTF-16 units.
inline constexpr uint32_t kMaxEntryTextUnits = 65536;

inline bool isEntryTextTooLong(const Hcy::GP::String& text) { return text.size() > kMaxEntryTextUnits; }

// `text` cut to kMaxEntryTextUnits units (one fewer where the last one kept
// would be the first half of a surrogate pair); the cut is logged as a
// warning naming `what`. A text within the limit comes back unchanged.
Hcy::GP::String boundEntryText(const Hcy::GP::String& text, std::string_view what);
