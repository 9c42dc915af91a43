#pragma once
// The main window's font scheme: the skin's texts are drawn with toolkit
// fonts shared by resource id (every widget whose resource names font n
// draws with the font manager's one object for n), so restyling 34 of them
// restyles the whole skin. The user picks the typeface ("View.Font") and the
// size of the list texts ("View.FontSize"); the application applies both
// whenever they change and once at start-up.
//
// Each row takes the chosen typeface or always the built-in face (TrueType
// ids 4 and 0, no font file), its three colours (text, selected text,
// selection background), its pixel size (S: the size given; only fonts 7,
// 67, 15 and 12 follow it) and the TrueType kind. An empty or unknown
// typeface name gives every row the built-in face. Applying releases the
// previous application first, so each font is held once; a font the
// manager cannot load (a missing or truncated resource) is left out and the
// rest applied. After each application the font listeners are told
// (FrameFontListener), then the dialogs' fonts and the browser (hooks).
//
// The scheme holds 43 references of which it uses 34; the nine others are
// only made and destroyed.
//
// GUI thread.

#include "Base/Utils/CallbackSink.h"
#include "libs/gp/String.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/SystemFonts.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class FrameFontListener {
public:
    virtual ~FrameFontListener() = default;
    // The scheme was applied.
    virtual void onFontsApplied() = 0;
};

class FrameFontScheme {
public:
    static constexpr size_t kReferenceCount = 43;
    static constexpr size_t kRowCount = 34;
    // A row's size that follows the size given.
    static constexpr uint32_t kChosenSize = 0;
    // The size given when it is none a font can be drawn at (0, or above
    // the largest pixel size the fonts keep glyphs for): "View.FontSize"'s
    // default.
    static constexpr uint32_t kDefaultSize = 14;
    // The built-in face's TrueType ids (regular, selected).
    static constexpr uint32_t kBuiltInRegularId = 4;
    static constexpr uint32_t kBuiltInSelectedId = 0;
    // What the dialogs' fonts are reset with, and the browser's update.
    static constexpr int32_t kDialogFontReset = 4;
    static constexpr int32_t kBrowserUpdate = 1;

    struct Row {
        uint32_t fontId;
        bool typeface;
        uint32_t colour1, colour2, colour3;
        uint32_t size; // kChosenSize: the size given
    };
    static const std::array<Row, kRowCount>& rows();

    struct Hooks {
        // The font manager of the window's resources now (null: none).
        std::function<Hcy::TKL::FontManager*()> fontManager;
        // The typefaces to choose from; the system's when not set.
        std::function<std::vector<Hcy::TKL::FontFileEntry>()> availableFonts;
        std::function<void(int32_t)> resetDialogFonts;
        std::function<void(int32_t)> updateBrowser;
    };

    explicit FrameFontScheme(Hooks hooks);
    // Releases the scheme.
    ~FrameFontScheme();
    FrameFontScheme(const FrameFontScheme&) = delete;
    FrameFontScheme& operator=(const FrameFontScheme&) = delete;

    // A size of 0 or above the largest pixel size (a settings file edited
    // by hand, a negative number read as unsigned) is taken as kDefaultSize.
    void apply(const Hcy::GP::String& typeface, uint32_t size);
    // Gives every held font back (only while applied and while there is a
    // font manager); the ids stay.
    void release();
    bool isApplied() const { return m_applied; }

    // The font listeners (FrameFontListener*), told after each application.
    CallbackSink& listeners() { return m_listeners; }
    const Hcy::TKL::DETAIL::FontRef& reference(size_t index) const { return m_refs[index]; }

private:
    Hooks m_hooks;
    std::array<Hcy::TKL::DETAIL::FontRef, kReferenceCount> m_refs;
    bool m_applied = false;
    CallbackSink m_listeners{true};
};
