/*
 * Restyles a set of shared toolkit fonts from a fixed table, so that widgets drawing with them
 * change without being touched themselves. An application first gives back the fonts of the
 * previous one, then resolves the typeface name to a font file and walks the table, taking a
 * reference to each font and writing its face, colours, size and kind. Row i of the table belongs
 * to reference i, and the release walks the same indices. The applied flag links the two: it is
 * set at the end of an application, and without it a release does nothing.
 */
#include "Base/GUI/Frame/FrameFontScheme.h"

#include <utility>

namespace {

using Row = FrameFontScheme::Row;
constexpr uint32_t S = FrameFontScheme::kChosenSize;

// Columns: font id, whether the row follows the chosen typeface, text colour, selected text
// colour, selection background, pixel size. The typeface flag and the size are independent: font
// 58 takes the chosen face but stays at 11 pixels. The row count must match kRowCount, since a
// missing row would be zero-filled and ask for font id 0.
constexpr std::array<Row, FrameFontScheme::kRowCount> kRows{{
    {7, true, 0xffdbdbdb, 0xffffffff, 0x00000000, S},
    {67, true, 0xffff9432, 0xff000000, 0xffff9432, S},
    {15, true, 0xffffffff, 0xffffffff, 0x00000000, S},
    {26, true, 0xff323436, 0xff323436, 0x00000000, 14},
    {12, true, 0xffffffff, 0xff000000, 0xffffffff, S},
    {58, true, 0xfff0f0f0, 0xff000000, 0xffd6b03a, 11},
    {8, false, 0xff000000, 0xffffffff, 0x00000000, 10},
    {2, false, 0xff9c9f9f, 0xff000000, 0x00000000, 10},
    {13, false, 0xff9c9f9f, 0xffffffff, 0x00000000, 10},
    {20, false, 0xff22495c, 0xff22495c, 0x00000000, 8},
    {9, false, 0xffffffff, 0xff000000, 0xffa1a2a3, 10},
    {3, false, 0xff000000, 0xffeae3cf, 0x00000000, 11},
    {28, false, 0xffffffff, 0xffffffff, 0x00000000, 10},
    {5, false, 0xffffffff, 0xffffffff, 0x00000000, 11},
    {17, false, 0xff9c9f9f, 0xffffffff, 0x00000000, 14},
    {4, false, 0xffffffff, 0xffffffff, 0x00000000, 10},
    {156, false, 0xff414243, 0xff414243, 0x00000000, 10},
    {1, false, 0xffff5500, 0xff000000, 0x00000000, 11},
    {6, true, 0xff414243, 0xff414243, 0x00000000, 14},
    {18, true, 0xff414243, 0xff414243, 0x00000000, 8},
    {86, false, 0xff000000, 0xff4d4b41, 0x00000000, 10},
    {14, false, 0xff9c9f9f, 0xffffffff, 0x00000000, 10},
    {23, false, 0xfff4b218, 0xffffffff, 0x00000000, 18},
    {24, false, 0xff414243, 0xff414243, 0x00000000, 14},
    {25, false, 0xff414243, 0xff414243, 0x00000000, 8},
    {22, false, 0xffffffff, 0xffffffff, 0x00000000, 14},
    {21, false, 0xffffffff, 0xffffffff, 0x00000000, 8},
    {10, false, 0xffffffff, 0xff000000, 0xffffffff, 12},
    {11, false, 0xff9c9f9f, 0xff6c7070, 0x00000000, 10},
    {16, false, 0xff9c9f9f, 0xff6c7070, 0x00000000, 10},
    {19, false, 0xff22495c, 0xff22495c, 0x00000000, 12},
    {29, true, 0xffffffff, 0xffffffff, 0x00000000, 19},
    {30, true, 0xffb0b0b0, 0xffb0b0b0, 0x00000000, 14},
    {55, true, 0xffff9432, 0xff000000, 0xffff9432, 11},
}};

} // namespace

