/*
 * Stores the values of a control's channels and hands changes on in two stages. A set checks,
 * clamps and stores the value, then raises bits in the channel's mask and in a summary that covers
 * the whole control. Later dispatchChanges and notifySinks, run by separate passes, take their own
 * bits off the mask and then read the value, so several sets between two passes reach a listener
 * as one change with the latest value. Exclusion sets can refuse a value before it is stored. The
 * text methods turn channels and values into names, labels and formatted numbers.
 */
#include "Base/Controls/Control.h"

#include "Base/Controls/FocusedDeck.h"
#include "Base/Utils/PrefetchForWrite.h"
#include "libs/gp/ChangeCount.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

using Hold = Hcy::GP::CriticalSectionGuard;

namespace {

// The constructor creates an exclusion set for these two kinds alone. For the rest m_excluded
// stays null, so excludeValue does nothing and isValueAllowed accepts any value.
bool usesExcludedValues(ControlKind kind) { return kind == 3 || kind == 6; }

// Formats one number with a printf-style label format such as "%5.1f". Only
// the first conversion receives the number; a format that asks for more
// arguments gets nothing for them (never a read of a missing argument), and
// field widths and precisions are bounded.
Hcy::GP::String formatLabel(const Hcy::GP::String& format, double value)
{
    Hcy::GP::String out;
    bool used = false;
    const size_t n = format.size();
    for (size_t i = 0; i < n;) {
        const char16_t c = format[i];
        if (c != u'%') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < n && format[i + 1] == u'%') {
            out.push_back(u'%');
            i += 2;
            continue;
        }
        const size_t start = i++;
        std::string directive = "%";
        while (i < n && (format[i] == u'-' || format[i] == u'+' || format[i] == u' ' || format[i] == u'#' ||
                         format[i] == u'0'))
            directive.push_back(char(format[i++]));
        // The cap is applied at every digit, so a long run of digits cannot overflow the int: the
        // largest intermediate is 1000 * 10 + 9. The width that reaches snprintf is limited
        // further below, to 64.
        int width = 0;
        while (i < n && format[i] >= u'0' && format[i] <= u'9') width = std::min(width * 10 + (format[i++] - u'0'), 1000);
        // -1 means that the format gave no precision. A point without digits gives 0, as in
        // printf, so "%.f" prints 3.7 as 4.
        int precision = -1;
        if (i < n && format[i] == u'.') {
            ++i;
            precision = 0;
            while (i < n && format[i] >= u'0' && format[i] <= u'9')
                precision = std::min(precision * 10 + (format[i++] - u'0'), 1000);
        }
        // Length modifiers are dropped because the argument's type is chosen here and not by the
        // format: a double, an int for c, or a long long, for which "ll" is added again below.
        while (i < n && (format[i] == u'h' || format[i] == u'l' || format[i] == u'L' || format[i] == u'q' ||
                         format[i] == u'j' || format[i] == u'z' || format[i] == u't'))
            ++i;
        // The format ends before a conversion letter, so the rest is kept as text. This is also
        // how a single % at the end, as in "100%", survives.
        if (i >= n) {
            out.append(format, start, n - start);
            break;
        }
        const char16_t conversion = format[i++];
        static const std::u16string kFloat = u"fFeEgGaA";
        static const std::u16string kInteger = u"diouxXc";
        const bool isFloat = kFloat.find(conversion) != std::u16string::npos;
        const bool isInteger = kInteger.find(conversion) != std::u16string::npos;
        if (!isFloat && !isInteger && conversion != u's' && conversion != u'p' && conversion != u'n') {
            // Not a conversion: keep the text as written.
            out.append(format, start, i - start);
            continue;
        }
        // The conversions s, p and n take no number, so they print nothing and leave the value
        // free for a later conversion: "%s%.1f" with 2.5 gives 2.5.
        if (used || !(isFloat || isInteger))
            continue; // no argument left for it
        used = true;
        if (width > 0) directive += std::to_string(std::min(width, 64));
        if (precision >= 0) directive += "." + std::to_string(std::min(precision, 40));
        // snprintf cuts longer results to 191 characters and the terminator. That does happen: %f
        // with 1e300 has 301 digits before the point.
        char buffer[192];
        if (isFloat) {
            directive.push_back(char(conversion));
            std::snprintf(buffer, sizeof buffer, directive.c_str(), value);
        } else if (conversion == u'c') {
            directive.push_back('c');
            std::snprintf(buffer, sizeof buffer, directive.c_str(), std::isfinite(value) ? int(std::clamp(value, 0.0, 255.0)) : 0);
        } else {
            directive += "ll";
            directive.push_back(char(conversion));
            long long v = 0;
            // Casting a double outside the range of long long is undefined, so large values are
            // replaced by the limits first. The thresholds lie just below 2^63, about 9.223e18,
            // and values that are not finite print as 0.
            if (std::isfinite(value)) v = value >= 9.2e18 ? INT64_MAX : (value <= -9.2e18 ? INT64_MIN : (long long)value);
            std::snprintf(buffer, sizeof buffer, directive.c_str(), v);
        }
        // Going through uint8_t keeps a byte above 127 from being sign-extended into a wrong
        // 16-bit character. The loop stops at the first zero byte, so a %c of 0 adds nothing.
        for (const char* p = buffer; *p; ++p) out.push_back(char16_t(uint8_t(*p)));
    }
    return out;
}

} // namespace

