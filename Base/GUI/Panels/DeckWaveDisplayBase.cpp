/*
 * Shows one deck's track in a waveform control and turns pointer input on it into engine control
 * writes. Each shown timer tick goes through updateOnTick to update, which follows the deck's
 * current player, consumes the flags raised by player notifications, moves the play position,
 * rebuilds markers when m_markersDirty is set, and then refreshes the hover marker. updateHover
 * leaves its decision in m_hoverAction, m_hoveredCue and m_hoverBeats, and onMouseButton acts on
 * those same fields, so what the marker shows is what a click does. The cue list used by both is
 * m_cues, refilled only in rebuildMarkers. Without an attached control, update does nothing and
 * the raised flags wait.
 */
#include "Base/GUI/Panels/DeckWaveDisplayBase.h"

#include "Base/Audio/Streams/AudioStreamLoader.h"
#include "Base/Audio/Streams/DeckStreamReader.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Panels/PanelDragDrop.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"

#include "libs/gp/ChangeCount.h"
#include "libs/tkl/TickRest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

int32_t settingInt(const SettingsStore& store, const char* key, int32_t fallback)
{
    SettingValue value;
    if (!store.getValue(key, value) || !value.isValid()) return fallback;
    switch (value.type()) {
    case SettingValue::TypeInt: return value.intValue();
    case SettingValue::TypeFloat: return int32_t(std::lround(value.floatValue()));
    case SettingValue::TypeBool: return value.boolValue() ? 1 : 0;
    default: return fallback;
    }
}

// The format must take exactly one int. Text beyond 31 characters is cut off by snprintf, so the
// buffer cannot overflow.
Hcy::GP::String formatted(const char* format, int32_t n)
{
    char text[32];
    std::snprintf(text, sizeof text, format, n);
    return Hcy::GP::W(text);
}

} // namespace

// A mouse mode other than 0 or 1 leaves both gesture flags off, which gives a display that ignores
// clicks. The variant picks the marker sheet and the transport marker's frame together, because
// the frame number only has meaning within its sheet.
DeckWaveDisplayBase::DeckWaveDisplayBase(PanelEngine* engine, std::shared_ptr<TrackPlayer> player, int32_t kind,
                                         int32_t variant, int32_t mouseMode, int32_t deck)
    : PanelFormBase(engine),
      m_player(std::move(player)),
      m_kind(kind),
      m_deck(deck),
      m_deckGestures(mouseMode == 0),
      m_clickSeeks(mouseMode == 1),
      m_markerPicture(variant == 0 ? 259u : 44u),
      m_transportMarkerFrame(variant == 0 ? 12 : 15)
{
    // The initializer put the player into m_player; moving it out again lets adoptPlayer treat it
    // as a change from null and register the sink in one place. While the base is being
    // constructed, onPlayerAdopted resolves to the empty base version, so a subclass override does
    // not hear of this first player.
    std::shared_ptr<TrackPlayer> given = std::move(m_player);
    adoptPlayer(std::move(given));
    joinEngine();
}

void DeckWaveDisplayBase::adoptPlayer(std::shared_ptr<TrackPlayer> player)
{
    // Nothing to do when this player is already registered, or when null replaces null. In both
    // cases onPlayerAdopted is not called either.
    if (player == m_player && (m_playerSink || !player)) return;
    // The sink has to come off while m_player still points to the old player; after the assignment
    // below there would be no way to reach it.
    if (m_playerSink) m_player->removeSink(static_cast<TrackPlayerSink*>(this));
    m_playerSink = false;
    m_player = std::move(player);
    // Forgetting the current cue makes the next update take the new player's cue as changed, even
    // if its numbers match the old one's.
    m_haveCurrentCue = false;
    m_cues.clear();
    if (m_player) {
        m_player->addSink(static_cast<TrackPlayerSink*>(this));
        m_playerSink = true;
        // The new player may have loaded its track long before this sink was added, so its
        // overview is requested here and not left to a notification.
        m_stripePending.store(true, std::memory_order_release);
    }
    m_markersDirty = true;
    onPlayerAdopted();
}

DeckWaveDisplayBase::~DeckWaveDisplayBase()
{
    // The rest of the order matters too: the control must let go of the hover marker, the
    // transport marker and m_beats before these members are destroyed, so the waveform is detached
    // here in the destructor body.
    leaveEngine();
    // Once removeSink returns no load-thread notification is inside.
    if (m_playerSink) m_player->removeSink(static_cast<TrackPlayerSink*>(this));
    detachWaveform();
}

Hcy::TKL::PictureManager* DeckWaveDisplayBase::pictures() const
{
    Hcy::TKL::ResourceManager* resources = resourceManager();
    return resources ? resources->getPictureManager() : nullptr;
}

Hcy::TKL::FontManager* DeckWaveDisplayBase::fonts() const
{
    Hcy::TKL::ResourceManager* resources = resourceManager();
    return resources ? resources->getFontManager() : nullptr;
}

