/*
 * Runs a task on a worker thread while the calling thread shows a window with a status text and a
 * bar, or just waits. startWorkerThread has the sinks do the work in onProgressTask and returns
 * when they are done and have heard onProgressFinished. The setters store text, range and position
 * under m_lock and post a refresh; the Poster receives it on the GUI side and has the Window read
 * the newest values. The end of the task takes the same path, backed by the m_taskDone flag, which
 * decides when waiting stops. ProgressDialogEntrySerialize is a sink that turns percentages into
 * bar positions.
 */
#include "Base/GUI/Dialogs/ProgressDialog.h"

#include <algorithm>

#include "Base/Utils/JobThread.h"
#include "libs/tkl/Control.h"
#include "libs/tkl/Dialog.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Events.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"
#include "libs/uia/WindowParams.h"

namespace {

// Commands the dialog posts to its own GUI side (apart from the event types
// its mailbox also hears, the timer's among them).
constexpr int32_t kCommandRefresh = 0x50440001;
constexpr int32_t kCommandTaskEnded = 0x50440002;
// How long the GUI thread waits for news before it looks again (ms).
constexpr int kWaitSliceMs = 20;

// The bar: a dark track, filled from the left to the position; without a
// total a block a quarter of the track wide walks across it.
class ProgressBarControl : public Hcy::TKL::Control {
public:
    static constexpr int32_t kKey = 10000;

    ProgressBarControl() : Control("ProgressBar", kKey) {}

    void show(int32_t position, int32_t steps)
    {
        update(m_position, position);
        update(m_steps, steps);
    }

    void paint(Hcy::UIA::Picture& picture) override
    {
        const Hcy::UIA::Rect& r = getRect();
        const int32_t width = r.right - r.left, height = r.bottom - r.top;
        if (width <= 0 || height <= 0) return;
        picture.fillRect(r.left, r.top, width, height, ProgressDialog::kBarTrackColour);
        if (m_steps > 0) {
            // Positions outside the range are clamped so the fill stays inside the track, and the
            // 64-bit product cannot overflow. Position 250 of 1000 on a track 400 wide fills 100.
            const int64_t done = std::clamp<int64_t>(m_position, 0, m_steps);
            const int32_t filled = int32_t(done * width / m_steps);
            if (filled > 0) picture.fillRect(r.left, r.top, filled, height, ProgressDialog::kBarFillColour);
            return;
        }
        const int32_t places = ProgressDialog::kIndeterminateSteps;
        const int32_t block = std::max(width / 4, 1);
        // The double modulo brings a negative position into 0 to places - 1 as well. On a track
        // 400 wide the block is 100, so its left edge moves from 0 at the first place to 300 at
        // the last, where it touches the right end.
        const int32_t place = ((m_position % places) + places) % places;
        const int32_t left = int32_t(int64_t(place) * (width - block) / (places - 1));
        picture.fillRect(r.left + left, r.top, block, height, ProgressDialog::kBarFillColour);
    }

private:
    int32_t m_position = 0;
    int32_t m_steps = 0;
};

} // namespace

// The GUI side's mailbox: refreshes and the end of the task arrive here.
class ProgressDialog::Poster : public Hcy::UIA::AsyncEventTarget<> {
public:
    explicit Poster(ProgressDialog& owner) : m_owner(owner) {}
    ~Poster() override { unregisterAsync(); }

    bool handleEvent(int32_t type, void*) override
    {
        if (type == kCommandRefresh) m_owner.refreshWindow();
        else if (type == kCommandTaskEnded) m_owner.taskEnded();
        else if (type == Hcy::UIA::EventTimer) m_owner.waiting();
        return true;
    }

private:
    ProgressDialog& m_owner;
};

// The drawn dialog: one form of a background, the status text and the bar.
class ProgressDialog::Window : public Hcy::TKL::Dialog {
public:
    explicit Window(ProgressDialog& owner) : m_owner(owner)
    {
        // Neither the close box nor Escape ends it: it goes with its task.
        setCloseFlags(0);
    }
    // The form manager was given the address of m_form, so the form is taken out before the
    // members are destroyed.
    ~Window() override { formManager()->removeAllForms(); }

    // The form joins the dialog first, so that its controls find their
    // font when they are added.
    void attach(Hcy::TKL::ResourceManager* resources)
    {
        setResourceManager(resources);
        m_form.setSize(Hcy::TKL::Size{kWidth, kHeight});
        formManager()->addForm(&m_form, 0, 0, kWidth, kHeight, true);
        m_form.setBackgroundType(Hcy::TKL::TextPanelColour);
        m_form.setBackgroundColour(kBackgroundColour);
        auto text = std::make_unique<Hcy::TKL::LabelControl>();
        text->setId(1);
        text->setRect(Hcy::UIA::Rect{kTextLeft, kTextTop, kTextRight, kTextBottom});
        text->setPanelType(Hcy::TKL::TextPanelNone);
        text->setVerticalAlignment(1);
        text->setFont(kTextFont);
        // The form takes ownership of the control; m_text and m_bar are plain pointers that hold
        // only as long as the form keeps them.
        m_text = static_cast<Hcy::TKL::LabelControl*>(m_form.addControl(std::move(text)));
        auto bar = std::make_unique<ProgressBarControl>();
        bar->setRect(Hcy::UIA::Rect{kBarLeft, kBarTop, kBarRight, kBarBottom});
        m_bar = static_cast<ProgressBarControl*>(m_form.addControl(std::move(bar)));
        show();
    }

