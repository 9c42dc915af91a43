/*
 * Keeps a pair of scroll bars, with arrows and a corner, around a viewport inside a host
 * rectangle, and turns mouse input into a scroll offset. Most setters end in changed(), which runs
 * layout() and then repaints; layout() chooses the bars, cuts the tracks, clamps the offset and
 * hands over to updateThumbs(). handlePaneEvent() takes input: a left press stores the hit part in
 * m_part, moves and timer ticks act on that part, and endAction() clears it on release or lost
 * capture. Clamped offsets are zero or negative. The content size and the capture come from the
 * host through virtual calls.
 */
#include "libs/tkl/ScrollablePane.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Hcy::TKL::DETAIL {

namespace {

// Coordinates are worked out in 64 bits and kept within this bound, so
// absurd sizes from a record can neither overflow nor make a width that
// does not fit 32 bits.
constexpr int64_t kCoordinateLimit = int64_t(1) << 29;

// The limit is 2 to the power 29, so two bounded coordinates differ by at most 2 to the power 30,
// which still fits an int32_t.
int32_t bounded(int64_t value) { return int32_t(std::clamp(value, -kCoordinateLimit, kCoordinateLimit)); }

// A rectangle never given the wrong way round: an edge before its opposite
// one is moved onto it.
UIA::Rect makeRect(int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    const int32_t l = bounded(left), t = bounded(top);
    // The left and top edges win: makeRect(10, 0, 4, 5) gives left 10 and right 10, a rectangle of
    // width 0 rather than of width -6.
    return UIA::Rect{l, t, std::max(l, bounded(right)), std::max(t, bounded(bottom))};
}

GP::RegionRect regionOf(const UIA::Rect& r) { return GP::RegionRect{r.left, r.top, r.right, r.bottom}; }

// A stream without storage counts as failed, which spares the callers a null test of their own.
bool streamGood(GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

bool isPicturePanel(const PanelItem& item)
{
    return item.type() == TextPanelPicture || item.type() == TextPanelPictureFitted;
}

// The offset kept within viewport - content .. 0, or 0 when the content
// fits.
int32_t clampOffset(int64_t offset, int64_t viewport, int64_t content)
{
    // With a viewport of 100 and content of 300 the range is -200 to 0, so 50 becomes 0 and -250
    // becomes -200. The early return also keeps std::clamp defined: with content smaller than the
    // viewport its lower bound would lie above its upper one.
    if (content <= viewport) return 0;
    return int32_t(std::clamp<int64_t>(offset, viewport - content, 0));
}

// The writing versions whose records had no pane part.
bool writesNoPane(uint32_t writingVersion)
{
    return writingVersion == 0x3000000 || writingVersion == 0x3000004 || writingVersion == 0x3000005;
}

} // namespace

// The pointer is stored, not read, so a host may pass the address of a member that is not
// constructed yet. The rectangle must outlive the pane, since every layout and paint reads it
// anew. No layout runs here, because virtual calls made during construction would not reach the
// host's overrides.
ScrollablePane::ScrollablePane(const UIA::Rect* hostRect) : m_hostRect(hostRect)
{
    for (PanelItem& item : m_panels) {
        item.setType(TextPanelColour);
        item.setColour(kThumbColour);
    }
    m_panels[HorizontalTrack].setType(TextPanelNone);
    m_panels[HorizontalTrack].setColour(kTrackColour);
    // The track colours count whatever the track type is: paintArrows takes the horizontal track's
    // colour as the fill of the plus and minus buttons on both bars.
    m_panels[VerticalTrack].setType(TextPanelNone);
    m_panels[VerticalTrack].setColour(kTrackColour);
    m_panels[Corner].setColour(kTrackColour);
    // Only sizes matter until the first layout places them.
    for (UIA::Rect& r : m_rects) r = UIA::Rect{0, 0, 12, 12};
}

// ---- settings ---------------------------------------------------------------------

void ScrollablePane::changed()
{
    // The layout must come first, as the repaint draws from the rectangles it leaves behind.
    layout();
    repaint();
}

void ScrollablePane::setMarginTop(int32_t value)
{
    // A negative value is ignored, not cut to zero, and an unchanged one costs no layout. m_outer,
    // like m_barInsets and m_inner, holds left, top, right, bottom in that order, so the top is
    // index 1.
    if (value < 0 || value == m_outer[1]) return;
    m_outer[1] = value;
    changed();
}

void ScrollablePane::setMarginBottom(int32_t value)
{
    if (value < 0 || value == m_outer[3]) return;
    m_outer[3] = value;
    changed();
}

void ScrollablePane::setMarginLeft(int32_t value)
{
    if (value < 0 || value == m_outer[0]) return;
    m_outer[0] = value;
    changed();
}

void ScrollablePane::setMarginRight(int32_t value)
{
    if (value < 0 || value == m_outer[2]) return;
    m_outer[2] = value;
    changed();
}

void ScrollablePane::setMargins(int32_t value)
{
    if (value < 0) return;
    // Setting the four together runs one layout instead of four.
    const std::array<int32_t, 4> margins{value, value, value, value};
    if (margins == m_outer) return;
    m_outer = margins;
    changed();
}

void ScrollablePane::setArrowStyle(int32_t style)
{
    if (style == m_arrowStyle) return;
    m_arrowStyle = style;
    changed();
}

void ScrollablePane::setArrowPlacement(int32_t placement)
{
    if (placement == m_arrowPlacement) return;
    m_arrowPlacement = placement;
    changed();
}

void ScrollablePane::setVerticalBarMode(int32_t mode)
{
    if (mode == m_verticalMode) return;
    m_verticalMode = mode;
    changed();
}

void ScrollablePane::setHorizontalBarMode(int32_t mode)
{
    if (mode == m_horizontalMode) return;
    m_horizontalMode = mode;
    changed();
}

void ScrollablePane::setCornerMode(int32_t mode)
{
    if (mode == m_cornerMode) return;
    m_cornerMode = mode;
    changed();
}

// No layout is needed, since the mode is read when a wheel event arrives: 0 leaves the event to
// others, and 2 swaps the two axes.
void ScrollablePane::setWheelMode(int32_t mode) { m_wheelMode = mode; }

// The factors scale an ordinary thumb drag while Shift is held. A drag started with Ctrl does not
// use them. They are read on each move, so a change takes effect even during a drag.
void ScrollablePane::setFineFactors(float horizontal, float vertical)
{
    m_fineX = horizontal;
    m_fineY = vertical;
}

void ScrollablePane::setPictureSizedArrows(bool on)
{
    if (on == m_pictureSizedArrows) return;
    m_pictureSizedArrows = on;
    changed();
}

void ScrollablePane::setBarInsetTop(int32_t value)
{
    if (value < 0 || value == m_barInsets[1]) return;
    m_barInsets[1] = value;
    changed();
}

void ScrollablePane::setBarInsetBottom(int32_t value)
{
    if (value < 0 || value == m_barInsets[3]) return;
    m_barInsets[3] = value;
    changed();
}

void ScrollablePane::setBarInsetLeft(int32_t value)
{
    if (value < 0 || value == m_barInsets[0]) return;
    m_barInsets[0] = value;
    changed();
}

void ScrollablePane::setBarInsetRight(int32_t value)
{
    if (value < 0 || value == m_barInsets[2]) return;
    m_barInsets[2] = value;
    changed();
}

void ScrollablePane::setBarInsets(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // One negative inset rejects the whole call, so the four are never applied in part.
    if (left < 0 || top < 0 || right < 0 || bottom < 0) return;
    const std::array<int32_t, 4> insets{left, top, right, bottom};
    if (insets == m_barInsets) return;
    m_barInsets = insets;
    changed();
}

void ScrollablePane::setArrowGap(int32_t gap)
{
    if (gap < 0 || gap == m_arrowGap) return;
    m_arrowGap = gap;
    changed();
}

void ScrollablePane::setInnerMargins(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // Negative margins are accepted here, unlike in the outer margins and bar insets. layout()
    // subtracts them, so they make the viewport larger.
    const std::array<int32_t, 4> margins{left, top, right, bottom};
    if (margins == m_inner) return;
    m_inner = margins;
    changed();
}

void ScrollablePane::setBarThickness(int32_t thickness)
{
    // Kept as given, for the record; a negative thickness (only a record
    // can bring one) draws as none.
    m_barThickness = thickness;
    const int32_t t = int32_t(std::clamp<int64_t>(thickness, 0, kCoordinateLimit / 2));
    // This overrides a thickness that a track picture had fixed; the next attachResources() fits
    // the tracks to their pictures again, starting from m_barThickness.
    m_verticalThickness = m_horizontalThickness = t;
    m_rects[VerticalTrack].right = m_rects[VerticalTrack].left + t;
    m_rects[VerticalThumb].right = m_rects[VerticalThumb].left + t;
    m_rects[HorizontalTrack].bottom = m_rects[HorizontalTrack].top + t;
    m_rects[HorizontalThumb].bottom = m_rects[HorizontalThumb].top + t;
    m_rects[Corner].right = m_rects[Corner].left + t;
    m_rects[Corner].bottom = m_rects[Corner].top + t;
    // layout() works out the tracks and the corner afresh, but placeArrows() reads an arrow's size
    // from its old rectangle. The squares made here are therefore the arrows' real sizes: a
    // thickness of 12 gives arrows of 12 by 12, unless a picture changes that.
    for (Panel arrow : {LeftArrow, RightArrow, UpArrow, DownArrow, SecondLeftArrow, SecondRightArrow, SecondUpArrow,
                        SecondDownArrow}) {
        UIA::Rect& r = m_rects[arrow];
        r.right = r.left + t;
        r.bottom = r.top + t;
    }
    changed();
}

void ScrollablePane::setThumbInsets(int32_t along, int32_t across)
{
    m_thumbAlong = along;
    m_thumbAcross = across;
    // The insets move neither the tracks nor the viewport, so the thumbs alone are worked out
    // again.
    updateThumbs();
    repaint();
}

void ScrollablePane::setPartType(int32_t part, uint32_t type)
{
    // Parts are numbered from 1 and panels from 0, so part 1 is m_panels[0]. Numbers outside the
    // recorded panels are ignored.
    if (part < 1 || part > kRecordedPanels) return;
    if (m_panels[size_t(part - 1)].setType(type)) changed();
}

void ScrollablePane::setPartPicture(int32_t part, uint32_t id)
{
    if (part < 1 || part > kRecordedPanels) return;
    if (setPanelPicture(m_panels[size_t(part - 1)], id)) changed();
}

void ScrollablePane::setPanelColour(Panel panel, uint32_t colour)
{
    if (m_panels[panel].setColour(colour)) changed();
}

void ScrollablePane::setPanelsColour(uint32_t colour)
{
    // In the loop the call stands before the `|| any`, so short-circuiting cannot skip a panel
    // once one has changed. The layout then runs once, at the end, and only if some colour
    // differed.
    bool any = false;
    for (Panel p : {HorizontalThumb, VerticalThumb, LeftArrow, RightArrow, UpArrow, DownArrow, SecondLeftArrow,
                    SecondRightArrow, SecondUpArrow, SecondDownArrow})
        any = m_panels[p].setColour(colour) || any;
    if (any) changed();
}

void ScrollablePane::setTracksColour(uint32_t colour)
{
    bool any = m_panels[HorizontalTrack].setColour(colour);
    any = m_panels[VerticalTrack].setColour(colour) || any;
    if (any) changed();
}

// ---- layout -----------------------------------------------------------------------

void ScrollablePane::layout()
{
    // Without a host rectangle everything is laid out in an empty one. The sums below are in 64
    // bits, and makeRect brings the results back into range.
    const UIA::Rect host = m_hostRect ? *m_hostRect : UIA::Rect{};
    const int64_t L = host.left, T = host.top, R = host.right, B = host.bottom;
    const int64_t ml = m_outer[0], mt = m_outer[1], mr = m_outer[2], mb = m_outer[3];
    const int64_t il = m_inner[0], it = m_inner[1], ir = m_inner[2], ib = m_inner[3];
    const int64_t nl = m_barInsets[0], nt = m_barInsets[1], nr = m_barInsets[2], nb = m_barInsets[3];
    // The thicknesses as set (or as the track pictures fix them), never the
    // widths the last layout cut at the coordinate limit.
    const int64_t tv = m_verticalThickness;
    const int64_t th = m_horizontalThickness;

    // Mode 2 shows a bar whatever the content, and mode 1 shows it when the content is larger than
    // the view.
    bool vertical = m_verticalMode == 2, horizontal = m_horizontalMode == 2;
    // Tracks lose the outer margins and the bar insets; the view loses the outer and the inner
    // margins. For a host 200 high with outer margins of 5, bar insets of 2 and inner margins of
    // 3, the track is 200 - 10 - 4 = 186 long and the view 200 - 10 - 6 = 184 high, before any bar
    // takes its share.
    int64_t verticalLength = (B - T) - nb - mt - mb - nt;
    int64_t horizontalLength = (R - L) - nr - ml - mr - nl;
    int64_t viewHeight = (B - T) - ib - it - mt - mb;
    int64_t viewWidth = (R - L) - ir - ml - mr - il;
    int32_t cw = 0, ch = 0;
    getContentSize(cw, ch);

    // Each bar takes room from the other's direction, so the vertical one may be tested twice.
    // Take a 100 by 100 view, bars of 10 and content of 120 by 95, both in mode 1. 95 fits in 100,
    // so there is no vertical bar yet; 120 does not fit, so the horizontal bar shows and the
    // height falls to 90. Now 95 no longer fits, and the vertical bar shows too.
    if (m_verticalMode == 1) vertical = viewHeight < ch;
    if (vertical) {
        horizontalLength -= tv;
        viewWidth -= tv;
    }
    if (m_horizontalMode == 1) horizontal = viewWidth < cw;
    if (horizontal) {
        verticalLength -= th;
        viewHeight -= th;
    }
    // The horizontal bar took height: the content may no longer fit
    // vertically. Only mode 1 decides by the content; other modes than 2
    // never show the bar.
    if (m_verticalMode == 1 && horizontal && !vertical && viewHeight < ch) {
        vertical = true;
        horizontalLength -= tv;
        viewWidth -= tv;
    }
    // With both bars shown, each track has already given up the other bar's thickness. In corner
    // mode 2 a single bar gives it up as well and leaves the corner square free. The viewport
    // keeps its size.
    if (m_cornerMode == 2 && vertical != horizontal) {
        if (vertical) verticalLength -= th;
        else horizontalLength -= tv;
    }
    m_verticalShown = vertical;
    m_horizontalShown = horizontal;

    // The bars lie at the right and the bottom, so showing one never moves the viewport's left or
    // top edge. Sizes that margins or bars push below zero count as zero.
    const int64_t viewLeft = L + il + ml, viewTop = T + it + mt;
    m_viewport = makeRect(viewLeft, viewTop, viewLeft + std::max<int64_t>(viewWidth, 0),
                          viewTop + std::max<int64_t>(viewHeight, 0));

    const int64_t verticalTop = T + mt + nt;
    m_rects[VerticalTrack] =
        makeRect(R - mr - tv, verticalTop, R - mr, verticalTop + std::max<int64_t>(verticalLength, 0));
    const int64_t horizontalLeft = L + ml + nl;
    m_rects[HorizontalTrack] =
        makeRect(horizontalLeft, B - mb - th, horizontalLeft + std::max<int64_t>(horizontalLength, 0), B - mb);
    m_rects[Corner] = makeRect(R - mr - tv, B - mb - th, R - mr, B - mb);

    // placeArrows() cuts the arrows out of the track, so it needs the full tracks set above and
    // must run before updateThumbs(), which measures what is left of them.
    if (knownArrowStyle()) {
        if (vertical) placeArrows(true);
        if (horizontal) placeArrows(false);
    }
    // The viewport has been set since the first call, so a host whose content size depends on it
    // can answer anew. The choice of bars is not made again.
    if (vertical || horizontal) getContentSize(cw, ch);
    m_contentWidth = cw;
    m_contentHeight = ch;

    // Also a positive offset goes: a host that stored one unclamped would
    // otherwise show blank space before its content.
    m_offsetX = clampOffset(m_offsetX, m_viewport.width(), cw);
    // The offsets are clamped against the new viewport and content before the thumbs are placed,
    // since the thumb positions are derived from them. A view that grew can thus pull the content
    // back.
    m_offsetY = clampOffset(m_offsetY, m_viewport.height(), ch);
    updateThumbs();
}

// Puts the arrows of one bar along its track, then cuts the track down to the stretch between or
// beside them. It expects the full track in m_rects, so running it twice without a fresh track
// would cut it twice.
void ScrollablePane::placeArrows(bool vertical)
{
    UIA::Rect& track = m_rects[vertical ? VerticalTrack : HorizontalTrack];
    const Panel back = vertical ? UpArrow : LeftArrow, forward = vertical ? DownArrow : RightArrow;
    const Panel secondBack = vertical ? SecondUpArrow : SecondLeftArrow;
    const Panel secondForward = vertical ? SecondDownArrow : SecondRightArrow;
    const int64_t g = m_arrowGap;
    auto length = [&](Panel p) -> int64_t {
        const UIA::Rect& r = m_rects[p];
        const UIA::Picture* picture = m_panels[p].picture();
        // A picture sets the length along the bar only when the setting is on, the picture is held
        // and the panel is of a picture type. Otherwise the arrow's present rectangle gives the
        // length.
        if (m_pictureSizedArrows && picture && isPicturePanel(m_panels[p]))
            return vertical ? picture->getFrameHeight() : picture->getFrameWidth();
        return std::max(vertical ? r.height() : r.width(), 0);
    };
    // Puts an arrow at `start` along the bar, at the track's edge across it,
    // keeping its size.
    auto place = [&](Panel p, int64_t start) {
        const int64_t along = length(p);
        UIA::Rect& r = m_rects[p];
        const int64_t across = std::max(vertical ? r.width() : r.height(), 0);
        if (vertical) r = makeRect(track.left, start, int64_t(track.left) + across, start + along);
        else r = makeRect(start, track.top, start + along, int64_t(track.top) + across);
    };
    int64_t start = vertical ? track.top : track.left;
    int64_t end = vertical ? track.bottom : track.right;
    // Placement 0 stands for the default. Style 3 has an arrangement of its own and ignores the
    // placement, and style 2 puts both buttons at the end whatever it is.
    const int32_t placement = m_arrowPlacement == 0 ? kDefaultArrowPlacement : m_arrowPlacement;
    // Four arrows: one at the start, three at the end. For a track from 0 to 100, arrows of 12 and
    // a gap of 2, secondBack takes 0 to 12, forward 88 to 100, back 74 to 86 and secondForward 62
    // to 74, touching back without a gap. The track keeps 14 to 60.
    if (m_arrowStyle == 3) {
        place(secondBack, start);
        start += length(secondBack) + g;
        const int64_t forwardStart = end - length(forward);
        place(forward, forwardStart);
        const int64_t backStart = forwardStart - g - length(back);
        place(back, backStart);
        const int64_t secondStart = backStart - length(secondForward);
        place(secondForward, secondStart);
        end = secondStart - g;
    } else if (m_arrowStyle == 2 || placement == 2) {
        const int64_t forwardStart = end - length(forward);
        place(forward, forwardStart);
        const int64_t backStart = forwardStart - g - length(back);
        place(back, backStart);
        end = backStart - g;
    } else if (placement == 1) {
        // Both arrows lie at the start. With arrows of 12 and a gap of 2 on a track from 0, back
        // takes 0 to 12, forward 14 to 26, and the track begins at 28.
        place(back, start);
        place(forward, start + length(back) + g);
        start += length(back) + g + length(forward) + g;
    } else {
        // One arrow at each end: on a track from 0 to 100 with arrows of 12 and a gap of 2, the
        // track keeps 14 to 86.
        place(back, start);
        start += length(back) + g;
        const int64_t forwardStart = end - length(forward);
        place(forward, forwardStart);
        end = forwardStart - g;
    }
    // On a bar too short for its arrows the track becomes empty instead of reversed. pressOnBar()
    // then passes over it and tests the arrows.
    end = std::max(end, start);
    if (vertical) track = makeRect(track.left, start, track.right, end);
    else track = makeRect(start, track.top, end, track.bottom);
}

// Gives the thumb's length and its position as a value of zero or less, like a clamped offset.
// With a viewport of 100, content of 400, a track of 200 and a minimum of 10, the length is 200 *
// 100 / 400 = 50. An offset of -150 gives -150 * (200 - 50) / (400 - 100) = -75, and the last
// offset, -300, gives -150, which puts the thumb's end on the track's end.
ScrollablePane::Thumb ScrollablePane::computeThumb(int32_t offset, int32_t content, int32_t viewport, int32_t track,
                                                   int32_t minimum)
{
    const double fraction = content > 0 ? double(viewport) / double(content) : 1.0;
    const double scaled = std::clamp(fraction * double(track), -double(kCoordinateLimit), double(kCoordinateLimit));
    const int64_t r = int64_t(scaled);
    int64_t n = 0;
    // The length stays between the minimum and the whole track. A track shorter than the minimum
    // gets a thumb of length 0, which is not drawn.
    if (track >= minimum) n = r >= minimum ? std::min<int64_t>(r, track) : minimum;
    int64_t p = 0;
    // The test also guards the division: content that just fits would make the divisor zero.
    if (viewport < content) p = int64_t(offset) * (int64_t(track) - n) / (int64_t(content) - int64_t(viewport));
    return Thumb{bounded(p), bounded(n)};
}

// Derives the thumbs from the tracks, the offset and the stored content size, so those must be
// current before the call. The thumb of a hidden bar keeps its old rectangle, which is why
// painting and presses check first that the bar is shown.
void ScrollablePane::updateThumbs()
{
    const int64_t along = m_thumbAlong, across = m_thumbAcross;
    if (m_verticalShown) {
        const UIA::Rect& track = m_rects[VerticalTrack];
        const int64_t innerTop = track.top + along;
        const int64_t inner = std::max<int64_t>(int64_t(track.bottom) - along - innerTop, 0);
        UIA::Rect thumb = makeRect(track.left + across, innerTop, track.right - across, innerTop + inner);
        // With no view height there is no proportion to show, and the thumb fills the inner track.
        if (m_viewport.height() > 0) {
            const Thumb t = computeThumb(m_offsetY, m_contentHeight, m_viewport.height(), bounded(inner), m_minThumbY);
            // The position is zero or negative, so subtracting it moves the thumb down: -75 puts
            // it 75 below the inner top.
            thumb = makeRect(thumb.left, innerTop - t.position, thumb.right, innerTop - t.position + t.length);
        }
        m_rects[VerticalThumb] = thumb;
    }
    if (m_horizontalShown) {
        const UIA::Rect& track = m_rects[HorizontalTrack];
        const int64_t innerLeft = track.left + along;
        const int64_t inner = std::max<int64_t>(int64_t(track.right) - along - innerLeft, 0);
        UIA::Rect thumb = makeRect(innerLeft, track.top + across, innerLeft + inner, track.bottom - across);
        if (m_viewport.width() > 0) {
            const Thumb t = computeThumb(m_offsetX, m_contentWidth, m_viewport.width(), bounded(inner), m_minThumbX);
            thumb = makeRect(innerLeft - t.position, thumb.top, innerLeft - t.position + t.length, thumb.bottom);
        }
        m_rects[HorizontalThumb] = thumb;
    }
}

// The usual call asks the host for its content size again and clamps to it. With `unclamped` the
// offset is taken as given and the stored content size stays, until the next layout clamps the
// offset after all.
void ScrollablePane::scrollTo(int32_t x, int32_t y, bool unclamped)
{
    if (!unclamped) {
        int32_t cw = 0, ch = 0;
        getContentSize(cw, ch);
        m_contentWidth = cw;
        m_contentHeight = ch;
        x = clampOffset(x, m_viewport.width(), cw);
        y = clampOffset(y, m_viewport.height(), ch);
    }
    // Repeats and wheel turns at the end of the content stop here without a repaint.
    if (x == m_offsetX && y == m_offsetY) return;
    m_offsetX = x;
    m_offsetY = y;
    updateThumbs();
    repaint();
}

float ScrollablePane::getVisibleFractionX() const
{
    // dragThumb() divides by this fraction: a view of 100 over content of 400 gives 0.25, so 10
    // pixels of thumb travel move the content by 40. Content that fits gives 1, and an empty view
    // over some content gives 0, which the drag tests for.
    const int32_t view = m_viewport.width();
    return m_contentWidth > view ? float(view) / float(m_contentWidth) : 1.0f;
}

float ScrollablePane::getVisibleFractionY() const
{
    const int32_t view = m_viewport.height();
    return m_contentHeight > view ? float(view) / float(m_contentHeight) : 1.0f;
}

// ---- resources ----------------------------------------------------------------------

void ScrollablePane::attachResources(PictureManager* pictures)
{
    for (int32_t i = 0; i < kPanelCount; ++i) {
        // The corner waits until the end, because its size is taken from the two tracks after they
        // have been fitted.
        if (i == Corner) continue;
        m_panels[size_t(i)].acquire(pictures);
        m_panels[size_t(i)].fitRect(m_rects[size_t(i)]);
    }
    // A track picture of a fixed size fixes its bar's thickness.
    const int32_t t = int32_t(std::clamp<int64_t>(m_barThickness, 0, kCoordinateLimit / 2));
    // The fit starts from fresh squares of the set thickness. The track rectangles in m_rects
    // would not do: earlier layouts stretched them along the bar and may have cut their width.
    UIA::Rect vertical{0, 0, t, t}, horizontal{0, 0, t, t};
    m_panels[VerticalTrack].fitRect(vertical);
    m_panels[HorizontalTrack].fitRect(horizontal);
    m_verticalThickness = std::max(vertical.width(), 0);
    m_horizontalThickness = std::max(horizontal.height(), 0);
    m_panels[Corner].acquire(pictures);
    UIA::Rect& corner = m_rects[Corner];
    corner.right = corner.left + std::max(m_rects[VerticalTrack].width(), 0);
    corner.bottom = corner.top + std::max(m_rects[HorizontalTrack].height(), 0);
    m_panels[Corner].fitRect(corner);
    // The minimum lengths must be known before the layout, which ends by sizing the thumbs with
    // them.
    updateMinThumbLengths();
    layout();
}

void ScrollablePane::detachResources(PictureManager* pictures)
{
    for (PanelItem& item : m_panels) item.release(pictures);
    // The outer margins are dropped along with the pictures. No layout runs here, so the
    // rectangles keep their places until the next one.
    m_outer = {0, 0, 0, 0};
}

void ScrollablePane::updateMinThumbLengths()
{
    // A thumb picture's fixed ends are the least it can be drawn at.
    auto minimum = [](const UIA::Picture* picture, bool vertical) {
        // The least length is 4, also without a picture. A thumb picture with end margins of 10
        // and 8 may not shrink below 18, while margins adding up to 3 still give 4.
        if (!picture) return int32_t(4);
        const int64_t ends = vertical ? int64_t(picture->topMargin()) + picture->bottomMargin()
                                      : int64_t(picture->leftMargin()) + picture->rightMargin();
        return ends < 4 ? int32_t(4) : bounded(ends);
    };
    m_minThumbX = minimum(m_panels[HorizontalThumb].picture(), false);
    m_minThumbY = minimum(m_panels[VerticalThumb].picture(), true);
}

// ---- records ------------------------------------------------------------------------

bool ScrollablePane::readPane(GP::Stream& stream)
{
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream) || version != kRecordVersion) return false;
    // Everything is read before anything is applied, so a record cut short
    // leaves the pane as it was.
    std::array<PanelItem, kRecordedPanels> panels;
    for (PanelItem& item : panels)
        if (!item.read(stream)) return false;
    // The values come in the order in which writePane() lists them, starting with the bar
    // thickness. A change to one list needs the same change to the other, and to the indices
    // below.
    std::array<int32_t, 20> v{};
    for (int32_t& value : v) value = stream.readInt32();
    if (!streamGood(stream)) return false;

    for (size_t i = 0; i < panels.size(); ++i) {
        m_panels[i].setType(panels[i].type());
        m_panels[i].setColour(panels[i].colour());
        setPanelPicture(m_panels[i], panels[i].pictureId());
    }
    // The members are assigned directly, because the setters would run a layout after each one,
    // with half of the record applied.
    m_arrowGap = v[1];
    m_thumbAlong = v[2];
    m_thumbAcross = v[3];
    m_barInsets = {v[4], v[5], v[6], v[7]};
    m_outer = {v[8], v[9], v[10], v[11]};
    m_inner = {v[12], v[13], v[14], v[15]};
    m_arrowStyle = v[16];
    m_verticalMode = v[17];
    m_horizontalMode = v[18];
    m_cornerMode = v[19];
    // This comes last: it ends in changed(), so the one layout sees all the other values in place.
    setBarThickness(v[0]);
    return true;
}