void DeckWaveDisplayBase::attachWaveform(WaveformControl* control)
{
    // Detaching first keeps the listener from staying on a control that is being replaced. Passing
    // null therefore amounts to a plain detach.
    detachWaveform();
    m_control = control;
    if (!m_control) return;
    m_controlId = m_control->getId();
    m_control->addListener(static_cast<Hcy::TKL::ControlListener*>(this));
    if (m_kind == KindStripe) {
        m_control->setBackgroundColour(0xFF212222);
    } else {
        m_control->setVerticalMargin(8);
        m_control->setBackgroundColour(0xFF131414);
    }
    // The newly attached control has none of this form's elements yet, so the next update has to
    // build them.
    m_markersDirty = true;
}

void DeckWaveDisplayBase::detachWaveform()
{
    // Makes a second call harmless: attachWaveform and the destructor both call this without
    // checking for a control.
    if (!m_control) return;
    m_control->removeListener(static_cast<Hcy::TKL::ControlListener*>(this));
    // The member markers are the form's, the stream buffer the player's
    // (which may go with the form): the control lets both go now.
    m_control->detach();
    m_control = nullptr;
    m_controlId = 0;
}

// ---- player notifications (load thread) ----

void DeckWaveDisplayBase::onTrackLoaded(TrackPlayer&)
{
    // The release stores pair with the acquiring exchanges in update, so whatever the load thread
    // wrote before raising a flag is visible to the GUI thread once it sees the flag.
    m_loadedPending.store(true, std::memory_order_release);
    m_stripePending.store(true, std::memory_order_release);
}

void DeckWaveDisplayBase::onCuesChanged(TrackPlayer&) { m_cuesPending.store(true, std::memory_order_release); }

void DeckWaveDisplayBase::onStripeChanged(TrackPlayer&, const StripeData&)
{
    // The stripe passed in is left unused; takeStripe asks the player for its current one. Several
    // notifications between two ticks thus collapse into a single copy.
    m_stripePending.store(true, std::memory_order_release);
}

void DeckWaveDisplayBase::takeStripe()
{
    // update clears the flag before calling this. With no player there is nothing to copy, and
    // adoptPlayer raises the flag again when one arrives.
    if (!m_control || !m_player) return;
    const StripeData stripe = m_player->getStripe();
    m_control->setStripe(stripe, float(m_player->trackLengthSeconds()));
}

// ---- values ----

bool DeckWaveDisplayBase::handleDeckFormEvent(int32_t type, void* event)
{
    switch (type) {
    case Hcy::UIA::EventTimer: {
        // The base class sees the timer first and its result is what gets returned; the update
        // after it has no influence on whether the event counts as handled.
        const bool handled = PanelFormBase::handleEvent(type, event);
        if (isVisible() && m_control) updateOnTick();
        return handled;
    }
    case Hcy::UIA::EventDragOver:
        // Only an accepted drag ends here. A refused one, or a null event, falls through to the
        // panel form's own handling, as does a refused drop.
        if (event && acceptDeckDragOver(this, m_deck, *static_cast<Hcy::UIA::DragDropEvent*>(event))) return true;
        break;
    case Hcy::UIA::EventDrop:
        if (event && dropOnDeck(engine(), m_deck, *static_cast<Hcy::UIA::DragDropEvent*>(event))) return true;
        break;
    default: break;
    }
    return PanelFormBase::handleEvent(type, event);
}

ControlValue DeckWaveDisplayBase::deckValue(int32_t controlId) const
{
    ::Control* control = controls() ? controls()->control(controlId) : nullptr;
    if (!control) return ControlValue::fromInt(0);
    // Controls with fewer channels than decks fall back to channel 0: deck 2 on a two-channel
    // control reads channel 0. The unsigned cast sends a negative deck the same way, since it
    // becomes a very large number. setDeckValue picks its channel by the same rule, so a read and
    // a write reach the same one.
    const int32_t channel = uint32_t(m_deck) < control->channelCount() ? m_deck : 0;
    return control->currentValue(channel);
}

void DeckWaveDisplayBase::setDeckValue(int32_t controlId, const ControlValue& value)
{
    ::Control* control = controls() ? controls()->control(controlId) : nullptr;
    if (!control) return;
    const int32_t channel = uint32_t(m_deck) < control->channelCount() ? m_deck : 0;
    control->setValue(channel, value, true);
}

double DeckWaveDisplayBase::bpm() const { return m_player ? m_player->getReportedValue() : 0.0; }

double DeckWaveDisplayBase::position() const { return m_player ? m_player->playhead().positionSeconds : 0.0; }

double DeckWaveDisplayBase::trackLength() const { return m_player ? m_player->trackLengthSeconds() : 0.0; }

bool DeckWaveDisplayBase::transportMoving() const { return m_player && m_player->isMoving(); }

// ---- settings ----

