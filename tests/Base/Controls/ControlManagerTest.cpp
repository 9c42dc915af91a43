/*
 * Checks how a ControlManager registers controls, orders them and delivers their changes. The
 * update tests share one sequence: register controls, call prepareUpdateLists to order the lists,
 * run a first pass, clear what that recorded, then set values and run updateControls for the list
 * under test. Sinks take a separate route: notifySinks delivers marked changes for a sink flag and
 * a change bit, without the ordered lists. Results are gathered in plain vectors filled by
 * callbacks, so most expectations compare both the calls and their order. The log sink and the
 * focused deck source are set through free functions, so the code that sets them also takes them
 * back.
 */
#include "Base/Controls/ControlManager.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAdapter.h"
#include "Base/Controls/FocusedDeck.h"
#include "Base/Controls/MappedControl.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/Log.h"
#include "libs/gp/String.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using Hcy::GP::String;
using Hcy::GP::W;

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

// Formats a pointer with %p, because the graph text names its nodes that way. Node names differ
// from run to run, so expected text has to be built from the live pointers.
std::string hex(const void* p)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", p);
    return buffer;
}

} // namespace

// Registration reports failure with a null pointer and leaves the table as it was. Ids 0 to 0x2FFF
// are accepted, and the count stays at 2 through all the refused calls.
TEST(ControlManagerTable, IdsBelow0x3000AndNoDuplicates)
{
    ControlManager m;
    Control* first = m.addControl(0, u"First", 0, 1, 3, I(0), I(5), I(2));
    ASSERT_NE(first, nullptr); // position 0 is a control, not a failure
    EXPECT_EQ(m.control(0), first);
    EXPECT_EQ(m.controlAt(0), first);
    EXPECT_EQ(first->owner(), &m);

    // 0x2FFF is the highest id the table takes; one more, 0x3000, is refused below, and so is -1.
    Control* last = m.addControlByKind(1, u"Last", 0x2FFF, 2, 2);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(m.control(0x2FFF), last);
    EXPECT_EQ(m.addControlByKind(1, u"Over", 0x3000, 1, 2), nullptr);
    EXPECT_EQ(m.control(0x3000), nullptr);
    EXPECT_EQ(m.addControlByKind(1, u"Negative", -1, 1, 2), nullptr);
    EXPECT_EQ(m.control(-1), nullptr);

    // A taken id keeps its first control.
    EXPECT_EQ(m.addControl(1, u"Again", 0, 1, 0, F(0), F(1), F(0)), nullptr);
    EXPECT_EQ(m.control(0), first);
    EXPECT_EQ(m.control(0)->name(), u"First");
    EXPECT_EQ(m.controlCount(), 2u);
    EXPECT_EQ(m.control(17), nullptr);

    // The short registration refuses kinds that need an explicit range.
    for (int32_t kind : {3, 5, 6}) EXPECT_EQ(m.addControlByKind(0, u"K", 100 + kind, 1, kind), nullptr) << kind;
    EXPECT_EQ(m.controlCount(), 2u);
    // Kinds 0, 4 and 8 get a float range of 0 to 1, kinds 1, 2 and 7 an integer one. The value
    // type matters to the comparison, so F(0) would not do for I(0). The default is the minimum in
    // all six.
    const struct { int32_t kind; ControlValue min, max; } ranges[] = {
        {0, F(0), F(1)}, {4, F(0), F(1)}, {8, F(0), F(1)}, {1, I(0), I(1)}, {2, I(0), I(1)}, {7, I(0), I(1)},
    };
    for (const auto& r : ranges) {
        Control* c = m.addControlByKind(0, u"K", 200 + r.kind, 1, r.kind);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->minValue() == r.min) << r.kind;
        EXPECT_TRUE(c->maxValue() == r.max) << r.kind;
        EXPECT_TRUE(c->defaultValue() == r.min) << r.kind;
    }

    // Lists: 0 UI, 1 audio, anything else neither.
    Control* none = m.addControlByKind(7, u"None", 300, 1, 2);
    // Searches the list's registered members, which is not the ordered list that
    // prepareUpdateLists builds.
    auto in = [&](int32_t list, ControlInterface* c) {
        const auto& v = m.listMembers(list);
        return std::find(v.begin(), v.end(), c) != v.end();
    };
    EXPECT_TRUE(in(0, first));
    EXPECT_TRUE(in(1, last));
    EXPECT_FALSE(in(0, none) || in(1, none));
    EXPECT_TRUE(m.isAudioListMember(last));
    EXPECT_FALSE(m.isAudioListMember(first));
    EXPECT_FALSE(m.isAudioListMember(none));
    EXPECT_FALSE(m.isAudioListMember(nullptr));
}