// The channel count is forced into 1 to 16: 0 becomes 1 and 20 becomes 16. Later loops and
// validChannel rely on that to stay inside m_channels.
Control::Control(ControlManager* owner, const Hcy::GP::String& name, int32_t id, uint32_t channelCount, ControlKind kind,
                 ControlValue minimum, ControlValue maximum, ControlValue defaultValue, ChangeCallback callback)
    : ControlInterface(owner, name, kind, minimum, maximum, defaultValue),
      m_channelCount(uint8_t(channelCount == 0 ? 1 : (channelCount > kMaxChannels ? kMaxChannels : channelCount))),
      m_callback(std::move(callback)), m_id(id)
{
    if (usesExcludedValues(kind)) m_excluded = std::make_unique<ExcludedValues>();
    // Trigger controls (kind 1) start without pending changes.
    const uint32_t initialMask = kind == 1 ? 0 : kAllChangeBits;
    for (uint32_t ch = 0; ch < m_channelCount; ++ch) {
        Channel& c = m_channels[ch];
        c.current.store(defaultValue);
        c.previous.store(defaultValue);
        c.mask.store(initialMask, std::memory_order_relaxed);
        // The summary must contain each bit that is set in some mask, since notifySinks returns
        // early on the summary alone and would miss these initial changes.
        m_summary.fetch_or(initialMask, std::memory_order_relaxed);
        c.enabled.store(1, std::memory_order_relaxed);
    }
    // A range symmetric around 0 gets a dead zone at its centre.
    // ControlAccessorBase::applyDeadZone reads this as a half-width on a scale of -1 to 1, so 0.04
    // covers 2% of the travel on either side of the middle.
    m_displayStep = ((kind == 4 || kind == 8) && -m_displayMin == m_displayMax) ? 0.04f : 0.0f;
    m_labelFormat = u"%5.1f";
    m_multiChannel = m_channelCount != 1 ? 1 : 0;
    if (kind == 2) {
        m_labels[0] = u"off";
        m_labels[1] = u"on";
        refreshDependents();
    }
}

Control::~Control() = default;

void Control::setMaxValue(const ControlValue& v)
{
    // This changes the limit only and does not clamp values already stored: a channel above the
    // new maximum keeps its value until something sets it again.
    m_max.store(v);
    Hcy::GP::countChange();
    refreshDependents();
}

// ---- values ---------------------------------------------------------------

ControlValue Control::currentValue(int32_t channel) const
{
    // A channel out of range yields an empty ControlValue instead of a failure, so a caller that
    // must tell the two apart has to check the channel itself.
    return validChannel(channel) ? m_channels[channel].current.load() : ControlValue{};
}

ControlValue Control::previousValue(int32_t channel) const
{
    return validChannel(channel) ? m_channels[channel].previous.load() : ControlValue{};
}

// Audio thread: no allocation, no lock.
bool Control::setValue(int32_t channel, const ControlValue& value, bool mark)
{
    return storeValue(channel, value, mark, Counted::Yes);
}