void DeckWaveDisplayBase::readSettings(SettingsStore& store)
{
    // With no control attached nothing is read at all, and the members keep their previous values
    // until settings are read again.
    if (!m_control) return;
    m_warningSeconds = settingInt(store, kWarningClockKey, 30);
    // The setting is a percentage and the control takes a fraction: 50 becomes 0.5.
    m_control->setMarkerPosition(float(settingInt(store, kPlayMarkerPosKey, 50)) * 0.01f);
    m_gridMode = settingInt(store, kGridModeKey, 1);
    m_showMinuteMarkers = settingInt(store, kShowMinuteMarkersKey, 1) != 0;
    m_control->setColourMode(settingInt(store, kColorModeKey, 0));
    // The grid mode and the minute marker switch decide which elements rebuildMarkers creates, so
    // a changed setting shows only after a rebuild.
    m_markersDirty = true;
}

// ---- markers ----

void DeckWaveDisplayBase::loopColours(const float* in, float* out, int32_t)
{
    // Passed to addColourRange as the colouring callback for loops, both for loop cues and for the
    // playhead's current loop, so the two look alike.
    static constexpr float c1[3] = {0.24f, 0.8f, 0.0f};
    static constexpr float c2[3] = {0.1f, 0.94f, 0.12f};
    static constexpr float c3[3] = {0.64f, 1.0f, 0.57f};
    WaveformControl::blendThreeColours(in, out, c1, c2, c3);
}

double DeckWaveDisplayBase::PlayerBeats::beatSourceLengthSeconds() const { return m_form.trackLength(); }

bool DeckWaveDisplayBase::PlayerBeats::nextBeatOrTransient(double& t) const
{
    // Beats of the tempo from the first grid marker (or the track start);
    // without a usable tempo the onsets the stream loader's beat detector
    // found (its queries take no lock).
    const double b = m_form.bpm();
    // t is both input and output: it comes in as the earliest time wanted and leaves as the beat
    // found. A beat lying exactly at t is returned again, so a caller stepping through beats has
    // to pass a later time. When the result is past the end of the track the return is false,
    // though t has been changed.
    const double length = m_form.trackLength();
    if (!(length > 0) || !std::isfinite(t)) return false;
    // Written as a negation so that a NaN tempo also takes the onset path.
    if (!(b >= kMinimumBpm)) {
        TrackPlayer* player = m_form.player();
        DeckStreamReader* reader = player ? player->reader() : nullptr;
        const double rate = player ? player->sampleRate() : 0.0;
        if (!reader || !(rate > 0)) return false;
        const double frame = std::max(t, 0.0) * rate;
        // The frame number must fit the detector's 32-bit position; converting a larger double to
        // uint32_t would be undefined.
        if (frame >= 4294967295.0) return false;
        // The first onset strictly after the frame before t: at or after t.
        uint32_t position = frame >= 1.0 ? uint32_t(frame) - 1 : 0;
        if (reader->loader().beatDetector().findOnset(0, position) < 0) return false;
        // position now holds the frame of the onset found, and dividing by the sample rate turns
        // it back into seconds.
        t = double(position) / rate;
        return t <= length;
    }
    double anchor = 0.0;
    for (const ContentEntryTrackCue& cue : m_form.m_cues)
        if (cue.getType() == ContentEntryTrackCue::TypeGrid) {
            // Cue times are in milliseconds and everything here is in seconds. The first grid cue
            // in list order wins; with none, the beats count from 0.
            anchor = cue.getStart() * 0.001;
            break;
        }
    const double beat = 60.0 / b;
    // Rounding up gives the first beat at or after t. At 120 BPM a beat is 0.5 s; with the anchor
    // at 0.2 and t at 1.0, 0.8 / 0.5 = 1.6 becomes 2 and the beat is 1.2. k goes negative for
    // beats before the anchor: anchor 5.1 and t 0 give -10, so 0.1.
    const double k = std::ceil((std::max(t, 0.0) - anchor) / beat);
    t = anchor + k * beat;
    // t was clamped to 0 and k rounded up, so only floating-point rounding can land below zero;
    // this lifts the result by whole beats.
    if (t < 0) t += beat * std::ceil(-t / beat);
    return t <= length;
}

double DeckWaveDisplayBase::snapTime(double t, double maxDistance) const
{
    // The nearest beat of the grid (this thread's copy of the cue list):
    // the player's own snap reads the audio thread's list.
    const double b = bpm();
    // A time that cannot be snapped comes back unchanged, so callers need no separate failure
    // case.
    if (!(b >= kMinimumBpm) || !std::isfinite(t)) return t;
    const ContentEntryTrackCue* anchor = nullptr;
    // Takes the first grid cue, then replaces it with each later one in the list that starts at or
    // before t. A time ahead of the first grid cue therefore still snaps to that cue's grid,
    // extended backwards.
    for (const ContentEntryTrackCue& cue : m_cues)
        if (cue.getType() == ContentEntryTrackCue::TypeGrid && (!anchor || cue.getStart() * 0.001 <= t)) anchor = &cue;
    if (!anchor) return t;
    const double beat = 60.0 / b;
    const double at = anchor->getStart() * 0.001;
    // With 120 BPM, an anchor at 10.1 and t at 10.4, 0.3 / 0.5 = 0.6 rounds to 1 and gives 10.6.
    // The clamp keeps the snapped time from falling before the start of the track.
    const double snapped = std::max(0.0, at + std::round((t - at) / beat) * beat);
    return std::abs(snapped - t) <= maxDistance ? snapped : t;
}

