#pragma once
// The shared drawing resources of the windowing library (the pen and brush
// caches of GDIObjects.h), prepared once at the library's start before any
// window paints and released at its shut-down.
//
// GUI thread only.

namespace Hcy::UIA {

// True when this call prepared the resources; false when they were started
// already (the first start stays in force) or could not be prepared (then
// nothing is left prepared).
bool startDrawingResources();
// Releases the resources; harmless when nothing was started.
void stopDrawingResources();
bool drawingResourcesStarted();

} // namespace Hcy::UIA
