#pragma once
// The meters' GUI tick: the mixer's level and clip readings, published into
// the level controls that the meter widgets show, then the two sink passes
// (the audio list's sinks with 4096, the GUI list's with 8192) that carry
// those changes to the widgets.
//
// The readings come through FrameLevelSource, which the application
// implements over its mixer deck (the main window lives below the mixer in
// the library graph). They are snapshots the audio thread publishes with
// relaxed atomics: the tick takes no lock the audio thread takes, and it
// allocates nothing.
//
//     FrameLevelTick tick(controls);
//     tick.publish(mixerLevels, 4);    // every GUI tick
//
// GUI thread.

#include <array>
#include <cstdint>

class Control;
class ControlManager;

// What the tick reads of the mixer. Levels are meter display values 0..1;
// clips 0 or 1.
class FrameLevelSource {
public:
    // A deck's pre-fader (postFader false) or after-fader listen level.
    virtual void deckLevel(int32_t deck, bool postFader, float& left, float& right) const = 0;
    virtual void monitorLevel(float& left, float& right) const = 0;
    virtual void masterLevel(float& left, float& right) const = 0;
    virtual void masterClip(int32_t& left, int32_t& right) const = 0;
    virtual void recordLevel(float& left, float& right) const = 0;
    virtual void recordClip(int32_t& left, int32_t& right) const = 0;

protected:
    ~FrameLevelSource() = default;
};

class FrameLevelTick {
public:
    // The level controls, as the application registers them.
    enum ControlId : int32_t {
        kDeckPflLeft = 2688,
        kDeckPflRight = 2689,
        kDeckAflLeft = 2690,
        kDeckAflRight = 2691,
        kMonitorLeft = 2692,
        kMonitorRight = 2693,
        kMasterLeft = 2694,
        kMasterRight = 2695,
        kMasterClipLeft = 2696,
        kMasterClipRight = 2697,
        kRecordLeft = 2698,
        kRecordRight = 2699,
        kRecordClipLeft = 2700,
        kRecordClipRight = 2701,
        kMaster = 2703,
        kMasterClip = 2704,
        kDeckPflMono = 2712,
        kDeckAflMono = 2713,
    };
    // The sink passes after the writes: list 1 with 4096, list 2 with 8192.
    static constexpr int32_t kAudioSinkList = 1;
    static constexpr uint32_t kAudioSinkMask = 4096;
    static constexpr int32_t kGuiSinkList = 2;
    static constexpr uint32_t kGuiSinkMask = 8192;
    static constexpr int32_t kMaxDecks = 16;

    // A level control that is not registered when a tick runs is skipped.
    explicit FrameLevelTick(ControlManager& controls);

    // Writes every reading with notification (decks 0..deckCount-1 on their
    // channels, the rest on channel 0), then runs the two sink passes.
    void publish(const FrameLevelSource& levels, int32_t deckCount);

private:
    enum Slot {
        DeckPflMono, DeckPflLeft, DeckPflRight, DeckAflMono, DeckAflLeft, DeckAflRight,
        MonitorLeft, MonitorRight, MasterLeft, MasterRight, Master,
        MasterClipLeft, MasterClipRight, MasterClip,
        RecordLeft, RecordRight, RecordClipLeft, RecordClipRight,
        SlotCount
    };
    void findControls();
    void setFloat(Slot slot, int32_t channel, float value);
    void setInt(Slot slot, int32_t channel, int32_t value);

    ControlManager& m_controls;
    std::array<Control*, SlotCount> m_slots{};
};
