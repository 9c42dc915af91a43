#pragma once
// Start of the media library (decoders, the Ogg Vorbis encoder and the
// Icecast upstream). Module initialisation calls initMediaLibrary once,
// after the XML library's start; module exit calls exitMediaLibrary. Both
// run on the GUI thread.

#include <cstdint>

namespace Hcy::MEDIA {

inline constexpr int32_t kMediaInterfaceVersion = 0x2000000;
inline constexpr int32_t kMediaLibraryVersion = 0x70001;

// A second call is a fatal error. Checks the base library against the
// versions this library was built for first, then the caller's values:
// interface 0x2000000, a version with 1 in its low and 7 in its high 16
// bits; each mismatch is a fatal error at "Init_MEDIA".
void initMediaLibrary(int32_t interfaceVersion, int32_t version);
// Lets a later module start initialise the library again.
void exitMediaLibrary();
bool isMediaLibraryInitialised();

} // namespace Hcy::MEDIA