void DeckWaveDisplayBase::addCueMarker(const ContentEntryTrackCue& cue)
{
    Hcy::TKL::PictureManager* pm = pictures();
    Hcy::TKL::FontManager* fm = fonts();
    const double start = cue.getStart() * 0.001;
    struct Look {
        int32_t frame, offset, labelOffset;
    };
    // Each row holds the frame in the marker sheet, the picture's horizontal offset and the
    // label's offset. The offsets differ because they belong to the individual frames, so a
    // changed frame needs its offsets checked too.
    Look look{};
    switch (cue.getType()) {
    case 0: look = {5, -1, 2}; break;
    case 1: look = {3, -14, -7}; break;
    case 2: look = {4, -1, 2}; break;
    case 3: look = {6, -7, -3}; break;
    case 4: look = {7, -8, -3}; break;
    case 5: look = {2, -13, -8}; break;
    // Leaving before the allocation means a cue of an unlisted type gets no marker and no label.
    default: return;
    }
    auto* marker = new WaveformAttachedPicture(start);
    marker->setPicture(pm, m_markerPicture, look.frame, {look.offset, 0});
    // Hotcues are stored from 0 and shown from 1, so hotcue 0 is labelled "1". A negative number
    // means the cue has no hotcue and gets no label.
    if (cue.getHotcue() >= 0) marker->setLabel(fm, kMarkerFont, {look.labelOffset, 1}, formatted("%d", cue.getHotcue() + 1));
    m_control->addElement(marker, false);
    // A loop gets a second marker at its end: start 8000 ms with length 2000 ms puts it at 10.0 s.
    // The coloured range between the two is limited to the scrolling waveform with a stream in the
    // player.
    if (cue.getType() == ContentEntryTrackCue::TypeLoop) {
        const double end = start + cue.getLength() * 0.001;
        auto* endMarker = new WaveformAttachedPicture(end);
        endMarker->setPicture(pm, m_markerPicture, 1, {-1, 0});
        m_control->addElement(endMarker, false);
        if (m_kind == KindWaveform && m_player && m_player->hasStream()) {
            static constexpr float loopBase[4] = {0.0706f, 0.1294f, 0.0314f, 1.0f};
            m_control->addColourRange(float(start), float(end), &loopColours, loopBase);
        }
    }
}

