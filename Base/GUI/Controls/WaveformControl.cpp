/*
 * Draws a waveform into a pixel ring with one ring column per screen column, and keeps the band
 * values behind the pixels in m_store under the same column index. In paint, layout sizes both
 * rings, scrolls to m_position and fills columns from a stream or a stripe; renderColumns then
 * colours what changed and the ring is blitted in up to two pieces. A column starts provisional,
 * taken from the stripe or empty, and loses that mark once stream audio or a resampled stripe
 * fills it. Setters mostly zero the laid-out size or clear rendered flags, and the next paint does
 * the work. Stripe and column data are guarded by m_columnLock, attached elements by m_elementLock
 * and colour ranges by m_rangeLock.
 */
#include "Base/GUI/Controls/WaveformControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Storage.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Form.h"
#include "libs/uia/MouseEvent.h"

#include <algorithm>
#include <cmath>

namespace {

// Ring sizes come from here so that a column index can be wrapped with a mask: a width of 800
// gives 1024. Values of 1 or less give 1, and the result stops at 1 << 30 so the shift cannot
// overflow.
int32_t nextPowerOfTwo(int32_t n)
{
    int32_t p = 1;
    while (p < n && p < (1 << 30)) p <<= 1;
    return p;
}

// Rounds towards minus infinity, where plain division rounds towards zero. Frames left of
// m_baseSample need this: floorDiv(-7, 4) first gets -1 with remainder -3, the signs differ, and
// the result becomes -2. The divisor must not be zero.
int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

void addWeighted(StripeEntry& into, const StripeEntry& from, float w)
{
    into.coverage += from.coverage * w;
    into.low += from.low * w;
    into.mid += from.mid * w;
    into.high += from.high * w;
}

// Linear blend of all four values: d = 0 gives a, d = 1 gives b.
StripeEntry mix(const StripeEntry& a, const StripeEntry& b, float d)
{
    return {(1 - d) * a.coverage + d * b.coverage, (1 - d) * a.low + d * b.low, (1 - d) * a.mid + d * b.mid,
            (1 - d) * a.high + d * b.high};
}

} // namespace

WaveformControl::WaveformControl()
{
    setTypeName(registeredTypeName());
    // Entry i holds (i / 255) raised to 1 / gamma. cellColour interpolates between neighbouring
    // entries instead of calling pow for every pixel.
    for (int32_t i = 0; i < 256; ++i) m_gammaTable[i] = std::pow(float(i) / 255.0f, 1.0f / m_gamma);
    m_gammaTable[256] = 1.0f;
    m_columnLock.init();
    m_elementLock.init();
    m_rangeLock.init();
}

WaveformControl::~WaveformControl()
{
    detach();
}

// Peeks at the record version and rewinds before Control::read, which has to start at the same
// position. A stream without storage, a failed one, or a version above kRecordVersion is refused
// before the base class reads anything; the stream is then left at the start of the record.
bool WaveformControl::read(Hcy::GP::Stream& stream)
{
    const int64_t start = stream.position();
    if (start < 0) return false;
    const uint32_t version = uint32_t(stream.readInt32());
    const bool whole = stream.storage() && !stream.storage()->hasFailed();
    stream.seek(int32_t(start), Hcy::GP::SeekFromStart);
    if (!whole || version > kRecordVersion) return false;
    return Control::read(stream);
}

// ---- configuration ----

void WaveformControl::setBackgroundColour(uint32_t argb)
{
    m_background = argb;
    // Stored as red, green, blue, alpha in the range 0 to 1, the order in which cellColour reads
    // its base colour.
    m_base[0] = float((argb >> 16) & 0xFF) / 255.0f;
    m_base[1] = float((argb >> 8) & 0xFF) / 255.0f;
    m_base[2] = float(argb & 0xFF) / 255.0f;
    m_base[3] = float(argb >> 24) / 255.0f;
}

void WaveformControl::setVerticalMargin(int32_t rows)
{
    if (rows == m_margin) return;
    m_margin = std::max(rows, 0);
    // A laid-out size of zero cannot match a visible rectangle, so the next layout calls resize
    // and rebuilds every column. The other setters that zero it rely on the same comparison.
    m_laidWidth = m_laidHeight = 0;
}

void WaveformControl::setMarkerPosition(float fraction)
{
    if (fraction == m_markerPosition || !std::isfinite(fraction)) return;
    m_markerPosition = std::clamp(fraction, 0.0f, 1.0f);
    // The split of the window into left and right columns depends on the marker and is worked out
    // in resize, so a full layout is needed.
    m_laidWidth = m_laidHeight = 0;
}

void WaveformControl::setDisplayLength(float seconds)
{
    if (seconds == m_displayLength) return;
    m_displayLength = seconds;
    // The display length changes the resampling step of a stripe. In stream mode the columns do
    // not depend on it, so they are kept.
    if (m_mode == ModeStripe) m_laidWidth = m_laidHeight = 0;
}

bool WaveformControl::setColourMode(int32_t mode)
{
    // An unknown mode returns false and leaves the current function, argument and mode as they
    // were.
    WaveformColourFunction function = builtInColourMap(mode);
    if (!function) return false;
    m_colourFunction = function;
    m_colourArgument = 0;
    m_colourMode = mode;
    m_laidWidth = m_laidHeight = 0;
    return true;
}

void WaveformControl::setColourFunction(WaveformColourFunction function, int32_t argument)
{
    // Passing null goes back to colourMap2 and mode 2, so m_colourFunction never becomes null
    // through this method.
    if (function) {
        m_colourFunction = function;
        m_colourArgument = argument;
        m_colourMode = kCustomColourMode;
    } else {
        m_colourFunction = &colourMap2;
        m_colourArgument = 0;
        m_colourMode = 2;
    }
    m_laidWidth = m_laidHeight = 0;
}

bool WaveformControl::setPositionPicture(Hcy::TKL::PictureManager* manager, uint32_t pictureId, int32_t frame,
                                         Hcy::UIA::Point offset)
{
    return m_positionPicture.setPicture(manager, pictureId, frame, offset);
}

