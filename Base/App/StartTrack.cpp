// The track the program was started on: "sorvane track.wav" loads the file
// into deck A through the application's load path (its checks, its
// collection entry) once the start has completed and the audio device
// runs, and plays it when the deck has it. A second instance's file goes
// to the first, which acknowledges it and opens nothing: only the first
// start's own argument is taken.

#include "Base/App/SorvaneApp.h"

#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Utils/Log.h"

#include <filesystem>
#include <system_error>

namespace {

constexpr int32_t kStartDeck = 0;

} // namespace

bool SorvaneApp::openStartTrack()
{
    const Hcy::GP::String argument = fileArgument();
    if (argument.empty()) return false;
    // A relative name is taken from where the program was started.
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(Hcy::GP::toUtf8(argument), error);
    if (error || !std::filesystem::is_regular_file(path, error)) {
        writeLog(kLogError, u"The file the program was started on is not a file it can read: \"" + argument + u"\".");
        return false;
    }
    const Hcy::GP::FileName file(Hcy::GP::toWideString(path.string()));
    const SmartPtr<ContentEntryTrack> track = createContentEntryDir(this, file);
    const SmartPtr<ContentEntry> entry(track.get());
    if (!entry || !loadDeckTrack(kStartDeck, entry, 0)) {
        writeLog(kLogError, u"The file the program was started on could not be loaded: \"" + argument + u"\".");
        return false;
    }
    writeLog(kLogInfo, u"Loading the file the program was started on into deck A: \"" + argument + u"\".");
    // Behind the load job and its completion on the load thread; then on
    // the GUI thread, where the deck's controls are set.
    static_cast<MixerDeck*>(mixerDeck())->loadThread().post([this] {
        invokeInGuiThread([this] { playStartTrack(); });
    });
    return true;
}

void SorvaneApp::playStartTrack()
{
    if (isShuttingDown()) return;
    if (!static_cast<MixerDeck*>(mixerDeck())->getDeckTrackEntry(kStartDeck)) {
        writeLog(kLogError, "The file the program was started on did not load into deck A.");
        return;
    }
    if (Control* play = getControls()->control(EngineControl::kDeckPlay))
        play->setValue(kStartDeck, ControlValue::fromInt(1), true);
}
