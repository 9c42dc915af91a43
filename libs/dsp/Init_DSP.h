#pragma once
// Start and exit of the DSP library.

#include <cstdint>

namespace Hcy::DSP {

constexpr uint32_t kDSPInterfaceVersion = 0x2010000;
constexpr uint32_t kDSPLibraryVersion = 0x70001;

// Checks the versions a caller was built against; returns the revision (the
// low 16 bits of version). A wrong interface version, revision or major
// version is a fatal error at ".\src\Init_DSP" line 90, 93 or 96.
uint32_t checkDSPVersion(uint32_t interfaceVersion, uint32_t version);

// Checks the base library's and this library's versions and marks the
// library started; true. A second start while started is a fatal error
// (line 52). GUI thread, at start-up.
bool initDSP(uint32_t interfaceVersion = kDSPInterfaceVersion, uint32_t version = kDSPLibraryVersion);
// Marks the library stopped.
void exitDSP();
bool isDSPStarted();

} // namespace Hcy::DSP