// Does the work of setValue without a virtual call, so that setValueCounted can reach it directly
// with Counted::No. False means that the channel is invalid or the value excluded; true also
// covers a value that was already there.
bool Control::storeValue(int32_t channel, const ControlValue& value, bool mark, Counted counted)
{
    if (!validChannel(channel))
        return false;
    Channel& c = m_channels[channel];
    // The channel's line is read and then written: fetched once, owned.
    Hcy::GP::prefetchForWrite(&c);
    if (m_anyExcluded.load(std::memory_order_relaxed) != 0 && !isValueAllowed(value, channel))
        return false;
    const uint64_t result = ControlValue::clampPacked(value.pack(), m_min.loadPacked(), m_max.loadPacked());
    // An equal value ends here without a store, a mark or a count, and the previous value stays as
    // it was. With the force flag set it goes through, so that the same value reaches the
    // callbacks again.
    const uint64_t old = c.current.loadPacked();
    if (ControlValue::equalPacked(result, old) && m_force.load(std::memory_order_relaxed) == 0)
        return true;
    // Each cell is written whole; two threads setting one channel at once
    // both store, the later store wins (as for plain memory).
    c.previous.storePacked(old);
    // Current and previous are two separate atomic words: a reader on another thread can see the
    // new previous value beside the old current one, but no half-written value.
    c.current.storePacked(result);
    // After the value, for readers who read the count first.
    m_stores.fetch_add(1, std::memory_order_release);
    if (mark)
        orChangeBits(c, kAllChangeBits);
    if (counted == Counted::Yes)
        Hcy::GP::countChange();
    return true;
}

// The usual path goes through the virtual setValue, so an override sees these sets as well.
// storeValue is called directly only for an uncounted value held in this control's own cells.
bool Control::setValueCounted(int32_t channel, const ControlValue& value, Counted counted)
{
    // An adapter's value lives in its bound owner, whose store counts
    // anyway: only a value of the control's own can be left uncounted.
    if (counted == Counted::No && !m_valuesElsewhere)
        return storeValue(channel, value, true, Counted::No);
    return setValue(channel, value, true);
}

// setValue clamps too, but it tests exclusion on the value it is given. Clamping first makes that
// test apply to the limit that will really be stored.
void Control::setValueClamped(int32_t channel, const ControlValue& value, Counted counted)
{
    const ControlValue minimum = m_min.load();
    const ControlValue maximum = m_max.load();
    if (value < minimum)
        setValueCounted(channel, minimum, counted);
    else if (maximum < value)
        setValueCounted(channel, maximum, counted);
    else
        setValueCounted(channel, value, counted);
}

void Control::setValueWrapped(int32_t channel, const ControlValue& value, Counted counted)
{
    ControlValue wrapped;
    // When wrap reports that it has no result the control stays unchanged, and the caller is not
    // told.
    if (ControlValue::wrap(value, m_min.load(), m_max.load(), wrapped))
        setValueCounted(channel, wrapped, counted);
}

void Control::setValueNormalised(int32_t channel, float x)
{
    ControlValue v;
    if (ControlValue::fromNormalised(m_min.load(), m_max.load(), x, v))
        setValue(channel, v, true);
}

// The type of the maximum decides how the position is computed, while the current value is
// converted, so it may be of another type. A range of 10 to 20 with a value of 15 gives 0.5. The
// result is not clamped: a value outside the range gives a position outside 0 to 1.
float Control::normalizedValue(int32_t channel) const
{
    const ControlValue minimum = m_min.load();
    const ControlValue maximum = m_max.load();
    const ControlValue current = currentValue(channel);
    switch (maximum.type) {
    case ControlValue::Int: {
        // The difference is taken in double because two int32 limits far apart, such as the lowest
        // and the highest int, would overflow an int subtraction.
        const double span = double(maximum.payload.i) - double(minimum.payload.i);
        if (span == 0.0) return 0.0f;
        return float((current.toDouble() - double(minimum.payload.i)) / span);
    }
    case ControlValue::Float: {
        const float span = maximum.payload.f - minimum.payload.f;
        if (span == 0.0f) return 0.0f;
        return (float(current.toDouble()) - minimum.payload.f) / span;
    }
    default:
        return 0.0f;
    }
}

// The stores here do not consult this flag. ControlAccessor::applyDeviceValue does, so a disabled
// channel ignores that device input but can still be set by code.
bool Control::channelEnabled(int32_t channel) const
{
    return validChannel(channel) && m_channels[channel].enabled.load(std::memory_order_relaxed) != 0;
}

void Control::setChannelEnabled(int32_t channel, bool on)
{
    if (!validChannel(channel)) return;
    std::atomic<uint8_t>& enabled = m_channels[channel].enabled;
    const uint8_t state = on ? 1 : 0;
    if (enabled.load(std::memory_order_relaxed) == state) return;
    enabled.store(state, std::memory_order_relaxed);
    // The enabled state belongs to what storeCount covers, so switching it must move the count
    // just as a value store does. An unchanged state returned above without counting.
    m_stores.fetch_add(1, std::memory_order_release);
    Hcy::GP::countChange();
}

