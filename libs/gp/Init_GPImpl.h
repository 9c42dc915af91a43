#pragma once
// Shared between the library's start-up and its message box and fatal-error
// code (kept in separate units so that users of the message box do not pull
// in the whole start-up).

#include <cstdint>

namespace Hcy::GP {

// The unit name fatal errors of start-up report.
inline constexpr const char* kInitUnitName = "Init_GP";

// Stores the application code and the caption (cut to 255 characters,
// "Halcyra" when null).
void storeLibraryStartValues(uint32_t applicationCode, const char16_t* caption);

} // namespace Hcy::GP