bool ScrollablePane::writePane(GP::Stream& stream) const
{
    // For these versions nothing is written, and the caller gets false just as after a failed
    // write.
    if (writesNoPane(getResourceWritingVersion())) return false;
    bool good = stream.writeInt32(int32_t(kRecordVersion)) == 4;
    // The write stands before `&& good`, so the remaining panels are still written after one has
    // failed, and the failure is kept.
    for (int32_t i = 0; i < kRecordedPanels; ++i) good = m_panels[size_t(i)].write(stream) && good;
    // The arrow placement, the wheel mode, the fine factors and the picture-sized arrows setting
    // are not part of the record, so reading one leaves them as they are.
    const int32_t values[] = {m_barThickness,
                              m_arrowGap,
                              m_thumbAlong,
                              m_thumbAcross,
                              m_barInsets[0],
                              m_barInsets[1],
                              m_barInsets[2],
                              m_barInsets[3],
                              m_outer[0],
                              m_outer[1],
                              m_outer[2],
                              m_outer[3],
                              m_inner[0],
                              m_inner[1],
                              m_inner[2],
                              m_inner[3],
                              m_arrowStyle,
                              m_verticalMode,
                              m_horizontalMode,
                              m_cornerMode};
    for (int32_t value : values) good = stream.writeInt32(value) == 4 && good;
    return good && streamGood(stream);
}