// ---- sources ----

void WaveformControl::attachStream(StreamBuffer* buffer)
{
    // detach also removes the attached elements and colour ranges, so they have to be added after
    // the stream is attached. It runs before m_stream is replaced because it must unregister from
    // the old buffer.
    detach();
    m_stream = buffer;
    if (m_stream) m_stream->addSink(this);
    m_stripeLength = 0.0f;
    m_mode = m_stream ? ModeStream : ModeNone;
    m_resetRequested.store(true, std::memory_order_release);
    m_laidWidth = m_laidHeight = 0;
}

bool WaveformControl::setStripe(const StripeData& stripe, float lengthSeconds)
{
    // With a stream attached, the stripe is just an overview for columns not yet drawn from audio,
    // and stream, elements and ranges stay. In the other modes it replaces the content, and detach
    // drops the elements and ranges too.
    if (m_mode != ModeStream) detach();
    Hcy::GP::CriticalSectionGuard guard(m_columnLock);
    m_stripe = std::make_unique<StripeData>(stripe);
    m_stripeLength = std::isfinite(lengthSeconds) && lengthSeconds > 0 ? lengthSeconds : 0.0f;
    // An empty stripe or a length that is not finite and positive counts as no stripe. Later
    // divisions by m_stripeLength rely on a stored stripe having a positive length.
    if (m_stripe->isEmpty() || m_stripeLength <= 0) {
        m_stripe.reset();
        m_stripeLength = 0.0f;
    }
    if (!m_stream) {
        m_mode = m_stripe ? ModeStripe : ModeNone;
        // The next paint lays the stripe out (and resamples it) for the
        // current rectangle.
        m_laidWidth = m_laidHeight = 0;
    } else {
        // Provisional columns follow the new overview.
        for (ColumnState& s : m_states)
            if (s.provisional) s.time = std::numeric_limits<double>::quiet_NaN();
    }
    return m_stripe != nullptr;
}

void WaveformControl::detach()
{
    // Unregistering comes first, while the pointer is still set. The locks below are taken one
    // after another and never nested, so this adds no lock order to the one in renderColumns.
    if (m_stream) m_stream->removeSink(this);
    m_stream = nullptr;
    {
        Hcy::GP::CriticalSectionGuard guard(m_columnLock);
        m_stripe.reset();
        m_stripeLength = 0.0f;
        clearRing();
    }
    removeElements();
    {
        Hcy::GP::CriticalSectionGuard guard(m_rangeLock);
        m_ranges.clear();
    }
    m_mode = ModeNone;
}

// Resets pixels, states and band values together. NaN compares unequal to every time, itself
// included, so computeColumns cannot skip a column marked this way. detach calls this with
// m_columnLock held.
void WaveformControl::clearRing()
{
    if (m_ring.hasPixels()) m_ring.fill(m_background);
    for (ColumnState& s : m_states) {
        s.rendered = false;
        s.provisional = true;
        s.time = std::numeric_limits<double>::quiet_NaN();
    }
    if (!m_store.isEmpty())
        for (int32_t i = 0; i < m_store.rowCount(); ++i) m_store.clearRow(i);
}

// ---- elements and ranges ----

void WaveformControl::addElement(WaveformAttachedElement* element, bool notOwned)
{
    if (!element) return;
    Hcy::GP::CriticalSectionGuard guard(m_elementLock);
    // With notOwned false the control deletes the element in removeElements. There is no check for
    // duplicates, so an owned element may be added just once.
    m_elements.push_back({element, notOwned});
}

void WaveformControl::removeElements()
{
    std::vector<Element> gone;
    {
        Hcy::GP::CriticalSectionGuard guard(m_elementLock);
        // The list is swapped out under the lock and the elements are deleted after it is
        // released, so no element destructor runs while m_elementLock is held.
        gone.swap(m_elements);
    }
    for (const Element& e : gone)
        if (!e.notOwned) delete e.element;
}

// from and to are times in seconds, both inclusive. A null function keeps the control's own colour
// function and changes the base colour alone. Where ranges overlap, the one added first wins,
// because renderColumns stops at the first match.
void WaveformControl::addColourRange(float from, float to, WaveformColourFunction function, const float colour[4])
{
    {
        Hcy::GP::CriticalSectionGuard guard(m_rangeLock);
        ColourRange range;
        range.from = from;
        range.to = to;
        range.function = function;
        std::copy(colour, colour + 4, range.colour);
        m_ranges.push_back(range);
    }
    // Pixels already in the ring carry the old colours; clearing the flag has the next paint
    // colour the columns again from the stored band values, without decoding audio.
    for (ColumnState& s : m_states) s.rendered = false;
    if (m_ring.hasPixels()) m_ring.fill(m_background);
}

void WaveformControl::clearElementsAndRanges()
{
    removeElements();
    {
        Hcy::GP::CriticalSectionGuard guard(m_rangeLock);
        m_ranges.clear();
    }
    for (ColumnState& s : m_states) s.rendered = false;
    if (m_ring.hasPixels()) m_ring.fill(m_background);
}

size_t WaveformControl::elementCount() const
{
    Hcy::GP::CriticalSectionGuard guard(m_elementLock);
    return m_elements.size();
}

std::vector<WaveformAttachedElement*> WaveformControl::elements() const
{
    // The returned list is a copy, but the pointers are the control's own: an owned element's
    // pointer is dead after removeElements or detach.
    Hcy::GP::CriticalSectionGuard guard(m_elementLock);
    std::vector<WaveformAttachedElement*> out;
    for (const Element& e : m_elements) out.push_back(e.element);
    return out;
}

size_t WaveformControl::colourRangeCount() const
{
    Hcy::GP::CriticalSectionGuard guard(m_rangeLock);
    return m_ranges.size();
}

// ---- mapping ----

double WaveformControl::sampleRate() const
{
    return m_stream ? double(m_stream->sampleRate()) : 0.0;
}

