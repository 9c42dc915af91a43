/*
 * Holds the mapping editor's menu as constant data and hands it to the control manager. Each array
 * lists control ids in menu order, kRuns pairs the arrays with category names, and registerAll
 * walks both in sequence, so moving an id or a row moves its menu entry. An id added to an array
 * needs no other change, since the span takes its length from the array; a new array needs a row
 * in kRuns.
 */
#include "Base/App/CommandCategories.h"

#include "Base/Controls/ControlManager.h"

namespace CommandCategories {

namespace {

// "Mixer" comes twice: its channel controls follow the equaliser's own
// submenu. The sample deck lists "Slot Play Mode" twice, once per sample
// deck (242) and once per slot (265); both are distinct controls.
constexpr int32_t kLoad[] = {
    2176, 2177, 3076, 2178, 2198, 2395, 2401, 2402, 2403, 2404,
};
constexpr int32_t kTransport[] = {
    100, 206, 204, 400, 103, 121, 2187, 120,
};
constexpr int32_t kTimecode[] = {
    5144, 5129, 5154,
};
// The order here is for the menu only: 2196 stands before 2189, but which of them is dispatched
// first is settled by ControlLinks.
constexpr int32_t kCueLoops[] = {
    206, 204, 2392, 2393, 213, 2308, 2309, 2196, 2189, 2317, 2318, 202, 2372, 2391, 2351, 2306, 209, 2315,
    2328, 2331, 2327, 2379, 2333, 2334, 2335, 2336, 2337, 2338, 2339, 2340,
};
// A run of its own because 129 has to come before the equaliser's submenu; the other "Mixer" ids
// are in kMixerSecond.
constexpr int32_t kMixer[] = {
    129,
};
constexpr int32_t kMixerEq[] = {
    303, 306, 302, 305, 316, 307, 301, 304,
};
constexpr int32_t kMixerSecond[] = {
    320, 319, 102, 405, 402, 321, 322, 338, 339, 348, 127, 117, 119, 5, 14, 2408, 2409, 2113, 2114, 6, 7, 11,
    8, 17, 295,
};
constexpr int32_t kSampleDeck[] = {
    241, 244, 245, 242, 246, 247, 248, 252, 251, 250, 249, 254, 257, 255, 256, 259, 236, 260, 258, 261, 262,
    263, 264, 265, 266, 267, 268, 2000, 269, 239, 238, 237, 274,
};
constexpr int32_t kLoopRecorder[] = {
    280, 281, 282, 283, 284, 286, 287, 288, 289,
};
constexpr int32_t kFxGroup[] = {
    330, 331, 332, 360, 350, 351, 352, 353, 354, 355, 326, 323,
};
// 326 and 323 close both this list and kFxGroup, so a change to either control's entry concerns
// both arrays.
constexpr int32_t kFxSingle[] = {
    329, 347, 346, 345, 344, 343, 342, 341, 340, 326, 323,
};
constexpr int32_t kRecording[] = {
    2056, 2055, 29, 3084,
};
constexpr int32_t kTempo[] = {
    2293, 125, 124, 122, 406, 404, 123, 19, 2798, 69,
};
constexpr int32_t kTrackBpm[] = {
    2237, 2254, 2255, 2248, 2249, 2253, 2238, 2241, 2258, 2259, 2240, 2252,
};
constexpr int32_t kMasterClock[] = {
    60, 64, 72, 2476, 2477, 2469, 2470, 62, 2468, 2473,
};
constexpr int32_t kPreview[] = {
    3137, 210, 211, 2179,
};
// No row is named plain "Browser": that menu level comes only from the dotted names of this run
// and the next two.
constexpr int32_t kBrowserList[] = {
    3211, 3212, 3213, 3368, 3229, 3232, 3231, 3215, 3216, 3217, 3470, 3469, 3474, 3473, 3472, 3200, 3201,
    3202, 3203, 3204, 3205, 3206, 3172, 3221, 3222, 3357, 3358, 3224, 3366, 3460, 3461,
};
constexpr int32_t kBrowserTree[] = {
    3214, 3336, 3337, 3338, 3367, 3339, 3340, 3353, 3345, 3346, 3348, 3349, 3328, 3329, 3373, 3374, 3375,
    3376, 3233, 3077, 3458,
};
constexpr int32_t kBrowserFavorites[] = {
    3456, 3457,
};
constexpr int32_t kLayout[] = {
    4209, 4208, 4210, 9, 2588, 2305, 2288, 2302, 2300, 2299, 2298, 4162, 4211,
};
constexpr int32_t kGlobal[] = {
    2311, 2313, 2057, 8194, 2748, 2301, 3048,
};
constexpr int32_t kModifier[] = {
    2548, 2549, 2550, 2551, 2552, 2553, 2554, 2555,
};
constexpr int32_t kOutput[] = {
    512, 513, 2591, 520, 2713, 2690, 2691, 2712, 2688, 2689, 2692, 2693, 2694, 2695, 2703, 2696, 2697, 2704,
    2698, 2699, 2700, 2701, 203,
};

// Rows with the same name are not merged: "Mixer" gives 129, then "Mixer.EQ" its eight ids, then
// "Mixer" again the remaining 25.
constexpr Run kRuns[] = {
    {u"Load", kLoad},
    {u"Transport", kTransport},
    {u"Timecode", kTimecode},
    {u"Cue/Loops", kCueLoops},
    {u"Mixer", kMixer},
    {u"Mixer.EQ", kMixerEq},
    {u"Mixer", kMixerSecond},
    {u"Sample Deck", kSampleDeck},
    {u"Loop Recorder", kLoopRecorder},
    {u"FX Group", kFxGroup},
    {u"FX Single", kFxSingle},
    {u"Recording", kRecording},
    {u"Tempo", kTempo},
    {u"Track BPM", kTrackBpm},
    {u"Master Clock", kMasterClock},
    {u"Preview", kPreview},
    {u"Browser.List", kBrowserList},
    {u"Browser.Tree", kBrowserTree},
    {u"Browser.Favorites", kBrowserFavorites},
    {u"Layout", kLayout},
    {u"Global", kGlobal},
    {u"Modifier", kModifier},
    {u"Output", kOutput},
};

} // namespace

// A view of the constant table, not a copy; it stays valid for the whole run of the program.
std::span<const Run> runs() { return kRuns; }

// Nothing here remembers an earlier call, so a second one would pass every pair to the manager
// again.
void registerAll(ControlManager& controls)
{
    // Ids go over unchecked, including those that no control answers.
    for (const Run& run : kRuns)
        for (int32_t id : run.controlIds) controls.addToCategory(run.category, id);
}

} // namespace CommandCategories
