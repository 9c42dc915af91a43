#include "Base/App/ControlLinks.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"

namespace ControlLinks {

const std::array<Link, kLinkCount> kLinks = {{
    {103, 2358},  // "Seek Position" after "Deck Jump To Start"
    // The size is applied before a recording starts in the same pass.
    {280, 281},   // "Loop Recorder Record" after "Loop Recorder Size"
    {125, 5129},  // "Beat Sync" after the playback mode
    {136, 5129},  // "Sync (dummy)" after the playback mode
    {100, 5129},  // "Deck Play" after the playback mode
    {220, 5129},  // "Deck Scratch Pitch" after the playback mode
    {121, 220},   // "Scratch" after "Deck Scratch Pitch"
    {5129, 5137}, // the playback mode after "Scratch Monitor Timecode Ok"
    {2312, 2307}, // "Jump to selected Cue Point" after "Select Cue Point"
    {2307, 2306}, // "Select Cue Point" after "Next/Prev Cue/Loop"
    {2189, 2196}, // "Loop Set" after "Loop Size"
    {2392, 2189}, // "Loop In/Set Cue" after "Loop Set"
    {208, 2392},  // "Set Loop Size in Beats" after "Loop In/Set Cue"
    {2392, 2196}, // "Loop In/Set Cue" after "Loop Size"
    {202, 2393},  // "Loop Active" after "Loop Out"
    {202, 208},   // "Loop Active" after "Set Loop Size in Beats"
    {2316, 208},  // "Jump Into Active Loop" after "Set Loop Size in Beats"
    {136, 260},   // "Sync (dummy)" after the sample slots' "Retrigger"
    {136, 241},   // "Sync (dummy)" after the sample slots' "Deck Play"
}};

size_t declare(ControlManager& controls)
{
    size_t declared = 0;
    for (const Link& link : kLinks) {
        Control* after = controls.control(link.after);
        Control* before = controls.control(link.before);
        if (after && before && after->addLink(before)) ++declared;
    }
    return declared;
}

} // namespace ControlLinks