void DeckWaveDisplayBase::rebuildMarkers()
{
    if (!m_player || !m_control) return;
    Hcy::TKL::PictureManager* pm = pictures();
    // The control is emptied and everything is added anew, including the two member markers at the
    // end. Elements made with new go in with false and the form's own members with true; the form
    // keeps no pointer to the former.
    m_control->clearElementsAndRanges();
    // Refreshes the copy that snapTime, updateHover and onMouseButton work from. The pointers
    // collected in grid below point into it, so m_cues must not change before this method ends.
    m_player->copyCueList(m_cues);
    const double length = trackLength();
    const double b = bpm();
    const int32_t height = m_control->getRect().height();

    // The lead-in shade marks where a track begins: an empty deck has no
    // start to mark, and its position 0 would put the shade over the left
    // half of an otherwise empty waveform.
    if (m_player->hasStream()) {
        auto* start = new WaveformAttachedPicture(0.0);
        start->setPicture(pm, kTrackStartPicture, 0, {-492, height / 2 - 40});
        m_control->addElement(start, false);
    }

    if (m_kind == KindWaveform && m_gridMode != 3 && length > 0) {
        // Modes 0 to 2 select frames 12 to 14, and other values are clamped: 7 gives 14. Mode 3
        // never gets here, as it turns the grid off.
        const int32_t frame = 12 + std::clamp(m_gridMode, 0, 2);
        std::vector<const ContentEntryTrackCue*> grid;
        for (const ContentEntryTrackCue& cue : m_cues)
            if (cue.getType() == ContentEntryTrackCue::TypeGrid) grid.push_back(&cue);
        if (b >= kMinimumBpm && !grid.empty()) {
            // Each grid cue carries the beats up to the next one, and the first also reaches back
            // to the start of the track. With cues at 0.5 and 60.5 in a 180 s track, the intervals
            // relative to their cues are -0.5 to 60 and 0 to 119.5.
            double previousEnd = 0.0;
            for (size_t i = 0; i < grid.size(); ++i) {
                const double at = grid[i]->getStart() * 0.001;
                const double next = i + 1 < grid.size() ? grid[i + 1]->getStart() * 0.001 : length;
                auto* interval = new WaveformAttachedPictureInterval(at);
                interval->setPicture(pm, m_markerPicture, frame, {0, 0});
                interval->setInterval(float(previousEnd - at), float(next - at), float(60.0 / b));
                m_control->addElement(interval, false);
                previousEnd = next;
            }
        } else {
            // Also reached with a usable tempo but no grid cue; m_beats then counts that tempo's
            // beats from the track start. The element holds a pointer to m_beats, a member of this
            // form.
            auto* transients = new WaveformAttachedPictureTransients(&m_beats);
            transients->setPicture(pm, m_markerPicture, frame, {0, 0});
            m_control->addElement(transients, false);
        }
    }
    if (m_kind == KindStripe && m_showMinuteMarkers && length > 0) {
        auto* minutes = new WaveformAttachedPictureInterval(0.0);
        minutes->setPicture(pm, m_markerPicture, 11, {-1, 0});
        // One mark every 60 seconds over the whole track.
        minutes->setInterval(0.0f, float(length), 60.0f);
        m_control->addElement(minutes, false);
    }
    if (m_deckGestures) {
        for (const ContentEntryTrackCue& cue : m_cues) addCueMarker(cue);
        const TrackPlayer::Playhead head = m_player->playhead();
        const double cueStart = head.cueStartMs * 0.001;
        // The playhead's current cue is marked apart from the cue list, because it need not be in
        // it. A loop gets the same frame at both ends, any other type a single marker.
        if (head.cueType == ContentEntryTrackCue::TypeLoop) {
            const double end = cueStart + head.cueLengthMs * 0.001;
            for (double at : {cueStart, end}) {
                auto* marker = new WaveformAttachedPicture(at);
                marker->setPicture(pm, m_markerPicture, 9, {-6, 0});
                m_control->addElement(marker, false);
            }
            if (m_kind == KindWaveform && m_player->hasStream()) {
                static constexpr float loopBase[4] = {0.0706f, 0.1294f, 0.0314f, 1.0f};
                m_control->addColourRange(float(cueStart), float(end), &loopColours, loopBase);
            }
        } else {
            auto* marker = new WaveformAttachedPicture(cueStart);
            marker->setPicture(pm, m_markerPicture, 8, {-6, 0});
            m_control->addElement(marker, false);
        }
    }
    m_control->setPositionPicture(pm, m_markerPicture, 0, {-1, 0});
    m_hoverMarker.setPicture(pm, m_markerPicture, 0, {-1, 0});
    // Both member markers start hidden after a rebuild. When update did the rebuild, its later
    // steps show them again in the same pass if they apply, before the repaint.
    m_hoverMarker.setVisible(false);
    m_control->addElement(&m_hoverMarker, true);
    m_transportMarker.setPicture(pm, m_markerPicture, m_transportMarkerFrame, {-1, 0});
    m_transportMarker.setVisible(false);
    m_control->addElement(&m_transportMarker, true);
}

// ---- the tick ----

std::shared_ptr<TrackPlayer> DeckWaveDisplayBase::followedPlayer()
{
    return engine() ? engine()->panelTrackPlayer(m_deck) : nullptr;
}

bool DeckWaveDisplayBase::restsStill() const
{
    // In a rested tick's poll nothing the GUI thread does moved since the
    // last walk; an empty display's picture then follows
    // only its player and what other threads hand it, each a count or a
    // flag: no change counted since its last update (a load, a seek, a
    // deck's player made anew), none of its flags, and that update found
    // it empty, quiet and not blinking.
    return Hcy::TKL::TickRest::pollingAtRest() && m_emptyShown.valid && !m_blinkOn && m_blinkCountdown <= 0 &&
           Hcy::GP::changeCount() == m_changesAtUpdate && !m_stripePending.load(std::memory_order_acquire) &&
           !m_loadedPending.load(std::memory_order_acquire) && !m_cuesPending.load(std::memory_order_acquire);
}

void DeckWaveDisplayBase::updateOnTick()
{
    if (restsStill()) return;
    // Before the update: a change counted during it is looked at next time.
    m_changesAtUpdate = Hcy::GP::changeCount();
    // Lets update skip the repaint when an idle display has not changed. A direct call of update
    // leaves this false and so always repaints.
    m_updatingOnTick = true;
    update();
    m_updatingOnTick = false;
    // A track's stripe, cues and position come from other threads, and the
    // end warning blinks: while the player holds one the window walks
    // every tick.
    if ((m_player && m_player->holdsContent()) || m_blinkOn || m_blinkCountdown > 0)
        Hcy::TKL::TickRest::wantTicks();
}