// Takes the look of the one shared pane, which serves as the source of defaults.
void ScrollablePane::copyLookFrom() { copyLookFrom(&StaticScrollablePaneInitializer::instance()); }

void ScrollablePane::copyLookFrom(const ScrollablePane* from)
{
    if (!from || from == this) return;
    m_arrowGap = from->m_arrowGap;
    m_arrowStyle = from->m_arrowStyle;
    m_verticalMode = from->m_verticalMode;
    m_horizontalMode = from->m_horizontalMode;
    m_cornerMode = from->m_cornerMode;
    m_arrowPlacement = from->m_arrowPlacement;
    m_wheelMode = from->m_wheelMode;
    m_fineX = from->m_fineX;
    m_fineY = from->m_fineY;
    for (size_t i = 0; i < m_panels.size(); ++i) {
        m_panels[i].setType(from->m_panels[i].type());
        m_panels[i].setColour(from->m_panels[i].colour());
        // The id alone goes across; finding the picture for it is left to this pane's own host.
        setPanelPicture(m_panels[i], from->m_panels[i].pictureId());
    }
    m_barInsets = from->m_barInsets;
    setBarThickness(from->m_barThickness);
    // This replaces the colours that the loop above gave the thumbs and arrows with the colour of
    // the source's vertical thumb. The tracks and the corner keep the ones copied.
    setPanelsColour(from->m_panels[VerticalThumb].colour());
    setThumbInsets(from->m_thumbAlong, from->m_thumbAcross);
    m_outer = from->m_outer;
    m_inner = from->m_inner;
    // The calls above have already run layouts with the old margins, so one more is needed now
    // that the margins are in.
    changed();
}

