#pragma once
// The deck waveform, type "Sorvane.WaveformControl" (a sub-type of
// "Generic", no record part of its own: read and written as a plain
// control record).
//
// Two modes:
// - stream mode (attachStream): the deck's scrolling waveform. A window of
//   the track around the play position at a zoom in pixels per second,
//   computed column by column from the decoded audio as the deck's
//   StreamBuffer reports filled frame ranges; columns whose audio is not
//   decoded yet show the track's overview (the stripe) until it is.
// - stripe mode (setStripe without a stream): the whole track (or a given
//   display length) from the overview, scaled to the width, with a
//   translucent overlay left of the play position.
//
// Columns live in a ring (a StripeData of the next power of two at or above
// the width, one row per column, one bin per pixel row) and in a ring
// picture of the same size; scrolling by d columns computes and renders only
// the d columns that enter, and a paint is two block copies. Decoded audio
// becomes columns at most kFramesPerPaint frames per paint.
//
// Over the waveform: attached elements (WaveformAttachedElements.h), the
// position picture at the play position. Mouse events are not interpreted:
// they are forwarded to the control's listeners as kForwardedEvent with a
// WaveformForwardedEvent (the deck waveform forms seek, scratch and jump).
//
// Threads: everything on the GUI thread, except streamBufferReset (any
// thread; it only raises a flag). The stream buffer's filled-range list is
// copied under the buffer's own list lock, which the audio thread never
// takes; the ring samples are read where those ranges say they were
// committed. The column, element and colour-range lists each have a lock.

#include "Base/Audio/Streams/StreamBuffer.h"
#include "Base/GUI/Controls/WaveformAttachedElements.h"
#include "Base/Utils/Stripe/StripeData.h"
#include "Base/Utils/Waveform/WaveformDataGenerator.h"
#include "libs/gp/CriticalSection.h"
#include "libs/tkl/Control.h"
#include "libs/uia/Picture.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

// A cell {intensity, band 1, band 2, band 3} and the argument of the
// function to {R, G, B, weight}.
using WaveformColourFunction = void (*)(const float* in, float* out, int32_t argument);

// What listeners of the control hear with kForwardedEvent.
struct WaveformForwardedEvent {
    int32_t eventType = 0; // 1000 button, 1002 move, 1003 wheel, 1004 enter, 1005 leave, 100001 capture ended
    void* event = nullptr; // the windowing layer's record (MouseEvent, MouseMoveEvent, WheelEvent) or null
    class WaveformControl* control = nullptr;
};

class WaveformControl : public Hcy::TKL::Control, public StreamBufferSink {
public:
    enum Mode : int32_t { ModeNone = 0, ModeStream = 1, ModeStripe = 2 };
    // The listener event of a forwarded mouse event. (The toolkit's 100003
    // is its tooltip question, which the control's listeners also hear.)
    static constexpr int32_t kForwardedEvent = 100203;
    static constexpr int32_t kFramesPerPaint = 50000;
    static constexpr float kDefaultPixelsPerSecond = 45.0f;
    static constexpr float kDefaultGain = 3.5f;
    static constexpr float kDefaultGamma = 3.5f;
    static constexpr uint32_t kDefaultBackground = 0xFF000000;
    static constexpr int32_t kCustomColourMode = 4;

    WaveformControl();
    ~WaveformControl() override;
    static const char* registeredTypeName() { return "Sorvane.WaveformControl"; }
    static Hcy::TKL::Control* create() { return new WaveformControl; }

    // The plain control record. A record of an unknown version (above the
    // toolkit's 7, which would end the process there) or one the stream
    // does not hold is refused: false, the stream where it was.
    static constexpr uint32_t kRecordVersion = 7;
    bool read(Hcy::GP::Stream& stream) override;

