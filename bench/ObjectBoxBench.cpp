// One keystroke in an object box over 100,000 objects: the box (in a
// 1024 x 768 form of a form manager, the program's menu font 54 from the
// program's resources) is editing "al"; each step types "p" or BkSp in
// turn, and the box matches the 100,000 texts again (start matches, ranked,
// sorted in the user's collation: the provider is not sorted) and opens
// its drop-down with one entry a match, fitted into the form manager's
// area, the best row selected.
//
// The objects: three words of two or three syllables each (26 syllables),
// in no order: "al" starts one text in 26 (about 3,800), "alp" one in 676
// (about 150).
//
// Peer, in the same run: a plain prefix scan of the same 100,000 strings
// with the same collator (compareStringsLocale ignoring case, the term
// against each text's first units), alternating the same two terms. Before
// timing, both are checked to find the same objects for both terms.
// Targets (CPU time, medians): a keystroke under 10 ms, and within 3x of
// the scan.

#include "bench/BenchSupport.h"

#include "libs/gp/Resources.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ObjectBoxControl.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"
#include "libs/uia/Events.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Hcy::TKL;

namespace {

constexpr uint32_t kMenuFont = 54;
constexpr int32_t kObjects = 100000;

class BenchModule : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

// A window's form manager without a window: the overlay takes its pictures
// and fonts from the program's resources.
class Manager : public FormManager {
public:
    explicit Manager(ResourceManager* resources) : m_resources(resources) {}
    ResourceManager* getResourceManager() const override { return m_resources; }

private:
    ResourceManager* m_resources;
};

std::vector<Hcy::GP::String> objectTexts()
{
    static const char* const syllables[] = {"al", "be", "ca", "do", "el", "fa", "gi", "ho", "in", "ja", "ka", "lo", "mi",
                                            "no", "or", "pa", "qu", "ra", "si", "to", "ul", "ve", "wa", "xe", "yo", "za"};
    uint64_t state = 0x2545F4914F6CDD1Dull;
    const auto next = [&state](uint32_t n) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return uint32_t(state % n);
    };
    std::vector<Hcy::GP::String> texts;
    texts.reserve(kObjects);
    for (int32_t i = 0; i < kObjects; ++i) {
        std::string text;
        for (int word = 0; word < 3; ++word) {
            if (word) text += ' ';
            const uint32_t count = 2 + next(2);
            for (uint32_t s = 0; s < count; ++s) {
                std::string syllable = syllables[next(26)];
                if (s == 0) syllable[0] = char(syllable[0] - 'a' + 'A');
                text += syllable;
            }
        }
        texts.emplace_back(text.begin(), text.end());
    }
    return texts;
}

struct Scene {
    ResourceManager resources;
    std::unique_ptr<Manager> manager;
    Form form;
    ObjectBoxControl* box = nullptr;
    bool ready = false;

    Scene()
    {
        if (!resources.init(1, 1)) return;
        manager = std::make_unique<Manager>(&resources);
        form.setResourceManager(&resources);
        form.setSize(Size{1024, 768});
        form.updateBackground();
        manager->addForm(&form, 0, 0, 1024, 768, true);
        auto made = std::make_unique<ObjectBoxControl>();
        made->setId(1);
        made->setRect(Hcy::UIA::Rect{20, 20, 320, 40});
        box = static_cast<ObjectBoxControl*>(form.addControl(std::move(made)));
        box->setFont(kMenuFont);
        box->dropDown().setFont(kMenuFont);
        box->setObjectList(objectTexts(), false);
        box->setTextString(u"al");
        if (!box->beginEdit(Hcy::UIA::Point{21, 21})) return;
        box->setCaret(2);
        box->clearSelection();
        ready = box->textPanel().currentFont().get() != nullptr;
    }
    ~Scene()
    {
        if (box) box->closeDropDown();
        if (manager) manager->removeAllForms();
        manager.reset();
        resources.release();
    }
    // One keystroke: "p" typed or BkSp.
    void keystroke(bool letter)
    {
        if (letter) {
            char16_t typed[2] = {u'p', 0};
            box->handleEvent(Hcy::UIA::EventChar, typed);
        } else {
            Hcy::UIA::KeyEvent key;
            key.keyCode = TextEditControl::KeyBackspace;
            key.firstPress = true;
            box->handleEvent(Hcy::UIA::EventKeyDown, &key);
        }
    }
};

