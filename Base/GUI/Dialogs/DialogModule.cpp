/*
 * Keeps the dialogs' one resource manager and seven fonts in a single lazily made state that the
 * set-up, styling and lookup functions share. initDialogs opens the resources and then acquires
 * the fonts from them; exitDialogs undoes this in reverse. Styling touches only fonts held at that
 * moment, so setDialogFontSize has to come after initDialogs, and the lookups answer null while
 * nothing is held.
 */
#include "Base/GUI/Dialogs/DialogModule.h"

#include "Base/GUI/Dialogs/SorvaneDialogBase.h"
#include "Base/Utils/Log.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/ResourceManager.h"

#include <memory>
#include <string_view>

namespace {

struct FontLook {
    uint32_t text, selectedText, selectionBackground;
};

// In the order of kDialogFontIds.
constexpr std::array<FontLook, 7> kLooks = {{
    {0xFFFFFFFF, 0xFFFFFFFF, 0x00000000}, // 5002
    {0xFF000000, 0x00000000, 0x00000000}, // 5005
    {0xFFBCBEBE, 0x00000000, 0xFF000000}, // 5004
    {0xFFFFFFFF, 0xFFFFFFFF, 0x00000000}, // 5003
    {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}, // 5000
    {0xFF000000, 0xFFFFFFFF, 0xFF000000}, // 5001
    {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, // 5006
}};
constexpr uint32_t kFontPixels = 10;
constexpr int32_t kRounding = 2;
// The last font draws without rounding.
constexpr uint32_t kUnroundedFont = 5006;

// resources doubles as the "up" flag: it is set only once init succeeded, so a failed start can be
// tried again.
struct Module {
    std::unique_ptr<Hcy::TKL::ResourceManager> resources;
    std::array<Hcy::TKL::DETAIL::FontRef, 7> fonts;
};

Module& module()
{
    static Module m;
    return m;
}

} // namespace

bool initDialogs(DialogHost* host, std::unique_ptr<Hcy::TKL::ResourceManager> resources)
{
    Module& m = module();
    if (m.resources) return true;
    // The host is kept even when the resources then fail to open.
    setDialogHost(host);
    if (!resources) resources = std::make_unique<Hcy::TKL::ResourceManager>();
    if (!resources->init(kDialogResourceIndex, kDialogResourceIndex)) {
        writeLog(kLogError, std::string_view("The dialogs' resources could not be opened: no dialog can be shown."));
        return false;
    }
    m.resources = std::move(resources);
    for (size_t i = 0; i < kDialogFontIds.size(); ++i) {
        m.fonts[i] = Hcy::TKL::DETAIL::FontRef(kDialogFontIds[i]);
        m.fonts[i].acquire(m.resources->getFontManager());
    }
    return true;
}

void exitDialogs()
{
    Module& m = module();
    if (!m.resources) return;
    // release gives back only what was acquired.
    for (auto& font : m.fonts) font.release(m.resources->getFontManager());
    // Comes after the fonts, which are given back through this manager's font manager.
    m.resources->release();
    m.resources.reset();
}

void setDialogFontSize(uint32_t size)
{
    Module& m = module();
    for (size_t i = 0; i < kDialogFontIds.size(); ++i) {
        Hcy::TKL::Font* font = m.fonts[i].get();
        // A font that was not acquired is left out; the others still get their look.
        if (!font) continue;
        font->setTrueTypeFontIds(size, 0);
        // kLooks is matched by position, not by id: i = 2 is 5004 in both tables, so they must be
        // reordered together.
        font->setTextColour(kLooks[i].text);
        font->setSelectedTextColour(kLooks[i].selectedText);
        font->setSelectionBackground(kLooks[i].selectionBackground);
        font->setPixelSize(kFontPixels);
        font->setKind(Hcy::TKL::Font::KindTrueType);
        if (kDialogFontIds[i] == kUnroundedFont) {
            font->setRounding(0);
            font->setPixelSize(kFontPixels);
        } else {
            font->setRounding(kRounding);
        }
    }
}

Hcy::TKL::ResourceManager* dialogResources() { return module().resources.get(); }

Hcy::TKL::Font* dialogFont(uint32_t fontId)
{
    for (size_t i = 0; i < kDialogFontIds.size(); ++i)
        if (kDialogFontIds[i] == fontId) return module().fonts[i].get();
    return nullptr;
}