// ---- change bits ------------------------------------------------------------

void Control::setChangedBits(int32_t channel, uint32_t bits, Counted counted)
{
    if (!validChannel(channel)) return;
    // orChangeBits updates the channel's mask first and the summary after it, then notes the bits
    // for the sink pass and, if Dispatch is among them, for the dispatch pass.
    orChangeBits(m_channels[channel], bits);
    // A change marked without a new value (a trigger, a refresh) is one
    // the next update pass acts on.
    if (counted == Counted::Yes) Hcy::GP::countChange();
}

bool Control::testChanged(int32_t channel, uint32_t bits) const
{
    // The acquire pairs with the release in orChangeBits: a thread that sees the bit also sees the
    // value stored before the bit was raised.
    return validChannel(channel) && (m_channels[channel].mask.load(std::memory_order_acquire) & bits) != 0;
}

bool Control::testAndClearChanged(int32_t channel, uint32_t bits)
{
    if (!validChannel(channel))
        return false;
    // Test and clear are one atomic step, so when two threads ask for the same pending bit just
    // one of them gets true.
    return (m_channels[channel].mask.fetch_and(~bits, std::memory_order_acq_rel) & bits) != 0;
}

void Control::clearChangedBits(int32_t channel, uint32_t bits)
{
    if (validChannel(channel)) m_channels[channel].mask.fetch_and(~bits, std::memory_order_acq_rel);
}

void Control::clearChangeBits(uint32_t bits)
{
    // The summary keeps its bits. It may claim more than is pending, which costs notifySinks one
    // needless scan, but it must not claim less.
    for (uint32_t ch = 0; ch < m_channelCount; ++ch) m_channels[ch].mask.fetch_and(~bits, std::memory_order_acq_rel);
}

// ---- dispatch and sinks -----------------------------------------------------

// Audio thread for the audio list: no allocation, no lock.
void Control::dispatchChanges()
{
    // With several channels a plain look first skips the quiet ones; a
    // single channel goes straight to the read-modify-write (see
    // dispatchReadsOneMask).
    const bool lookFirst = m_channelCount > 1;
    // An extra callback alone is enough to take the longer path below, although it does not cause
    // a reset to the default.
    if (!m_callback && !m_extraCallback) {
        // Nothing to call and (without a handler) nothing to reset: the
        // change is only taken off the pending bits, no value is read.
        for (uint32_t ch = 0; ch < m_channelCount; ++ch) {
            std::atomic<uint32_t>& mask = m_channels[ch].mask;
            if (lookFirst && (mask.load(std::memory_order_acquire) & ControlChange::Dispatch) == 0)
                continue;
            mask.fetch_and(~ControlChange::Dispatch, std::memory_order_acq_rel);
        }
        return;
    }
    const ControlValue defaultNow = m_default.load();
    for (uint32_t ch = 0; ch < m_channelCount; ++ch) {
        std::atomic<uint32_t>& mask = m_channels[ch].mask;
        if (lookFirst && (mask.load(std::memory_order_acquire) & ControlChange::Dispatch) == 0)
            continue;
        // The bit is taken before the value is read. A set that arrives after this line raises the
        // bit again and is heard on the next pass; taking the bit after the read could lose it.
        // The result is tested again because another thread may have taken the bit since the first
        // look.
        if ((mask.fetch_and(~ControlChange::Dispatch, std::memory_order_acq_rel) & ControlChange::Dispatch) == 0)
            continue;
        // A trigger reads the value it was fired with: an adapter's owner
        // may have taken its own trigger back to the default already.
        const ControlValue value = m_valuesElsewhere && m_kind != 1 ? currentValue(int32_t(ch))
                                                                    : m_channels[ch].current.load();
        // This keeps a trigger's own reset silent. With default 0 and a set to 1, this pass calls
        // back with 1 and resets to 0, which marks the channel; the next pass finds 0, equal to
        // the default, and makes no call.
        if (m_kind != 1 || value != defaultNow) {
            if (m_callback) m_callback(int32_t(ch), value);
            if (m_extraCallback) m_extraCallback(int32_t(ch), value);
        }
        // Triggers and one-shot values return to the default; the reset is
        // marked, so a kind-5 callback hears the default on the next pass.
        if ((m_kind == 1 || m_kind == 5) && m_callback)
            resetChannel(int32_t(ch));
    }
}

