#pragma once
// Start-up and shut-down of the toolkit, and its resource-writing version.
//
// The application module starts the toolkit once, after the base and
// windowing libraries, with the interface version it was built against, and
// ends it at module exit. The start checks the versions of the two libraries
// below and the caller's, takes a use of the update-region node pool and
// fills the control factory with the toolkit's own control types; the
// application registers its own types afterwards. The end clears both
// registries (the application's types included) and gives the pool back.
//
// GUI thread only.

#include <cstdint>

namespace Hcy::TKL {

// The interface and library version the toolkit implements (high 16 bits
// of the library version the major version, low 16 the revision).
constexpr uint32_t kTKLInterfaceVersion = 0x4010000;
constexpr uint32_t kTKLLibraryVersion = 0x70001;

// The record versions every writer of a toolkit record chooses by.
constexpr uint32_t kResourceWritingVersion = 0x7FFFF000;

// A second start, or versions other than the toolkit's, end the process
// (fatal error at "Init_TKL"). False when the node pool cannot be had; the
// partial start is undone then.
bool initToolkit(uint32_t interfaceVersion, uint32_t version);
// May be called in either state; a new start is allowed afterwards.
void exitToolkit();
bool isToolkitInitialised();

// Returns when the caller's words are the toolkit's: the interface version,
// then the revision, then the major version, each a fatal error of its own.
void checkTKLVersion(uint32_t interfaceVersion, uint32_t version);

// The resource-writing version; kResourceWritingVersion unless a test or a
// tool that must write older records chose another.
uint32_t getResourceWritingVersion();
void setResourceWritingVersion(uint32_t version);

} // namespace Hcy::TKL