// In stream mode this follows from the samples per column: 441 samples at 44100 Hz give 0.01 s. In
// stripe mode the whole length is spread over the current width. Zero means that no scale is
// known.
double WaveformControl::secondsPerColumn() const
{
    if (m_mode == ModeStream) {
        const double rate = sampleRate();
        return rate > 0 ? double(m_samplesPerColumn) / rate : 0.0;
    }
    if (m_mode == ModeStripe) {
        const double length = m_displayLength > 0 ? m_displayLength : m_stripeLength;
        const int32_t width = getRect().width();
        return width > 0 ? length / width : 0.0;
    }
    return 0.0;
}

double WaveformControl::lengthSeconds() const
{
    if (m_mode == ModeStream) {
        const double rate = sampleRate();
        return rate > 0 ? double(m_stream->streamEndFrame()) / rate : 0.0;
    }
    if (m_mode == ModeStripe) return m_displayLength > 0 ? m_displayLength : m_stripeLength;
    return 0.0;
}

double WaveformControl::timeToPixel(double t) const
{
    if (m_mode == ModeStream) {
        const double rate = sampleRate();
        if (rate <= 0 || m_samplesPerColumn <= 0) return 0.0;
        // m_baseSample sits at the marker. With rate 44100, 441 samples per column, base 44100,
        // width 800 and marker 0.5, t = 2 s gives (88200 - 44100) / 441 + 400 = 500.
        return (t * rate - double(m_baseSample)) / m_samplesPerColumn + m_laidWidth * double(m_markerPosition);
    }
    if (m_mode == ModeStripe) {
        const double length = lengthSeconds();
        return length > 0 ? t * m_laidWidth / length : 0.0;
    }
    return 0.0;
}

double WaveformControl::pixelToTime(double x) const
{
    // Measured from m_position, while timeToPixel measures from m_baseSample, which moves in whole
    // columns. The two can therefore differ by a fraction of a column.
    if (m_mode == ModeStream) return secondsPerColumn() * (x - m_laidWidth * double(m_markerPosition)) + m_position;
    if (m_mode == ModeStripe) return m_laidWidth > 0 ? lengthSeconds() * x / m_laidWidth : 0.0;
    return 0.0;
}

double WaveformControl::visibleStartTime() const
{
    if (m_mode == ModeStream) return m_position - secondsPerColumn() * getRect().width() * double(m_markerPosition);
    return 0.0;
}

double WaveformControl::visibleEndTime() const
{
    if (m_mode == ModeStream)
        return secondsPerColumn() * (1.0 - double(m_markerPosition)) * getRect().width() + m_position;
    if (m_mode == ModeStripe) return lengthSeconds();
    return 0.0;
}

// Turns a ring index into time through its distance from m_ringStart, the ring column that stands
// for m_baseSample. With 1024 columns, ring start 0 and 400 columns on either side, index 700
// becomes offset -324, left of the marker. Index 500 becomes -524, lies outside the window and
// wraps back to 500.
double WaveformControl::columnTime(int32_t ringIndex) const
{
    const double rate = sampleRate();
    if (rate <= 0) return 0.0;
    const int32_t columns = m_store.rowCount();
    int32_t offset = ringIndex - m_ringStart;
    if (offset >= m_rightColumns) offset -= columns;
    // The window is [-left, right): its leftmost column is still inside (a
    // wrap at -left would give the leftmost visible column a time beyond
    // the right edge).
    if (offset < -m_leftColumns) offset += columns;
    return (double(m_baseSample) + double(offset) * m_samplesPerColumn) / rate;
}

bool WaveformControl::isColumnProvisional(int32_t ringIndex) const
{
    if (m_states.empty()) return true;
    return m_states[size_t(ringIndex & m_store.rowMask())].provisional;
}

// ---- layout and columns ----

void WaveformControl::layout()
{
    const Hcy::UIA::Rect& rect = getRect();
    const int32_t width = rect.width(), height = rect.height();
    if (width <= 0 || height <= 0) return;
    int32_t samples = 1;
    // Stream columns cover a whole number of samples, rounded up: 44100 Hz at 100 pixels per
    // second gives 441. Without a usable rate or zoom the value is 0, and paint then fills the
    // background and draws no columns.
    if (m_mode == ModeStream) {
        const double rate = sampleRate();
        samples = 0;
        if (rate > 0 && m_pixelsPerSecond > 0 && std::isfinite(m_pixelsPerSecond))
            samples = int32_t(std::min(std::ceil(rate / double(m_pixelsPerSecond)), double(1 << 24)));
    }
    if (width != m_laidWidth || height != m_laidHeight || samples != m_samplesPerColumn) {
        resize(width, height, samples);
        if (m_mode == ModeStripe) {
            Hcy::GP::CriticalSectionGuard guard(m_columnLock);
            if (m_stripe && m_laidWidth > 0) {
                // Stripe columns per screen column. A stripe of 4000 columns on 800 pixels gives
                // 5; if the display length is twice the stripe length, the step becomes 10 and the
                // stripe fills the left half.
                double step = double(m_stripe->rowCount()) / m_laidWidth;
                if (m_displayLength > 0 && m_stripeLength > 0) step *= double(m_displayLength) / m_stripeLength;
                resampleStripe(step);
            }
        }
    }
    if (m_mode == ModeStream && m_samplesPerColumn > 0) {
        // Scrolled first: the columns that enter are decoded in this paint,
        // not drawn provisionally and again on the next.
        scrollToPosition();
        updateFromStream();
    }
}

