/*
 * Answers drags and drops for deck panels and sample slots. The drag-over functions only look at
 * what the event carries and set its effect, while the drop functions turn the same payloads into
 * a file load through PanelEngine or into a write to an engine control. Payloads are recognised by
 * the id each class registers for its format. The order of the checks is the priority when an
 * event carries several formats, so files go first in both phases.
 */
#include "Base/GUI/Panels/PanelDragDrop.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "libs/uia/DragDrop.h"

namespace {

// Negative channels are refused before the cast, which would turn -1 into 4294967295.
bool hasChannel(const ::Control& control, int32_t channel)
{
    return channel >= 0 && uint32_t(channel) < control.channelCount();
}

// The cast is unchecked. It rests on each payload class passing its own formatId to the base
// constructor, so an id must never tag another type. Callers take null to mean that the event is
// of another kind.
template <class Payload>
const Payload* payloadOf(const Hcy::UIA::DragDropEvent& event)
{
    return static_cast<const Payload*>(event.getInternalObject(Payload::formatId()));
}

bool hasFiles(const Hcy::UIA::DragDropEvent& event) { return event.hasFormat(Hcy::UIA::ClipboardFormatFileList); }

// On false the output name is untouched. Files after the first are ignored.
bool firstFile(const Hcy::UIA::DragDropEvent& event, Hcy::GP::FileName& file)
{
    Hcy::UIA::FileListClipBoardFormat files;
    if (!event.getData(files) || files.files().empty()) return false;
    file = files.files().front();
    return true;
}

// The answer follows the effect setResult returns, not the one asked for, so a request that ends
// as DropEffectNone counts as refused.
bool accept(Hcy::UIA::EventTarget* target, Hcy::UIA::DragDropEvent& event, int32_t effect)
{
    return event.setResult(target, effect) != Hcy::UIA::DropEffectNone;
}

// Sets the control's channel with notification; false for an unknown id or
// a channel the control lacks.
bool setControl(PanelEngine* engine, int32_t id, int32_t channel, int32_t value)
{
    // A missing engine, table or control all end as a null control, so the one test below covers
    // the three cases.
    ControlManager* controls = engine ? engine->panelControls() : nullptr;
    ::Control* control = controls ? controls->control(id) : nullptr;
    if (!control || !hasChannel(*control, channel)) return false;
    control->setValue(channel, ControlValue::fromInt(value), true);
    return true;
}

} // namespace

uint32_t DuplicateDeckDragDropData::formatId()
{
    // Registered at the first call and kept, so the later lookups during a drag cost no
    // registration.
    static const uint32_t id = Hcy::UIA::registerDragDataType(kFormatName);
    return id;
}

uint32_t PreviewPlayerDragDropData::formatId()
{
    static const uint32_t id = Hcy::UIA::registerDragDataType(kFormatName);
    return id;
}

uint32_t DuplicateSampleSlotDragDropData::formatId()
{
    static const uint32_t id = Hcy::UIA::registerDragDataType(kFormatName);
    return id;
}

uint32_t LoopRecorderDragDropData::formatId()
{
    static const uint32_t id = Hcy::UIA::registerDragDataType(kFormatName);
    return id;
}

bool acceptDeckDragOver(Hcy::UIA::EventTarget* target, int32_t deck, Hcy::UIA::DragDropEvent& event)
{
    if (hasFiles(event)) return accept(target, event, Hcy::UIA::DropEffectCopy);
    // The first payload kind found decides. A deck dragged over itself returns false here and is
    // not tried as a preview player.
    if (const auto* duplicate = payloadOf<DuplicateDeckDragDropData>(event))
        return duplicate->sourceDeck != deck && accept(target, event, Hcy::UIA::DropEffectLink);
    if (const auto* preview = payloadOf<PreviewPlayerDragDropData>(event))
        return preview->sourceIndex != deck && accept(target, event, Hcy::UIA::DropEffectLink);
    return false;
}

