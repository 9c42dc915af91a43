// Key translation and key names for 10,000 key events, CPU time per key.
//
// Ours (Tables): what the window layer does for each key event of a US
// layout: the key's virtual key (Num Lock on), the virtual-key table's key
// part, the scan-code table's entry, then the key code's name (keyName)
// into one reused text; the tests' allocation counter is armed throughout,
// after the tables and the name tables exist.
// Peers: a plain std::unordered_map from the same event codes (keycode and
// modifiers) handing out the finished name, appended to the same text
// (LookupName: the whole output of ours, precomputed, at the cost of one
// lookup and a copy), and the same map handing out the key code alone
// (Lookup). Targets, like with like: Tables within 3 x LookupName, and the
// translation alone (Translate) within 3 x Lookup; Tables over Lookup, which
// makes no name, is stated. Every case checks its output against ours.
// Translate and Name time the two halves of ours alone.

#include <cstdio>
#include <random>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "libs/uia/KeyNames.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/KeyTables.h"
#include "libs/uia/KeyboardX11.h"
#include "tests/libs/uia/KeyboardMaps.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace Hcy::UIA;

constexpr int kEvents = 10000;
constexpr double kTarget = 3.0;

struct Event {
    uint32_t keycode;
    uint32_t modifiers;
    uint32_t code() const { return keycode | modifiers << 8; }
};

struct Setup {
    KeyboardMaps::LayoutKeymap keymap{KeyboardMaps::us()};
    std::vector<Event> events;
    std::unordered_map<uint32_t, uint32_t> keyCodes;
    std::unordered_map<uint32_t, Hcy::GP::String> names;
    uint64_t expectedUnits = 0;

    Setup()
    {
        setKeymapSource(&keymap);
        initKeyTables();
        refreshKeyLayout();
        std::vector<uint32_t> keycodes;
        for (uint32_t keycode = 8; keycode < 256; ++keycode)
            if (keymap.layout.virtualKeyOf(keycode, true)) keycodes.push_back(keycode);
        std::mt19937 random(59);
        const uint32_t modifiers[] = {0, 0, 0, ModifierCtrl >> 8, (ModifierCtrl | ModifierShift) >> 8, ModifierAlt >> 8};
        for (int i = 0; i < kEvents; ++i)
            events.push_back({keycodes[random() % keycodes.size()], modifiers[random() % std::size(modifiers)]});
        for (const Event& e : events) {
            const uint32_t keyCode = translate(e);
            keyCodes[e.code()] = keyCode;
            Hcy::GP::String name;
            keyName(name, keyCode);
            expectedUnits += name.size();
            names[e.code()] = name;
        }
    }

    // The key code of an event, as the window layer makes it.
    uint32_t translate(const Event& e) const
    {
        const int32_t virtualKey = keymap.layout.virtualKeyOf(e.keycode, true);
        const int32_t scanCode = scanCodeOfKeycode(e.keycode);
        const int32_t key = keyForVirtualKey(virtualKey, scanCode, true);
        const int32_t scanKey = keyForScanCode(scanCode + (isKeypadKeycode(e.keycode) ? 128 : 0));
        benchmark::DoNotOptimize(scanKey);
        return (e.modifiers << 8) | uint32_t(key);
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

void report(benchmark::State& state, uint64_t allocations)
{
    state.counters["allocations"] = double(allocations);
    state.counters["ns_per_key"] = benchmark::Counter(double(state.iterations()) * kEvents * 1e-9,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Tables(benchmark::State& state)
{
    Setup& s = setup();
    Hcy::GP::String text;
    text.reserve(64);
    uint64_t units = 0, allocations = 0;
    {
        TestSupport::AllocationCounter counter;
        for (auto _ : state) {
            units = 0;
            for (const Event& e : s.events) {
                text.clear();
                keyName(text, s.translate(e));
                units += text.size();
            }
            benchmark::DoNotOptimize(text.data());
        }
        allocations = counter.allocations() + counter.deallocations();
    }
    if (units != s.expectedUnits) state.SkipWithError("the names differ");
    report(state, allocations);
}

void Lookup(benchmark::State& state)
{
    Setup& s = setup();
    uint64_t sum = 0, expected = 0;
    for (const Event& e : s.events) expected += s.translate(e);
    for (auto _ : state) {
        sum = 0;
        for (const Event& e : s.events) sum += s.keyCodes.find(e.code())->second;
        benchmark::DoNotOptimize(sum);
    }
    if (sum != expected) state.SkipWithError("the key codes differ");
    report(state, 0);
}

void LookupName(benchmark::State& state)
{
    Setup& s = setup();
    Hcy::GP::String text;
    text.reserve(64);
    uint64_t units = 0;
    for (auto _ : state) {
        units = 0;
        for (const Event& e : s.events) {
            text.clear();
            text += s.names.find(e.code())->second;
            units += text.size();
        }
        benchmark::DoNotOptimize(text.data());
    }
    if (units != s.expectedUnits) state.SkipWithError("the names differ");
    report(state, 0);
}

void Translate(benchmark::State& state)
{
    Setup& s = setup();
    uint64_t sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (const Event& e : s.events) sum += s.translate(e);
        benchmark::DoNotOptimize(sum);
    }
    report(state, 0);
}
void Name(benchmark::State& state)
{
    Setup& s = setup();
    std::vector<uint32_t> codes;
    for (const Event& e : s.events) codes.push_back(s.keyCodes[e.code()]);
    Hcy::GP::String text;
    text.reserve(64);
    for (auto _ : state) {
        for (uint32_t c : codes) {
            text.clear();
            keyName(text, c);
        }
        benchmark::DoNotOptimize(text.data());
    }
    report(state, 0);
}
BENCHMARK(Translate)->Unit(benchmark::kMicrosecond);
BENCHMARK(Name)->Unit(benchmark::kMicrosecond);
BENCHMARK(Lookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(LookupName)->Unit(benchmark::kMicrosecond);
BENCHMARK(Tables)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Tables");
    const double tables = reporter.counter("Tables", "ns_per_key");
    const double lookup = reporter.counter("Lookup", "ns_per_key");
    const double lookupName = reporter.counter("LookupName", "ns_per_key");
    std::printf("  Key translation and key name, %d key events of a US layout (CPU time per key):\n", kEvents);
    std::printf("    tables + keyName %.1f ns (translation alone %.1f ns, keyName alone %.1f ns)\n", tables,
                reporter.counter("Translate", "ns_per_key"), reporter.counter("Name", "ns_per_key"));
    // Judged against the lookup that hands out the same output (the name in
    // the text); the key-code lookup alone makes no name, so beside it the
    // translation alone is the like half, and the whole is only stated.
    reporter.ratio("tables + keyName / unordered_map lookup of the finished name, appended",
                   RatioReporter::quotient(tables, lookupName), Target::atMost(kTarget), Timing::Cpu);
    reporter.ratio("translation alone / unordered_map lookup of the key code",
                   RatioReporter::quotient(reporter.counter("Translate", "ns_per_key"), lookup), Target::atMost(kTarget),
                   Timing::Cpu);
    reporter.ratio("tables + keyName / unordered_map lookup of the key code (no name made)",
                   RatioReporter::quotient(tables, lookup), Target::reported(), Timing::Cpu);
    reporter.ratio("allocations of the tables and keyName", reporter.counterIfRan("Tables", "allocations"),
                   Target::atMost(0), Timing::None, "");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
