#pragma once
// The splitter, type "Splitter": the draggable bar between two side-by-side
// panes (two sub-form controls of one host form), such as the browser's
// folder tree and track list. A drag moves the boundary within the
// minimum widths of the panes' forms (the right pane's minimum wins) and
// tells the listeners the new ratio of the left pane's width to both.
//
// Idle until the owning form sets the host form and then the panes; it
// works only when the panes lie side by side (horizontal). Its record part
// is the toolkit switch's, read and written by the switch. Over the bar the
// pointer shows the left-right size arrows unless the owning form sets
// another shape.
//
// GUI thread only.

#include "libs/tkl/SwitchControl.h"

#include <vector>

namespace Hcy::TKL {
class Form;
class SubFormControl;
} // namespace Hcy::TKL

class SplitterControlSink {
public:
    virtual ~SplitterControlSink() = default;
    virtual void onSplitterMoved(float ratio) = 0;
};

class SplitterControl : public Hcy::TKL::SwitchControl {
public:
    SplitterControl();

    static const char* registeredTypeName() { return "Splitter"; }
    static Hcy::TKL::Control* create() { return new SplitterControl; }

    // Listeners may add or remove themselves while they are told.
    void addSink(SplitterControlSink* sink);
    void removeSink(SplitterControlSink* sink);

    // Stores the host form and fits the panes to its width (a move of 0).
    virtual void setHostForm(Hcy::TKL::Form* host);
    // Stores the panes (the host form first), keeps the distance from the
    // right pane's right edge to the host's right edge, repaints.
    void setPanes(Hcy::TKL::SubFormControl* left, Hcy::TKL::SubFormControl* right, bool horizontal);
    // Moves the boundary to trunc(both widths x ratio) (side by side only).
    void setRatio(float ratio);
    // Left width / both widths; 0.5 unless side by side.
    float getRatio() const;
    // Moves the boundary by `movement` pixels within the forms' minimum
    // widths; nothing unless side by side with a hosted form in each pane.
    void applyPosition(int32_t movement);

    void setCursorKind(uint32_t kind) { m_cursorKind = kind; }
    bool dragging() const { return m_dragging; }

    // A button press starts a drag (capturing the mouse), a release ends
    // it; a move shows the splitter's pointer and, while dragging, moves
    // the boundary by the pointer's movement. Then the switch's handling.
    bool handleEvent(int32_t type, void* event) override;

private:
    std::vector<SplitterControlSink*> m_sinks;
    Hcy::TKL::Form* m_host = nullptr;
    bool m_horizontal = false;
    Hcy::TKL::SubFormControl* m_left = nullptr;
    Hcy::TKL::SubFormControl* m_right = nullptr;
    int32_t m_rightOffset = 0;
    bool m_dragging = false;
    int32_t m_lastX = 0;
    int32_t m_lastY = 0;
    uint32_t m_cursorKind;
};
