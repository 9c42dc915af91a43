#pragma once
// The scrolling engine of the toolkit's lists, trees and text fields: a
// content offset, the scroll bars it needs, and the mouse input on them.
//
// A pane is not a control. A host control embeds one beside its Control
// part (ScrollablePaneControl.h is the usual host) and hands it a pointer to
// its rectangle, read on every layout. The pane keeps the offset of the
// content (the content's top-left relative to the viewport's top-left, 0 or
// negative), decides which bars are shown, places the viewport, the tracks,
// the thumbs, the arrows or plus/minus buttons and the corner square, draws
// them, and turns presses, drags, ticks and the wheel into scrolling. The
// host supplies the content size, the steps and what only a control has
// (mouse capture, ticks, repaint, picture ids) and draws its content inside
// the viewport shifted by the offset.
//
// All coordinates are the host rectangle's (form coordinates).
//
// Pane record (little-endian; hosts that have one put it inside their own
// record):
//   u32 version                       1 (anything else: not read)
//   9 panel records                   parts 1-9 (PanelItem.h)
//   i32 bar thickness, i32 arrow gap, i32 thumb inset along, across
//   i32 bar insets left, top, right, bottom
//   i32 outer margins left, top, right, bottom
//   i32 inner margins left, top, right, bottom
//   i32 arrow style, i32 vertical bar mode, horizontal bar mode, corner mode
// Writing versions 0x3000000, 0x3000004 and 0x3000005 had no pane record.
//
// Out-of-range values from a record (negative or huge sizes, unknown styles
// and modes) are kept as read, so a record round-trips (the bar thickness is
// written as it was read or set, never as the width a layout gave the
// track), but layout and
// painting treat them safely: a thickness is taken within 0 .. 2^28, sizes
// never go below 0, an unknown arrow style places and draws no arrows, and
// nothing is drawn outside the host rectangle.
//
// GUI thread only.

#include "libs/tkl/PanelItem.h"
#include "libs/uia/Geometry.h"

#include <array>
#include <cstdint>

namespace Hcy::GP {
class Stream;
class UpdateRegion;
} // namespace Hcy::GP

namespace Hcy::UIA {
class Picture;
}

namespace Hcy::TKL {

class PictureManager;

namespace DETAIL {

// The current scroll action.
enum ScrollPart : int32_t {
    ScrollNone = 0,
    ScrollHorizontalThumb = 1,
    ScrollVerticalThumb = 2,
    ScrollLeftArrow = 3,
    ScrollRightArrow = 4,
    ScrollUpArrow = 5,
    ScrollDownArrow = 6,
    ScrollPageLeft = 7,
    ScrollPageRight = 8,
    ScrollPageUp = 9,
    ScrollPageDown = 10,
    ScrollHorizontalPlus = 11,
    ScrollHorizontalMinus = 12,
    ScrollVerticalPlus = 13,
    ScrollVerticalMinus = 14,
};

class ScrollablePane {
public:
    // The 13 panels. The first nine are the recorded parts 1-9 in their
    // order; the second arrows are used by arrow style 3 only.
    enum Panel : int32_t {
        HorizontalThumb = 0,
        HorizontalTrack,
        VerticalThumb,
        VerticalTrack,
        LeftArrow,  // horizontal plus button in styles 2 and 3
        RightArrow, // horizontal minus button in styles 2 and 3
        UpArrow,    // vertical plus button in styles 2 and 3
        DownArrow,  // vertical minus button in styles 2 and 3
        Corner,
        SecondLeftArrow,
        SecondRightArrow,
        SecondUpArrow,
        SecondDownArrow,
        kPanelCount,
    };
    static constexpr int32_t kRecordedPanels = 9;
    static constexpr uint32_t kRecordVersion = 1;
    static constexpr uint32_t kThumbColour = 0xFF516861;
    static constexpr uint32_t kTrackColour = 0xFFB0B0B0;
    // Arrow placement 0 stands for this one: one arrow at each end.
    static constexpr int32_t kDefaultArrowPlacement = 3;
    // A thumb shorter than this is still grabbed this far around its centre.
    static constexpr int32_t kMinThumbHit = 16;
    // Ticks between the first step of a held arrow or track and the repeats.
    static constexpr int32_t kRepeatDelay = 10;
    static constexpr int32_t kRepeatTickId = 0;

