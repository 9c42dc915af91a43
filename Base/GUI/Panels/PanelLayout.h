#pragma once
// The layout as the panel form manager drives it: arranged in the panel
// area whenever that changes size, then walked, handing each placed cell's
// form to the manager (PanelFormManager::placeForm) and ending the walk
// (PanelFormManager::finishPlacement). The layouts register an
// implementation; without one the manager gives the main form the whole
// area.
//
// GUI thread.

#include "libs/uia/Geometry.h"

class PanelFormManager;

class PanelLayout {
public:
    // Arranges the current layout in the rectangle.
    virtual void arrange(const Hcy::UIA::Rect& area) = 0;
    // Places every cell that names a form, then ends the walk.
    virtual void applyToForms(PanelFormManager& forms) = 0;
    // The size the current layout needs at least.
    virtual Hcy::UIA::Size arrangedSize() const = 0;

protected:
    ~PanelLayout() = default;
};
