#pragma once
// DejaVu Sans at 12 pixels served as font 1 of a resource table of our own:
// the toolkit's list, tree and text benchmarks measure and draw with a real
// face, as the program does, without loading the program's resources.
#include "libs/gp/Resources.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/PictureManager.h"
#include "libs/uia/Application.h"

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace BenchSupport {

// The resource module the toolkit's managers read from; it does nothing
// itself.
class BenchModule : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

// Font 1 (and an empty picture manager) ready once open() answers true.
// Declare it before the controls that take the font, and release their
// font references before it goes: it closes both managers as it ends.
class BenchFont {
public:
    static constexpr uint32_t kFontId = 1;

    // `textColour` is the font's own colour (the second colour of its FNT
    // record); lists on a dark ground want a light one.
    explicit BenchFont(uint32_t textColour = 0xFF000000) : textColour_(textColour) {}
    BenchFont(const BenchFont&) = delete;
    BenchFont& operator=(const BenchFont&) = delete;
    ~BenchFont()
    {
        if (!open_) return;
        fonts.close();
        pictures.close();
    }

    // False when the face is missing (fonts-dejavu-core) or a manager does
    // not open.
    bool open()
    {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        face_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (face_.empty()) return false;
        // FNT: version 2, TrueType, no pictures, colours, TTFd 4 at 12 pixels.
        put(fnt_, {2, 2, 1, 0, 1, 0, 1, 0, 0xFFFFFFFF, textColour_, 4, 12, 0xFF000000, 0});
        put(fm_, {3, 1, 1, 0});
        entries_ = {{"TTFd", nullptr, 4, face_.data(), uint32_t(face_.size())},
                    {"FNT", nullptr, kFontId, fnt_.data(), uint32_t(fnt_.size())},
                    {"FM", nullptr, 1, fm_.data(), uint32_t(fm_.size())}};
        table_ = Hcy::GP::ResourceTable{entries_.data(), uint32_t(entries_.size())};
        module_.setInstance(&table_);
        open_ = pictures.open(0) && fonts.open(1);
        return open_;
    }

private:
    static void put(std::vector<uint8_t>& out, std::initializer_list<uint32_t> words)
    {
        for (uint32_t v : words)
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    }

    uint32_t textColour_;
    bool open_ = false;
    std::vector<uint8_t> face_, fnt_, fm_;
    std::vector<Hcy::GP::ResourceEntry> entries_;
    Hcy::GP::ResourceTable table_{};
    BenchModule module_;

public:
    // After the module, as the managers read through it.
    Hcy::TKL::PictureManager pictures;
    Hcy::TKL::FontManager fonts{&pictures};
};

// Track-like names from a fixed word list, as a collection holds them:
// they repeat (so sorts meet ties) and their case varies.
inline std::u16string benchTrackName(int32_t i)
{
    static const char16_t* words[] = {u"Deep", u"house", u"Mix", u"original", u"Sunrise", u"nova", u"Groove",
                                      u"night", u"Drive", u"extended", u"remix", u"Bassline", u"Aurora", u"echo"};
    const uint32_t h = uint32_t(i) * 2654435761u % 7919u;
    return std::u16string(words[h % 14]) + u" " + words[(h / 14) % 14] + u" " + std::u16string(1, char16_t(u'a' + h % 5));
}

} // namespace BenchSupport
