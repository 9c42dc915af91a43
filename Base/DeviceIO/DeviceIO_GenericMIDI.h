#pragma once
// The device behind every user-made MIDI mapping ("Generic MIDI"): it knows
// no hardware, so it offers an input and an output element for every note,
// control change and pitch bend of the 16 channels (16 x (128 + 128 + 1) x 2
// = 8,224 elements, named as GenericMidiElementNames.h says), and a 14-bit
// element for a pair of controllers when the user teaches one
// ("Ch01.CC.018+Ch01.CC.050") or the stored device data names one.
//
// Message code: status << 8 | data1, the status with its channel; a note
// off counts as a note on with velocity 0, and a pitch bend's code has
// data1 0. Message class: 0 note, 1 control change (also every status that
// is neither a note nor a pitch bend), 2 pitch bend, 3 a pair of two
// different codes (never a pitch bend).
//
// Input of a pair: a message whose code follows the other code of a bound
// pair (one with accessors) is that pair's: the newest message's data 2
// with the previous message's data 2 as the high 7 bits; a pair's other
// half arriving after its first is swallowed. Unbound pairs leave both
// codes to their single elements.
//
// Learn: the last three messages; X, Y, X of two codes of one class (no
// pitch bend) offers the pair (X, Y), anything else the single element of
// the newest.
//
// Threads: input on the audio thread: the single elements come from a
// table fixed by attach; the pair table is only tried (its lock busy while
// the GUI thread adds a pair: the message is dropped). The history is three
// atomic words written by the input alone. Learn, pairs made and output run
// on the GUI thread.

#include "Base/DeviceIO/DeviceIOBase.h"
#include "libs/gp/CriticalSection.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class DeviceIO_GenericMIDI : public DeviceIOBase {
public:
    static constexpr int32_t kStandardControls = 8224;
    enum MessageClass : int32_t { Note = 0, ControlChange = 1, PitchBend = 2, Pair = 3 };
    // The capabilities of its input and output elements.
    static constexpr int32_t kInputTypes = 7;
    static constexpr int32_t kOutputTypes = 8;

    explicit DeviceIO_GenericMIDI(ControlManager* controls);

    // ---- names ----
    // "Ch%02d." + "CC.%03d" / "Note." + note name / "PitchBend"; empty for
    // another class or a number outside 0..127.
    static Hcy::GP::String makeControlName(int32_t channel, int32_t messageClass, int32_t number);
    // The name of a code, and of a pair ("first+second"; second -1: none).
    static Hcy::GP::String codeName(int32_t code);
    static Hcy::GP::String pairName(int32_t code, int32_t second);
    static int32_t classOfStatus(uint8_t status);
    // The code of a name, -1 when it does not parse.
    static int32_t parseControlName(const Hcy::GP::String& name);
    static bool parsePairName(const Hcy::GP::String& name, int32_t& code, int32_t& second);

    // ---- elements ----
    // A generic element of the pair (second -1: a single code): inputs can
    // drive buttons, faders and encoders, outputs are generic outputs; the
    // range is 0..16383 for a pair or a pitch bend, else 0..127; value mode
    // 1. GUI thread.
    DeviceIOControl* createGenericControl(int32_t direction, int32_t code, int32_t second);
    // The element of the pair (second -1: the single); null when there is
    // none. GUI thread (it waits for the pair table).
    DeviceIOControl* findPairControl(int32_t direction, int32_t code, int32_t second) const;

    // ---- DeviceIOBase ----
    // Makes the standard elements, attaches, and unless keepPorts listens
    // to and sends on "All Ports".
    bool attach(DeviceIOManager* manager, bool keepPorts, int32_t option) override;
    bool handleInput(const DeviceIOPort& port, const DeviceIOMessage& message) override;
    // Notes as note-ons, control changes, pitch bends in two 7-bit groups;
    // nothing for a pair. The value is taken as an integer: a float to the
    // nearest (ties to even), then held to 0..127 (pitch bend 0..16383).
    void sendOutput(DeviceIOControl& element, const ControlValue& value) override;
    bool supportsEncoderModes() const override { return true; }
    void clearLastTouchedControl() override;
    DeviceIOControl* lastTouchedControl(int32_t create) override;
    // A valid single or pair name makes that element in the direction.
    bool addUnknownControl(int32_t direction, const Hcy::GP::String& name, int32_t valueMode) override;
    int32_t importLegacyMapping(const std::vector<std::map<Hcy::GP::String, Hcy::GP::String>>& entries,
                                int32_t kind) override;

    // The code of a history entry (0 newest .. 2 oldest); -1 for no message.
    int32_t historyCode(int32_t index) const;

protected:
    void elementRemoved(const DeviceIOControl* element) override;

private:
    struct Output {
        int32_t channel = 0;
        int32_t messageClass = 0;
        int32_t number = 0;
    };
    // A pitch bend's code without data1; a pair of equal codes is one code.
    static std::pair<int32_t, int32_t> normalPair(int32_t code, int32_t second);
    void selectDefaultPorts();
    // The pair's element; with wait false only tried (busy set when the
    // table was busy).
    DeviceIOControl* lookupPair(int32_t direction, int32_t code, int32_t second, bool wait, bool& busy) const;
    // Any thread: the single element of a code, without a lock.
    DeviceIOControl* single(int32_t direction, int32_t code) const;
    DeviceIOControl* singleInput(int32_t code) const { return single(0, code); }

    // History entry: 0 = no message, else 1 << 24 | status << 16 | data1 << 8 | data2.
    std::array<std::atomic<uint32_t>, 3> m_history{};
    // The single elements of each direction by slot (notes, control
    // changes, pitch bends of the 16 channels: 48 KB), set by attach.
    static constexpr size_t kSingleSlots = 3 * 16 * 128;
    static int32_t singleSlot(int32_t code);
    std::array<std::vector<DeviceIOControl*>, 2> m_singles;
    // The pairs (m_pairLock).
    mutable Hcy::GP::CriticalSection m_pairLock;
    std::array<std::map<std::pair<int32_t, int32_t>, DeviceIOControl*>, 2> m_pairs;
    // How many pairs each direction has: without any, input looks none up.
    std::array<std::atomic<int32_t>, 2> m_pairCount{};
    std::map<const DeviceIOControl*, Output> m_outputs;
};