// Entries keep the order they were added in, and an id may stand in several categories.
// commandIndex gives the first entry with the id: 17 is at 0 and 2, so the answer is 0, and an id
// in no category gives -1.
TEST(ControlManagerTable, CategoriesNameTheMappableControls)
{
    ControlManager m;
    m.addToCategory(u"Load", 17);
    m.addToCategory(u"Transport", 4);
    m.addToCategory(u"Mixer", 17);
    EXPECT_EQ(m.categoryCount(), 3u);
    String name;
    int32_t id = 0;
    ASSERT_TRUE(m.categoryEntry(1, name, id));
    EXPECT_EQ(name, u"Transport");
    EXPECT_EQ(id, 4);
    // Three entries have the indexes 0 to 2, so 3 is the first one past the end and returns false.
    EXPECT_FALSE(m.categoryEntry(3, name, id));
    EXPECT_EQ(m.commandIndex(17), 0);
    EXPECT_EQ(m.commandIndex(4), 1);
    EXPECT_EQ(m.commandIndex(5), -1);
}

namespace {

// Each control's callback appends its name to one shared trace.
struct Traced {
    ControlManager manager;
    std::vector<std::string> trace;
    Control* add(int32_t list, const char* name, int32_t id)
    {
        // The callback holds its own copy of the name, as it runs long after add has returned. It
        // also holds this, so a Traced must stay where it was built.
        const std::string n = name;
        return manager.addControl(list, W(name), id, 1, 3, I(0), I(100), I(0),
                                  [this, n](int32_t, const ControlValue&) { trace.push_back(n); });
    }
    // Runs both lists once and forgets the calls, so that callbacks due from construction do not
    // mix with those a test provokes. Call it after the last control is added and the lists are
    // prepared.
    void settle()
    {
        manager.updateControls(0);
        manager.updateControls(1);
        trace.clear();
    }
};

// Collects the text of each log entry while it lives, with the log itself written into a temporary
// folder. Declare it before the objects whose messages are wanted: it is then listening when they
// start and still there when they are destroyed.
class CapturedLog : public LogSink {
public:
    CapturedLog()
    {
        openLogAtPath((dir / "Sorvane.log").string());
        addLogSink(this);
    }
    // The sink is removed in the destructor's body, while lines still exists; an entry arriving
    // later would be written to a destroyed vector.
    ~CapturedLog() override
    {
        removeLogSink(this);
        closeLog();
    }
    void onLogEntry(const LogEntry& entry) override { lines.push_back(Hcy::GP::toUtf8(entry.text)); }
    TestSupport::TempDir dir;
    std::vector<std::string> lines;
};

} // namespace

// After b->attach(a), A must be dispatched before B. A belongs to the audio list, yet it is pulled
// into the UI list as well, ahead of B.
TEST(ControlManagerUpdate, AttachedObjectsAreDispatchedFirst)
{
    Traced t;
    Control* b = t.add(0, "B", 10);
    Control* c = t.add(0, "C", 11);
    Control* a = t.add(1, "A", 12); // in the other list
    b->attach(a);
    t.manager.prepareUpdateLists();
    const auto& ui = t.manager.updateList(0);
    const auto posA = std::find(ui.begin(), ui.end(), a) - ui.begin();
    const auto posB = std::find(ui.begin(), ui.end(), b) - ui.begin();
    // A missing control would give a position equal to the size. This stops the test there, so the
    // order check below compares real positions only for A.
    ASSERT_LT(size_t(posA), ui.size());
    EXPECT_LT(posA, posB);
    t.settle();

    // Values are set in the order C, B, A, so the expected A, B, C can only come from the list
    // order, not from the order of the sets.
    c->setValue(0, I(1), true);
    b->setValue(0, I(1), true);
    a->setValue(0, I(1), true);
    t.manager.updateControls(0);
    EXPECT_EQ(t.trace, (std::vector<std::string>{"A", "B", "C"}));
    t.manager.updateControls(0);
    t.manager.updateControls(1); // A's change was dispatched by the UI pass already
    EXPECT_EQ(t.trace.size(), 3u);
}