    // ---- configuration ----
    void setBackgroundColour(uint32_t argb);
    uint32_t backgroundColour() const { return m_background; }
    // Each stores only a change, and then forces a rebuild at the next paint
    // (the display length only in stripe mode).
    void setVerticalMargin(int32_t rows);
    void setMarkerPosition(float fraction);
    void setDisplayLength(float seconds);
    // 0..3: built-in colour map n. Anything else is refused (false).
    bool setColourMode(int32_t mode);
    // Non-null: mode 4 with that function; null: colour map 2 (mode 2).
    void setColourFunction(WaveformColourFunction function, int32_t argument);
    void setOverlayColour(uint32_t argb) { m_overlay = argb; }
    void setPixelsPerSecond(float pixelsPerSecond) { m_pixelsPerSecond = pixelsPerSecond; }
    bool setPositionPicture(Hcy::TKL::PictureManager* manager, uint32_t pictureId, int32_t frame,
                            Hcy::UIA::Point offset);
    // The play position in seconds, set by the owning form before a repaint.
    void setPosition(double seconds) { m_position = seconds; }

    // ---- sources ----
    // Detaches, then follows the buffer (null: mode 0).
    void attachStream(StreamBuffer* buffer);
    // A copy of the overview covering lengthSeconds. In stream mode only
    // the provisional source is replaced; otherwise the control detaches
    // first and shows the stripe (mode 2). Whether a stripe is held. GUI
    // thread: a stripe finished on another thread is handed over by the form.
    bool setStripe(const StripeData& stripe, float lengthSeconds);
    // Leaves the buffer, drops the stripe, elements and colour ranges.
    void detach();

    // ---- elements and colour ranges ----
    // notOwned false: the control deletes the element when it is removed.
    void addElement(WaveformAttachedElement* element, bool notOwned);
    void addColourRange(float from, float to, WaveformColourFunction function, const float colour[4]);
    void clearElementsAndRanges();
    size_t elementCount() const;
    // A copy of the element list, in insertion order.
    std::vector<WaveformAttachedElement*> elements() const;
    size_t colourRangeCount() const;

    // ---- time and pixel mapping (x from the control's left edge) ----
    double secondsPerColumn() const;
    double lengthSeconds() const;
    double timeToPixel(double t) const;
    double pixelToTime(double x) const;
    double visibleStartTime() const;
    double visibleEndTime() const;
    double columnTime(int32_t ringIndex) const;

    // ---- painting and events ----
    // Stream mode: follows the position (computing the columns that
    // enter); stripe mode: view start 0.
    void updateScroll();
    bool handleEvent(int32_t type, void* event) override;
    bool paintRegion(Hcy::UIA::Picture& picture, const Hcy::GP::UpdateRegion& region) override;
    void paint(Hcy::UIA::Picture& picture) override;
    // StreamBufferSink (any thread): the next paint rebuilds every column.
    void streamBufferReset(StreamBuffer& buffer) override;

    // ---- colour arithmetic (public for the forms and for checks) ----
    // The four built-in maps, argument ignored.
    static void colourMap0(const float* in, float* out, int32_t argument);
    static void colourMap1(const float* in, float* out, int32_t argument);
    static void colourMap2(const float* in, float* out, int32_t argument);
    static void colourMap3(const float* in, float* out, int32_t argument);
    static WaveformColourFunction builtInColourMap(int32_t mode);
    // Each channel C1 x P + C2 x Q + C3 x U (P, Q, U as the maps take
    // them), W = the intensity.
    static void blendThreeColours(const float* in, float* out, const float* c1, const float* c2, const float* c3);
    // The ARGB pixel of one cell with the control's gain, gamma table,
    // function and base colour (the ones given).
    uint32_t cellColour(const StripeEntry& cell, WaveformColourFunction function, int32_t argument,
                        const float* base) const;

    // ---- state, for the forms and for checks ----
    int32_t mode() const { return m_mode; }
    int32_t colourMode() const { return m_colourMode; }
    float markerPosition() const { return m_markerPosition; }
    float pixelsPerSecond() const { return m_pixelsPerSecond; }
    float displayLength() const { return m_displayLength; }
    float stripeLength() const { return m_stripeLength; }
    double position() const { return m_position; }
    int32_t verticalMargin() const { return m_margin; }
    uint32_t overlayColour() const { return m_overlay; }
    StreamBuffer* streamBuffer() const { return m_stream; }
    bool hasStripe() const { return m_stripe && !m_stripe->isEmpty(); }
    int32_t laidOutWidth() const { return m_laidWidth; }
    int32_t laidOutHeight() const { return m_laidHeight; }
    int32_t ringColumns() const { return m_store.rowCount(); }
    int32_t samplesPerColumn() const { return m_samplesPerColumn; }
    int32_t leftColumns() const { return m_leftColumns; }
    int32_t rightColumns() const { return m_rightColumns; }
    int32_t viewStart() const { return m_viewStart; }
    int32_t ringStart() const { return m_ringStart; }
    int64_t baseSample() const { return m_baseSample; }
    uint32_t lastUpdateId() const { return m_lastUpdateId; }
    const StripeData& columnStore() const { return m_store; }
    const Hcy::UIA::Picture& ringPicture() const { return m_ring; }
    bool isColumnProvisional(int32_t ringIndex) const;
    float gammaEntry(int32_t i) const { return m_gammaTable[i]; }
    // Columns computed and rendered since construction (cheap scrolling
    // is checked with these).
    uint64_t computedColumns() const { return m_computedCount; }
    uint64_t renderedColumns() const { return m_renderedCount; }
    uint64_t decodedFramesLastPaint() const { return m_decodedLastPaint; }
    WaveformAttachedPicture& positionPicture() { return m_positionPicture; }

