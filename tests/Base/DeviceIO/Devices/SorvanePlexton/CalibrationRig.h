#pragma once
// What the calibration tests share: controllers on a fake bus of devices
// by in-port id (each records the calibration values written to it and
// answers reads the way the test scripts), the controller lookup over that
// bus, a wizard host that records posted commands and opened documents,
// and a message presenter that presses buttons by caption.

#include "Base/DeviceIO/Devices/SorvanePlexton/CalibrationInterface.h"
#include "Base/DeviceIO/Devices/SorvanePlexton/CalibrationWizard.h"
#include "Base/GUI/Dialogs/MessageDialog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace CalibrationRig {

using namespace DeviceIO::Devices::SorvanePlexton::Utils::JogWheelCalibration;

// One controller: the values written per jog, in order, and the answers.
struct FakeController {
    bool takesWrites = true;
    // The wheel's answer to a read (jog, the values written to it so far);
    // by default the last value written, as firmware that reports its mode.
    std::function<std::optional<int32_t>(int32_t, const std::vector<int32_t>&)> answer;
    std::map<uint32_t, uint32_t> properties;
    std::vector<std::pair<int32_t, int32_t>> writes;   // (jog, value)

    bool writeJogCalibration(int32_t jog, int32_t value)
    {
        if (!takesWrites) return false;
        writes.emplace_back(jog, value);
        return true;
    }
    std::optional<int32_t> readJogCalibration(int32_t jog)
    {
        const std::vector<int32_t> written = valuesWritten(jog);
        if (answer) return answer(jog, written);
        if (written.empty()) return std::nullopt;
        return written.back();
    }
    std::optional<uint32_t> readProperty(uint32_t id)
    {
        const auto found = properties.find(id);
        if (found == properties.end()) return std::nullopt;
        return found->second;
    }
    std::vector<int32_t> valuesWritten(int32_t jog) const
    {
        std::vector<int32_t> values;
        for (const auto& [written, value] : writes)
            if (written == jog) values.push_back(value);
        return values;
    }
};

// The devices of one model that are connected, by in-port id.
struct FakeBus {
    std::map<int32_t, FakeController> devices;
};

// The model's device lookup over the bus.
struct FakeAccess {
    using Controller = FakeController;
    FakeBus* bus = nullptr;
    bool runOnControllerOfDevice(int32_t deviceId, const std::function<void(FakeController&)>& request)
    {
        if (!bus) return false;
        const auto found = bus->devices.find(deviceId);
        if (found == bus->devices.end()) return false;
        request(found->second);
        return true;
    }
};

using FakeCalibration = CalibrationInterface<FakeAccess>;
static_assert(JogCalibrationControllerAccess<FakeAccess>);

class RecordingHost : public CalibrationWizard::Host {
public:
    void postCommand(int32_t command) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_commands.push_back(command);
    }
    bool openDocument(const std::string& path) override
    {
        documents.push_back(path);
        return true;
    }
    std::vector<int32_t> commands() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_commands;
    }
    void clearCommands()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_commands.clear();
    }
    std::vector<std::string> documents;

private:
    mutable std::mutex m_lock;
    std::vector<int32_t> m_commands;
};

// Presses, for each dialog in turn, the button with the scripted caption
// ("" presses Escape); a dialog beyond the script is a test failure and is
// closed. Keeps each dialog's text and captions.
class ButtonPresser : public MessageDialogPresenter {
public:
    ButtonPresser() { setMessageDialogPresenter(this); }
    ~ButtonPresser() { setMessageDialogPresenter(nullptr); }

    bool present(const MessageDialog& dialog, const Hcy::GP::String&, int32_t& result, bool&) override
    {
        if (onShow) onShow(shownDialogs.size());
        Shown shown;
        shown.text = dialog.text();
        for (const MessageDialog::Button& button : dialog.buttons()) shown.captions.push_back(Hcy::GP::toUtf8(button.caption));
        if (presses.empty()) {
            ADD_FAILURE() << "an unscripted dialog: " << Hcy::GP::toUtf8(dialog.text());
            result = dialog.cancelResult();
        } else {
            const std::string caption = presses.front();
            presses.pop_front();
            result = dialog.cancelResult();
            bool found = caption.empty();
            for (const MessageDialog::Button& button : dialog.buttons()) {
                if (Hcy::GP::toUtf8(button.caption) == caption) {
                    result = button.result;
                    found = true;
                }
            }
            EXPECT_TRUE(found) << "no button \"" << caption << "\" in: " << Hcy::GP::toUtf8(dialog.text());
        }
        shownDialogs.push_back(std::move(shown));
        return true;
    }

    struct Shown {
        Hcy::GP::String text;
        std::vector<std::string> captions;   // left to right
    };
    std::deque<std::string> presses;
    std::vector<Shown> shownDialogs;
    // Runs while the dialog of that index (from 0) shows, before its button
    // is pressed.
    std::function<void(size_t)> onShow;
};

} // namespace CalibrationRig