// The peer's scan: the objects whose first units are the term, in the same
// collation.
void prefixScan(const std::vector<Hcy::GP::String>& texts, const Hcy::GP::String& term, std::vector<int32_t>& out,
                Hcy::GP::String& head)
{
    out.clear();
    for (int32_t i = 0; i < int32_t(texts.size()); ++i) {
        const Hcy::GP::String& text = texts[size_t(i)];
        head.assign(text, 0, std::min(text.size(), term.size()));
        if (Hcy::GP::compareStringsLocale(head.c_str(), term.c_str(), false) == 0) out.push_back(i);
    }
}

Scene* g_scene = nullptr;
size_t g_matchesAl = 0, g_matchesAlp = 0;

void BM_ObjectBoxKeystroke(benchmark::State& state)
{
    bool letter = true;
    for (auto _ : state) {
        g_scene->keystroke(letter);
        letter = !letter;
        benchmark::DoNotOptimize(g_scene->box->bestMatch());
    }
    if (!letter) g_scene->keystroke(false);
    state.counters["rows_al"] = double(g_matchesAl);
    state.counters["rows_alp"] = double(g_matchesAlp);
}

void BM_PrefixScanWithTheCollator(benchmark::State& state)
{
    const std::vector<Hcy::GP::String>& texts = g_scene->box->listProvider().objects();
    const Hcy::GP::String terms[2] = {u"alp", u"al"};
    std::vector<int32_t> found;
    found.reserve(texts.size());
    Hcy::GP::String head;
    size_t i = 0;
    for (auto _ : state) {
        prefixScan(texts, terms[i++ & 1], found, head);
        benchmark::DoNotOptimize(found.data());
    }
}

BENCHMARK(BM_ObjectBoxKeystroke)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_PrefixScanWithTheCollator)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Both sides find the same objects for both terms, and the box shows them
// in its drop-down with its best row selected.
bool sameWork(Scene& scene)
{
    const std::vector<Hcy::GP::String>& texts = scene.box->listProvider().objects();
    std::vector<int32_t> peer;
    Hcy::GP::String head;
    for (bool letter : {true, false}) {
        scene.keystroke(letter);
        const Hcy::GP::String term = scene.box->getText();
        prefixScan(texts, term, peer, head);
        std::vector<int32_t> ours = scene.box->matches();
        std::sort(ours.begin(), ours.end());
        DETAIL::ListControlBase* list = scene.box->dropDownList();
        const bool shown = scene.box->isDropDownOpen() && list && list->getRowCount() == int32_t(ours.size())
            && list->isRowSelected(scene.box->bestMatch());
        std::printf("  \"%s\": %zu objects (peer %zu), drop-down %s\n", letter ? "alp" : "al", ours.size(), peer.size(),
                    shown ? "open with the best row selected" : "NOT as expected");
        if (ours != peer || ours.empty() || !shown) return false;
        (letter ? g_matchesAlp : g_matchesAl) = ours.size();
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchModule module;
    module.setInstance(&Hcy::GP::programResources());
    if (!initToolkit(kTKLInterfaceVersion, kTKLLibraryVersion)) return 1;
    int status = 0;
    {
        Scene scene;
        if (!scene.ready) {
            std::fprintf(stderr, "the program's menu font %u could not be loaded\n", kMenuFont);
            status = 1;
        } else if (!sameWork(scene)) {
            std::fprintf(stderr, "the box and the scan do not do the same work\n");
            status = 1;
        } else {
            g_scene = &scene;
            RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            BenchSupport::printSummaryHeading(reporter, "BM_PrefixScanWithTheCollator");
            reporter.ratio("object box keystroke over 100,000 objects (match + drop-down)",
                           reporter.secondsIfRan("BM_ObjectBoxKeystroke", Timing::Cpu) * 1000.0, Target::below(10.0),
                           Timing::Cpu, " ms");
            reporter.timeRatio("object box keystroke / prefix scan of the same strings with the same collator",
                               "BM_ObjectBoxKeystroke", "BM_PrefixScanWithTheCollator", Target::atMost(3.0),
                               Timing::Cpu);
            status = reporter.allMet() ? 0 : 2;
            g_scene = nullptr;
        }
    }
    exitToolkit();
    module.setInstance(nullptr);
    benchmark::Shutdown();
    return status;
}