// Rebuilds everything that depends on the size. m_columnLock is held across the call to
// computeColumns, which takes it again, so the lock must allow re-entry on the same thread.
void WaveformControl::resize(int32_t width, int32_t height, int32_t samplesPerColumn)
{
    Hcy::GP::CriticalSectionGuard guard(m_columnLock);
    m_laidWidth = width;
    m_laidHeight = height;
    m_samplesPerColumn = samplesPerColumn;
    const int32_t columns = nextPowerOfTwo(width);
    m_store.setDimensions(columns, height, std::max(samplesPerColumn, 1));
    m_store.allocate();
    m_tempColumn.assign(size_t(height), StripeEntry{});
    if (m_stream && samplesPerColumn > 0) {
        // The generator writes straight into m_store, so it gets its target after the store has
        // been allocated in the new size.
        m_generator.setTarget(&m_store, float(m_stream->sampleRate()));
        m_rightColumns = int32_t(std::ceil(width * (1.0 - double(m_markerPosition))));
        m_leftColumns = int32_t(std::ceil(width * double(m_markerPosition)));
    } else {
        m_generator.setTarget(nullptr, 0.0f);
        m_rightColumns = m_leftColumns = 0;
    }
    // Every state starts again: the store was zeroed, so a column kept as
    // "provisional at the same time" would stay empty.
    m_states.assign(size_t(columns), ColumnState{});
    m_ring.resize(columns, height, true);
    if (m_ring.hasPixels()) m_ring.fill(m_background);
    m_ringStart = 0;
    computeColumns(0, columns);
    // Zero makes every filled range of the stream count as new, so the next update looks at all
    // the audio the buffer holds.
    m_lastUpdateId = 0;
}

// Gives columns their provisional content: interpolated from the stripe if there is one for that
// time, otherwise empty. first may be negative or past the end, since the mask wraps it.
void WaveformControl::computeColumns(int32_t first, int32_t count)
{
    Hcy::GP::CriticalSectionGuard guard(m_columnLock);
    if (m_store.isEmpty() || m_states.empty()) return;
    const int32_t mask = m_store.rowMask();
    const bool haveStripe = m_stripe && m_stripe->rowCount() > 0 && m_stripeLength > 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t d = (first + i) & mask;
        const double t = columnTime(d);
        ColumnState& state = m_states[size_t(d)];
        // A provisional column that already stands for this time is left alone, so repeated calls
        // on each paint cost little. A column drawn from audio is not provisional and does get
        // replaced.
        if (state.provisional && state.time == t) continue;
        state.time = t;
        state.provisional = true;
        state.rendered = false;
        ++m_computedCount;
        // Position in stripe columns: with 1000 columns for 200 s, t = 50 gives 250. Times before
        // the start or past the end of the stripe give an empty column.
        const double x = haveStripe ? m_stripe->rowCount() * t / m_stripeLength : -1.0;
        if (haveStripe && x >= 0 && x < m_stripe->rowCount()) {
            interpolateStripeColumn(x);
            m_store.setRow(d, m_tempColumn.data());
        } else {
            m_store.clearRow(d);
        }
    }
}

// Blends four cells per row: two neighbouring bins in each of two neighbouring stripe columns.
// Rows inside the vertical margin stay empty, and so does the whole column if either stripe column
// is null.
void WaveformControl::interpolateStripeColumn(double x)
{
    m_tempColumn.assign(size_t(m_laidHeight), StripeEntry{});
    const int32_t c = int32_t(std::floor(x));
    const float f = float(x - c);
    const StripeEntry* a = m_stripe->row(c);
    const StripeEntry* b = m_stripe->row(c + 1);
    const int32_t rows = m_stripe->binCount();
    const int32_t n = m_laidHeight - 2 * m_margin;
    if (!a || !b || n <= 0 || rows <= 0) return;
    for (int32_t i = 0; i < n; ++i) {
        const double p = double(i) * rows / n;
        const int32_t k = std::clamp(int32_t(std::floor(p)), 0, rows - 1);
        const int32_t k1 = std::clamp(k + 1, 0, rows - 1);
        const float d = float(p - k);
        const StripeEntry ea = mix(a[k], a[k1], d);
        const StripeEntry eb = mix(b[k], b[k1], d);
        m_tempColumn[size_t(m_margin + i)] = mix(ea, eb, f);
    }
}

// Adds one stripe column, scaled to the rows between the margins, to m_resample. It accumulates,
// so the caller clears the buffer before the first contribution to a screen column.
void WaveformControl::resampleColumnInto(const StripeEntry* column, float weight)
{
    const int32_t rows = int32_t(m_resample.size());
    const int32_t n = rows - 2 * m_margin;
    const int32_t bins = m_stripe->binCount();
    if (n <= 0 || bins <= 0 || !column) return;
    const double r = double(bins) / n;
    for (int32_t i = 0; i < n; ++i) {
        StripeEntry& cell = m_resample[size_t(m_margin + i)];
        if (bins > n) {
            // With more bins than rows, each row averages the bins it covers. For 128 bins on 50
            // rows, r is 2.56 and row 1 spans 2.56 to 5.12: bin 2 counts 0.44, bins 3 and 4 count
            // fully, bin 5 counts 0.12. Divided by 2.56 the shares add up to weight.
            const double e = i * r;
            const int32_t first = int32_t(std::floor(e));
            const int32_t last = int32_t(std::floor(e + r));
            const float w = float(weight / r);
            if (first < bins) addWeighted(cell, column[first], float((1.0 - (e - first)) * w));
            for (int32_t k = first + 1; k < last && k < bins; ++k) addWeighted(cell, column[k], w);
            if (last < bins && last > first) addWeighted(cell, column[last], float((e + r - last) * w));
        } else {
            // With as many bins as rows or fewer, the row lies between two bins and is
            // interpolated linearly.
            const double q = i * r;
            const int32_t k = int32_t(std::floor(q));
            const float g = float(q - k);
            if (k < bins) addWeighted(cell, column[k], (1 - g) * weight);
            if (k + 1 < bins) addWeighted(cell, column[k + 1], g * weight);
        }
    }
}

