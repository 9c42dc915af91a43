#pragma once
// The windowing library's interface version and the check its users run
// against it when they start.

#include <cstdint>

namespace Hcy::UIA {

// The interface version of the windowing library and its library version
// (high 16 bits the major version, low 16 bits the revision).
constexpr uint32_t kUIAInterfaceVersion = 0x4000000;
constexpr uint32_t kUIALibraryVersion = 0x70001;

// Returns when the versions match this library's; otherwise a fatal error
// at "Init_UIA" (line 188 interface version, 191 revision, 194 major
// version).
void checkUIAVersion(uint32_t interfaceVersion, uint32_t libraryVersion);

} // namespace Hcy::UIA