// A pass walks its list once from front to back. A change made by a callback is seen in the same
// pass if its control is still ahead, and otherwise waits for the next pass.
TEST(ControlManagerUpdate, ChangesMadeDuringAPassFollowListOrder)
{
    ControlManager m;
    std::vector<std::string> trace;
    // The middle callback reads this pointer through a reference, so no pass may run before the
    // third control is registered and assigned to it.
    Control* late = nullptr;
    Control* early = m.addControl(1, u"Early", 1, 1, 3, I(0), I(9), I(0),
                                  [&](int32_t, const ControlValue&) { trace.push_back("early"); });
    m.addControl(1, u"Middle", 2, 1, 3, I(0), I(9), I(0), [&](int32_t, const ControlValue& v) {
        trace.push_back("middle");
        late->setValue(0, v, true);  // later in the list: this pass
        early->setValue(0, v, true); // earlier: the next pass
    });
    late = m.addControl(1, u"Late", 3, 1, 3, I(0), I(9), I(0),
                        [&](int32_t, const ControlValue&) { trace.push_back("late"); });
    m.prepareUpdateLists();
    m.updateControls(1);
    trace.clear();

    // Middle gets 4 and hands it to both neighbours. Late is still ahead and runs in this pass,
    // Early is already behind and runs in the second, and the third pass finds nothing due.
    m.control(2)->setValue(0, I(4), true);
    m.updateControls(1);
    EXPECT_EQ(trace, (std::vector<std::string>{"middle", "late"}));
    m.updateControls(1);
    EXPECT_EQ(trace, (std::vector<std::string>{"middle", "late", "early"}));
    m.updateControls(1);
    EXPECT_EQ(trace.size(), 3u);
}

// A attached to B and B to A have no valid order. prepareUpdateLists then returns false and leaves
// the UI list empty, while the audio list is built and works as usual.
TEST(ControlManagerUpdate, CycleEmptiesOnlyThatListAndIsLogged)
{
    CapturedLog log;
    Traced t;
    Control* a = t.add(0, "A", 20);
    Control* b = t.add(0, "B", 21);
    Control* audio = t.add(1, "Audio", 22);
    a->attach(b);
    b->attach(a);
    EXPECT_FALSE(t.manager.prepareUpdateLists());
    EXPECT_TRUE(t.manager.updateList(0).empty());
    EXPECT_FALSE(t.manager.updateList(1).empty());
    bool logged = false;
    for (const std::string& line : log.lines) logged |= line.find("attachment cycle") != std::string::npos;
    EXPECT_TRUE(logged);

    // A's change has no list to be dispatched from, so only the audio control's callback appears
    // in the trace.
    a->setValue(0, I(1), true);
    audio->setValue(0, I(1), true);
    t.manager.updateControls(0);
    t.manager.updateControls(1);
    EXPECT_EQ(t.trace, (std::vector<std::string>{"Audio"}));
}