// Fills the store for stripe mode, overwriting what computeColumns put there during resize. The
// caller holds m_columnLock.
void WaveformControl::resampleStripe(double step)
{
    if (m_store.isEmpty()) return;
    const int32_t columns = m_store.rowCount();
    m_resample.assign(size_t(m_store.binCount()), StripeEntry{});
    const int32_t stripeColumns = m_stripe ? m_stripe->rowCount() : 0;
    int32_t i = 0;
    if (stripeColumns > 0 && step > 1.0) {
        const double w = 1.0 / step;
        double e = 0.0;
        int32_t j = 0;
        for (; i < columns; ++i) {
            std::fill(m_resample.begin(), m_resample.end(), StripeEntry{});
            // Each screen column averages the stripe from e to f. At step 2.5 the first one takes
            // columns 0 and 1 at 0.4 each and half of column 2 at 0.2, which adds up to 1. As step
            // is above 1 here, k is always greater than j, so the first and last shares never fall
            // on the same stripe column.
            const double f = e + step;
            const int32_t k = int32_t(std::floor(f));
            if (k >= stripeColumns) break;
            resampleColumnInto(m_stripe->row(j), float((1.0 - (e - j)) * w));
            resampleColumnInto(m_stripe->row(k), float((f - k) * w));
            for (int32_t m = j + 1; m < k; ++m) resampleColumnInto(m_stripe->row(m), float(w));
            m_store.setRow(i, m_resample.data());
            e = f;
            j = k;
        }
    } else if (stripeColumns > 0 && step > 0) {
        for (; i < columns; ++i) {
            std::fill(m_resample.begin(), m_resample.end(), StripeEntry{});
            const double p = i * step;
            const int32_t c = int32_t(std::floor(p));
            const float g = float(p - c);
            if (c >= stripeColumns) break;
            resampleColumnInto(m_stripe->row(c), 1.0f - g);
            if (c + 1 < stripeColumns) resampleColumnInto(m_stripe->row(c + 1), g);
            m_store.setRow(i, m_resample.data());
        }
    }
    // i carries on from where the loops above stopped, so ring columns past the end of the stripe
    // are emptied. With no stripe or no positive step, that is all of them.
    for (; i < columns; ++i) m_store.clearRow(i);
    for (ColumnState& s : m_states) {
        s.provisional = false;
        s.rendered = false;
    }
}

// Brings the window up to date with the stream buffer in three steps: columns whose audio the
// buffer lacks go back to provisional, columns to draw are marked within a frame budget, and the
// marked runs are rendered.
void WaveformControl::updateFromStream()
{
    if (!m_stream || !m_stream->hasStorage() || m_store.isEmpty()) return;
    uint32_t counter = 0;
    m_stream->getFilledRanges(m_filled, counter);
    if (counter < m_lastUpdateId) {
        // The buffer started again without the control hearing of it.
        m_lastUpdateId = 0;
        computeColumns(0, m_store.rowCount());
    }
    const auto [a64, b64] = m_stream->getWindow();
    const int64_t a = int64_t(a64), b = int64_t(b64);
    if (a == b) return;
    const int64_t s = m_samplesPerColumn;
    const int32_t columns = m_store.rowCount();
    const int32_t mask = m_store.rowMask();
    const int64_t windowStart = m_baseSample - int64_t(m_leftColumns) * s;
    const int64_t windowEnd = m_baseSample + int64_t(m_rightColumns) * s;
    if (a > windowStart) {
        // Whole columns that begin before the oldest frame held: with 441 samples per column, 1000
        // missing frames give 2. A column that is partly covered is not counted.
        const int64_t gap = (a - windowStart) / s;
        if (gap >= 1) computeColumns(m_ringStart - m_leftColumns, int32_t(std::min<int64_t>(gap, columns)));
    }
    if (b < windowEnd) {
        const int64_t gap = (windowEnd - b) / s;
        if (gap >= 1) {
            const int32_t n = int32_t(std::min<int64_t>(gap, columns));
            computeColumns(m_ringStart + m_rightColumns - n, n);
        }
    }
    // The rings are read while no block is written into them; when the
    // refresh thread is writing one, the next paint draws.
    if (!m_stream->tryBeginDisplayRead()) return;
    // Ends the display read on every way out of the function, including the early return when a
    // ring pointer is null.
    struct EndRead {
        StreamBuffer* stream;
        ~EndRead() { stream->endDisplayRead(); }
    } endRead{m_stream};
    const float* left = m_stream->ringLeft();
    const float* right = m_stream->ringRight();
    // Used as a wrap mask, which requires the buffer capacity to be a power of two.
    const int32_t sampleMask = int32_t(m_stream->capacity() - 1);
    if (!left || !right) return;
    // Which columns to draw, newest range first (the budget goes to what
    // arrived last); drawn afterwards from left to right, so the
    // generator's band filters run over the audio in its order.
    int64_t budget = kFramesPerPaint;
    uint64_t decoded = 0;
    Hcy::GP::CriticalSectionGuard guard(m_columnLock);
    std::vector<uint8_t>& marked = m_marks;
    marked.assign(size_t(columns), 0);
    uint32_t completedId = m_lastUpdateId;
    for (auto it = m_filled.rbegin(); it != m_filled.rend() && budget > 0; ++it) {
        const int64_t first = it->firstFrame, count = it->frameCount;
        const bool fresh = it->counter > m_lastUpdateId;
        // A range outside the window has nothing to draw now; its columns
        // enter provisional when the window scrolls onto them and are drawn
        // from the audio then.
        auto outside = [&] {
            if (fresh) completedId = std::max(completedId, it->counter);
        };
        if (first + count < a || first > b || count <= 0) {
            outside();
            continue;
        }
        // Columns are counted from m_baseSample and are negative to its left. With s = 441 and
        // base 44100, a range of 1000 frames from 43000 gives c0 = floorDiv(-1100, 441) = -3 and
        // c1 = 0, so columns -3 to -1.
        int64_t c0 = floorDiv(first - m_baseSample, s);
        int64_t c1 = c0 + (count + s - 1) / s;
        if (c0 > m_rightColumns || c1 < -m_leftColumns) {
            outside();
            continue;
        }
        c0 = std::max<int64_t>(c0, -m_leftColumns);
        c1 = std::min<int64_t>(c1, m_rightColumns);
        // Frames the buffer does not hold (any more) are not read.
        c0 = std::max<int64_t>(c0, floorDiv(a - m_baseSample + s - 1, s));
        c1 = std::min<int64_t>(c1, floorDiv(b - m_baseSample, s));
        if (c1 <= c0) {
            outside();
            continue;
        }
        // A new range is drawn whole when it is small (a block decoded
        // again); otherwise only what is not drawn from audio yet: the
        // list's ranges grow with every fill and would redraw the window.
        const bool whole = fresh && count <= kFramesPerPaint;
        bool all = true;
        for (int64_t c = c0; c < c1; ++c) {
            const size_t d = size_t((m_ringStart + c) & mask);
            if (marked[d] || (!whole && !m_states[d].provisional)) continue;
            if (budget < s) {
                all = false;
                break;
            }
            marked[d] = 1;
            budget -= s;
        }
        // A range cut short by the budget does not raise completedId itself. Its undrawn columns
        // that are still provisional are picked up by a later paint, since the test above accepts
        // provisional columns whatever the age of the range.
        if (all && fresh) completedId = std::max(completedId, it->counter);
    }
    for (int64_t c = -m_leftColumns; c < m_rightColumns;) {
        if (!marked[size_t((m_ringStart + c) & mask)]) {
            ++c;
            continue;
        }
        int64_t end = c + 1;
        while (end < m_rightColumns && marked[size_t((m_ringStart + end) & mask)]) ++end;
        const int32_t n = int32_t(end - c);
        const int64_t offset = c * s + m_baseSample;
        // The generator also writes the spill-over into the column after the
        // run; past the window's right edge that ring column holds the
        // window's left edge (another time), which keeps its own cells.
        const int32_t after = int32_t((m_ringStart + end) & mask);
        const bool keepAfter = end >= m_rightColumns;
        if (keepAfter) m_keep.assign(m_store.row(after), m_store.row(after) + m_store.binCount());
        // Cutting the 64-bit frame to 32 bits keeps the low bits, which are the ones sampleMask
        // selects.
        m_generator.renderColumns(left, right, int32_t(uint32_t(uint64_t(offset))), sampleMask,
                                  int32_t(m_ringStart + c), n);
        if (keepAfter) m_store.setRow(after, m_keep.data());
        for (int64_t k = c; k < end; ++k) {
            const int32_t d = int32_t((m_ringStart + k) & mask);
            ColumnState& state = m_states[size_t(d)];
            state.provisional = false;
            state.rendered = false;
            state.time = columnTime(d);
        }
        // Inside the window, the column after the run shows the run's spill-over.
        if (!keepAfter) m_states[size_t(after)].rendered = false;
        decoded += uint64_t(n) * uint64_t(s);
        m_computedCount += uint64_t(n);
        c = end;
    }
    m_lastUpdateId = completedId;
    m_decodedLastPaint = decoded;
    (void)columns;
}