void DeckWaveDisplayBase::update()
{
    // Checked before any flag is consumed, so a notification that arrives without a control is
    // still pending when one is attached.
    if (!m_control) return;
    // Adopting comes before the flags are read: adoptPlayer raises the stripe flag, and the new
    // player's overview is then taken in this same pass.
    if (std::shared_ptr<TrackPlayer> current = followedPlayer(); current && current != m_player)
        adoptPlayer(std::move(current));
    // The flag is cleared before the data is copied. A notification arriving during the copy
    // raises it again for the next tick; clearing afterwards would lose that change.
    if (m_stripePending.exchange(false, std::memory_order_acq_rel)) {
        takeStripe();
        m_markersDirty = true;
    }
    if (m_loadedPending.exchange(false, std::memory_order_acq_rel)) m_markersDirty = true;
    if (m_cuesPending.exchange(false, std::memory_order_acq_rel)) m_markersDirty = true;
    const double pos = position();
    m_control->setPosition(pos);
    if (m_kind == KindStripe) {
        uint32_t overlay = 0;
        if (m_overlayEnabled) {
            const bool warning = m_warningEnabled && transportMoving() &&
                                 pos >= m_control->lengthSeconds() - m_warningSeconds;
            if (warning) {
                // The countdown starts at 0, so the first warning tick turns the overlay red at
                // once, and it then toggles every 25 ticks. With 30 warning seconds and a 300 s
                // track this begins at 270 s, and only while the transport moves.
                if (--m_blinkCountdown <= 0) {
                    m_blinkCountdown = kBlinkTicks;
                    m_blinkOn = !m_blinkOn;
                }
            } else {
                // Resetting both means the next warning starts with red again and not halfway
                // through a phase.
                m_blinkCountdown = 0;
                m_blinkOn = false;
            }
            overlay = m_blinkOn ? kBlinkRed : kBlinkDark;
        }
        m_control->setOverlayColour(overlay);
    }
    if (m_player) {
        const TrackPlayer::Playhead playhead = m_player->playhead();
        const CueFields fields{playhead.cueType, playhead.cueStartMs, playhead.cueLengthMs, playhead.cueRepeats};
        const bool fieldsMoved = !m_haveCueFields || !(fields == m_cueFields);
        m_cueFields = fields;
        m_haveCueFields = true;
        if (fieldsMoved || !m_haveCurrentCue) {
            const ContentEntryTrackCue cue = playhead.cue();
            // Repeats are not among the fields compared here, since no marker depends on them;
            // they only cause the cue to be looked at.
            if (!m_haveCurrentCue || cue.getType() != m_currentCue.getType() ||
                cue.getStart() != m_currentCue.getStart() || cue.getLength() != m_currentCue.getLength() ||
                cue.getHotcue() != m_currentCue.getHotcue() || cue.getName() != m_currentCue.getName()) {
                m_currentCue = cue;
                m_haveCurrentCue = true;
                m_markersDirty = true;
            }
        }
    }
    // Remembered because the flag is cleared just below, while the repaint decision at the end
    // still needs to know that the elements are new.
    const bool markersRebuilt = m_markersDirty;
    if (m_markersDirty) {
        m_markersDirty = false;
        rebuildMarkers();
    }
    m_control->updateScroll();
    // Run on every update and not only on mouse moves: the track scrolls under a resting pointer,
    // so the time beneath it keeps changing.
    updateHover();
    if (m_deckGestures && m_player) {
        ::Control* mode = controls() ? controls()->control(kPlaybackModeControl) : nullptr;
        TransportControl* transport = m_player->transportControl();
        // Playback mode 2 hides the transport marker altogether; in other modes the player's
        // control flag hides it.
        if (mode && transport && deckValue(kPlaybackModeControl).toInt() != 2) {
            m_transportMarker.setTime(m_player->getControlPosition());
            m_transportMarker.setVisible(!m_player->getControlFlag());
        } else {
            m_transportMarker.setVisible(false);
        }
    }
    // An empty deck's display (no player, or no track in it) changes only
    // with its position, length and overlay (and the markers, the pointer
    // and the settings, which are not the tick's): the tick repainted two
    // idle stripes 50 times a second. With a track the picture also follows
    // its data as it comes, so it repaints every tick as before.
    const EmptyShown shown{true, m_control->position(), m_control->displayLength(), m_control->overlayColour()};
    const bool unchanged = m_emptyShown.valid && shown.position == m_emptyShown.position &&
                           shown.displayLength == m_emptyShown.displayLength && shown.overlay == m_emptyShown.overlay;
    const bool empty = !m_player || !m_player->hasStream();
    // A pass counts as quiet only if nothing besides the compared values could have altered the
    // picture.
    const bool quietEmpty = empty && !markersRebuilt && !m_mouseInside;
    // Any other pass stores an invalid state, so the first quiet one after it always repaints and
    // only the next can be skipped.
    m_emptyShown = quietEmpty ? shown : EmptyShown{};
    if (m_updatingOnTick && quietEmpty && unchanged) return;
    m_control->invalidate();
}

