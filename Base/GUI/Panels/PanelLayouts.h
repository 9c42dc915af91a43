#pragma once
// The layout manager as the panel form manager's layout: the manager's
// current layout is arranged in the panel area whenever that changes size
// and walked into the panel form manager, each cell that names a form
// placed there by its form id. When the manager reads its list anew (the
// settings were loaded), the layout is arranged and walked again.
//
// It attaches itself to both on construction (the manager's placement
// target and observer, the form manager's layout) and detaches on
// destruction; a manager destroyed first is noticed (it is no longer the
// process's instance) and left alone.
//
// GUI thread.

#include "Base/GUI/Layouts/LayoutFormTarget.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Panels/PanelLayout.h"

#include <cstdint>

#include <functional>

class PanelFormManager;

class PanelLayouts : public PanelLayout, public LayoutFormTarget, public LayoutMgrSink {
public:
    PanelLayouts(LayoutManager& layouts, PanelFormManager& forms);
    ~PanelLayouts();
    PanelLayouts(const PanelLayouts&) = delete;
    PanelLayouts& operator=(const PanelLayouts&) = delete;

    // ---- PanelLayout ----
    void arrange(const Hcy::UIA::Rect& area) override;
    void applyToForms(PanelFormManager& forms) override;
    Hcy::UIA::Size arrangedSize() const override;

    // ---- LayoutFormTarget ----
    void placeForm(const LayoutSlot& slot, int32_t x, int32_t y, int32_t width, int32_t height, bool visible) override;
    void finishPlacement() override;
    void setFrameOption(uint8_t option) override { m_frameOption = option; }
    uint8_t frameOption() const { return m_frameOption; }

    // ---- LayoutMgrSink ----
    void layoutsReloaded() override;

    // Called at the end of every walk, also of one the layout manager makes
    // on its own (a view control re-applying the layout): forms the window
    // places itself go back over the layout's.
    void setAfterWalk(std::function<void()> afterWalk) { m_afterWalk = std::move(afterWalk); }

private:
    // The manager while it lives; null once it is gone.
    LayoutManager* live() const;

    LayoutManager& m_layouts;
    PanelFormManager& m_forms;
    uint8_t m_frameOption = 0;
    bool m_mainPlaced = false;
    std::function<void()> m_afterWalk;
};