// Moves the window by whole columns so that already drawn columns keep their ring index and
// pixels. m_ringStart and m_baseSample must change together, because columnTime and timeToPixel
// depend on the pair.
void WaveformControl::scrollToPosition()
{
    if (m_laidWidth <= 0 || m_store.isEmpty() || m_samplesPerColumn <= 0) {
        m_viewStart = 0;
        return;
    }
    const double rate = sampleRate();
    if (rate <= 0 || !std::isfinite(m_position)) {
        m_viewStart = 0;
        return;
    }
    const int32_t columns = m_store.rowCount();
    const double sample = std::trunc(m_position * rate);
    // With 441 samples per column, base 44100 and ring start 0, position 2 s at 44100 Hz is sample
    // 88200. That gives d64 = 100, ring start 100 and base 88200.
    const int64_t p64 = std::llround((sample - double(m_baseSample)) / m_samplesPerColumn + m_ringStart);
    const int64_t d64 = p64 - m_ringStart;
    const int32_t mask = m_store.rowMask();
    const int32_t p = int32_t(p64 & mask) + (d64 >= columns || d64 <= -columns ? 0 : 0);
    const int32_t marker = int32_t(std::lround(m_laidWidth * double(m_markerPosition)));
    if (d64 != 0) {
        m_ringStart = int32_t(p64 & mask);
        m_baseSample += d64 * m_samplesPerColumn;
        if (d64 > 0) {
            // Just the columns entering on the right are recomputed; a jump longer than the ring
            // recomputes the whole ring once. Moving backwards does the same on the left.
            const int32_t n = int32_t(std::min<int64_t>(columns, d64));
            computeColumns(m_ringStart + m_rightColumns - n, n);
        } else {
            const int32_t n = int32_t(std::min<int64_t>(columns, -d64));
            computeColumns(m_ringStart - m_leftColumns, n);
        }
    }
    (void)p;
    // Ring column shown at the left edge: ring start 100 with the marker at 400 in a ring of 1024
    // gives -300, which the mask turns into 724.
    m_viewStart = (m_ringStart - marker) & mask;
}

void WaveformControl::updateScroll()
{
    if (m_mode == ModeStream) scrollToPosition();
    else m_viewStart = 0;
}

// ---- rendering ----

uint32_t WaveformControl::cellColour(const StripeEntry& cell, WaveformColourFunction function, int32_t argument,
                                     const float* base) const
{
    const float level = cell.coverage * m_gain;
    // Scales the bands by their sum, so hue follows their proportions and brightness follows
    // coverage. The 0.01 keeps the division finite for a silent cell.
    const float g = m_gain / (cell.low + cell.mid + cell.high + 0.01f);
    const float scaled = level * 255.0f;
    // Index of the gamma entry below the level. Coverage 0.5 at gain 1 gives 127.5, so k is 127
    // and the result lies halfway between entries 127 and 128. Levels that are negative or NaN
    // give 0, and those from 255 up give 1.
    const int32_t k = int32_t(std::lround(scaled - 0.5f));
    float intensity;
    if (!(scaled == scaled) || k < 0) intensity = 0.0f;
    else if (k >= 255) intensity = 1.0f;
    else {
        const float frac = scaled - float(k);
        intensity = m_gammaTable[k] * (1.0f - frac) + m_gammaTable[k + 1] * frac;
    }
    const float in[4] = {intensity, cell.low * g, cell.mid * g, cell.high * g};
    float out[4] = {0, 0, 0, 0};
    if (function) function(in, out, argument);
    const float w = std::clamp(out[3], 0.0f, 1.0f);
    uint32_t bytes[3];
    for (int32_t c = 0; c < 3; ++c) {
        const float channel = base[c] * (1.0f - w) + out[c] * w;
        const float v = std::round(channel * 255.0f);
        // Colour functions may return channels above 1, so the clamp keeps a channel from spilling
        // into its neighbour. NaN becomes 0.
        bytes[c] = uint32_t(std::clamp(v == v ? v : 0.0f, 0.0f, 255.0f));
    }
    return 0xFF000000u + (bytes[0] << 16) + (bytes[1] << 8) + bytes[2];
}