StaticScrollablePaneInitializer& StaticScrollablePaneInitializer::instance()
{
    // It is built on the first call, so the order in which static objects of different source
    // files are initialised does not matter.
    static StaticScrollablePaneInitializer pane;
    return pane;
}

// ---- painting -----------------------------------------------------------------------

void ScrollablePane::drawOutline(UIA::Picture& picture, const UIA::Rect& r, uint32_t colour)
{
    if (colour == 0 || r.width() < 2 || r.height() < 2) return;
    // The lines leave out the four corner pixels, which gives a slightly rounded look: on a 10 by
    // 10 rectangle at 0, 0 the top line covers x from 1 to 8. A rectangle less than 2 wide or high
    // would make the lengths negative and is turned away above.
    picture.drawHLine(r.left + 1, r.top, r.width() - 2, colour);
    picture.drawHLine(r.left + 1, r.bottom - 1, r.width() - 2, colour);
    picture.drawVLine(r.left, r.top + 1, r.height() - 2, colour);
    picture.drawVLine(r.right - 1, r.top + 1, r.height() - 2, colour);
}

void ScrollablePane::paintBars(UIA::Picture& picture, const GP::UpdateRegion& region)
{
    // Whatever the settings, the bars stay inside the host.
    UIA::PictureClipScope clip(picture, m_hostRect ? *m_hostRect : UIA::Rect{});
    // A part is painted when its rectangle is not empty and at least touches the region to be
    // redrawn.
    auto meets = [&](Panel p) {
        const UIA::Rect& r = m_rects[p];
        return !r.isEmpty() && region.classify(regionOf(r)) != GP::UpdateRegion::Outside;
    };
    const bool style3 = m_arrowStyle == 3;
    if (m_verticalShown) {
        if (meets(VerticalTrack)) paintBar(picture, true);
        // The second arrows count in style 3 only. In the other styles placeArrows() does not move
        // them, so their rectangles say nothing about the present layout.
        if (knownArrowStyle()
            && (meets(UpArrow) || meets(DownArrow) || (style3 && (meets(SecondUpArrow) || meets(SecondDownArrow)))))
            paintArrows(picture, true);
    }
    if (m_horizontalShown) {
        if (meets(HorizontalTrack)) paintBar(picture, false);
        if (knownArrowStyle()
            && (meets(LeftArrow) || meets(RightArrow)
                || (style3 && (meets(SecondLeftArrow) || meets(SecondRightArrow)))))
            paintArrows(picture, false);
    }
    const bool both = m_verticalShown && m_horizontalShown;
    const bool one = m_verticalShown != m_horizontalShown;
    // The corner is painted in just the cases where layout() kept both tracks clear of it: two
    // bars, or one bar in corner mode 2.
    if ((both || (m_cornerMode == 2 && one)) && meets(Corner)) paintCorner(picture);
}

