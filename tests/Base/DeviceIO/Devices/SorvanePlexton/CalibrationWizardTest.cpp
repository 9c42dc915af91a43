/*
 * Runs a CalibrationWizard against a scripted dialog presenter, a host that records posted
 * commands and a Butte interface whose controller lives on a fake bus. startCalibration shows its
 * dialogs one after another before it returns, so a test scripts the button presses first and
 * checks the texts shown and the values written afterwards. The quick calibration has two halves:
 * poll() finds a button held for two seconds and posts a command, and quickCalibrate(), called
 * here in the place of that command's handler, sends the values. Unless a test sets an answer, the
 * fake wheel reads back the last value written, which the wizard takes as success.
 */
#include "Base/DeviceIO/Devices/SorvanePlexton/CalibrationWizard.h"

#include "CalibrationRig.h"

#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileSystem.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace CalibrationWizardTest {

using namespace CalibrationRig;
using Mode = CalibrationInterfaceBase::ECalibrationMode;
using Clock = std::chrono::steady_clock;
using Values = std::vector<int32_t>;

constexpr int32_t kButte = CalibrationInterfaceBase::kDeviceTypeButte;
constexpr int32_t kMesa = CalibrationInterfaceBase::kDeviceTypeMesa;
// The in-port id under which the Butte is put on the bus and connected. Both must use the same id,
// because the lookup finds the controller by it.
constexpr int32_t kPort = 5;

std::string text(const ButtonPresser::Shown& shown) { return Hcy::GP::toUtf8(shown.text); }

// The wizard keeps to the host and the interface to the bus, so both are declared first and
// outlive their users. The interface is never handed to the wizard: connect() registers it with
// the process-wide instance, which is why the wizard must exist before plug().
class CalibrationWizardTest : public ::testing::Test {
protected:
    // The tests compare texts and captions word for word, so the string tables are loaded once,
    // before the first test.
    static void SetUpTestSuite() { StringTable::loadDefaultTables(nullptr); }
    // A Butte connected on kPort.
    void plug()
    {
        // The subscript creates a controller with default behaviour. Without it connect() would
        // still register the model, but each request would fail, as the lookup would find no such
        // device.
        bus.devices[kPort];
        butte.connect(kPort);
    }
    // Creates the controller if it is not there, so calling this after a test has erased kPort
    // would put a fresh one back on the bus.
    FakeController& controller() { return bus.devices[kPort]; }
    // The texts shown, in order.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> all;
        for (const ButtonPresser::Shown& shown : presser.shownDialogs) all.push_back(text(shown));
        return all;
    }

    FakeBus bus;
    RecordingHost host;
    CalibrationWizard wizard{host};
    FakeCalibration butte{kButte, FakeAccess{&bus}};
    // Installs itself as the message dialog presenter for as long as the fixture lives; a dialog
    // without a scripted press fails the test.
    ButtonPresser presser;
};

// The texts of the run, the side filled in.
const std::string kCalibrateLeft = "To recalibrate the Left jog wheel yourself please press \u201cCalibrate\u201d. To restore "
                                   "the factory settings please press \u201cRestore\u201d.";
const std::string kTwelveLeft = "Imagine the top, flat surface of the Left jog wheel as the face of a clock. Using only "
                                "one finger, press lightly at the outer edge of the wheel at the 12 o'clock position (top) "
                                "and click OK.";
const std::string kThreeLeft = "Now, press the outer edge of the Left wheel at the 3 o'clock position (right) and click OK.";
const std::string kSixLeft = "Now, press the outer edge of the Left wheel at the 6 o'clock position (bottom) and click OK.";
const std::string kNineLeft = "Now, press the outer edge of the Left wheel at the 9 o'clock position (left) and click OK.";
const std::string kFinalizedLeft = "The Left jog wheel was calibrated successfully.";
// Only the beginning of the error text. The dialog goes on after it, so the tests look for this at
// position 0 instead of comparing the whole text.
const std::string kErrorStart = "Recalibration failed. The previous settings were restored. Please try again if you "
                                "still want to recalibrate and ensure you only press lightly at the edges of the jog "
                                "wheel top surface.";