Hcy::GP::String Control::describe() const { return m_name + u"(Control)"; }

void Control::registerSink(ControlSink* sink, uint32_t eventFlags, int32_t channel)
{
    if (!sink) return;
    Hold hold(m_lock);
    auto it = m_sinks.find(sink);
    // A sink that registers again replaces its entry. Its old focus entry is taken off the count
    // first, or the sink would be counted twice and the count would not return to 0.
    if (it != m_sinks.end() && it->second.channel == kFocusedDeck) m_focusSinkCount.fetch_sub(1, std::memory_order_relaxed);
    m_sinks[sink] = {eventFlags, channel};
    if (channel == kFocusedDeck) m_focusSinkCount.fetch_add(1, std::memory_order_relaxed);
    m_sinkCount.store(uint32_t(m_sinks.size()), std::memory_order_release);
    // Changes made while no sink listened are still pending here, but a
    // sink pass may have cleared them from the manager's summary since.
    if (const uint32_t pending = m_summary.load(std::memory_order_acquire)) notePendingForSinks(pending);
    if (channel == kAllChannels) return;
    const int32_t target = channel == kFocusedDeck ? focusedDeckIndex() : channel;
    const uint32_t bits = ControlChange::bitsForEventFlags(eventFlags);
    // The bits are raised on the channel and not for one sink, so other sinks listening there to
    // the same events hear the current value once more.
    if (bits && validChannel(target)) setChangedBits(target, bits);
}

// Deliveries hold the same lock for their whole loop, so once this returns no other thread is
// still calling the sink for this control. A sink that was not registered is ignored.
void Control::unregisterSink(ControlSink* sink)
{
    Hold hold(m_lock);
    auto it = m_sinks.find(sink);
    if (it == m_sinks.end()) return;
    if (it->second.channel == kFocusedDeck) m_focusSinkCount.fetch_sub(1, std::memory_order_relaxed);
    m_sinks.erase(it);
    m_sinkCount.store(uint32_t(m_sinks.size()), std::memory_order_release);
}

void Control::notifySinks(uint32_t eventFlag, uint32_t changeBits)
{
    const uint32_t wanted = eventFlag | changeBits;
    // The GUI tick calls this for every control: nothing pending costs two
    // loads and no lock.
    if ((m_summary.load(std::memory_order_acquire) & wanted) == 0 || m_sinkCount.load(std::memory_order_acquire) == 0)
        return;
    Hold hold(m_lock);
    // The summary is cleared before the masks are scanned. A change that arrives during the scan
    // puts its bits back in both; clearing afterwards would wipe its summary bit and hide the
    // change from the next call.
    m_summary.fetch_and(~wanted, std::memory_order_acq_rel);
    const int32_t focused = focusedDeckIndex();
    for (uint32_t ch = 0; ch < m_channelCount; ++ch) {
        std::atomic<uint32_t>& mask = m_channels[ch].mask;
        if ((mask.load(std::memory_order_acquire) & changeBits) == 0)
            continue;
        // As in dispatchChanges, the bits go before the value is read, so a later set is marked
        // anew. The value is then read once, and the sinks of this channel hear the same one.
        mask.fetch_and(~changeBits, std::memory_order_acq_rel);
        const ControlValue value = currentValue(int32_t(ch));
        for (const auto& [sink, entry] : m_sinks) {
            if ((entry.eventFlags & eventFlag) == 0)
                continue;
            if (entry.channel == kAllChannels || entry.channel == int32_t(ch) ||
                (entry.channel == kFocusedDeck && focused == int32_t(ch)))
                sink->onControlChanged(*this, int32_t(ch), value);
        }
    }
}

void Control::notifyFocusSinks()
{
    // Pending bits and event flags play no part here, since the focus moved and not the value. The
    // bits stay set, so a pending change is still delivered by notifySinks.
    if (m_focusSinkCount.load(std::memory_order_acquire) == 0)
        return;
    Hold hold(m_lock);
    const int32_t focused = focusedDeckIndex();
    // A focus outside this control's channels has no value to deliver.
    if (!validChannel(focused))
        return;
    const ControlValue value = currentValue(focused);
    for (const auto& [sink, entry] : m_sinks) {
        if (entry.channel == kFocusedDeck) sink->onControlChanged(*this, focused, value);
    }
}