void ScrollablePane::paintBar(UIA::Picture& picture, bool vertical)
{
    const Panel track = vertical ? VerticalTrack : HorizontalTrack;
    const Panel thumb = vertical ? VerticalThumb : HorizontalThumb;
    m_panels[track].draw(picture, m_rects[track], 0, m_rects[track]);
    const PanelItem& item = m_panels[thumb];
    const UIA::Rect& r = m_rects[thumb];
    // A coloured thumb also lends its colour to an outline around the whole track; a thumb of
    // another type draws itself alone. The outline comes before the fill, so the thumb lies on
    // top.
    if (item.type() == TextPanelColour) {
        drawOutline(picture, m_rects[track], item.colour());
        if (item.colour() != 0 && !r.isEmpty()) picture.fillRect(r.left, r.top, r.width(), r.height(), item.colour());
        return;
    }
    if (!r.isEmpty()) item.draw(picture, r, 0, r);
}

void ScrollablePane::paintButton(UIA::Picture& picture, const UIA::Rect& r, uint32_t fill, uint32_t line,
                                 bool pressed, int sign) const
{
    if (r.isEmpty()) return;
    // The swap stands before the tests for 0, which mean "draw nothing". A button without a fill
    // therefore turns, while pressed, into a solid block with neither outline nor sign.
    if (pressed) std::swap(fill, line);
    if (fill != 0) picture.fillRect(r.left, r.top, r.width(), r.height(), fill);
    drawOutline(picture, r, line);
    if (sign == 0 || line == 0) return;
    const int32_t cy = r.top + r.height() / 2, cx = r.left + r.width() / 2;
    // The sign keeps 3 pixels free on each side and is 2 pixels thick: on a button 12 wide the bar
    // is 6 long, on rows cy - 1 and cy. Smaller buttons go without it.
    if (r.width() > 6) {
        picture.drawHLine(r.left + 3, cy - 1, r.width() - 6, line);
        picture.drawHLine(r.left + 3, cy, r.width() - 6, line);
    }
    if (sign > 0 && r.height() > 6) {
        picture.drawVLine(cx - 1, r.top + 3, r.height() - 6, line);
        picture.drawVLine(cx, r.top + 3, r.height() - 6, line);
    }
}