// Links order both lists: a control comes after every control it is linked
// to, directly or through others. A link that would close a cycle (back to
// itself, directly or around several links) is refused and logged, and the
// lists are still ordered in full.
TEST(ControlManagerLinks, OrderBothListsAndRefuseCycles)
{
    CapturedLog log;
    Traced t;
    Control* x = t.add(0, "X", 30);
    Control* y = t.add(0, "Y", 31);
    Control* z = t.add(0, "Z", 32);
    Control* p = t.add(1, "P", 33);
    Control* q = t.add(1, "Q", 34);
    // x->addLink(y) puts X after Y. With Y after Z as well, the only order that fits is Z, Y, X,
    // the reverse of the registration order.
    EXPECT_TRUE(x->addLink(y));
    EXPECT_TRUE(y->addLink(z));
    EXPECT_TRUE(p->addLink(q));
    EXPECT_TRUE(x->addLink(z)); // already after it through Y: no cycle

    struct Refused {
        const char* what;
        Control* from;
        Control* to;
    };
    // X already comes after Z through Y, so Z after X would close a loop over two links. A link to
    // null is refused too, but with a message of its own.
    for (const Refused& r : {Refused{"around two links", z, x}, Refused{"back over one link", q, p},
                             Refused{"to itself", y, y}, Refused{"to nothing", x, nullptr}}) {
        SCOPED_TRACE(r.what);
        // The count is taken before each attempt, so the test shows that a refusal logs exactly
        // one line, not merely that some warning exists.
        const size_t before = log.lines.size();
        EXPECT_FALSE(r.from->addLink(r.to));
        ASSERT_EQ(log.lines.size(), before + 1);
        EXPECT_NE(log.lines.back().find("WARNING: Controls: "), std::string::npos) << log.lines.back();
        EXPECT_NE(log.lines.back().find(r.to ? "would close an attachment cycle" : "to no control"), std::string::npos);
    }
    // The message names the control that asked for the link first and the one it wanted to follow
    // second, each with its type in brackets.
    const std::string closing = "WARNING: Controls: the link of \"Z(Control)\" after \"X(Control)\" is refused: it "
                                "would close an attachment cycle";
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), closing), log.lines.end());

    EXPECT_TRUE(t.manager.prepareUpdateLists());
    // The lists hold the mapped commands as well: only ours, in list order.
    auto ours = [&](int32_t list) {
        std::vector<ControlInterface*> found;
        for (ControlInterface* entry : t.manager.updateList(list))
            if (entry == x || entry == y || entry == z || entry == p || entry == q) found.push_back(entry);
        return found;
    };
    EXPECT_EQ(ours(0), (std::vector<ControlInterface*>{z, y, x}));
    EXPECT_EQ(ours(1), (std::vector<ControlInterface*>{q, p}));
    t.settle();
    // Set in the opposite order, dispatched in link order in one pass each.
    x->setValue(0, I(1), true);
    y->setValue(0, I(1), true);
    z->setValue(0, I(1), true);
    p->setValue(0, I(1), true);
    q->setValue(0, I(1), true);
    t.manager.updateControls(0);
    t.manager.updateControls(1);
    EXPECT_EQ(t.trace, (std::vector<std::string>{"Z", "Y", "X", "Q", "P"}));
}

// The text is compared character for character: a fixed header, then the edges and label of each
// control, then the closing brace.
TEST(ControlManagerGraph, FileFormat)
{
    ControlManager m;
    Control* play = m.addControlByKind(5, u"Deck Play", 40, 4, 2);
    // The null entry is skipped: the expected text holds one node only.
    const std::string text = ControlManager::graphText({play, nullptr});
    const std::string id = "\"" + hex(play) + "\"";
    EXPECT_EQ(text, "// Use the GraphViz software to open this file (professional open source package for displaying "
                    "graphs)\n"
                    "digraph G {\n"
                    "ranksep=\"4.5\";\n"
                    "node [shape=box,style=filled];\n"
                    "concentrate=true;\n" +
                        id + "[label=\"Deck Play(Control)\"];\n}\n");

    Control* tempo = m.addControlByKind(5, u"Tempo", 41, 4, 4);
    Control* sync = m.addControlByKind(5, u"Sync", 42, 4, 2);
    play->attach(tempo);
    play->attach(sync);
    // Edges run from the attached object to the control that has it attached, in the order of the
    // attach calls, and come before the control's own label. Tempo and Sync are not in the list
    // passed in, so they show up as edge ends but get no label line.
    const std::string edges = ControlManager::graphText({play});
    EXPECT_NE(edges.find("\"" + hex(tempo) + "\"->" + id + ";\n\"" + hex(sync) + "\"->" + id + ";\n" + id +
                         "[label=\"Deck Play(Control)\"];\n"),
              std::string::npos);

    // prepareUpdateLists writes both files into the data folder.
    TestSupport::TempDir dir;
    // prepareUpdateLists takes no path, so the data folder has to be pointed at the temporary one
    // before it is called.
    SorvanePaths paths;
    paths.setRootFromText(W(dir.str()));
    m.prepareUpdateLists();
    const std::string gui = TestSupport::TempDir::read(dir / "ControlManagerGraph_GUI.dot");
    const std::string audio = TestSupport::TempDir::read(dir / "ControlManagerGraph_Audio.dot");
    // rfind with position 0 can match only at the very start, which makes this a test for the
    // prefix.
    EXPECT_EQ(gui.rfind("// Use the GraphViz", 0), 0u);
    EXPECT_NE(gui.find("[label=\"Load From List(MappedControl)\"];"), std::string::npos);
    // The control this test added is labelled Deck Play(Control). The MappedControl of the same
    // name is one the manager brings itself.
    EXPECT_NE(audio.find("[label=\"Deck Play(MappedControl)\"];"), std::string::npos);
    EXPECT_EQ(audio.substr(audio.size() - 2), "}\n");
    // The folder named missing was never created, so the file cannot be opened and writeGraph
    // reports false.
    EXPECT_FALSE(ControlManager::writeGraph({play}, (dir / "missing" / "x.dot").string()));
}

