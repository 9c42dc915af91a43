#pragma once
// The engine as panel forms reach it in tests: the rig's real control table
// and resources, a real observer list, the collection manager a test gives
// it (none by default), and the loads a drop asks for recorded (answering
// as told).

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/gp/FileName.h"
#include "tests/support/PanelHarness.h"

#include <string>
#include <vector>

class PanelEngineFake : public PanelEngine {
public:
    explicit PanelEngineFake(PanelRig::PanelHarness& rig) : m_rig(rig) {}
    ControlManager* panelControls() override { return &m_rig.engine.controls; }
    Hcy::TKL::ResourceManager* panelResources() override { return &m_rig.resources; }
    CallbackSink* panelEngineSinks() override { return &sinks; }
    SmartPtr<ContentCollectionMgr> panelCollection() override { return collection; }
    bool loadDroppedFile(int32_t deck, const Hcy::GP::FileName& file) override
    {
        loads.push_back(Load{deck, -1, pathOf(file)});
        return loadAnswer;
    }
    bool loadDroppedFileIntoSlot(int32_t deck, int32_t slot, const Hcy::GP::FileName& file) override
    {
        loads.push_back(Load{deck, slot, pathOf(file)});
        return loadAnswer;
    }
    bool hasMixerDeck() override { return mixerDeck; }
    static Hcy::GP::String pathOf(const Hcy::GP::FileName& file)
    {
        Hcy::GP::String folder, name;
        file.getFullPath(folder, true);
        file.getFullPathAlt(name, true);
        return folder + name;
    }

    struct Load {
        int32_t deck;
        int32_t slot; // -1: a deck load
        Hcy::GP::String path;
    };
    CallbackSink sinks{true};
    SmartPtr<ContentCollectionMgr> collection;
    std::vector<Load> loads;
    bool loadAnswer = true;
    bool mixerDeck = true;

private:
    PanelRig::PanelHarness& m_rig;
};