TEST_F(CalibrationWizardTest, WithoutAConnectedModelThereIsNothingToCalibrate)
{
    // A Mesa is connected, but the Butte's calibration is asked for.
    FakeBus mesaBus;
    mesaBus.devices[1];
    FakeCalibration mesa(kMesa, FakeAccess{&mesaBus});
    mesa.connect(1);
    presser.presses = {"OK"};
    wizard.startCalibration(true, kButte);
    // Exactly one dialog: the run stops at the message and never offers Calibrate or Restore.
    ASSERT_EQ(presser.shownDialogs.size(), 1u);
    EXPECT_EQ(text(presser.shownDialogs[0]),
              "There are no mapped controllers. Switch On the Device. Calibration aborted.");
    EXPECT_EQ(presser.shownDialogs[0].captions, std::vector<std::string>{"OK"});
    EXPECT_TRUE(mesaBus.devices[1].writes.empty()) << "nothing is sent";
    EXPECT_FALSE(wizard.isCalibrationRunning());
    EXPECT_EQ(wizard.currentType(), CalibrationWizard::kNoType);
}

TEST_F(CalibrationWizardTest, AFullCalibrationWalksTheClockFaceAndEndsInNormalOperation)
{
    plug();
    // The finish reads back 10, which is the finish mode: success.
    presser.presses = {"Calibrate", "Ok", "Ok", "Ok", "Ok", "OK"};
    wizard.startCalibration(true, kButte);
    EXPECT_EQ(texts(), (std::vector<std::string>{kCalibrateLeft, kTwelveLeft, kThreeLeft, kSixLeft, kNineLeft,
                                                 kFinalizedLeft}));
    EXPECT_EQ(presser.shownDialogs[0].captions, (std::vector<std::string>{"Calibrate", "Restore", "Cancel"}));
    // The steps say "Ok" while the closing message says "OK". The presser compares captions
    // exactly, so the scripts have to keep the two spellings apart.
    EXPECT_EQ(presser.shownDialogs[1].captions, (std::vector<std::string>{"Ok", "Cancel"}));
    // Jog 0 is the left wheel. The values are the points in the order of the dialogs, 12, 3, 6 and
    // 9 o'clock as 2, 3, 4 and 1, then 10 for the finish and 0 for normal operation.
    EXPECT_EQ(controller().valuesWritten(0), (Values{2, 3, 4, 1, 10, 0}));
    EXPECT_TRUE(controller().valuesWritten(1).empty());
    EXPECT_FALSE(wizard.isCalibrationRunning());
    EXPECT_EQ(wizard.currentType(), CalibrationWizard::kNoType);
}

TEST_F(CalibrationWizardTest, CancelOrClosingEndsTheRunAndTheWheelGoesBackToNormal)
{
    plug();
    // A point's value is sent before its instruction is answered. In the third case "Calibrate"
    // sends 2, "Ok" at 12 o'clock leads on to 3, and "Cancel" at 3 o'clock adds only the closing
    // 0.
    const struct {
        std::deque<std::string> presses;
        Values sent;
    } cases[] = {
        {{""}, {0}},                                // the first dialog closed
        {{"Cancel"}, {0}},                          // cancelled there
        {{"Calibrate", "Ok", "Cancel"}, {2, 3, 0}}, // cancelled at 3 o'clock
        {{"Calibrate", ""}, {2, 0}},                // the 12 o'clock step closed
    };
    for (const auto& c : cases) {
        // The cases share one controller and one presser, whose records grow from run to run, so
        // both are emptied first.
        controller().writes.clear();
        presser.shownDialogs.clear();
        presser.presses = c.presses;
        wizard.startCalibration(false, kButte);
        EXPECT_EQ(controller().valuesWritten(1), c.sent) << c.presses.size();
        EXPECT_TRUE(controller().valuesWritten(0).empty());
        // Each press answers one dialog, so equal counts mean that the cancelling press answered
        // the last one.
        EXPECT_EQ(presser.shownDialogs.size(), c.presses.size()) << "no dialog after the cancel";
        EXPECT_FALSE(wizard.isCalibrationRunning());
    }
    EXPECT_NE(text(presser.shownDialogs.back()).find("the Right jog wheel"), std::string::npos);
}