namespace {
// The focus source is a plain function without captures, so the deck it reports has to be kept
// outside the test.
int32_t g_focus = 0;
int32_t focus() { return g_focus; }
// Records who was called and on which channel, but not the value.
struct CountingSink : ControlSink {
    std::vector<std::pair<int32_t, int32_t>> calls; // control id, channel
    void onControlChanged(Control& c, int32_t channel, const ControlValue&) override
    {
        calls.emplace_back(c.id(), channel);
    }
};
} // namespace

// Sinks are called in the order their controls were registered, so id 70 comes before id 60. A
// sink registered on channel -2 follows the focused deck: it is told channel 1 while the focus is
// 1, and channel 3 after the focus moves.
TEST(ControlManagerNotify, SinksInRegistrationOrderAndFocusChanges)
{
    setFocusedDeckSource(&focus);
    g_focus = 1;
    ControlManager m;
    Control* second = m.addControlByKind(0, u"Second", 70, 4, 2);
    Control* first = m.addControlByKind(0, u"First", 60, 4, 2);
    CountingSink sink;
    second->registerSink(&sink, 1, -2);
    first->registerSink(&sink, 1, 0);
    m.notifySinks(1, 0x1000);
    EXPECT_EQ(sink.calls, (std::vector<std::pair<int32_t, int32_t>>{{70, 1}, {60, 0}}));
    g_focus = 3;
    sink.calls.clear();
    // Only the sink on -2 is called, though no value changed; the one on the fixed channel 0 does
    // not depend on the focus.
    m.notifyFocusChanged();
    EXPECT_EQ(sink.calls, (std::vector<std::pair<int32_t, int32_t>>{{70, 3}}));
    // The sink was declared after the manager and is destroyed first, so it is unregistered while
    // it still exists. The focus source is reset so that later tests do not read this one's deck.
    second->unregisterSink(&sink);
    first->unregisterSink(&sink);
    setFocusedDeckSource(nullptr);
}