    struct Thumb {
        int32_t position = 0; // how far the thumb is moved back from the track end (0 or negative)
        int32_t length = 0;
        friend bool operator==(const Thumb&, const Thumb&) = default;
    };
    struct Step {
        int32_t dx = 0, dy = 0;
        friend bool operator==(const Step&, const Step&) = default;
    };

    // `hostRect` outlives the pane (the host's own rectangle).
    explicit ScrollablePane(const UIA::Rect* hostRect);
    virtual ~ScrollablePane() = default;
    ScrollablePane(const ScrollablePane&) = delete;
    ScrollablePane& operator=(const ScrollablePane&) = delete;

    // ---- settings (each followed by layout and repaint when it changed) ----
    // Negative and unchanged values are ignored.
    virtual void setMarginTop(int32_t value);
    virtual void setMarginBottom(int32_t value);
    virtual void setMarginLeft(int32_t value);
    virtual void setMarginRight(int32_t value);
    virtual void setMargins(int32_t value);

    // ---- the offset ----
    // Clamped unless `unclamped`: within viewport - content .. 0 when the
    // content is larger than the viewport, else 0. No change does nothing;
    // a change updates the thumbs and repaints.
    virtual void scrollTo(int32_t x, int32_t y, bool unclamped = false);

    // ---- host services ----
    virtual bool captureMouse() = 0;
    virtual bool hasMouseCapture() const = 0;
    virtual bool releaseMouseCapture() = 0;
    virtual void startRepeatTick(int32_t id, int32_t period) = 0;
    virtual void stopRepeatTick(int32_t id) = 0;
    virtual void getContentSize(int32_t& width, int32_t& height) = 0;
    virtual int32_t getLineStep() { return 10; }
    virtual int32_t getColumnStep() { return 10; }

    virtual void layout();
    virtual void updateThumbs();
    virtual void repaint() = 0;
    // Points a panel's picture reference at an id through the host's
    // picture manager (kept for later without one).
    virtual bool setPanelPicture(PanelItem& panel, uint32_t id) = 0;

    // ---- painting ----
    virtual void paintBar(UIA::Picture& picture, bool vertical);
    virtual void paintArrows(UIA::Picture& picture, bool vertical);
    virtual void paintCorner(UIA::Picture& picture);

    // ---- hooks ----
    // A Ctrl-drag on a thumb reports how far it moved as a fraction of the
    // viewport; true asks for a repaint.
    virtual bool fineScrollHorizontal(float fraction);
    virtual bool fineScrollVertical(float fraction);
    // Each once per press, on the release.
    virtual void onHorizontalPlus() {}
    virtual void onHorizontalMinus() {}
    virtual void onVerticalPlus() {}
    virtual void onVerticalMinus() {}
    virtual void onFineDragEnded() {}
    virtual Step getStep(int32_t part) const;
    virtual void onScrollActionBegin(int32_t part);
    virtual void onScrollActionEnd() {}

    // ---- resources ----
    // Acquires the panels' pictures, sizes the panels to them, recomputes
    // the minimum thumb lengths and lays out.
    virtual void attachResources(PictureManager* pictures);
    // Releases every picture; the outer margins become 0.
    virtual void detachResources(PictureManager* pictures);

    // ---- input ----
    // True when the pane consumed the event: ticks (2), left presses and
    // releases on its parts (1000), moves during an action (1002), the wheel
    // unless wheel mode 0 (1003), the loss of the capture (100001). A held
    // track follows the pointer's moves: its paging stops when the thumb
    // reaches the pointer and resumes when the pointer moves on.
    bool handlePaneEvent(int32_t type, void* event);
    // Per axis viewport / content, 1 when the content fits.
    float getVisibleFractionX() const;
    float getVisibleFractionY() const;

