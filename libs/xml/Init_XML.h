#pragma once
// Start and stop of the XML library (the Xerces-C platform underneath the
// document wrapper and the SAX framework). Module initialisation calls
// initXMLLibrary once, after the base library; module exit calls
// exitXMLLibrary. Both run on the GUI thread.

#include <cstdint>

inline constexpr int32_t kXMLInterfaceVersion = 0x2000000;
inline constexpr int32_t kXMLLibraryVersion = 0x70001;

// Requires interfaceVersion == 0x2000000 and a version whose low 16 bits are
// 1 and high 16 bits are 7; anything else is a fatal error at "Init_XML".
// Returns the low 16 bits of the version.
int32_t checkXMLVersion(int32_t interfaceVersion, int32_t version);

// A second call is a fatal error. Checks the base library's interface, then
// checkXMLVersion, then initialises the Xerces-C platform (locale "en_US").
void initXMLLibrary(int32_t interfaceVersion, int32_t version);

// Terminates the Xerces-C platform when initXMLLibrary ran; otherwise nothing.
void exitXMLLibrary();

bool isXMLLibraryInitialised();

// Makes sure the Xerces-C platform is initialised without the start-up
// checks (tests, tools and benchmarks that do not run the module start).
// Balanced by exitXMLLibrary.
void ensureXMLPlatform();