    // The newest values of the dialog.
    void show()
    {
        m_text->setTextString(m_owner.statusText());
        // Position and range are read under one lock so that they belong together. The text was
        // fetched before, as statusText takes the same lock itself.
        CriticalSectionGuard guard(m_owner.m_lock);
        m_bar->show(m_owner.m_position, m_owner.m_range);
    }

    bool handleEvent(int32_t type, void* event) override
    {
        // A wish to close is passed on as a cancel request and answered with false, so the window
        // stays until the task itself ends.
        if (type == Hcy::UIA::EventQueryCancelDialog) {
            m_owner.requestCancel();
            if (event) *static_cast<bool*>(event) = false;
            return true;
        }
        const bool handled = Dialog::handleEvent(type, event);
        // The base class handles the event first. The check of m_taskDone is needed because
        // taskEnded does nothing while the window is not yet running, so an end that came that
        // early would otherwise be lost.
        if (type == Hcy::UIA::EventWindowCreated) {
            m_owner.m_windowHandle.store(getNativeHandle(), std::memory_order_release);
            // The task may have ended while the window was being made.
            if (m_owner.m_taskDone.load(std::memory_order_acquire)) endDialog();
        }
        return handled;
    }

private:
    ProgressDialog& m_owner;
    Hcy::TKL::Form m_form;
    Hcy::TKL::LabelControl* m_text = nullptr;
    ProgressBarControl* m_bar = nullptr;
};

ProgressDialog::ProgressDialog(int32_t task, const Hcy::GP::FileName& file)
    : m_task(task), m_file(file), m_poster(std::make_unique<Poster>(*this))
{
}

// Defined here because deleting m_poster needs the complete Poster type.
ProgressDialog::~ProgressDialog() = default;

void ProgressDialog::addSink(ProgressDialogSink* sink)
{
    CriticalSectionGuard guard(m_lock);
    // Null and a sink already listed are ignored, so a sink is called once per round and one
    // removeSink is enough.
    if (sink && std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end()) m_sinks.push_back(sink);
}

void ProgressDialog::removeSink(ProgressDialogSink* sink)
{
    CriticalSectionGuard guard(m_lock);
    m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end());
}

// Returns a copy so that callers can call the sinks without holding m_lock; a sink may then use
// the setters or remove itself.
std::vector<ProgressDialogSink*> ProgressDialog::listeners() const
{
    CriticalSectionGuard guard(m_lock);
    return m_sinks;
}

void ProgressDialog::setStatusText(const Hcy::GP::String& text)
{
    {
        CriticalSectionGuard guard(m_lock);
        m_text = text;
    }
    postRefresh();
}

void ProgressDialog::setProgressRange(int32_t steps)
{
    {
        CriticalSectionGuard guard(m_lock);
        // A negative count becomes 0, which means no known total and makes the bar show the
        // walking block.
        m_range = std::max(steps, 0);
        m_position = 0;
    }
    postRefresh();
}

void ProgressDialog::setProgressPosition(int32_t position)
{
    {
        CriticalSectionGuard guard(m_lock);
        m_position = position;
    }
    postRefresh();
}

void ProgressDialog::stepProgress()
{
    {
        CriticalSectionGuard guard(m_lock);
        const int32_t steps = m_range > 0 ? m_range : kIndeterminateSteps;
        // Wraps before the end is reached: with a range of 10, position 9 is followed by 0, so
        // stepping alone never shows a full bar.
        m_position = m_position + 1 >= steps ? 0 : m_position + 1;
    }
    postRefresh();
}

void ProgressDialog::setPosition(int32_t step)
{
    bool indeterminate = false;
    {
        CriticalSectionGuard guard(m_lock);
        // Only the range is read under this lock; it is released first because stepProgress and
        // setProgressPosition take it again.
        indeterminate = m_range == 0;
    }
    if (indeterminate) stepProgress();
    else setProgressPosition(step);
}

Hcy::GP::String ProgressDialog::statusText() const
{
    CriticalSectionGuard guard(m_lock);
    return m_text;
}

int32_t ProgressDialog::progressRange() const
{
    CriticalSectionGuard guard(m_lock);
    return m_range;
}

int32_t ProgressDialog::progressPosition() const
{
    CriticalSectionGuard guard(m_lock);
    return m_position;
}

void ProgressDialog::postRefresh()
{
    // One refresh at a time is enough, as it reads the newest values when it runs: a hundred quick
    // changes may cost a single command. If posting fails the flag is cleared, or no later change
    // would post again.
    if (m_refreshPosted.exchange(true, std::memory_order_acq_rel)) return;
    if (!m_poster->postCommand(kCommandRefresh)) m_refreshPosted.store(false, std::memory_order_release);
}