void WaveformControl::renderColumns()
{
    if (m_store.isEmpty() || !m_ring.hasPixels()) return;
    const int32_t mask = m_store.rowMask();
    const int32_t width = std::min(m_laidWidth, m_store.rowCount());
    const int32_t height = std::min(m_laidHeight, m_ring.height());
    // The range lock is taken before the column lock. Code that needs both must keep this order,
    // or two threads could block each other.
    Hcy::GP::CriticalSectionGuard rangeGuard(m_rangeLock);
    Hcy::GP::CriticalSectionGuard columnGuard(m_columnLock);
    for (int32_t i = 0; i < width; ++i) {
        const int32_t d = (m_viewStart + i) & mask;
        ColumnState& state = m_states[size_t(d)];
        // Pixels sit at the same ring index as the column's data, so a column that just scrolled
        // needs no new colouring.
        if (state.rendered) continue;
        const double t = pixelToTime(i);
        WaveformColourFunction function = m_colourFunction;
        int32_t argument = m_colourArgument;
        const float* base = m_base;
        for (const ColourRange& range : m_ranges) {
            if (range.from <= t && t <= range.to) {
                if (range.function) {
                    function = range.function;
                    argument = 0;
                }
                base = range.colour;
                break;
            }
        }
        const StripeEntry* column = m_store.row(d);
        for (int32_t y = 0; y < height; ++y) m_ring.row(y)[d] = cellColour(column[y], function, argument, base);
        state.rendered = true;
        ++m_renderedCount;
    }
}

// Draws the visible elements in the order they were added, so later ones lie on top. m_elementLock
// is held while extent and draw run.
void WaveformControl::paintElements(Hcy::UIA::Picture& picture)
{
    const Hcy::UIA::Rect& rect = getRect();
    Hcy::UIA::PictureClipScope clip(picture, rect);
    const int32_t width = rect.width();
    const Hcy::UIA::Point origin{rect.left, rect.top};
    // timeToPixel as one line for the whole list (a list may hold many
    // thousands of cues).
    const double probe0 = timeToPixel(0.0), scale = timeToPixel(1.0) - probe0;
    Hcy::GP::CriticalSectionGuard guard(m_elementLock);
    for (const Element& e : m_elements) {
        if (!e.element->isVisible()) continue;
        const double px = probe0 + scale * e.element->time();
        if (!std::isfinite(px)) continue;
        // Point-like elements out of reach are dropped before extent is called; the others are
        // judged by the extent they report.
        if (e.element->isPointLike() &&
            (px < -WaveformAttachedElement::kPointReach || px > width + WaveformAttachedElement::kPointReach))
            continue;
        const int32_t x = int32_t(std::lround(std::clamp(px, -1e9, 1e9)));
        const WaveformExtent extent = e.element->extent(*this);
        // Computed in 64 bits, because x can be as large as 1e9 and adding the extent must not
        // overflow.
        if (int64_t(x) + extent.right >= 0 && int64_t(x) + extent.left < width)
            e.element->draw(*this, picture, origin, x, e.element->time(), rect);
    }
}

void WaveformControl::paint(Hcy::UIA::Picture& picture)
{
    const Hcy::UIA::Rect& rect = getRect();
    if (rect.isEmpty()) return;
    // The exchange reads and clears the request in one step, so a reset that arrives during this
    // paint is kept for the next one. The columns are emptied before layout, which then fills them
    // from the restarted buffer.
    if (m_resetRequested.exchange(false, std::memory_order_acq_rel)) {
        m_lastUpdateId = 0;
        Hcy::GP::CriticalSectionGuard guard(m_columnLock);
        if (!m_store.isEmpty()) {
            for (int32_t i = 0; i < m_store.rowCount(); ++i) m_store.clearRow(i);
            for (ColumnState& s : m_states) s = ColumnState{};
            computeColumns(0, m_store.rowCount());
        }
    }
    layout();
    if (m_mode == ModeNone || m_store.isEmpty() || !m_ring.hasPixels() ||
        (m_mode == ModeStream && m_samplesPerColumn <= 0) || !std::isfinite(m_position)) {
        picture.fillRect(rect.left, rect.top, rect.width(), rect.height(), m_background);
        return;
    }
    // In stream mode layout has already scrolled. The other modes do not scroll, and this sets the
    // view back to ring column 0.
    if (m_mode != ModeStream) updateScroll();
    renderColumns();
    const int32_t width = std::min(rect.width(), m_ring.width());
    const int32_t height = std::min(rect.height(), m_ring.height());
    const int32_t s = m_viewStart & m_store.rowMask();
    // The view may run past the ring's end. With a ring of 1024, a width of 800 and s = 724, the
    // first piece is 300 columns and the second takes 500 from ring column 0.
    const int32_t first = std::min(width, m_ring.width() - s);
    picture.blit(rect.left, rect.top, first, height, m_ring, s, 0);
    if (width - first > 0) picture.blit(rect.left + first, rect.top, width - first, height, m_ring, 0, 0);
    // Tints the part left of the current position; an overlay with zero alpha is skipped.
    if ((m_overlay >> 24) > 0) {
        const double px = timeToPixel(m_position);
        const int32_t x = std::clamp(int32_t(std::lround(std::isfinite(px) ? std::clamp(px, -1e9, 1e9) : 0.0)), 0,
                                     rect.width() - 1);
        if (x > 0) picture.fillRect(rect.left, rect.top, x, rect.height(), m_overlay);
    }
    paintElements(picture);
    double px = 0.0;
    // In stream mode the position picture stays at the marker while the waveform moves beneath it;
    // in stripe mode it travels across the waveform.
    if (m_mode == ModeStream) px = std::lround(rect.width() * double(m_markerPosition));
    else if (m_mode == ModeStripe) px = std::lround(timeToPixel(m_position));
    const int32_t x = std::clamp(int32_t(std::isfinite(px) ? std::clamp(px, -1e9, 1e9) : 0.0), 0, rect.width());
    if (m_positionPicture.isVisible() && m_positionPicture.hasPicture()) {
        Hcy::UIA::PictureClipScope clip(picture, rect);
        m_positionPicture.draw(*this, picture, Hcy::UIA::Point{rect.left, rect.top}, x, m_position, rect);
    }
}