// The GUI tick's sink pass runs every 20 ms over thousands of controls: it
// calls only those with changes, and none is lost on the way (a change made
// by a sink during the pass, a change made before a sink listened).
TEST(ControlManagerNotify, APassReachesTheChangedControlsOnlyAndLosesNone)
{
    ControlManager m;
    // While next is set, each call marks that control as changed too. The id check keeps next from
    // marking itself again on its own call, which would leave it pending for ever.
    struct ChainSink : CountingSink {
        Control* next = nullptr;
        void onControlChanged(Control& c, int32_t channel, const ControlValue& v) override
        {
            CountingSink::onControlChanged(c, channel, v);
            if (next && c.id() != next->id()) next->markChannelChanged(0);
        }
    } sink;
    std::vector<Control*> controls;
    // The control at index i has the id 100 + i, so controls[5] is 105 and controls[400] is 500 in
    // the checks below.
    for (int32_t id = 100; id < 600; ++id) controls.push_back(m.addControlByKind(0, u"C", id, 4, 1));
    for (Control* c : controls) c->registerSink(&sink, 1, 0);
    // Has no sink yet, so the first pass makes 500 calls, one for each control in the vector.
    Control* late = m.addControlByKind(0, u"Late", 700, 4, 1);
    m.notifySinks(1, 0x1000); // the start: every control is pending once
    EXPECT_EQ(sink.calls.size(), controls.size());

    struct Row {
        const char* what;
        std::vector<int32_t> changed;
        std::vector<int32_t> heard;
    };
    const Row rows[] = {
        {"nothing changed", {}, {}},
        {"one control", {321}, {321}},
        {"two, in registration order", {450, 101}, {101, 450}},
        {"the last one", {599}, {599}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sink.calls.clear();
        // 450 is marked before 101, yet 101 is heard first: the pass goes by registration order,
        // not by the order of the changes.
        for (int32_t id : row.changed) m.control(id)->markChannelChanged(0);
        m.notifySinks(1, 0x1000);
        std::vector<int32_t> heard;
        for (const auto& call : sink.calls) heard.push_back(call.first);
        EXPECT_EQ(heard, row.heard);
    }

    // A sink that changes another control while it is told: that change is
    // heard at the next pass (once), not dropped with the cleared cells.
    sink.next = controls[5];
    sink.calls.clear();
    // Control 500 stands behind 105 in the list, so the pass is already past 105 when the sink
    // marks it. One call is made now and the one for 105 follows in the next pass.
    controls[400]->markChannelChanged(0);
    m.notifySinks(1, 0x1000);
    // The chain is switched off here, or the calls for 700 and 100 further down would mark 105
    // again and add calls to their results.
    sink.next = nullptr;
    ASSERT_EQ(sink.calls.size(), 1u);
    sink.calls.clear();
    m.notifySinks(1, 0x1000);
    EXPECT_EQ(sink.calls, (std::vector<std::pair<int32_t, int32_t>>{{105, 0}}));

    // Changed while nobody listened: heard once a sink registers.
    sink.calls.clear();
    late->markChannelChanged(0);
    m.notifySinks(1, 0x1000);
    EXPECT_TRUE(sink.calls.empty());
    late->registerSink(&sink, 1, 0);
    m.notifySinks(1, 0x1000);
    EXPECT_EQ(sink.calls, (std::vector<std::pair<int32_t, int32_t>>{{700, 0}}));

    // Other change bits stay for their own pass.
    sink.calls.clear();
    controls[0]->markChannelChanged(0);
    m.notifySinks(2, 0x2000);
    EXPECT_TRUE(sink.calls.empty());
    m.notifySinks(1, 0x1000);
    EXPECT_EQ(sink.calls, (std::vector<std::pair<int32_t, int32_t>>{{100, 0}}));
    for (Control* c : controls) c->unregisterSink(&sink);
    late->unregisterSink(&sink);
}

// The audio list's pass and value sets run on the audio thread every block:
// they must not touch the heap.
TEST(ControlManagerRealTime, AudioPassAndSetValueAllocateNothing)
{
    ControlManager m;
    int64_t sum = 0;
    std::vector<Control*> controls;
    for (int32_t id = 1000; id < 3000; ++id) {
        // Mixes the kinds 1, 5 and 4 in equal shares, so that the measured passes go through
        // triggers, one-shots and plain float values alike.
        const int32_t kind = id % 3 == 0 ? 1 : (id % 3 == 1 ? 5 : 4);
        Control* c = kind == 4 ? m.addControl(1, u"F", id, 4, 4, F(-1), F(1), F(0),
                                              [&sum](int32_t ch, const ControlValue&) { sum += ch; })
                               : m.addControl(1, u"I", id, 4, kind, I(0), I(9), I(0),
                                              [&sum](int32_t ch, const ControlValue& v) { sum += ch + v.toInt(); });
        ASSERT_NE(c, nullptr);
        controls.push_back(c);
    }
    ControlAdapter* adapter = m.addControlAdapter(3001, 4, 10, 0);
    ASSERT_NE(adapter, nullptr);
    // Building the lists and the first pass stay outside the measurement: the counter is created
    // only after them.
    m.prepareUpdateLists();
    m.updateControls(1);

    TestSupport::AllocationCounter counter;
    for (int block = 0; block < 50; ++block) {
        // Each block sets every tenth control, starting one further on than the last: 200 of the
        // 2000 per block, all of them after ten blocks, and five rounds in 50 blocks.
        for (size_t i = size_t(block) % 10; i < controls.size(); i += 10) {
            Control* c = controls[i];
            const int32_t ch = int32_t(i % 4);
            // A control's next turn comes ten blocks later, when the cycles of 7 and 9 both stand
            // at another step, so it is given a value different from its last. The integers run
            // from 1 to 9 and never equal the default 0.
            if (c->kind() == 4)
                c->setValue(ch, F(float(block % 7) / 7.0f), true);
            else
                c->setValue(ch, I(block % 9 + 1), true);
        }
        adapter->setValue(block % 4, F(0.5f), true);
        m.findConnection(10)->setValueForAll(F(float(block)));
        m.updateControls(1);
    }
    EXPECT_TRUE(counter.realTimeSafe());
    // Shows that callbacks really ran; without them the allocation check would pass over passes
    // that did nothing.
    EXPECT_GT(sum, 0);
}

// Kind 1 is the trigger and kind 5 the one-shot. On the first pass the trigger stays silent at its
// default, whereas the one-shot reports the default of all four channels.
TEST(ControlManagerUpdate, TriggersAndOneShotsThroughThePasses)
{
    ControlManager m;
    std::vector<std::pair<int32_t, int32_t>> trigger, oneShot; // channel, value
    Control* t = m.addControlByKind(1, u"Trigger", 1, 4, 1,
                                    [&](int32_t ch, const ControlValue& v) { trigger.emplace_back(ch, v.toInt()); });
    Control* o = m.addControl(0, u"OneShot", 2, 4, 5, I(0), I(9), I(0),
                              [&](int32_t ch, const ControlValue& v) { oneShot.emplace_back(ch, v.toInt()); });
    m.prepareUpdateLists();
    m.updateControls(1);
    m.updateControls(0);
    EXPECT_TRUE(trigger.empty());
    EXPECT_EQ(oneShot.size(), 4u); // construction: the default of every channel
    oneShot.clear();

    t->setValue(1, I(1), true);
    m.updateControls(1);
    EXPECT_EQ(trigger, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}}));
    // Once its handler has run, the trigger is back at 0, and that reset causes no second call.
    EXPECT_TRUE(t->currentValue(1).equalsInt(0));
    m.updateControls(1);
    EXPECT_EQ(trigger.size(), 1u);

    // The first pass delivers 3 and puts the value back to 0, the second delivers that 0, and the
    // third has nothing left.
    o->setValue(3, I(3), true);
    m.updateControls(0);
    m.updateControls(0);
    m.updateControls(0);
    EXPECT_EQ(oneShot, (std::vector<std::pair<int32_t, int32_t>>{{3, 3}, {3, 0}}));
}