const std::array<FrameFontScheme::Row, FrameFontScheme::kRowCount>& FrameFontScheme::rows() { return kRows; }

FrameFontScheme::FrameFontScheme(Hooks hooks) : m_hooks(std::move(hooks)) {}

// The release calls the fontManager hook, so whatever that hook captures must outlive the scheme.
FrameFontScheme::~FrameFontScheme() { release(); }

void FrameFontScheme::apply(const Hcy::GP::String& typeface, uint32_t size)
{
    release();
    if (size == 0 || size > Hcy::TKL::DETAIL::SizedFontDataManager::kMaxPixelSize) size = kDefaultSize;
    Hcy::TKL::FontFileEntry chosen;
    if (!typeface.empty()) {
        const std::vector<Hcy::TKL::FontFileEntry> fonts =
            m_hooks.availableFonts ? m_hooks.availableFonts() : Hcy::TKL::getAvailableFonts();
        // The name must match exactly and the first match wins; without one, chosen stays empty
        // and the built-in face is used.
        for (const Hcy::TKL::FontFileEntry& entry : fonts) {
            if (entry.name == typeface) {
                chosen = entry;
                break;
            }
        }
    }
    const bool haveTypeface = !chosen.isEmpty();
    Hcy::TKL::FontManager* manager = m_hooks.fontManager ? m_hooks.fontManager() : nullptr;
    for (size_t i = 0; i < kRowCount; ++i) {
        const Row& row = kRows[i];
        Hcy::TKL::DETAIL::FontRef& ref = m_refs[i];
        // A font still held (released without a manager) is not taken again.
        if (!ref.get()) ref = Hcy::TKL::DETAIL::FontRef(row.fontId);
        // Read before the acquire, so that the failure branch below can tell a use counted in this
        // pass from one held earlier.
        const bool held = ref.get() != nullptr;
        if (manager) ref.acquire(manager);
        // A font the manager could not load (its resource missing or cut
        // short) has nothing to style; the others still are. The manager
        // counted a use all the same, which the reference cannot give back
        // without an object: given back here, or every application would
        // add one.
        Hcy::TKL::Font* font = ref.get();
        if (!font) {
            if (manager && !held && row.fontId != 0) manager->release(row.fontId);
            continue;
        }
        if (row.typeface && haveTypeface) {
            font->setFontFile(chosen);
        } else {
            font->setTrueTypeFontIds(kBuiltInRegularId, kBuiltInSelectedId);
            // The font object is shared and keeps its state between applications, so a file set by
            // an earlier choice has to be cleared.
            if (!font->fontFile().isEmpty()) font->setFontFile(Hcy::TKL::FontFileEntry{});
        }
        font->setTextColour(row.colour1);
        font->setSelectedTextColour(row.colour2);
        font->setSelectionBackground(row.colour3);
        // With a size of 20, font 67 gets 20 pixels while font 26 keeps its 14.
        font->setPixelSize(row.size == kChosenSize ? size : row.size);
        font->setKind(Hcy::TKL::Font::KindTrueType);
    }
    if (m_hooks.resetDialogFonts) m_hooks.resetDialogFonts(kDialogFontReset);
    // Set before the listeners run, so isApplied() is already true in their callbacks; the
    // dialogs' fonts have been reset by then, and the browser follows last.
    m_applied = true;
    m_listeners.notify([](void* sink) { static_cast<FrameFontListener*>(sink)->onFontsApplied(); });
    if (m_hooks.updateBrowser) m_hooks.updateBrowser(kBrowserUpdate);
}

void FrameFontScheme::release()
{
    if (!m_applied) return;
    Hcy::TKL::FontManager* manager = m_hooks.fontManager ? m_hooks.fontManager() : nullptr;
    if (manager) {
        for (size_t i = 0; i < kRowCount; ++i) m_refs[i].release(manager);
    }
    // Cleared even when there was no manager; the references then keep their fonts, and the next
    // application reuses them.
    m_applied = false;
}