bool WaveformControl::paintRegion(Hcy::UIA::Picture& picture, const Hcy::GP::UpdateRegion& region)
{
    // The columns and the ring are brought up to date once per paint, not
    // once per rectangle of the region.
    (void)region;
    Hcy::UIA::PictureClipScope clip(picture, getRect());
    paint(picture);
    return true;
}

void WaveformControl::streamBufferReset(StreamBuffer& buffer)
{
    (void)buffer;
    // Sets the flag and nothing else, so the caller takes no lock and touches no column; paint
    // does the clearing.
    m_resetRequested.store(true, std::memory_order_release);
}

// ---- events ----

void WaveformControl::forward(int32_t type, void* event)
{
    // The record lives on the stack, so listeners may use it during the call but must not keep its
    // address.
    WaveformForwardedEvent forwarded{type, event, this};
    notifyListeners(kForwardedEvent, &forwarded);
}

bool WaveformControl::handleEvent(int32_t type, void* event)
{
    switch (type) {
    case Hcy::UIA::EventMouse: {
        const auto* mouse = static_cast<const Hcy::UIA::MouseEvent*>(event);
        // The left button takes the capture on press and gives it up on release, in both cases
        // before listeners are told, so they already see the new state.
        if (mouse && mouse->button == Hcy::UIA::MouseLeft) {
            if ((mouse->action == Hcy::UIA::MouseDown || mouse->action == Hcy::UIA::MouseDoubleClick) &&
                !hasMouseCapture())
                captureMouse();
            else if (mouse->action == Hcy::UIA::MouseUp && hasMouseCapture())
                releaseMouseCapture();
        }
        forward(type, event);
        return true;
    }
    case Hcy::UIA::EventMouseMove:
    // A move while the control holds the capture (a button is down): the
    // deck forms scratch and hover with it as with a plain move.
    case Hcy::UIA::EventMouseDrag:
    case Hcy::UIA::EventMouseWheel:
        forward(type, event);
        return Control::handleEvent(type, event);
    case Hcy::UIA::EventMouseEnter:
    case Hcy::UIA::EventMouseLeave:
        forward(type, event);
        return true;
    case Hcy::TKL::EventCaptureEnded:
        // Listeners hear of the end first; the capture is released afterwards if the control still
        // holds it.
        forward(type, event);
        if (hasMouseCapture()) releaseMouseCapture();
        return true;
    default:
        return Control::handleEvent(type, event);
    }
}

// ---- colour maps ----

namespace {
struct Weights {
    float P, Q, U;
};
// Puts low and mid in proportion to each other and squares high, which weakens small high values.
// With low 0.3 and mid 0.69 the divisor is 1.0, so P = 0.3 and Q = 0.69. The 0.01 avoids division
// by zero.
Weights weights(const float* in)
{
    const float p = in[1], q = in[2], u = in[3];
    const float d = 1.0f / (q + p + 0.01f);
    return {d * p, d * q, u * u};
}
} // namespace

void WaveformControl::colourMap0(const float* in, float* out, int32_t)
{
    // The weighted sums can exceed 1 and are clamped later in cellColour. The intensity goes out
    // as the blend weight, so quiet cells fade into the base colour; the other maps do the same.
    const Weights w = weights(in);
    out[0] = 0.27f * w.U + 0.06f * w.Q + 0.29f * w.P;
    out[1] = 0.47f * w.U + 0.22f * w.P + w.Q;
    out[2] = 0.66f * w.U + 0.97f * w.Q + 0.79f * w.P;
    out[3] = in[0];
}

void WaveformControl::colourMap1(const float* in, float* out, int32_t)
{
    const Weights w = weights(in);
    out[0] = 0.78f * w.U + w.Q + w.P;
    out[1] = 0.66f * w.U + 0.62f * w.Q + 0.41f * w.P;
    out[2] = 0.52f * w.U + 0.13f * w.P;
    out[3] = in[0];
}

void WaveformControl::colourMap2(const float* in, float* out, int32_t)
{
    const Weights w = weights(in);
    const float v = 0.49f * w.P + 0.71f * w.Q + 0.55f * w.U;
    // Equal channels give a grey whose brightness depends on the mix of bands.
    out[0] = out[1] = out[2] = v;
    out[3] = in[0];
}

void WaveformControl::colourMap3(const float* in, float* out, int32_t)
{
    // Low, mid and high go straight to red, green and blue, without the shared weighting.
    out[0] = in[1];
    out[1] = in[2];
    out[2] = in[3];
    out[3] = in[0];
}

WaveformColourFunction WaveformControl::builtInColourMap(int32_t mode)
{
    switch (mode) {
    case 0: return &colourMap0;
    case 1: return &colourMap1;
    case 2: return &colourMap2;
    case 3: return &colourMap3;
    // Null tells setColourMode that the mode does not exist.
    default: return nullptr;
    }
}

// Same weighting as the built-in maps with the caller's colours: c1 for low, c2 for mid, c3 for
// high, three floats read from each. out needs room for four.
void WaveformControl::blendThreeColours(const float* in, float* out, const float* c1, const float* c2,
                                        const float* c3)
{
    const Weights w = weights(in);
    for (int32_t c = 0; c < 3; ++c) out[c] = c1[c] * w.P + c2[c] * w.Q + c3[c] * w.U;
    out[3] = in[0];
}