    // ---- non-virtual setters ----
    void setArrowStyle(int32_t style);
    void setArrowPlacement(int32_t placement);
    void setVerticalBarMode(int32_t mode);
    void setHorizontalBarMode(int32_t mode);
    void setCornerMode(int32_t mode);
    void setWheelMode(int32_t mode);
    void setFineFactors(float horizontal, float vertical);
    void setPictureSizedArrows(bool on);
    void setBarInsetTop(int32_t value);
    void setBarInsetBottom(int32_t value);
    void setBarInsetLeft(int32_t value);
    void setBarInsetRight(int32_t value);
    void setBarInsets(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void setArrowGap(int32_t gap);
    void setInnerMargins(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void setBarThickness(int32_t thickness);
    void setThumbInsets(int32_t along, int32_t across);
    // Parts 1-9 in the record's order.
    void setPartType(int32_t part, uint32_t type);
    void setPartPicture(int32_t part, uint32_t id);
    void setPart1Type(uint32_t type) { setPartType(1, type); }
    void setPart2Type(uint32_t type) { setPartType(2, type); }
    void setPart3Type(uint32_t type) { setPartType(3, type); }
    void setPart4Type(uint32_t type) { setPartType(4, type); }
    void setPart5Type(uint32_t type) { setPartType(5, type); }
    void setPart6Type(uint32_t type) { setPartType(6, type); }
    void setPart7Type(uint32_t type) { setPartType(7, type); }
    void setPart8Type(uint32_t type) { setPartType(8, type); }
    void setPart9Type(uint32_t type) { setPartType(9, type); }
    void setPart1Picture(uint32_t id) { setPartPicture(1, id); }
    void setPart2Picture(uint32_t id) { setPartPicture(2, id); }
    void setPart3Picture(uint32_t id) { setPartPicture(3, id); }
    void setPart4Picture(uint32_t id) { setPartPicture(4, id); }
    void setPart5Picture(uint32_t id) { setPartPicture(5, id); }
    void setPart6Picture(uint32_t id) { setPartPicture(6, id); }
    void setPart7Picture(uint32_t id) { setPartPicture(7, id); }
    void setPart8Picture(uint32_t id) { setPartPicture(8, id); }
    void setPart9Picture(uint32_t id) { setPartPicture(9, id); }
    void setPart2Colour(uint32_t colour) { setPanelColour(HorizontalTrack, colour); }
    void setPart4Colour(uint32_t colour) { setPanelColour(VerticalTrack, colour); }
    void setPart9Colour(uint32_t colour) { setPanelColour(Corner, colour); }
    // Both thumbs and the eight arrow panels.
    void setPanelsColour(uint32_t colour);
    void setTracksColour(uint32_t colour);

    // ---- records ----
    // False, nothing changed, for a version other than 1 or a record cut
    // short.
    bool readPane(GP::Stream& stream);
    // False, nothing written, for writing versions without a pane record.
    bool writePane(GP::Stream& stream) const;

    // The bars, arrows and corner inside `region` (after the host's content).
    void paintBars(UIA::Picture& picture, const GP::UpdateRegion& region);

    // Takes the look of another pane (the toolkit template by default):
    // gap, styles, modes, fine factors, panel types, colours and picture
    // ids (never an acquired picture), insets, thickness, margins. Itself
    // or null: nothing.
    void copyLookFrom(const ScrollablePane* from);
    void copyLookFrom();

    // (p, n) for offset s, content c, viewport v, track t, minimum m.
    static Thumb computeThumb(int32_t offset, int32_t content, int32_t viewport, int32_t track, int32_t minimum);
    // The rectangle's rim without its four corner pixels; nothing under
    // 2 x 2 or for colour 0.
    static void drawOutline(UIA::Picture& picture, const UIA::Rect& rect, uint32_t colour);

    // ---- state ----
    int32_t offsetX() const { return m_offsetX; }
    int32_t offsetY() const { return m_offsetY; }
    const UIA::Rect& viewport() const { return m_viewport; }
    const UIA::Rect& rectOf(Panel panel) const { return m_rects[panel]; }
    const PanelItem& panel(Panel panel) const { return m_panels[panel]; }
    bool verticalBarShown() const { return m_verticalShown; }
    bool horizontalBarShown() const { return m_horizontalShown; }
    int32_t scrollPart() const { return m_part; }
    int32_t arrowStyle() const { return m_arrowStyle; }
    int32_t arrowPlacement() const { return m_arrowPlacement; }
    int32_t verticalBarMode() const { return m_verticalMode; }
    int32_t horizontalBarMode() const { return m_horizontalMode; }
    int32_t cornerMode() const { return m_cornerMode; }
    int32_t wheelMode() const { return m_wheelMode; }
    int32_t arrowGap() const { return m_arrowGap; }
    // As set or read (what the record writes), whatever the layout made of
    // it.
    int32_t barThickness() const { return m_barThickness; }
    int32_t thumbInsetAlong() const { return m_thumbAlong; }
    int32_t thumbInsetAcross() const { return m_thumbAcross; }
    // left, top, right, bottom
    const std::array<int32_t, 4>& barInsets() const { return m_barInsets; }
    const std::array<int32_t, 4>& outerMargins() const { return m_outer; }
    const std::array<int32_t, 4>& innerMargins() const { return m_inner; }
    float fineFactorX() const { return m_fineX; }
    float fineFactorY() const { return m_fineY; }
    int32_t minThumbLengthX() const { return m_minThumbX; }
    int32_t minThumbLengthY() const { return m_minThumbY; }

protected:
    // Stores the step of a part; recomputed when the part or the viewport
    // size changed since it was stored.
    void setStepForPart(int32_t part);
    PanelItem& panelItem(Panel panel) { return m_panels[panel]; }

private:
    void setPanelColour(Panel panel, uint32_t colour);
    void changed();
    bool knownArrowStyle() const { return m_arrowStyle >= 1 && m_arrowStyle <= 3; }
    void placeArrows(bool vertical);
    void updateMinThumbLengths();
    void paintButton(UIA::Picture& picture, const UIA::Rect& rect, uint32_t fill, uint32_t line, bool pressed,
                     int sign) const;
    bool onMouseDown(UIA::Point p, uint32_t modifiers);
    bool pressOnBar(UIA::Point p, uint32_t modifiers, bool vertical);
    void beginDrag(int32_t part, int32_t coordinate, uint32_t modifiers);
    void startRepeat(int32_t part);
    void repeatTick();
    bool dragThumb(UIA::Point p, uint32_t modifiers);
    bool endAction();
    bool onWheel(int32_t amount, bool verticalWheel, uint32_t modifiers);

    const UIA::Rect* m_hostRect;
    std::array<PanelItem, kPanelCount> m_panels;
    std::array<UIA::Rect, kPanelCount> m_rects{};
    UIA::Rect m_viewport;
    int32_t m_contentWidth = 0, m_contentHeight = 0;
    int32_t m_offsetX = 0, m_offsetY = 0;
    bool m_verticalShown = false, m_horizontalShown = false;

    int32_t m_arrowGap = 3;
    // The bar thickness as set or read, and the thickness each bar is laid
    // out with (within 0 .. 2^28, or a fixed-size track picture's).
    int32_t m_barThickness = 12;
    int32_t m_verticalThickness = 12, m_horizontalThickness = 12;
    int32_t m_thumbAlong = 2, m_thumbAcross = 2;
    std::array<int32_t, 4> m_barInsets{3, 3, 3, 3};
    std::array<int32_t, 4> m_outer{0, 0, 0, 0};
    std::array<int32_t, 4> m_inner{0, 0, 0, 0};
    int32_t m_arrowStyle = 0;
    int32_t m_arrowPlacement = 0;
    int32_t m_verticalMode = 1, m_horizontalMode = 1;
    int32_t m_cornerMode = 1;
    int32_t m_wheelMode = 1;
    float m_fineX = 0.1f, m_fineY = 0.1f;
    int32_t m_minThumbX = 4, m_minThumbY = 4;
    bool m_pictureSizedArrows = false;

    // The current action.
    int32_t m_part = ScrollNone;
    int32_t m_startCoordinate = 0;
    int32_t m_startOffsetX = 0, m_startOffsetY = 0;
    bool m_fine = false;
    bool m_shift = false;
    UIA::Point m_click;
    int32_t m_countdown = 0;
    // The stored step, the part and viewport size it was computed for.
    Step m_step;
    int32_t m_stepPart = -1;
    int32_t m_stepViewportWidth = -1, m_stepViewportHeight = -1;
};

// The toolkit's template look: one pane with the defaults, made on first
// use; hosts copy from it with copyLookFrom(). Its picture-id setter keeps
// ids without a picture manager.
class StaticScrollablePaneInitializer : public ScrollablePane {
public:
    StaticScrollablePaneInitializer() : ScrollablePane(&m_empty) {}
    static StaticScrollablePaneInitializer& instance();

    bool captureMouse() override { return false; }
    bool hasMouseCapture() const override { return false; }
    bool releaseMouseCapture() override { return false; }
    void startRepeatTick(int32_t, int32_t) override {}
    void stopRepeatTick(int32_t) override {}
    void getContentSize(int32_t& width, int32_t& height) override { width = height = 0; }
    void repaint() override {}
    bool setPanelPicture(PanelItem& panel, uint32_t id) override { return panel.setPictureId(id, nullptr); }

private:
    UIA::Rect m_empty;
};

} // namespace DETAIL

} // namespace Hcy::TKL
