#pragma once
// The application object without a display, for the tests of its events,
// commands and tick: the GUI queue, registry stores and the settings keys
// of a test of its own, the program's string tables, a recording message
// presenter and preferences dialog, and the view controls that the main
// window registers in the program (registered here, as the window is not
// made).

#include "Base/App/PreferencesPresenter.h"
#include "Base/App/SorvaneAppLinux.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/Resources.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Events.h"
#include "tests/Base/Audio/Mixer/SorvaneAudioTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace AppShellTest {

class RecordingMessages : public MessageDialogPresenter {
public:
    bool present(const MessageDialog& dialog, const Hcy::GP::String&, int32_t& result, bool&) override
    {
        texts.push_back(dialog.text());
        result = MessageDialog::ResultOk;
        return true;
    }
    std::vector<Hcy::GP::String> texts;
};

// A preferences dialog that keeps "Preferences Visible" as the real one
// does, and records what it was asked.
class RecordingPreferences : public PreferencesPresenter {
public:
    explicit RecordingPreferences(ControlManager& controls) : m_controls(controls) {}
    void show(bool visible) override
    {
        calls.push_back(visible ? "show" : "hide");
        if (Control* c = m_controls.control(SorvaneApp::kPreferencesVisibleControl))
            c->setValue(0, ControlValue::fromInt(visible ? 1 : 0), true);
    }
    void selectPage(int32_t pageId) override { calls.push_back("page " + std::to_string(pageId)); }
    std::vector<std::string> calls;

private:
    ControlManager& m_controls;
};

class Rig : public ::testing::Test {
protected:
    void SetUp() override
    {
        HostTest::openTestStores(dir.path(), "Sorvane Shell Test");
        initSettingsRegistry();
        ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
        StringTable::loadDefaultTables(&Hcy::GP::programResources());
        setMessageDialogPresenter(&messages);
        app = std::make_unique<SorvaneAppLinux>();
        ControlManager& controls = *app->getControls();
        const auto intControl = [&](const char16_t* name, int32_t id, int32_t kind, int32_t maximum) {
            controls.addControl(ControlManager::kUIList, name, id, 1, kind, ControlValue::fromInt(0),
                                ControlValue::fromInt(maximum), ControlValue::fromInt(0));
        };
        if (viewControls) {
            intControl(u"Select Layout", SorvaneApp::kSelectLayoutControl, 6, 9);
            intControl(u"Fullscreen", SorvaneApp::kFullscreenControl, 2, 1);
        }
        intControl(u"Preferences Visible", SorvaneApp::kPreferencesVisibleControl, 2, 1);
        preferences = std::make_unique<RecordingPreferences>(controls);
        app->setPreferencesPresenter(preferences.get());
    }
    void TearDown() override
    {
        if (app) app->stopApplicationTimer();
        app.reset();
        setMessageDialogPresenter(nullptr);
        Hcy::UIA::destroyAsyncEventWindow();
        HostTest::closeTestStores();
    }
    bool command(int32_t id) { return app->handleEvent(Hcy::UIA::EventCommand, &id); }
    int32_t value(int32_t controlId, int32_t channel = 0) const
    {
        return app->getControls()->control(controlId)->currentValue(channel).toInt();
    }

    // Whether the main window's view controls ("Select Layout",
    // "Fullscreen") are registered; a fixture of the program as it is
    // before the main window registers them clears it in its constructor.
    bool viewControls = true;
    TestSupport::TempDir dir;
    RecordingMessages messages;
    std::unique_ptr<SorvaneAppLinux> app;
    std::unique_ptr<RecordingPreferences> preferences;
};

} // namespace AppShellTest