TEST_F(CalibrationWizardTest, AFailedStepOffersHelpAndTryAgainWhichStartsOverAtTwelve)
{
    // The documentation folder of the installation, not made yet.
    TestSupport::TempDir dir;
    // The prefix is set for the init() call and replaced straight after it, so later tests do not
    // run with this temporary folder as their prefix.
    Hcy::GP::setInstallPrefix(Hcy::GP::W((dir / "prefix").string()));
    SorvanePaths paths;
    paths.init(Hcy::GP::FileName(Hcy::GP::W((dir / "prefix" / "bin").string() + "/")), nullptr);
    Hcy::GP::setInstallPrefix(Hcy::GP::String());
    const std::filesystem::path documentation = dir / "prefix" / "share" / "sorvane" / "Documentation";

    plug();
    // The 6 o'clock step fails once.
    bool failed = false;
    // Answers 255, the failed mode, to the first read that follows a 4 and echoes the last value
    // otherwise. So 6 o'clock fails in the first pass and succeeds in the second. Taking back()
    // relies on the wizard writing a point before it reads.
    controller().answer = [&failed](int32_t, const Values& written) -> std::optional<int32_t> {
        if (written.back() == 4 && !failed) {
            failed = true;
            return 255;
        }
        return written.back();
    };
    // The folder appears while the second error dialog shows, between the
    // two "Help" presses.
    presser.presses = {"Calibrate", "Ok", "Ok", "Ok", "Help", "Help", "Try Again", "Ok", "Ok", "Ok", "Ok", "OK"};
    // The index counts from 0: the opening dialog, three steps at 1 to 3, then the error dialog at
    // 4, 5 and 6. Index 5 is thus the second error dialog, and the folder is made before its
    // "Help" is pressed.
    presser.onShow = [&](size_t index) {
        if (index == 5) std::filesystem::create_directories(documentation);
    };
    wizard.startCalibration(true, kButte);

    const std::vector<std::string> all = texts();
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(all[3], kSixLeft);
    // "Help" does not end the error dialog's part of the run: the same dialog comes back after
    // each press until another button is chosen.
    for (size_t i : {4u, 5u, 6u}) {
        EXPECT_EQ(all[i].rfind(kErrorStart, 0), 0u) << i;
        EXPECT_NE(all[i].find("knowledge base"), std::string::npos);
        EXPECT_EQ(presser.shownDialogs[i].captions, (std::vector<std::string>{"Try Again", "Help", "Cancel"}));
    }
    EXPECT_EQ(all[7], kTwelveLeft) << "Try Again starts over at the first point";
    EXPECT_EQ(all[11], kFinalizedLeft);
    // Mode 0 after the failed step, then the whole run again.
    EXPECT_EQ(controller().valuesWritten(0), (Values{2, 3, 4, 0, 2, 3, 4, 1, 10, 0}));
    // The first "Help" found no documentation folder; the second opened the
    // guide in it.
    EXPECT_EQ(host.documents,
              std::vector<std::string>{(documentation / "Jog Wheel Calibration Guide.pdf").string()});
}

TEST_F(CalibrationWizardTest, AStepWithoutAnAnswerIsAFailedStep)
{
    plug();
    controller().answer = [](int32_t, const Values&) { return std::optional<int32_t>(); };
    presser.presses = {"Calibrate", "Ok", "Cancel"};
    wizard.startCalibration(true, kButte);
    ASSERT_EQ(presser.shownDialogs.size(), 3u);
    EXPECT_EQ(text(presser.shownDialogs[2]).rfind(kErrorStart, 0), 0u);
    // The 0 is sent once, for the failed step; cancelling the error dialog afterwards does not
    // send another.
    EXPECT_EQ(controller().valuesWritten(0), (Values{2, 0}));
    EXPECT_TRUE(host.documents.empty()) << "no documentation folder: Help was not pressed";
}