void ScrollablePane::paintArrows(UIA::Picture& picture, bool vertical)
{
    const int32_t d = m_part;
    const int32_t style = m_arrowStyle;
    const Panel track = vertical ? VerticalTrack : HorizontalTrack;
    const uint32_t boxFill = m_panels[track].type() == TextPanelColour ? m_panels[track].colour() : 0;
    const uint32_t buttonFill = m_panels[HorizontalTrack].colour();
    // Draws one position of the bar. In style 1 the first panel is a scroll arrow; in styles 2 and
    // 3 it is a plus or minus button, and in style 3 the second panel is the scroll arrow. The
    // first panel's type decides how both are drawn.
    auto position = [&](Panel at, Panel second, int32_t buttonPart, int32_t arrowPart, int sign) {
        const PanelItem& item = m_panels[at];
        if (item.type() == TextPanelColour) {
            if (style == 2 || style == 3)
                paintButton(picture, m_rects[at], buttonFill, item.colour(), d == buttonPart, sign);
            if (style == 1) paintButton(picture, m_rects[at], boxFill, item.colour(), d == arrowPart, 0);
            if (style == 3)
                paintButton(picture, m_rects[second], boxFill, m_panels[second].colour(), d == arrowPart, 0);
        } else if (isPicturePanel(item)) {
            // In style 3 the arrow part belongs to the second panel, so it must not make the first
            // one look pressed.
            const bool pressed = d == buttonPart || (d == arrowPart && style != 3);
            item.draw(picture, m_rects[at], pressed ? 1 : 0, m_rects[at]);
            if (style == 3) m_panels[second].draw(picture, m_rects[second], d == arrowPart ? 1 : 0, m_rects[second]);
        }
    };
    if (vertical) {
        position(UpArrow, SecondUpArrow, ScrollVerticalPlus, ScrollUpArrow, 1);
        position(DownArrow, SecondDownArrow, ScrollVerticalMinus, ScrollDownArrow, -1);
    } else {
        position(LeftArrow, SecondLeftArrow, ScrollHorizontalPlus, ScrollLeftArrow, 1);
        position(RightArrow, SecondRightArrow, ScrollHorizontalMinus, ScrollRightArrow, -1);
    }
}

void ScrollablePane::paintCorner(UIA::Picture& picture)
{
    m_panels[Corner].draw(picture, m_rects[Corner], 0, m_rects[Corner]);
}

// ---- input --------------------------------------------------------------------------

bool ScrollablePane::fineScrollHorizontal(float) { return false; }
// A host without fine scrolling keeps these two defaults: false tells dragThumb() that nothing
// moved and no repaint is due.
bool ScrollablePane::fineScrollVertical(float) { return false; }
void ScrollablePane::onScrollActionBegin(int32_t) {}

// The argument is not looked at: the answer is the step stored by the last setStepForPart(), which
// must therefore run first. repeatTick() goes on using the step stored at the press.
ScrollablePane::Step ScrollablePane::getStep(int32_t) const { return m_step; }

void ScrollablePane::setStepForPart(int32_t part)
{
    // The page steps follow the viewport: a step kept from before a resize
    // would page by the old height.
    const int32_t width = m_viewport.width(), height = m_viewport.height();
    if (part == m_stepPart && width == m_stepViewportWidth && height == m_stepViewportHeight) return;
    m_stepPart = part;
    m_stepViewportWidth = width;
    m_stepViewportHeight = height;
    // Positive steps lead towards offset 0, the start of the content, and negative ones away from
    // it. With a viewport 150 high, paging down adds -150 to the vertical offset. Parts that do
    // not scroll by steps get a zero step.
    switch (part) {
    case ScrollLeftArrow: m_step = Step{getColumnStep(), 0}; break;
    case ScrollRightArrow: m_step = Step{-getColumnStep(), 0}; break;
    case ScrollUpArrow: m_step = Step{0, getLineStep()}; break;
    case ScrollDownArrow: m_step = Step{0, -getLineStep()}; break;
    case ScrollPageLeft: m_step = Step{width, 0}; break;
    case ScrollPageRight: m_step = Step{-width, 0}; break;
    case ScrollPageUp: m_step = Step{0, height}; break;
    case ScrollPageDown: m_step = Step{0, -height}; break;
    default: m_step = Step{}; break;
    }
}

