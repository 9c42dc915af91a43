#include "libs/uia/ScreenModes.h"

namespace Hcy::UIA {

namespace {
ScreenModeLayer* g_testLayer = nullptr;
} // namespace

// In ScreenModesX11.cpp: the RandR layer of the display connection.
ScreenModeLayer* screenModeLayerX11();

ScreenModeLayer* screenModeLayer() { return g_testLayer ? g_testLayer : screenModeLayerX11(); }

void setScreenModeLayer(ScreenModeLayer* layer) { g_testLayer = layer; }

bool ScreenModeSwitch::switchTo(Point where, Size size, Rect& shown)
{
    if (size.width < 1 || size.height < 1) return false;
    ScreenModeLayer* layer = screenModeLayer();
    if (!layer) return false;
    CrtcState current;
    if (!layer->crtcAt(where, current)) return false;
    if (m_saved && (layer != m_layer || current.crtc != m_saved->crtc)) {
        // Another monitor: the first one gets its own mode back first.
        if (!restore()) return false;
        if (!layer->crtcAt(where, current)) return false;
    }
    const uint64_t mode = layer->findMode(current, size);
    if (mode == 0) return false;
    CrtcState target = current;
    target.mode = mode;
    // A quarter turn shows the mode's width upright.
    const bool turned = (current.rotation & (2 | 8)) != 0;
    const int32_t w = turned ? size.height : size.width;
    const int32_t h = turned ? size.width : size.height;
    target.area = {current.area.left, current.area.top, current.area.left + w, current.area.top + h};
    if (!(target == current) && !layer->apply(target)) return false;
    if (!m_saved) {
        m_saved = current;
        m_layer = layer;
    }
    shown = target.area;
    return true;
}

bool ScreenModeSwitch::restore()
{
    if (!m_saved) return true;
    // The X layer goes with the display connection: nothing is left to
    // bring back once it has (the server resets with its last client or
    // keeps the mode; either way there is no connection to ask).
    if (m_layer != g_testLayer && m_layer != screenModeLayerX11()) {
        m_saved.reset();
        m_layer = nullptr;
        return false;
    }
    if (!m_layer->apply(*m_saved)) return false;
    m_saved.reset();
    m_layer = nullptr;
    return true;
}

} // namespace Hcy::UIA