TEST_F(CalibrationWizardTest, AControllerThatGoesAwayEndsTheRunSilently)
{
    plug();
    // Unplugged while the 12 o'clock instruction shows: its read gets no
    // answer (the error dialog); "Try Again" cannot reach the wheel and the
    // run ends without another word.
    presser.presses = {"Calibrate", "Ok", "Try Again"};
    // Index 1 is the 12 o'clock instruction. Its value has been written by then, so the read after
    // "Ok" is the first request to miss the controller.
    presser.onShow = [&](size_t index) {
        if (index == 1) bus.devices.erase(kPort);
    };
    wizard.startCalibration(true, kButte);
    EXPECT_EQ(presser.shownDialogs.size(), 3u);
    // All three presses were used, so the error dialog did appear. A fourth dialog would have
    // failed in the presser.
    EXPECT_TRUE(presser.presses.empty());
    EXPECT_FALSE(wizard.isCalibrationRunning());
}

TEST_F(CalibrationWizardTest, RestoreSendsTheFactoryModeThenNormal)
{
    plug();
    presser.presses = {"Restore", "OK"};
    wizard.startCalibration(false, kButte);
    EXPECT_EQ(texts(), (std::vector<std::string>{"To recalibrate the Right jog wheel yourself please press "
                                                 "\u201cCalibrate\u201d. To restore the factory settings please press "
                                                 "\u201cRestore\u201d.",
                                                 "The factory settings of the Right jog wheel were restored "
                                                 "successfully."}));
    // 4012 is the restore mode. It is followed by 0, just as a full calibration is.
    EXPECT_EQ(controller().valuesWritten(1), (Values{4012, 0}));

    // A restore the controller did not take is not reported as done.
    controller().writes.clear();
    controller().takesWrites = false;
    presser.shownDialogs.clear();
    presser.presses = {"Restore"};
    wizard.startCalibration(false, kButte);
    // Only the opening dialog: the refused write keeps the success message from showing.
    EXPECT_EQ(presser.shownDialogs.size(), 1u);
}

TEST_F(CalibrationWizardTest, NothingElseStartsWhileACalibrationRuns)
{
    plug();
    presser.presses = {"Cancel"};
    bool runningSeen = false;
    bool quickRefused = false;
    // Starts with an entry so that finding it empty later proves that onShow ran and copied an
    // empty command list.
    std::vector<int32_t> postedMeanwhile{-1};
    // Runs inside startCalibration, on the same thread, while the first dialog is open, so these
    // calls reach the wizard in the middle of a run.
    presser.onShow = [&](size_t) {
        runningSeen = wizard.isCalibrationRunning();
        // A second start is ignored (the presser would fail on its dialog).
        wizard.startCalibration(false, kButte);
        // The quick calibration's button held past its time: nothing posted
        // while busy.
        butte.setButtonDown(true);
        // Longer than the two seconds a button must be held, so the poll that follows would post
        // if the wizard were idle.
        std::this_thread::sleep_for(std::chrono::milliseconds(2300));
        wizard.poll();
        postedMeanwhile = host.commands();
        quickRefused = !wizard.quickCalibrate(true);
    };
    wizard.startCalibration(true, kButte);
    EXPECT_TRUE(runningSeen);
    EXPECT_TRUE(quickRefused);
    EXPECT_TRUE(postedMeanwhile.empty());
    EXPECT_EQ(controller().valuesWritten(0), (Values{0})) << "only the end of the cancelled run";
    // Idle again: the held button is found now.
    wizard.poll();
    // The hold began during the run and was not reset by its end, so the first idle poll posts at
    // once.
    EXPECT_EQ(host.commands(), std::vector<int32_t>{CalibrationWizard::kCommandQuickCalibrateLeft});
}