namespace {

// The second change callback follows the handler's rule but is no handler:
// a trigger calls it only for a value other than its default, and a trigger
// or one-shot value without a handler keeps its value.
TEST(ControlManagerUpdate, ExtraCallbackBesideTheHandler)
{
    ControlManager m;
    std::vector<std::string> calls;
    Control* trigger = m.addControlByKind(1, u"Trigger", 1, 2, 1);
    Control* oneShot = m.addControl(1, u"OneShot", 2, 1, 5, I(0), I(9), I(0));
    Control* both = m.addControl(1, u"Both", 3, 1, 4, F(0), F(1), F(0),
                                 [&](int32_t, const ControlValue&) { calls.push_back("handler"); });
    trigger->setExtraCallback([&](int32_t ch, const ControlValue& v) {
        calls.push_back("trigger " + std::to_string(ch) + "=" + std::to_string(v.toInt()));
    });
    oneShot->setExtraCallback([&](int32_t, const ControlValue& v) { calls.push_back("oneShot " + std::to_string(v.toInt())); });
    both->setExtraCallback([&](int32_t, const ControlValue&) { calls.push_back("extra"); });
    EXPECT_TRUE(both->hasExtraCallback());
    EXPECT_FALSE(trigger->hasCallback());
    m.prepareUpdateLists();
    m.updateControls(1);
    calls.clear();

    trigger->setValue(1, I(1), true);
    oneShot->setValue(0, I(4), true);
    both->setValue(0, F(0.5f), true);
    m.updateControls(1);
    // Controls run in list order, and on a control that has both callbacks the handler runs before
    // the extra one.
    EXPECT_EQ(calls, (std::vector<std::string>{"trigger 1=1", "oneShot 4", "handler", "extra"}));
    EXPECT_EQ(trigger->currentValue(1), I(1)); // no handler: not reset
    EXPECT_EQ(oneShot->currentValue(0), I(4));
    calls.clear();
    // The trigger still holds 1 here, so this is a real change of value, and it is the rule about
    // the default that keeps the callback quiet.
    trigger->setValue(1, I(0), true);
    m.updateControls(1);
    EXPECT_TRUE(calls.empty()) << "a trigger back at its default calls nothing";
}

// Which callbacks a pass runs, and with what, over several channels: a
// channel set twice before a pass is called once with the last value, one
// set away and back again is called with the value it holds, an untouched
// one is not called; an extra callback taken away again is not called any
// more while the handler beside it still is.
TEST(ControlManagerUpdate, ExtraCallbackOverChannelsAndTakenAway)
{
    ControlManager m;
    std::vector<std::pair<int32_t, float>> extra;
    std::vector<int32_t> handler;
    Control* only = m.addControl(1, u"Only extra", 1, 4, 4, F(0), F(1), F(0));
    Control* both = m.addControl(1, u"Both", 2, 2, 4, F(0), F(1), F(0),
                                 [&](int32_t ch, const ControlValue&) { handler.push_back(ch); });
    // Both controls get this callback and append to the same vector. It reads the float payload
    // directly, which fits because both are of kind 4 with float ranges.
    auto record = [&](int32_t ch, const ControlValue& v) { extra.emplace_back(ch, v.payload.f); };
    only->setExtraCallback(record);
    both->setExtraCallback(record);
    m.prepareUpdateLists();
    m.updateControls(1);
    extra.clear();
    handler.clear();

    // Channel 1 is set to 0.2 and then 0.7, and only 0.7 is reported. Channel 3 goes to 0.4 and
    // back to 0, and is still reported with 0, because only a trigger skips its default. Channels
    // 0 and 2 are not called.
    only->setValue(1, F(0.2f), true);
    only->setValue(1, F(0.7f), true);
    only->setValue(3, F(0.4f), true);
    only->setValue(3, F(0.0f), true);
    m.updateControls(1);
    EXPECT_EQ(extra, (std::vector<std::pair<int32_t, float>>{{1, 0.7f}, {3, 0.0f}}));
    m.updateControls(1);
    EXPECT_EQ(extra.size(), 2u) << "nothing is due twice";

    extra.clear();
    // An empty function takes the callback away. The first control then has no callback at all,
    // the second only its handler.
    only->setExtraCallback({});
    both->setExtraCallback({});
    EXPECT_FALSE(only->hasExtraCallback());
    EXPECT_FALSE(both->hasExtraCallback());
    // Nobody is left to hear this change, but the pass still clears its dispatch mark, so it does
    // not stay pending for a callback set later.
    only->setValue(0, F(0.5f), true);
    both->setValue(1, F(0.5f), true);
    m.updateControls(1);
    EXPECT_TRUE(extra.empty());
    EXPECT_EQ(handler, (std::vector<int32_t>{1}));
    EXPECT_FALSE(only->testChanged(0, ControlChange::Dispatch)) << "the change is still taken";
}

} // namespace