    // Lays out for the current rectangle and brings the columns up to date
    // (the first half of a paint; the forms' checks call it alone).
    void layout();

private:
    struct ColumnState {
        bool provisional = true;
        bool rendered = false;
        // Unknown: NaN, which no column time equals (-1 s is a real time
        // left of a track's start).
        double time = std::numeric_limits<double>::quiet_NaN();
    };
    struct ColourRange {
        float from = 0.0f;
        float to = 0.0f;
        WaveformColourFunction function = nullptr;
        float colour[4] = {0, 0, 0, 1};
    };
    struct Element {
        WaveformAttachedElement* element = nullptr;
        bool notOwned = false;
    };

    double sampleRate() const;
    void resize(int32_t width, int32_t height, int32_t samplesPerColumn);
    void computeColumns(int32_t first, int32_t count);
    void interpolateStripeColumn(double x);
    void resampleStripe(double step);
    void resampleColumnInto(const StripeEntry* column, float weight);
    void updateFromStream();
    void scrollToPosition();
    void renderColumns();
    void paintElements(Hcy::UIA::Picture& picture);
    void forward(int32_t type, void* event);
    void clearRing();
    void removeElements();

    int32_t m_mode = ModeNone;
    std::atomic<bool> m_resetRequested{false};
    StreamBuffer* m_stream = nullptr;
    float m_markerPosition = 0.5f;
    float m_pixelsPerSecond = kDefaultPixelsPerSecond;
    WaveformDataGenerator m_generator;
    int32_t m_margin = 0;
    std::unique_ptr<StripeData> m_stripe;
    float m_stripeLength = 0.0f;
    float m_displayLength = 0.0f;
    double m_position = 0.0;
    WaveformColourFunction m_colourFunction = &colourMap3;
    int32_t m_colourArgument = 0;
    int32_t m_colourMode = 3;
    uint32_t m_lastUpdateId = 0;
    int32_t m_laidWidth = 0;
    int32_t m_laidHeight = 0;
    int32_t m_samplesPerColumn = 0;
    StripeData m_store;
    std::vector<StripeEntry> m_tempColumn;
    std::vector<ColumnState> m_states;
    int64_t m_baseSample = 0;
    int32_t m_ringStart = 0;
    int32_t m_leftColumns = 0;
    int32_t m_rightColumns = 0;
    int32_t m_viewStart = 0;
    Hcy::UIA::Picture m_ring;
    uint32_t m_background = kDefaultBackground;
    float m_base[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float m_gain = kDefaultGain;
    float m_gamma = kDefaultGamma;
    float m_gammaTable[257] = {};
    uint32_t m_overlay = 0;
    WaveformAttachedPicture m_positionPicture;
    std::vector<Element> m_elements;
    std::vector<ColourRange> m_ranges;
    std::vector<StripeEntry> m_resample;
    std::vector<StreamBuffer::FilledRange> m_filled;
    std::vector<uint8_t> m_marks;
    std::vector<StripeEntry> m_keep;
    uint64_t m_computedCount = 0;
    uint64_t m_renderedCount = 0;
    uint64_t m_decodedLastPaint = 0;
    mutable Hcy::GP::CriticalSection m_columnLock;
    mutable Hcy::GP::CriticalSection m_elementLock;
    mutable Hcy::GP::CriticalSection m_rangeLock;
};