void Control::notifyAllSinks()
{
    // The masks stay as they are: a change that is still pending is delivered a second time by the
    // next notifySinks.
    if (m_sinkCount.load(std::memory_order_acquire) == 0)
        return;
    Hold hold(m_lock);
    const int32_t focused = focusedDeckIndex();
    for (uint32_t ch = 0; ch < m_channelCount; ++ch) {
        const ControlValue value = currentValue(int32_t(ch));
        for (const auto& [sink, entry] : m_sinks) {
            if (entry.channel == kAllChannels || entry.channel == int32_t(ch) ||
                (entry.channel == kFocusedDeck && focused == int32_t(ch)))
                sink->onControlChanged(*this, int32_t(ch), value);
        }
    }
}

void Control::refreshDependents()
{
    callDependents();
    for (uint32_t ch = 0; ch < m_channelCount; ++ch) setChangedBits(int32_t(ch), kAllChangeBits);
}

// ---- excluded values ----------------------------------------------------------

bool Control::isValueAllowed(const ControlValue& value, int32_t channel) const
{
    if (!m_excluded || m_anyExcluded.load(std::memory_order_relaxed) == 0)
        return true;
    // Exclusion works on integers, so the value is converted before the lookup and the sets hold
    // int keys.
    const int32_t key = value.toInt();
    if (channel == -1) return !m_excluded->containsOnAnyChannel(key);
    if (channel < 0 || uint32_t(channel) >= kMaxChannels)
        return true;
    return !m_excluded->contains(channel, key);
}

// A value that a channel already holds stays there when it becomes excluded; the exclusion acts on
// later sets. For controls without an exclusion set and for channels out of range the call does
// nothing.
void Control::excludeValue(int32_t key, int32_t channel)
{
    if (m_excluded && channel >= 0 && uint32_t(channel) < kMaxChannels) {
        m_excluded->add(channel, key);
        m_anyExcluded.store(1, std::memory_order_relaxed);
    }
}

void Control::excludeValueAllChannels(int32_t key)
{
    for (uint32_t ch = 0; ch < m_channelCount; ++ch) excludeValue(key, int32_t(ch));
}

void Control::includeValue(int32_t key, int32_t channel)
{
    if (!m_excluded || channel < 0 || uint32_t(channel) >= kMaxChannels || !m_excluded->remove(channel, key))
        return;
    // The flag may drop to 0 only when no channel excludes anything, because storeValue skips the
    // lookup for the whole control on it.
    m_anyExcluded.store(m_excluded->empty() ? 0 : 1, std::memory_order_relaxed);
}

// ---- text -------------------------------------------------------------------------

Hcy::GP::String Control::channelName(int32_t channel) const
{
    // Once the owner has given names, the built-in ones are no longer used: a channel beyond the
    // list gets an empty name and not "Deck X".
    if (!m_channelNames.empty()) {
        if (channel >= 0 && size_t(channel) < m_channelNames.size()) return m_channelNames[size_t(channel)];
        return {};
    }
    if (m_channelCount == 1) return u"Global";
    if (channel == 4) return u"Preview Deck";
    Hcy::GP::String name = u"Deck ";
    // The letter follows the channel number, so the preview deck's place is skipped: channel 3 is
    // "Deck D" and channel 5 is "Deck F".
    name.push_back(char16_t(u'A' + channel));
    return name;
}

Hcy::GP::String Control::labelText(int32_t key) const
{
    auto it = m_labels.find(key);
    if (it != m_labels.end()) return it->second;
    // A value without a label shows as its number, so a caller gets text either way; hasLabel
    // tells the two cases apart.
    return Hcy::GP::W(std::to_string(key));
}

void Control::setLabel(int32_t key, const Hcy::GP::String& text)
{
    m_labels[key] = text;
    refreshDependents();
}

Hcy::GP::String Control::valueText(int32_t channel) const
{
    if (defaultValue().type != ControlValue::Float)
        return {};
    if (m_valueText)
        return m_valueText(float(currentValue(channel).toDouble()));
    // The display range is independent of the stored range: the position is taken in the stored
    // one and spread over the display one. A position of 0.75 on -100 to 100 gives 200 * 0.75 -
    // 100 = 50.
    const float x = (m_displayMax - m_displayMin) * normalizedValue(channel) + m_displayMin;
    return formatLabel(m_labelFormat, x);
}

void Control::setDisplayRange(float displayMinimum, float displayMaximum, float displayResolution,
                              const Hcy::GP::String& labelFormat)
{
    m_displayMin = displayMinimum;
    m_displayMax = displayMaximum;
    m_displayResolution = displayResolution;
    m_labelFormat = labelFormat;
}