void DeckWaveDisplayBase::updateHover()
{
    if (!m_control || !m_mouseInside || m_hoverMode == 0) return;
    double t = m_control->pixelToTime(m_mouseX);
    // The previous decision is dropped first, so a path below that chooses no action leaves a
    // click with nothing to do.
    m_hoverAction = HoverNone;
    m_hoveredCue = -1;
    m_hoverBeats = 0;
    const double pos = position();
    const double b = bpm();
    Hcy::GP::String label;
    if (m_deckGestures) {
        const bool moving = transportMoving();
        const bool cd = deckValue(kDeckModeCdControl).toInt() == 1;
        if (m_hoverMode == 1) {
            if ((moving || m_kind == KindStripe) && b >= kMinimumBpm) {
                // The distance from the play position to the pointer in whole beats: at 120 BPM,
                // position 10 and pointer 13.2, 6.4 rounds to 6.
                const int32_t k = int32_t(std::lround((t - pos) * b / 60.0));
                int32_t beats;
                if (m_kind == KindStripe) {
                    // A stripe jumps by whole bars of four beats, rounded down: 6 gives 4 beats,
                    // labelled +1, and -1 gives -4 beats, labelled -1. The mask and the shift both
                    // round towards minus infinity, so label and jump agree.
                    beats = k & ~3;
                    label = formatted("bars %+d", k >> 2);
                } else {
                    beats = k;
                    label = formatted("beats %+d", k);
                }
                m_hoverBeats = beats;
                m_hoverAction = HoverBeatJump;
                // The marker is placed where the jump would land, not under the pointer: 4 beats
                // from position 10 at 120 BPM show at 12.
                t = pos + beats * 60.0 / b;
            } else {
                double best = kCueSnapSeconds;
                for (size_t i = 0; i < m_cues.size(); ++i) {
                    const double at = m_cues[i].getStart() * 0.001;
                    // best shrinks with each hit, which leaves the nearest cue within 0.3 s. At
                    // equal distance the later one in the list wins.
                    if (std::abs(at - t) <= best) {
                        best = std::abs(at - t);
                        m_hoveredCue = int32_t(i);
                    }
                }
                if (m_hoveredCue >= 0) {
                    t = m_cues[size_t(m_hoveredCue)].getStart() * 0.001;
                    label = u"cue";
                } else {
                    // Half a beat is at most 0.75 s at the lowest usable tempo, so the 1.5 s limit
                    // only matters ahead of the track start: -1 is pulled to 0, while -2 stays as
                    // it is.
                    t = snapTime(t, 1.5);
                    label = u"snap";
                }
                m_hoverAction = HoverCueOrSeek;
            }
        } else if (m_hoverMode == 2) {
            label = cd ? Hcy::GP::String(u"search") : Hcy::GP::String();
        }
        m_hoverMarker.setTime(t);
        m_hoverMarker.setLabel(fonts(), kHoverFont, {3, m_control->getRect().height() - 12}, label);
        m_hoverMarker.setVisible(true);
    }
    if (m_clickSeeks && b >= kMinimumBpm) {
        // Snaps to whole beats counted from the play position, not from the grid, so a click seek
        // keeps the beat phase: 13.2 from position 10 at 120 BPM becomes 13.0.
        m_hoverMarker.setTime(pos + std::round((t - pos) * b / 60.0) * 60.0 / b);
        m_hoverMarker.setVisible(true);
    }
}

// ---- mouse ----

bool DeckWaveDisplayBase::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    // Every path returns false, so the caller is never told that an event was used up here.
    if (eventType != WaveformControl::kForwardedEvent || !m_control || !event) return false;
    const auto* forwarded = static_cast<const WaveformForwardedEvent*>(event);
    if (forwarded->control != m_control) return false;
    (void)widgetKey;
    switch (forwarded->eventType) {
    case Hcy::UIA::EventMouse: {
        const auto* mouse = static_cast<const Hcy::UIA::MouseEvent*>(forwarded->event);
        if (!mouse) break;
        // The event is copied because its coordinates are shifted to the control's own origin,
        // which m_mouseX and pixelToTime work in; the forwarded original is const.
        Hcy::UIA::MouseEvent local = *mouse;
        local.x -= m_control->getRect().left;
        local.y -= m_control->getRect().top;
        onMouseButton(local);
        break;
    }
    case Hcy::UIA::EventMouseMove:
    // The same move while the control holds the capture (a button down:
    // a drag that scratches).
    case Hcy::UIA::EventMouseDrag:
        // Moves count only after an enter. Once a leave or the end of a capture has cleared
        // m_mouseInside, further moves are dropped until the pointer enters again or a left press
        // sets it.
        if (m_mouseInside && forwarded->event) {
            Hcy::UIA::MouseMoveEvent local = *static_cast<const Hcy::UIA::MouseMoveEvent*>(forwarded->event);
            local.x -= m_control->getRect().left;
            local.y -= m_control->getRect().top;
            onMouseMove(local);
        }
        break;
    case Hcy::UIA::EventMouseWheel:
        if (forwarded->event) onMouseWheel(*static_cast<const Hcy::UIA::WheelEvent*>(forwarded->event));
        break;
    case Hcy::UIA::EventMouseEnter: onMouseEnter(); break;
    case Hcy::UIA::EventMouseLeave:
    case Hcy::TKL::EventCaptureEnded: onMouseLeave(); break;
    default: break;
    }
    return false;
}

void DeckWaveDisplayBase::onMouseLeave()
{
    m_mouseInside = false;
    m_hoverMarker.setVisible(false);
}