void ProgressDialog::refreshWindow()
{
    // Cleared before the values are read, so a change made during show posts a new refresh instead
    // of being missed.
    m_refreshPosted.store(false, std::memory_order_release);
    if (!m_window) return;
    m_window->show();
    m_refreshes.fetch_add(1, std::memory_order_acq_rel);
}

void ProgressDialog::taskEnded()
{
    if (m_window && m_window->isRunning()) m_window->endDialog();
}

void ProgressDialog::waiting()
{
    // Once the task is done, ticks still in the queue no longer reach the sinks.
    if (m_taskDone.load(std::memory_order_acquire)) return;
    for (ProgressDialogSink* sink : m_taskSinks) sink->onProgressWaiting(*this);
}

bool ProgressDialog::startWorkerThread(const ProgressDialogStatus& status)
{
    // One task at a time: a second call during a run returns false and leaves the running task's
    // text alone.
    if (m_running.exchange(true, std::memory_order_acq_rel)) return false;
    m_taskDone.store(false, std::memory_order_release);
    setStatusText(status.text);

    // Taken before the worker starts and left unchanged until it has stopped, because the worker
    // and waiting() both walk this list without a lock. Sinks added later do not join the running
    // task.
    m_taskSinks = listeners();
    JobThread worker(kWorkerThreadName);
    worker.post([this] {
        for (ProgressDialogSink* sink : m_taskSinks) sink->onProgressTask(*this);
        // The flag is set before the event and the command, so whoever is woken by either finds
        // the task already marked as done.
        m_taskDone.store(true, std::memory_order_release);
        m_doneEvent.set();
        // The window (or the waiting loop) hears of it on the GUI thread.
        if (!m_poster->postCommand(kCommandTaskEnded)) Hcy::UIA::wakeEventLoop();
    });

    const bool withLoop = Hcy::UIA::hasAsyncEventWindow() && Hcy::UIA::isGuiThread();
    if (withLoop) {
        Hcy::UIA::TimerNode* tick = m_poster->startTimer(kWaitSliceMs);
        // Shown while the task runs; without a window system it cannot be,
        // and the loop below keeps the GUI thread's work going instead.
        std::unique_ptr<Hcy::TKL::ResourceManager> own;
        Hcy::TKL::ResourceManager* resources = m_resources;
        if (!resources) {
            own = std::make_unique<Hcy::TKL::ResourceManager>();
            resources = own.get();
        }
        // With the dialog's own resource manager a failed init means no window. With one supplied
        // through m_resources, own is empty and the window is tried whatever init returned.
        if (resources->init(kDialogIndex, kDialogIndex) || !own) {
            Window window(*this);
            window.attach(resources);
            // Set only while the window exists; refreshWindow and taskEnded test it, so commands
            // that arrive before or after find null and do nothing.
            m_window = &window;
            Hcy::UIA::WindowParams params;
            params.setTitle(status.text);
            window.createWindow(params);
            m_window = nullptr;
            m_windowHandle.store(0, std::memory_order_release);
        }
        // Comes after the block above, so the window that uses these resources is already gone.
        if (own) own->release();
        // Needed even after a window was shown, since createWindow may return before the task has
        // ended. Leaving early would pull the sink list away from the worker.
        while (!m_taskDone.load(std::memory_order_acquire)) {
            // A loop that was asked to quit returns at once: wait here.
            if (!Hcy::UIA::waitAndProcessEvents(kWaitSliceMs)) m_doneEvent.waitFor(kWaitSliceMs);
        }
        m_poster->stopTimer(tick);
    } else {
        // Without an event loop there is no timer, so each slice that passes without the event
        // calls waiting() directly.
        while (!m_taskDone.load(std::memory_order_acquire))
            if (!m_doneEvent.waitFor(kWaitSliceMs)) waiting();
    }
    worker.stop();

    // Only after the worker was stopped, as its job walks this list.
    m_taskSinks.clear();
    // Uses the current listeners, so a sink removed during the task is not called and one added
    // meanwhile is. m_running is still set, so a sink that tries to start another task from here
    // gets false.
    for (ProgressDialogSink* sink : listeners()) sink->onProgressFinished(*this);
    m_running.store(false, std::memory_order_release);
    return true;
}

// Registers itself with the dialog and resets the bar to its own range. It keeps a reference, so
// the dialog has to outlive it; the destructor takes the sink out again.
ProgressDialogEntrySerialize::ProgressDialogEntrySerialize(ProgressDialog& dialog) : m_dialog(dialog)
{
    m_dialog.addSink(this);
    m_dialog.setProgressRange(kRange);
}

ProgressDialogEntrySerialize::~ProgressDialogEntrySerialize() { m_dialog.removeSink(this); }

void ProgressDialogEntrySerialize::progress(float percent)
{
    // Counts in tenths of a percent and drops the rest: 37.56 becomes 375. Values below 0 or above
    // 100 end at 0 and 1000.
    m_dialog.setProgressPosition(int32_t(std::clamp(percent, 0.0f, 100.0f) * 10.0f));
}
