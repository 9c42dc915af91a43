#pragma once
// What deck panels and sample-slot panels take when something is dragged
// onto them: files from outside, a deck (to duplicate it), the preview
// player, a sample slot (to copy it) and a loop-recorder capture.
//
// The four payloads of the program are Hcy::UIA::DragDropData whose type tag
// is the drag-data type registered under the format's name
// (Hcy::UIA::registerDragDataType: the same name gives the same id wherever
// it is registered, so the application shell's registration and these
// agree). Each payload's constructor sets its tag.
//
// Deck panels call acceptDeckDragOver for the drag over (1300) and
// dropOnDeck for the drop (1301); sample-slot panels the slot pair. A false
// answer passes the event on to the panel's base handler. The drops set
// engine controls by id (never by name: names repeat across ids); a
// channel the control lacks is not set and the drop is not consumed.
//
// GUI thread.

#include "libs/uia/ClipBoardFormat.h"

#include <cstdint>

class ControlManager;
class PanelEngine;
namespace Hcy::UIA {
class EventTarget;
struct DragDropEvent;
}

// Engine controls the drops set (the control table registers them).
namespace PanelDropControl {
constexpr int32_t kDuplicateDeck = 2400;       // per deck: the source deck
constexpr int32_t kSlotLoadFromDeck = 245;     // per slot: the source deck
constexpr int32_t kSlotCopyFromLoopRecorder = 263; // per slot: 1
constexpr int32_t kSlotCopyFromSlot = 264;     // per slot: the source slot's channel
} // namespace PanelDropControl

class DuplicateDeckDragDropData : public Hcy::UIA::DragDropData {
public:
    static constexpr const char* kFormatName = "Hcy::SORVANE::DuplicateDeckFormat";
    static uint32_t formatId();
    explicit DuplicateDeckDragDropData(int32_t deck) : DragDropData(formatId()), sourceDeck(deck) {}
    int32_t sourceDeck;
};

// The browser's preview player dragged like a deck; its index is the
// preview player's pseudo-deck index (the number of decks), never a deck's.
class PreviewPlayerDragDropData : public Hcy::UIA::DragDropData {
public:
    static constexpr const char* kFormatName = "Hcy::SORVANE::PreviewPlayerFormat";
    static uint32_t formatId();
    explicit PreviewPlayerDragDropData(int32_t index) : DragDropData(formatId()), sourceIndex(index) {}
    int32_t sourceIndex;
};

class DuplicateSampleSlotDragDropData : public Hcy::UIA::DragDropData {
public:
    static constexpr const char* kFormatName = "Hcy::SORVANE::DuplicateSampleSlotFormat";
    static uint32_t formatId();
    DuplicateSampleSlotDragDropData(int32_t deck, int32_t slotIndex)
        : DragDropData(formatId()), sampleDeck(deck), slot(slotIndex)
    {
    }
    int32_t sampleDeck;
    int32_t slot;
};

class LoopRecorderDragDropData : public Hcy::UIA::DragDropData {
public:
    static constexpr const char* kFormatName = "Hcy::SORVANE::LoopRecorderFormat";
    static uint32_t formatId();
    LoopRecorderDragDropData() : DragDropData(formatId()) {}
};

// Over a deck panel: files (copy), another deck or the preview player
// (link); anything else, a deck over itself included, refused with the
// effect left as it was. True when accepted.
bool acceptDeckDragOver(Hcy::UIA::EventTarget* target, int32_t deck, Hcy::UIA::DragDropEvent& event);
// Over a sample slot: files and loop-recorder captures (copy), a deck other
// than the slot's sample deck and another slot (link); the preview player
// is refused with effect none.
bool acceptSampleSlotDragOver(Hcy::UIA::EventTarget* target, int32_t sampleDeck, int32_t slot,
                              Hcy::UIA::DragDropEvent& event);
// Files: the first loaded into the deck (the load's answer). Another deck
// or the preview player: "Duplicate Deck" of this deck set to the source
// (link, consumed). A slot: effect move, not consumed.
bool dropOnDeck(PanelEngine* engine, int32_t deck, Hcy::UIA::DragDropEvent& event);
// Files: loaded into the slot. Another deck (with the mixer deck): "Load
// From Deck" of the slot's channel set to it. A loop-recorder capture:
// "Copy From Loop Recorder" set to 1. Another slot (with the mixer deck):
// "Copy From Slot" set to the source slot's channel. Each of those links
// and is consumed.
bool dropOnSampleSlot(PanelEngine* engine, int32_t sampleDeck, int32_t slot, Hcy::UIA::DragDropEvent& event);