bool acceptSampleSlotDragOver(Hcy::UIA::EventTarget* target, int32_t sampleDeck, int32_t slot,
                              Hcy::UIA::DragDropEvent& event)
{
    if (hasFiles(event)) return accept(target, event, Hcy::UIA::DropEffectCopy);
    if (const auto* duplicate = payloadOf<DuplicateDeckDragDropData>(event))
        return duplicate->sourceDeck != sampleDeck && accept(target, event, Hcy::UIA::DropEffectLink);
    if (payloadOf<PreviewPlayerDragDropData>(event)) {
        // Written directly because returning false alone would leave chosenEffect as it was.
        event.chosenEffect = Hcy::UIA::DropEffectNone;
        return false;
    }
    // Both indices must match to count as the same slot: slot 2 of deck 1 may go to slot 3 of deck
    // 1 or slot 2 of deck 0.
    if (const auto* source = payloadOf<DuplicateSampleSlotDragDropData>(event))
        return !(source->sampleDeck == sampleDeck && source->slot == slot) &&
               accept(target, event, Hcy::UIA::DropEffectLink);
    if (payloadOf<LoopRecorderDragDropData>(event)) return accept(target, event, Hcy::UIA::DropEffectCopy);
    return false;
}

bool dropOnDeck(PanelEngine* engine, int32_t deck, Hcy::UIA::DragDropEvent& event)
{
    Hcy::GP::FileName file;
    // When a file is read, the load's answer is final and chosenEffect is not touched. An empty
    // file list falls through to the payloads.
    if (hasFiles(event) && firstFile(event, file)) return engine && engine->loadDroppedFile(deck, file);
    int32_t source = -1;
    if (const auto* duplicate = payloadOf<DuplicateDeckDragDropData>(event))
        source = duplicate->sourceDeck;
    else if (const auto* preview = payloadOf<PreviewPlayerDragDropData>(event))
        source = preview->sourceIndex;
    if (source >= 0) {
        // The target deck is the channel and the source is the value: deck 2 dropped on deck 0
        // sets channel 0 to 2. The link effect is set only once the control has taken it.
        if (source == deck || !setControl(engine, PanelDropControl::kDuplicateDeck, deck, source)) return false;
        event.chosenEffect = Hcy::UIA::DropEffectLink;
        return true;
    }
    if (payloadOf<DuplicateSampleSlotDragDropData>(event)) event.chosenEffect = Hcy::UIA::DropEffectMove;
    return false;
}

bool dropOnSampleSlot(PanelEngine* engine, int32_t sampleDeck, int32_t slot, Hcy::UIA::DragDropEvent& event)
{
    Hcy::GP::FileName file;
    if (hasFiles(event) && firstFile(event, file))
        return engine && engine->loadDroppedFileIntoSlot(sampleDeck, slot, file);
    if (!engine) return false;
    const int32_t perDeck = engine->slotsPerSampleDeck();
    // Slots are numbered through all sample decks: with 4 per deck, slot 2 of deck 1 is channel 6.
    const int32_t channel = slot + sampleDeck * perDeck;
    bool consumed = false;
    if (const auto* duplicate = payloadOf<DuplicateDeckDragDropData>(event)) {
        consumed = duplicate->sourceDeck != sampleDeck && engine->hasMixerDeck() &&
                   setControl(engine, PanelDropControl::kSlotLoadFromDeck, channel, duplicate->sourceDeck);
    } else if (payloadOf<LoopRecorderDragDropData>(event)) {
        consumed = setControl(engine, PanelDropControl::kSlotCopyFromLoopRecorder, channel, 1);
    } else if (const auto* source = payloadOf<DuplicateSampleSlotDragDropData>(event)) {
        const bool self = source->sampleDeck == sampleDeck && source->slot == slot;
        // The value uses the same numbering as the target channel, so copying from slot 3 of deck
        // 1 writes 7. The write comes last in the condition, so a slot dropped on itself or a
        // missing mixer deck changes no control.
        consumed = !self && engine->hasMixerDeck() &&
                   setControl(engine, PanelDropControl::kSlotCopyFromSlot, channel,
                              source->slot + source->sampleDeck * perDeck);
    }
    if (consumed) event.chosenEffect = Hcy::UIA::DropEffectLink;
    return consumed;
}