void DeckWaveDisplayBase::onMouseMove(const Hcy::UIA::MouseMoveEvent& event)
{
    if (!m_control || m_hoverMode == 0) return;
    m_mouseX = event.x;
    m_mouseY = event.y;
    m_mouseInside = true;
    updateHover();
}

void DeckWaveDisplayBase::onMouseButton(const Hcy::UIA::MouseEvent& event)
{
    if (m_hoverMode != 1 || !m_control) return;
    m_mouseX = event.x;
    m_mouseY = event.y;
    const double length = trackLength();
    // The control takes a fraction of the track, so 45 s of 180 s writes 0.25. The length check
    // also guards the division.
    if (m_clickSeeks && event.button == Hcy::UIA::MouseLeft && length > 0)
        setDeckValue(kSeekPositionControl, ControlValue::fromFloat(float(m_hoverMarker.time() / length)));
    if (!m_deckGestures) return;
    const bool down = event.action == Hcy::UIA::MouseDown || event.action == Hcy::UIA::MouseDoubleClick;
    if (event.button == Hcy::UIA::MouseLeft && event.action == Hcy::UIA::MouseUp) {
        // Ends the cue that a press below started by writing 1. Writing only when it is 1 avoids a
        // needless 0 after clicks that did not use the cue.
        if (deckValue(kCueControl).toInt() == 1) setDeckValue(kCueControl, ControlValue::fromInt(0));
        return;
    }
    if (event.button == Hcy::UIA::MouseRight && down) {
        // Toggles play. A double click counts as a press too, so two quick right clicks toggle
        // twice.
        setDeckValue(kDeckPlayControl, ControlValue::fromInt(deckValue(kDeckPlayControl).toInt() != 0 ? 0 : 1));
        return;
    }
    if (event.button != Hcy::UIA::MouseLeft || !down) return;
    // The hover decision is recomputed at the place of the click, since the track or the pointer
    // may have moved since the last tick. m_mouseInside must be set first or updateHover would
    // return at once.
    m_mouseInside = true;
    updateHover();
    if (!m_hoverMarker.isVisible()) return;
    const bool moving = transportMoving();
    const double t = m_hoverMarker.time();
    if (m_hoverAction == HoverCueOrSeek) {
        const double b = bpm();
        if (m_hoveredCue < 0) {
            // The seek is sent as a possibly fractional beat jump: at 120 BPM from 10 s to 12 s it
            // writes 4. A position before the track start counts as 0. Without a usable tempo
            // there are no beats to count, so the player seeks by seconds.
            if (b >= kMinimumBpm)
                setDeckValue(kBeatjumpControl, ControlValue::fromFloat(float(b * (t - std::max(position(), 0.0)) / 60.0)));
            else if (m_player)
                m_player->seekSeconds(t, true, false);
            // On a stopped deck the jump is followed by a held cue, which the button's release
            // ends.
            if (!moving) setDeckValue(kCueControl, ControlValue::fromInt(1));
        } else {
            const double cueTime = m_cues[size_t(m_hoveredCue)].getStart() * 0.001;
            // Without a player, -1 stands in for the current cue's start, so a cue at 0 or later
            // counts as a different one.
            const double current = m_player ? m_player->playhead().cueStartMs * 0.001 : -1.0;
            if (cueTime != current) {
                // The selection has to be written before the jump, because the jump goes to
                // whichever cue is selected.
                setDeckValue(kSelectCuePointControl, ControlValue::fromInt(m_hoveredCue));
                setDeckValue(kJumpToSelectedCueControl, ControlValue::fromInt(1));
            } else if (!moving) {
                // Clicking the cue the deck is already on needs no jump; it presses cue, and only
                // while the deck stands still.
                setDeckValue(kCueControl, ControlValue::fromInt(1));
            }
        }
        // The pointer follows to where the click went (the cue or the
        // snapped time), on the row it was clicked.
        const double target = m_hoveredCue >= 0 ? m_cues[size_t(m_hoveredCue)].getStart() * 0.001 : t;
        const double px = m_control->timeToPixel(target);
        // Rounding a non-finite value has no usable result, so the pointer then stays where it is.
        // The clamp to a million either way keeps the sum with the control's left edge within
        // int32_t.
        if (std::isfinite(px) && m_control->form()) {
            const Hcy::UIA::Rect& r = m_control->getRect();
            const Hcy::UIA::Point screen = m_control->toScreen(
                {r.left + int32_t(std::lround(std::clamp(px, -1e6, 1e6))), r.top + event.y});
            Hcy::UIA::setCursorPosition(screen.x, screen.y);
        }
    } else if (m_hoverAction == HoverBeatJump && m_hoverBeats != 0) {
        // Positive counts jump ahead and negative ones back, so "bars -1" on a stripe writes -4. A
        // count of 0 would go nowhere and is not written.
        setDeckValue(kBeatjumpControl, ControlValue::fromFloat(float(m_hoverBeats)));
    }
}