bool ScrollablePane::handlePaneEvent(int32_t type, void* event)
{
    switch (type) {
    case UIA::EventTimer: repeatTick(); return true;
    case UIA::EventMouse: {
        if (!event) return false;
        const auto& mouse = *static_cast<const UIA::MouseEvent*>(event);
        if (mouse.button != UIA::MouseLeft) return false;
        // A left-button action other than the release counts as a press.
        if (mouse.action == UIA::MouseUp) return endAction();
        return onMouseDown(UIA::Point{mouse.x, mouse.y}, mouse.modifiers);
    }
    case UIA::EventMouseMove: {
        // A move without data cannot drag anything, but it is still claimed while a part is held,
        // so that it does not go elsewhere.
        if (!event) return m_part != ScrollNone;
        const auto& move = *static_cast<const UIA::MouseMoveEvent*>(event);
        return dragThumb(UIA::Point{move.x, move.y}, move.modifiers);
    }
    case UIA::EventMouseWheel: {
        if (m_wheelMode == 0 || !event) return false;
        const auto& wheel = *static_cast<const UIA::WheelEvent*>(event);
        return onWheel(wheel.delta, wheel.vertical != 0, wheel.modifiers);
    }
    // Losing the capture ends the action just as a release does. If the release was handled
    // before, m_part is already clear and endAction() does nothing.
    case EventCaptureEnded: endAction(); return true;
    default: return false;
    }
}

bool ScrollablePane::onMouseDown(UIA::Point p, uint32_t modifiers)
{
    if (pressOnBar(p, modifiers, true) || pressOnBar(p, modifiers, false)) return true;
    // The corner between two bars belongs to the pane, though it does
    // nothing.
    return m_verticalShown && m_horizontalShown && m_rects[Corner].contains(p);
}

bool ScrollablePane::pressOnBar(UIA::Point p, uint32_t modifiers, bool vertical)
{
    // layout() gives the track of a hidden bar a rectangle too, so without this test a press there
    // would scroll.
    if (!(vertical ? m_verticalShown : m_horizontalShown)) return false;
    const UIA::Rect& track = m_rects[vertical ? VerticalTrack : HorizontalTrack];
    if (!track.isEmpty() && track.contains(p)) {
        // A short thumb is still easy to grab around its centre.
        UIA::Rect hit = m_rects[vertical ? VerticalThumb : HorizontalThumb];
        // The grab zone reaches kMinThumbHit / 2 to either side of the thumb's centre: a thumb
        // from 50 to 54 is widened around 52. It counts within the track only, and the paging test
        // below uses its edges as well.
        if (vertical && hit.height() < kMinThumbHit) {
            const int32_t centre = hit.top + hit.height() / 2;
            hit.top = centre - kMinThumbHit / 2;
            hit.bottom = centre + kMinThumbHit / 2;
        } else if (!vertical && hit.width() < kMinThumbHit) {
            const int32_t centre = hit.left + hit.width() / 2;
            hit.left = centre - kMinThumbHit / 2;
            hit.right = centre + kMinThumbHit / 2;
        }
        if (hit.contains(p)) {
            m_part = vertical ? ScrollVerticalThumb : ScrollHorizontalThumb;
            beginDrag(m_part, vertical ? p.y : p.x, modifiers);
            return true;
        }
        // repeatTick() compares this point with the thumb to know when paging has arrived.
        m_click = p;
        if (vertical) m_part = p.y >= hit.bottom ? ScrollPageDown : ScrollPageUp;
        else m_part = p.x >= hit.right ? ScrollPageRight : ScrollPageLeft;
        startRepeat(m_part);
        return true;
    }
    if (!knownArrowStyle()) return false;
    const Panel back = vertical ? UpArrow : LeftArrow, forward = vertical ? DownArrow : RightArrow;
    const Panel secondBack = vertical ? SecondUpArrow : SecondLeftArrow;
    const Panel secondForward = vertical ? SecondDownArrow : SecondRightArrow;
    const int32_t backArrow = vertical ? ScrollUpArrow : ScrollLeftArrow;
    const int32_t forwardArrow = vertical ? ScrollDownArrow : ScrollRightArrow;
    const int32_t plus = vertical ? ScrollVerticalPlus : ScrollHorizontalPlus;
    const int32_t minus = vertical ? ScrollVerticalMinus : ScrollHorizontalMinus;
    // A scroll arrow moves the content at once and repeats while held; a plus or minus button only
    // takes the capture here and acts in endAction().
    auto arrow = [&](int32_t part) {
        m_part = part;
        startRepeat(part);
        repaint();
        return true;
    };
    auto button = [&](int32_t part) {
        m_part = part;
        captureMouse();
        repaint();
        return true;
    };
    // Forward is tested before back, so where a bar is too short and the arrows overlap, the
    // forward one gets the press.
    if (m_rects[forward].contains(p)) return m_arrowStyle == 1 ? arrow(forwardArrow) : button(minus);
    if (m_arrowStyle == 3 && m_rects[secondForward].contains(p)) return arrow(forwardArrow);
    if (m_rects[back].contains(p)) return m_arrowStyle == 1 ? arrow(backArrow) : button(plus);
    if (m_arrowStyle == 3 && m_rects[secondBack].contains(p)) return arrow(backArrow);
    return false;
}

// Remembers where the drag began. dragThumb() works out each position from these values, not from
// the previous move, so rounding errors do not add up. Ctrl is read here only, which settles for
// the whole drag whether it is fine; a fine drag skips onScrollActionBegin() and ends in
// onFineDragEnded() instead.
void ScrollablePane::beginDrag(int32_t part, int32_t coordinate, uint32_t modifiers)
{
    m_startCoordinate = coordinate;
    m_startOffsetX = m_offsetX;
    m_startOffsetY = m_offsetY;
    captureMouse();
    m_fine = (modifiers & UIA::ModifierCtrl) != 0;
    if (!m_fine) onScrollActionBegin(part);
    m_shift = (modifiers & UIA::ModifierShift) != 0;
}

// Makes the first step at once, so a short click scrolls too, and starts the timer for further
// ones. The host hears of the action before the offset changes. The caller has already set m_part.
void ScrollablePane::startRepeat(int32_t part)
{
    setStepForPart(part);
    onScrollActionBegin(part);
    const Step step = getStep(part);
    scrollTo(bounded(int64_t(m_offsetX) + step.dx), bounded(int64_t(m_offsetY) + step.dy));
    captureMouse();
    m_countdown = kRepeatDelay;
    startRepeatTick(kRepeatTickId, 1);
}

