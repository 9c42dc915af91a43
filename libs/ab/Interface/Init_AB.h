#pragma once
// Start and exit of the audio bridge library. Starting it checks the base
// library and the DSP library it was built against, checks its own versions
// and starts the DSP library.

#include <cstdint>

namespace Hcy::AB {

constexpr uint32_t kABInterfaceVersion = 0x3010000;
constexpr uint32_t kABLibraryVersion = 0x70001;

// A second start while started, or a version mismatch, is a fatal error at
// "Init_AB" that ends the process. False (nothing started) when the DSP
// library's start throws. GUI thread, at start-up.
bool initAudioBridgeLibrary(uint32_t interfaceVersion = kABInterfaceVersion, uint32_t version = kABLibraryVersion);
// Stops the DSP library and marks this one stopped.
void exitAudioBridgeLibrary();
bool isAudioBridgeLibraryStarted();

// Interface 0x3010000, revision (low 16 bits) 1, version 0x70000-0x7FFFF;
// anything else is a fatal error at the line of the failed test.
void checkABVersion(uint32_t interfaceVersion, uint32_t version);

// Lines of "Init_AB" that the fatal errors name.
enum InitABLine : int {
    kInitABSecondStartLine = 45,
    kInitABInterfaceLine = 94,
    kInitABRevisionLine = 97,
    kInitABVersionLine = 100,
};

} // namespace Hcy::AB