TEST_F(CalibrationWizardTest, AButtonHeldTwoSecondsRunsTheQuickCalibrationOfItsSide)
{
    plug();
    for (const bool left : {false, true}) {
        host.clearCommands();
        controller().writes.clear();
        const int32_t jog = left ? 0 : 1;
        const int32_t command =
            left ? CalibrationWizard::kCommandQuickCalibrateLeft : CalibrationWizard::kCommandQuickCalibrateRight;

        // Taken before the press, while the end is taken after the poll. The measured span
        // encloses the real hold, so a slow machine can only lengthen it and the lower bound still
        // holds.
        const auto pressed = Clock::now();
        butte.setButtonDown(left);
        Clock::time_point posted;
        // Only ends the loop if nothing is ever posted; the command is expected shortly after two
        // seconds.
        const auto limit = pressed + std::chrono::seconds(30);
        while (host.commands().empty() && Clock::now() < limit) {
            wizard.poll();
            posted = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(host.commands(), std::vector<int32_t>{command}) << left;
        EXPECT_GE(posted - pressed, std::chrono::milliseconds(2000)) << "never before two seconds";
        // The poll that posts also makes the button's model current, and quickCalibrate() works on
        // the current model.
        EXPECT_EQ(wizard.currentType(), kButte);
        EXPECT_TRUE(controller().writes.empty()) << "the GUI thread's command sends";

        // Held on: posted again until the command is handled.
        wizard.poll();
        EXPECT_EQ(host.commands().size(), 2u);

        EXPECT_TRUE(wizard.quickCalibrate(left));
        // 42 is the quick mode, and the wheel is put back to normal operation in the same call.
        EXPECT_EQ(controller().valuesWritten(jog), (Values{42, 0}));
        EXPECT_TRUE(controller().valuesWritten(1 - jog).empty());
        EXPECT_EQ(wizard.currentType(), CalibrationWizard::kNoType);
        EXPECT_FALSE(wizard.isCalibrationRunning());

        // The second command finds nothing to do, and the button still held
        // does not post again.
        EXPECT_FALSE(wizard.quickCalibrate(left));
        EXPECT_EQ(controller().writes.size(), 2u);
        wizard.poll();
        EXPECT_EQ(host.commands().size(), 2u);
        butte.setButtonUp(left);
    }
}

TEST_F(CalibrationWizardTest, AButtonReleasedBeforeTwoSecondsSendsNothing)
{
    plug();
    const auto pressed = Clock::now();
    butte.setButtonDown(false);
    // Polled for 1.9 s. A poll that ended before two seconds had passed
    // cannot have found the button.
    bool checked = false;
    while (Clock::now() - pressed < std::chrono::milliseconds(1900)) {
        wizard.poll();
        // The time is read after the poll. Only then is it certain that the poll fell within the
        // two seconds, so a late one is not judged.
        if (Clock::now() - pressed < std::chrono::milliseconds(2000)) {
            EXPECT_TRUE(host.commands().empty());
            checked = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // If the thread was held up past two seconds, a poll may rightly have posted the command. The
    // checks that need an early release are skipped then.
    const bool releasedInTime = Clock::now() - pressed < std::chrono::milliseconds(2000);
    butte.setButtonUp(false);
    EXPECT_TRUE(checked);
    if (releasedInTime) {
        EXPECT_TRUE(host.commands().empty());
    }
    host.clearCommands();
    // Together with the 1.9 s before it this passes 2.2 s since the press, so a timer that
    // survived the release would show up in the next poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    wizard.poll();
    EXPECT_TRUE(host.commands().empty()) << "released: nothing more is posted";
    if (releasedInTime) {
        EXPECT_FALSE(wizard.quickCalibrate(false));
        EXPECT_TRUE(controller().writes.empty());
    }
}

// The poll runs on every GUI tick: while no calibration button is held it
// takes no lock, whatever happened before (a release, a quick calibration
// that stopped the timers, an unplugged model whose button was down); a
// press after such a rest is still found.
TEST_F(CalibrationWizardTest, APollWhileNoButtonIsHeldTakesNoLockAndAPressAfterItIsFound)
{
    // The counter lives only around the five polls, so the presses, releases and connects between
    // the checks are not counted. The argument names the preceding state in a failure message.
    const auto pollsAtRest = [&](const char* after) {
        TestSupport::AllocationCounter gui;
        for (int32_t i = 0; i < 5; ++i) wizard.poll();
        EXPECT_TRUE(gui.realTimeSafe()) << after;
    };
    pollsAtRest("no model");
    plug();
    pollsAtRest("a model, no button");

    butte.setButtonDown(false);
    butte.setButtonUp(false);
    pollsAtRest("a button pressed and released");

    // The condition polls by itself, since the command is posted from within poll() and waiting
    // alone would never bring it.
    const auto holdUntilPosted = [&] {
        return TestSupport::eventually([&] {
            wizard.poll();
            return !host.commands().empty();
        });
    };
    butte.setButtonDown(true);
    ASSERT_TRUE(holdUntilPosted()) << "a press after the rest";
    EXPECT_TRUE(wizard.quickCalibrate(true));
    // Emptied so that the check after the next polls sees new commands only; the button is still
    // down at this point.
    host.clearCommands();
    pollsAtRest("the quick calibration stopped the held button's timer");
    EXPECT_TRUE(host.commands().empty());
    butte.setButtonUp(true);

    butte.setButtonDown(false);
    // Unregisters directly instead of disconnecting, and without a release, so the entry goes
    // while its button's timer is running.
    wizard.unregisterInterface(&butte);
    pollsAtRest("the model went away with its button down");
    EXPECT_TRUE(host.commands().empty());
}

TEST_F(CalibrationWizardTest, RegistrationKeepsOneEntryPerModelAndForgetsTheCurrentModel)
{
    wizard.registerInterface(nullptr);
    // An interface without a real device type. Like the null pointer before it, it is ignored and
    // leaves no entry.
    FakeCalibration none(CalibrationInterfaceBase::kNoDevice, FakeAccess{&bus});
    wizard.registerInterface(&none);
    EXPECT_EQ(wizard.entryCount(), 0u);

    plug();
    FakeCalibration secondButte(kButte, FakeAccess{&bus});
    wizard.registerInterface(&secondButte);
    EXPECT_EQ(wizard.entryCount(), 1u) << "one entry per device type";
    FakeBus mesaBus;
    mesaBus.devices[1];
    FakeCalibration mesa(kMesa, FakeAccess{&mesaBus});
    mesa.connect(1);
    EXPECT_EQ(wizard.entryCount(), 2u);

    // The Butte's button made it current; it is unplugged before the
    // command arrives: the command does nothing.
    butte.setButtonDown(true);
    ASSERT_TRUE(TestSupport::eventually([&] {
        wizard.poll();
        return !host.commands().empty();
    }));
    EXPECT_EQ(wizard.currentType(), kButte);
    // Unregistering another interface of the type removes the type's entry.
    wizard.unregisterInterface(&secondButte);
    EXPECT_EQ(wizard.entryCount(), 1u);
    // Removing the entry of the current model also clears the current type, which leaves the quick
    // calibration below without a model to address.
    EXPECT_EQ(wizard.currentType(), CalibrationWizard::kNoType);
    EXPECT_FALSE(wizard.quickCalibrate(true));
    EXPECT_TRUE(controller().writes.empty());
    EXPECT_TRUE(wizard.setMode(kMesa, true, Mode::ModeNormal)) << "the Mesa's entry stays";
}

// Uses no fixture, because the fixture's own wizard would already be the instance that has to be
// absent at the start.
TEST(CalibrationWizard, IsTheProcessWideInstanceWhileItLives)
{
    RecordingHost host;
    EXPECT_EQ(CalibrationWizard::instance(), nullptr);
    FakeBus bus;
    bus.devices[1];
    FakeCalibration butte(kButte, FakeAccess{&bus});
    {
        CalibrationWizard wizard(host);
        EXPECT_EQ(CalibrationWizard::instance(), &wizard);
        butte.connect(1);
        EXPECT_EQ(wizard.entryCount(), 1u);
        // Disconnected while the wizard still lives, so its entry is removed before the wizard
        // goes and the later connect() starts from no device.
        butte.disconnect();
    }
    EXPECT_EQ(CalibrationWizard::instance(), nullptr);
    // Without a wizard the devices still come and go.
    butte.connect(1);
    butte.setButtonDown(true);
    EXPECT_EQ(butte.deviceId(), 1);
}

} // namespace CalibrationWizardTest
