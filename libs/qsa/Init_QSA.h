#pragma once
// Start and exit of the audio device library.

#include <cstdint>

namespace Hcy::QSA {

constexpr uint32_t kQSAInterfaceVersion = 0x3000000;
constexpr uint32_t kQSALibraryVersion = 0x70001;

// Checks the base library's and this library's versions and marks the
// library started. A second start without an exit in between, or a version
// mismatch, is a fatal error that ends the process. GUI thread.
bool initAudioDeviceLibrary(uint32_t interfaceVersion = kQSAInterfaceVersion,
                            uint32_t libraryVersion = kQSALibraryVersion);
// Clears the started mark so the library may start again; releases nothing
// else. Without a start it changes nothing.
void exitAudioDeviceLibrary();
bool isAudioDeviceLibraryStarted();

// Fatal error at "Init_QSA" line 94 (interface), 97 (revision), 100 (major).
void checkQSAVersion(uint32_t interfaceVersion, uint32_t libraryVersion);

} // namespace Hcy::QSA
