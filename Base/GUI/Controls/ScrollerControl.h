#pragma once
// The scroller, type "Scroller": shows one item of a list of text items,
// each a row of runs in up to three fonts, entering centred, from the right
// or from below by a scrolling offset. It has no record part of its own.
// No form of the program uses it and nothing fills its items but code that
// calls addItem; its drawing is that of a ticker line.
//
// GUI thread only.

#include "libs/gp/String.h"
#include "libs/tkl/Control.h"
#include "libs/tkl/TextItem.h"

#include <array>
#include <cstdint>
#include <vector>

class ScrollerControl : public Hcy::TKL::Control {
public:
    static constexpr size_t kFontCount = 3;
    enum Entry : int32_t { EntryCentred = 0, EntryFromRight = 1, EntryFromBelow = 2, EntryFromBelowToo = 3 };

    struct Run {
        uint32_t font = 0; // 0..2
        Hcy::GP::String text;
        int32_t advance = 0;  // pixels
        int32_t baseline = 0; // pixels above the item's bottom
    };
    struct Item {
        int32_t entry = EntryCentred;
        int32_t width = 0;
        int32_t height = 0;
        std::vector<Run> runs;
    };

    ScrollerControl();
    ~ScrollerControl() override;

    static const char* registeredTypeName() { return "Scroller"; }
    static Hcy::TKL::Control* create() { return new ScrollerControl; }

    // Empties the items and resets the offset, margin, current item and
    // flags; repaints.
    void clear();
    void addItem(Item item);
    size_t itemCount() const { return m_items.size(); }
    void setCurrentItem(int32_t index) { update(m_current, index); }
    void setOffset(int32_t offset) { update(m_offset, offset); }
    void setMargin(int32_t margin) { update(m_margin, margin); }
    // A font id per slot, resolved when the scroller has a form.
    void setFont(size_t slot, uint32_t fontId);
    // Pixels added to a font's runs' vertical place; reset on attachment.
    void setFontAdjustment(size_t slot, int32_t pixels) { m_adjust.at(slot) = pixels; }
    int32_t secondIndex() const { return m_secondIndex; }

    // Resolves the fonts and resets their adjustments.
    void setForm(Hcy::TKL::Form* form) override;
    void detachFromForm() override;
    // The current item's runs from its entry position; nothing for an
    // index out of range.
    void paint(Hcy::UIA::Picture& picture) override;

private:
    int32_t m_offset = 0;
    int32_t m_margin = 0;
    int32_t m_current = 0;
    int32_t m_secondIndex = -1;
    bool m_flags[2] = {false, false};
    std::vector<Item> m_items;
    std::array<Hcy::TKL::DETAIL::TextItem, kFontCount> m_fonts;
    std::array<int32_t, kFontCount> m_adjust{};
};
