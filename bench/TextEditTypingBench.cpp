// Typing at the end of a long multi-line field: 100 KB of text (51,200
// UTF-16 units of words, a line feed every few dozen) in a 600 x 400 field
// in DejaVu Sans at 12 pixels, the caret at the end. Each step types one
// character there (alternately a letter and BkSp, so the text keeps its
// size): the insertion, the layout kept between paints brought up to date,
// the scroll to the caret and a paint of the field.
//
// Peer, in the same run: measuring the same text once with the same font,
// line by line (the least a layout from scratch must do). CPU time per step.
// Target: a typed character within 2x of measuring the text once.
#include "BenchFont.h"
#include "BenchSupport.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/PictureManager.h"
#include "libs/tkl/TextEditControl.h"
#include "libs/uia/Application.h"
#include "libs/uia/Events.h"
#include "libs/uia/Picture.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace TKL = Hcy::TKL;
constexpr int32_t kWidth = 600, kHeight = 400;
constexpr size_t kUnits = 51200; // 100 KB of UTF-16

std::u16string longText()
{
    const char16_t* words[] = {u"deep", u"house", u"mix", u"original", u"sunrise", u"nova", u"groove", u"124",
                               u"bpm", u"night", u"drive", u"extended", u"remix", u"bassline"};
    std::u16string text;
    size_t i = 0, line = 0;
    while (text.size() < kUnits) {
        const std::u16string word = words[(i * 7 + 3) % std::size(words)];
        text += word;
        line += word.size() + 1;
        // Paragraphs of 40 to 160 characters: some wrap, some do not.
        if (line > 40 + (i * 37) % 120) {
            text += u'\n';
            line = 0;
        } else {
            text += u' ';
        }
        ++i;
    }
    text.resize(kUnits);
    return text;
}

struct Fixture {
    BenchSupport::BenchFont face;
    TKL::PictureManager& pictures = face.pictures;
    TKL::FontManager& fonts = face.fonts;
    TKL::TextEditControl edit;
    Hcy::UIA::Picture picture;
    std::u16string text = longText();

    bool init()
    {
        if (!face.open()) return false;
        edit.textPanel().setFontId(1, &fonts);
        if (!edit.textPanel().currentFont().get()) return false;
        edit.setMultiLine(true);
        edit.setRect(Hcy::UIA::Rect{0, 0, kWidth, kHeight});
        edit.setTextString(text);
        if (!edit.beginEdit(Hcy::UIA::Point{1, 1})) return false;
        edit.setCaret(int32_t(text.size()));
        edit.clearSelection();
        edit.scrollToCaret();
        return picture.resize(kWidth, kHeight, true);
    }
    ~Fixture()
    {
        edit.textPanel().release(&pictures, &fonts);
    }
    const TKL::Font& font() const { return *edit.textPanel().currentFont().get(); }
};

Fixture* g_fixture = nullptr;

void typeOne(bool letter)
{
    if (letter) {
        char16_t typed[2] = {u'x', 0};
        g_fixture->edit.handleEvent(Hcy::UIA::EventChar, typed);
    } else {
        Hcy::UIA::KeyEvent key;
        key.keyCode = TKL::TextEditControl::KeyBackspace;
        key.firstPress = true;
        g_fixture->edit.handleEvent(Hcy::UIA::EventKeyDown, &key);
    }
    g_fixture->edit.paint(g_fixture->picture);
}

void BM_TypeAtTheEnd(benchmark::State& state)
{
    bool letter = true;
    for (auto _ : state) {
        typeOne(letter);
        letter = !letter;
        benchmark::DoNotOptimize(g_fixture->picture.pixels());
        benchmark::ClobberMemory();
    }
    if (!letter) typeOne(false);
}

void BM_MeasureTextOnce(benchmark::State& state)
{
    const std::u16string& text = g_fixture->text;
    for (auto _ : state) {
        int64_t total = 0;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(u'\n', start);
            if (end == std::u16string::npos) end = text.size();
            total += g_fixture->font().measureText(std::u16string_view(text).substr(start, end - start));
            start = end + 1;
        }
        benchmark::DoNotOptimize(total);
    }
}

BENCHMARK(BM_TypeAtTheEnd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeasureTextOnce)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!Hcy::GP::startRegionPool()) return 1;
    int result = 1;
    {
        Fixture fixture;
        if (!fixture.init()) {
            std::fprintf(stderr, "DejaVu Sans (fonts-dejavu-core) is needed\n");
            Hcy::GP::endRegionPool();
            return 1;
        }
        g_fixture = &fixture;
        // The case does what it claims: the text wraps into many lines, the
        // field scrolled to its end, and a typed letter lands there.
        const int32_t lines = fixture.edit.lineCount();
        typeOne(true);
        const bool typed = fixture.edit.getText().size() == kUnits + 1 && fixture.edit.getText().back() == u'x';
        typeOne(false);
        if (lines < 500 || fixture.edit.offsetY() >= 0 || !typed || fixture.edit.getText() != fixture.text) {
            std::fprintf(stderr, "the field is not the case the benchmark assumes (%d lines)\n", lines);
            Hcy::GP::endRegionPool();
            return 1;
        }
        if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        BenchSupport::printSummaryHeading(reporter, "BM_TypeAtTheEnd");
        std::printf("  %d lines of text\n", lines);
        reporter.timeRatio("typing a character at the end of 100 KB / measuring the text once", "BM_TypeAtTheEnd",
                           "BM_MeasureTextOnce", Target::atMost(2.0), Timing::Cpu);
        benchmark::Shutdown();
        result = reporter.allMet() ? 0 : 2;
    }
    Hcy::GP::endRegionPool();
    return result;
}
