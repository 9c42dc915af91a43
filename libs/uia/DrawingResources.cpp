/*
 * One flag guards the pen and brush caches, so a repeated start answers false before reaching
 * initGDICaches, whose second call would shut both down.
 */
#include "libs/uia/DrawingResources.h"

#include "libs/uia/GDIObjects.h"

namespace Hcy::UIA {

namespace {
bool g_started = false;
}

bool startDrawingResources()
{
    if (g_started) return false;
    if (initGDICaches()) {
        g_started = true;
        return true;
    }
    stopDrawingResources();
    return false;
}

void stopDrawingResources()
{
    shutdownGDICaches();
    g_started = false;
}

bool drawingResourcesStarted()
{
    return g_started;
}

} // namespace Hcy::UIA