void ScrollablePane::repeatTick()
{
    // After the delay every tick makes a step, because the countdown is set back to 1. With a
    // delay of 3, say, ticks 1 and 2 only count, and ticks 3, 4 and later ones act.
    --m_countdown;
    if (m_countdown > 0) return;
    m_countdown = 1;
    // This relies on the arrow and page parts being numbered in one unbroken run. Ticks during a
    // thumb drag, or with nothing held, do nothing.
    if (m_part < ScrollLeftArrow || m_part > ScrollPageDown) return;
    const UIA::Rect& horizontal = m_rects[HorizontalThumb];
    const UIA::Rect& vertical = m_rects[VerticalThumb];
    // A page step repeats only until the thumb reaches the pointer.
    bool go = true;
    switch (m_part) {
    case ScrollPageLeft: go = m_click.x < horizontal.left; break;
    case ScrollPageRight: go = horizontal.right < m_click.x; break;
    case ScrollPageUp: go = m_click.y < vertical.top; break;
    case ScrollPageDown: go = vertical.bottom < m_click.y; break;
    default: break;
    }
    if (!go) return;
    const Step step = getStep(m_part);
    scrollTo(bounded(int64_t(m_offsetX) + step.dx), bounded(int64_t(m_offsetY) + step.dy));
}

bool ScrollablePane::dragThumb(UIA::Point p, uint32_t modifiers)
{
    if (m_part == ScrollNone) return false;
    if (m_part != ScrollHorizontalThumb && m_part != ScrollVerticalThumb) {
        // A held page part follows the pointer: paging resumes when it
        // moves on past the thumb.
        if (m_part >= ScrollPageLeft && m_part <= ScrollPageDown) m_click = p;
        // The move is claimed as long as a part is held, even though a held arrow or button makes
        // no use of it.
        return true;
    }
    const bool vertical = m_part == ScrollVerticalThumb;
    const bool shift = (modifiers & UIA::ModifierShift) != 0;
    const int32_t coordinate = vertical ? p.y : p.x;
    // Shift changes the speed: start again from here, or the offset would
    // jump to where the new speed says the whole drag leads.
    if (shift != m_shift && !m_fine) {
        m_startOffsetX = m_offsetX;
        m_startOffsetY = m_offsetY;
        m_startCoordinate = coordinate;
    }
    m_shift = shift;
    // Moving the pointer up or left gives a positive distance, which raises the offset towards 0.
    // With a visible fraction of 0.25, dragging from 100 to 110 gives -10, and so -40 of content:
    // an offset of -80 at the start becomes -120.
    const double moved = double(int64_t(m_startCoordinate) - coordinate);
    if (!m_fine) {
        const double fraction = vertical ? getVisibleFractionY() : getVisibleFractionX();
        const double factor = shift ? (vertical ? m_fineY : m_fineX) : 1.0;
        double delta = fraction > 0 ? moved / fraction * factor : 0.0;
        // An odd fine factor could make the result infinite or not a number, and converting that
        // to an integer would be undefined.
        if (!std::isfinite(delta)) delta = 0.0;
        const int64_t step = int64_t(std::clamp(delta, -double(kCoordinateLimit), double(kCoordinateLimit)));
        // The other axis is set to its offset from the start of the drag, so it stays there while
        // the thumb moves.
        if (vertical) scrollTo(m_startOffsetX, bounded(m_startOffsetY + step));
        else scrollTo(bounded(m_startOffsetX + step), m_startOffsetY);
        return true;
    }
    const int32_t view = vertical ? m_viewport.height() : m_viewport.width();
    // A fine drag hands the host the distance from the press as a share of the view, not the
    // change since the last move. In a view of 200, 10 pixels give 0.05, and with Shift 0.0025.
    const float fraction = view > 0 ? float(moved / view * (shift ? 0.05 : 1.0)) : 0.0f;
    if (vertical ? fineScrollVertical(fraction) : fineScrollHorizontal(fraction)) repaint();
    return true;
}

bool ScrollablePane::endAction()
{
    if (m_part == ScrollNone) return false;
    // The capture goes first, before the host's hooks run. m_part keeps its value until the hook
    // has returned, and the early return above makes a second call for the same action harmless.
    if (hasMouseCapture()) releaseMouseCapture();
    const int32_t part = m_part;
    if (part == ScrollHorizontalThumb || part == ScrollVerticalThumb) {
        if (m_fine) {
            m_fine = false;
            onFineDragEnded();
        } else {
            onScrollActionEnd();
        }
        m_part = ScrollNone;
        return true;
    }
    // The plus and minus parts are numbered after all the others, so one comparison finds them.
    // They had no repeat timer and no onScrollActionBegin(), so neither is closed here.
    if (part >= ScrollHorizontalPlus) {
        switch (part) {
        case ScrollHorizontalPlus: onHorizontalPlus(); break;
        case ScrollHorizontalMinus: onHorizontalMinus(); break;
        case ScrollVerticalPlus: onVerticalPlus(); break;
        default: onVerticalMinus(); break;
        }
        m_part = ScrollNone;
        updateThumbs();
        repaint();
        return true;
    }
    stopRepeatTick(kRepeatTickId);
    onScrollActionEnd();
    m_part = ScrollNone;
    updateThumbs();
    // The part is cleared before the repaint, so a held arrow is drawn released again.
    repaint();
    return true;
}

bool ScrollablePane::onWheel(int32_t amount, bool verticalWheel, uint32_t modifiers)
{
    // In wheel mode 2 a vertical wheel scrolls sideways and a horizontal one up and down. Ctrl
    // turns line steps into page steps.
    const bool swapped = m_wheelMode == 2;
    const bool vertical = swapped ? !verticalWheel : verticalWheel;
    const bool page = (modifiers & UIA::ModifierCtrl) != 0;
    const bool back = amount > 0;
    int32_t part;
    if (vertical) part = page ? (back ? ScrollPageUp : ScrollPageDown) : (back ? ScrollUpArrow : ScrollDownArrow);
    else part = page ? (back ? ScrollPageLeft : ScrollPageRight) : (back ? ScrollLeftArrow : ScrollRightArrow);
    setStepForPart(part);
    const Step step = getStep(part);
    // 120 units make one notch, the usual measure for mouse wheels. The direction is already in
    // the step, so only the size counts here: an amount of -240 with a line step of 20 gives 2
    // notches of -20, or -40. A finer wheel sending 60 scrolls half a step.
    const double notches = std::fabs(double(amount)) / 120.0;
    const int64_t dx = int64_t(std::clamp(step.dx * notches, -double(kCoordinateLimit), double(kCoordinateLimit)));
    const int64_t dy = int64_t(std::clamp(step.dy * notches, -double(kCoordinateLimit), double(kCoordinateLimit)));
    scrollTo(bounded(m_offsetX + dx), bounded(m_offsetY + dy));
    // The event is claimed even when the content was already at its end.
    return true;
}

} // namespace Hcy::TKL::DETAIL
