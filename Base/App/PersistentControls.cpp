#include "Base/App/PersistentControls.h"

#include "Base/Controls/ControlManager.h"
#include "Base/Controls/ControlSettingsBridge.h"

namespace PersistentControls {

namespace {

constexpr int32_t kLayout = 2;
constexpr int32_t kAudio = 5;
constexpr int32_t kEffects = 8;
constexpr int32_t kGeneral = 30;
constexpr int32_t kStatus = 31;

} // namespace

const std::array<Entry, kCount> kEntries = {{
    {6, kStatus},       // "Master Volume"
    {7, kStatus},       // "Limiter"
    {8, kStatus},       // "Monitor Volume"
    {11, kStatus},      // "Auto Gain"
    {14, kStatus},      // "X-Fader Curve"
    {2408, kStatus},    // "X-Fader Assign Left"
    {2409, kStatus},    // "X-Fader Assign Right"
    {17, kStatus},      // "Monitor Mix"
    {69, kStatus},      // "Master Tempo Select"
    {70, kStatus},      // "Master Tempo Slave"
    {64, kStatus},      // "Master Tempo"
    {60, kStatus},      // "Auto Master Mode"
    {2470, kStatus},    // "Master Tempo Tick"
    {62, kStatus},      // "Clock Int/Ext"
    {2468, kStatus},    // "Master Tempo Clock Send"
    {29, kStatus},      // "Audio Recorder Gain"
    {281, kStatus},     // "Loop Recorder Size"
    {285, kStatus},     // "Source Select"
    {282, kStatus},     // "Loop Recorder Dry/Wet"
    {301, kStatus},     // "EQ Low"
    {302, kStatus},     // "EQ Mid"
    {316, kStatus},     // "EQ Mid Low"
    {303, kStatus},     // "EQ High"
    {31, kGeneral},     // "EQ Mode"
    {30, kGeneral},     // "Filter Mode"
    {400, kStatus},     // "Key Lock"
    {402, kStatus},     // "Key"
    {127, kStatus},     // "Deck Balance"
    {117, kStatus},     // "Gain"
    {129, kStatus},     // "Input Select"
    {4162, kStatus},    // "Deck Zoom"
    {2173, kStatus},    // "Track Info Display"
    {2305, kStatus},    // "Platter / Scope Style"
    {4208, kLayout},    // "Select Layout"
    {2252, kGeneral},   // "Beat Tick"
    {2196, kGeneral},   // "Loop Size"
    {2299, kLayout},    // "Show Advanced Panel"
    {2298, kLayout},    // "Select Advanced Panel"
    {2302, kLayout},    // "Deck Flavor"
    {2300, kLayout},    // "Deck Size"
    {2391, kGeneral},   // "Cue/Loop Move Mode"
    {2372, kGeneral},   // "Cue/Loop Move Size"
    {2311, kGeneral},   // "Snap Mode"
    {2314, kGeneral},   // "Snap Mode Wavedisplay"
    {2313, kGeneral},   // "Quant On"
    {321, kStatus},     // "Effect Unit 1 On"
    {322, kStatus},     // "Effect Unit 2 On"
    {338, kStatus},     // "Effect Unit 3 On"
    {339, kStatus},     // "Effect Unit 4 On"
    {2330, kStatus},    // "Cup Mode"
    {329, kEffects},    // "Effect Select"
    {330, kEffects},    // "Effect 1 Select"
    {331, kEffects},    // "Effect 2 Select"
    {332, kEffects},    // "Effect 3 Select"
    {2301, kEffects},   // "FX Panel Mode"
    {360, kStatus},     // "Dry/Wet Group"
    {325, kEffects},    // "Effect Routing"
    {327, kEffects},    // "4 FX Units"
    {328, kEffects},    // "FX Restore Preset on Switch"
    {320, kStatus},     // "Filter"
    {319, kStatus},     // "Filter On"
    {4230, kLayout},    // "Master Panel left"
    {4231, kLayout},    // "Master Panel right"
    {2580, kGeneral},   // "Deck Mode CD"
    {2288, kGeneral},   // "Deck Mode"
    {4211, kLayout},    // "Tool Tips Toggle"
    {19, kGeneral},     // "Tempo Range"
    {265, kStatus},     // "Slot Play Mode"
    {238, kStatus},     // "Monitor Cue"
    {239, kStatus},     // "FX Enable"
    {3049, kAudio},     // "Multicore Support"
    {3050, kStatus},    // "Multicore: Reserve GUI Thread"
    {3051, kStatus},    // "Multicore: Optimized Processing"
}};

size_t registerControls(const ControlManager& controls, ControlSettingsBridge& bridge)
{
    size_t registered = 0;
    for (const Entry& entry : kEntries) {
        Control* control = controls.control(entry.id);
        if (!control) continue;
        bridge.registerControl(*control, entry.category);
        ++registered;
    }
    return registered;
}

} // namespace PersistentControls
