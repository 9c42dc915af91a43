#include "Base/App/MixRecording.h"

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"

MixRecording::MixRecording(IAppBase* context) : MixRecording(context, Options{}) {}

MixRecording::MixRecording(IAppBase* context, Options options)
    : m_context(context),
      m_recorder(context),
      m_naming(m_recorder, std::move(options.clock)),
      m_controls(m_recorder, std::move(options.show), nullptr),
      m_thread(options.interval)
{
    m_recorder.addSink(static_cast<AudioRecorderSink*>(&m_naming));
    // Each step answers whether its recorder runs: the broadcast from its
    // switch on (connecting, reconnecting, on air), the file recorder while
    // it records. With neither, the thread sleeps until the controls say a
    // recorder started.
    m_thread.addRecorder([this] {
        BroadcastStorageAudioRecorder* broadcast = m_broadcastLive.load(std::memory_order_acquire);
        if (!broadcast) return false;
        broadcast->process();
        return broadcast->isEnabled() || broadcast->isRunning();
    });
    m_thread.addRecorder([this] {
        m_recorder.process();
        return m_recorder.isRecording();
    });
    m_controls.setStartedHandler([this] { m_thread.wake(); });
}

BroadcastStorageAudioRecorder& MixRecording::createBroadcastRecorder()
{
    if (!m_broadcast) {
        m_broadcast = std::make_unique<BroadcastStorageAudioRecorder>();
        // Made after the engine started: the engine's rate, which its next
        // start needs (nothing is allocated before a broadcast starts).
        if (m_recorder.isPrepared()) m_broadcast->prepare(m_recorder.sampleRate());
        m_controls.setBroadcast(m_broadcast.get());
        m_broadcastLive.store(m_broadcast.get(), std::memory_order_release);
    }
    return *m_broadcast;
}

bool MixRecording::prepare(uint32_t sampleRate)
{
    if (m_broadcast) m_broadcast->prepare(sampleRate);
    return m_recorder.prepare(sampleRate);
}

MixRecording::~MixRecording()
{
    exit();
    m_recorder.removeSink(static_cast<AudioRecorderSink*>(&m_naming));
}

void MixRecording::readSettings(SettingsStore& store)
{
    if (m_broadcast) m_broadcast->readSettings(store);
    m_naming.readSettings(store);
    SettingValue value;
    if (store.getValue("Recording.Splitsize", value)) m_recorder.setSplitSize(value.intValue());
    const Hcy::GP::FileName folder = m_naming.folder();
    if (!folder.isEmpty() && !(folder == m_repairedFolder)) {
        m_repairedFolder = folder;
        m_recorder.repairFolder(folder);
    }
}

int32_t MixRecording::repairRecordings()
{
    return m_recorder.repairFolder(m_naming.folder());
}

void MixRecording::beforeFolderImport(const Hcy::GP::FileName& folder, bool recursive)
{
    const Hcy::GP::FileName recordings = m_naming.folder();
    if (recordings.isEmpty() || folder.isEmpty()) return;
    const Hcy::GP::String& outer = folder.fullPath();
    const Hcy::GP::String& inner = recordings.fullPath();
    // Folder names end with "/": a prefix is a folder above.
    const bool same = outer == inner;
    const bool above = recursive && inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                       outer.back() == u'/';
    if (same || above) m_recorder.repairFolder(recordings);
}

void MixRecording::exit()
{
    // The recording first: its stop writes what the ring still holds, and
    // with the thread gone first the ring would go on filling, unwritten,
    // until the stop (and pass its margin on a slow exit).
    stopRecording();
    stopThread();
    m_recorder.unprepare();
    if (m_broadcast) m_broadcast->unprepare();
}

void MixRecording::stopRecording()
{
    m_recorder.startStop(false, false);
    if (m_broadcast) m_broadcast->setEnabled(false);
}

bool MixRecording::stopThread()
{
    if (!m_thread.isRunning()) return false;
    // The thread may be waiting for its play-time commit to be applied by
    // the collection's owner, this thread: take the commits while joining.
    m_thread.stop([this] {
        if (SmartPtr<ContentCollectionMgr> manager = engineCollectionMgr(m_context)) manager->processCommits();
    });
    return true;
}

bool MixRecording::deleteBroadcastRecorder()
{
    if (!m_broadcast) return false;
    // The audio and recorder threads find it through the live pointer: it
    // goes first.
    m_broadcastLive.store(nullptr, std::memory_order_release);
    m_controls.setBroadcast(nullptr);
    m_broadcast->unprepare();
    m_broadcast.reset();
    return true;
}

void MixRecording::releaseRecorder()
{
    m_recorder.unprepare();
    m_recorder.removeSink(static_cast<AudioRecorderSink*>(&m_naming));
}
