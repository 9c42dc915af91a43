/*
 * Runs whole drags against a private Xvfb server, both between windows of this process and to or
 * from peers that speak the XDND protocol as another program would. Each test shows its windows,
 * starts whatever plays the other side, and then either pumps events until a peer is finished or
 * enters a drag call that blocks until the drag ends. While that call holds the test's thread, a
 * second thread with its own X connection moves the pointer and ends the drag. Results are read
 * from the target window's records, the peer and lastDragEffect(), after the thread has been
 * joined.
 */
#include "libs/uia/DragDropX11.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "libs/gp/FileType.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/Init_UIA.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/Picture.h"
#include "libs/uia/UriList.h"
#include "libs/uia/Window.h"
#include "libs/uia/WindowImpl.h"
#include "libs/uia/WindowParams.h"
#include "libs/uia/WindowSystemX11.h"
#include "tests/libs/uia/WindowProbe.h"
#include "tests/support/TempDir.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XdndPeer.h"
#include "tests/support/XvfbTestServer.h"

using namespace Hcy::UIA;
using Hcy::GP::FileName;
using WindowTests::pumpUntil;

namespace {

// A window that takes drags as told and keeps what it was given.
class DropTargetWindow : public PopupWindow {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        // The range test relies on the drag event types being consecutive, from EventDragOver to
        // EventDragLeave with EventDrop between them. Everything else goes to the normal window
        // handling.
        if (type < EventDragOver || type > EventDragLeave) return PopupWindow::handleEvent(type, event);
        heard.push_back(type);
        auto* drag = static_cast<DragDropEvent*>(event);
        if (type == EventDragOver) {
            lastAllowed = drag->allowedEffects;
            hadFileList = drag->hasFormat(ClipboardFormatFileList);
            // Overwritten at each offer, so the field reflects the latest one. A leave does not
            // touch it, which lets a test read it after the drag.
            payload = drag->getInternalObject(payloadType);
            // setResult returns the effect it settled on. It is 0 when the two sides share none,
            // and the window then refuses the offer.
            return requested && drag->setResult(this, requested) != 0;
        }
        if (type == EventDrop) {
            dropEffect = drag->chosenEffect;
            FileListClipBoardFormat list;
            // When the data can't be read, files stays empty, while the drop itself is still
            // recorded and accepted.
            if (drag->getData(list)) files = list.files();
            TextClipBoardFormat text;
            if (drag->getData(text)) dropText = text.text();
            payload = drag->getInternalObject(payloadType);
            return true;
        }
        return true;
    }
    int count(int32_t type) const { return int(std::count(heard.begin(), heard.end(), type)); }

    int32_t requested = DropEffectCopy | DropEffectMove;
    uint32_t payloadType = 0;
    std::vector<int32_t> heard;
    int32_t lastAllowed = 0;
    bool hadFileList = false;
    int32_t dropEffect = 0;
    std::vector<FileName> files;
    Hcy::GP::String dropText;
    DragDropData* payload = nullptr;
};

// Gives each test its own X server and connection, so pointer position, grabs and selections do
// not carry over from one test to the next.
class DragDropOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(createAsyncEventWindow());
        DETAIL::setWindowBackend(DETAIL::WindowBackend::X11);
        ASSERT_TRUE(registerWindowClasses());
        Hcy::GP::registerStandardFileTypes();
        m_server = std::make_unique<TestSupport::XvfbTestServer>();
        // A skip leaves SetUp here, but TearDown still runs, so it has to cope with m_hand being
        // null and no display connected.
        if (!m_server->running()) GTEST_SKIP() << "Xvfb unavailable";
        ASSERT_TRUE(connectDisplayX11(m_server->display().c_str()));
        // The monitor list has to be read again after connecting, since it should now describe the
        // Xvfb screen.
        refreshMonitors();
        m_hand = std::make_unique<TestSupport::XTestHand>(m_server->display());
        // Parks the pointer away from the places where the tests open their windows, so that a
        // window does not appear beneath it.
        m_hand->moveTo(1900, 1000);
    }
    void TearDown() override
    {
        // The connections are closed before the server they talk to is stopped, and the monitors
        // are read again once the display is gone.
        m_hand.reset();
        disconnectDisplayX11();
        refreshMonitors();
        m_server.reset();
        destroyAsyncEventWindow();
    }
    void show(PopupWindow& window, int x, int y, int width = 200, int height = 150)
    {
        WindowParams params;
        params.setRect(x, y, width, height);
        params.styleFlags = PopupNoCaption;
        ASSERT_TRUE(window.create(params));
        window.setVisible(true);
        // Asked over the hand's separate connection, so the answer is the server's view that the
        // window is mapped, not this client's assumption. Note that a failed ASSERT returns from
        // show() alone; the calling test carries on.
        ASSERT_TRUE(pumpUntil([&] { return m_hand->viewable(window.getNativeHandle()); }));
        WindowTests::pumpFor(std::chrono::milliseconds(30));
    }
    // Waits (on the hand's connection) until the drag runs: it owns
    // XdndSelection, and grabs the pointer in the same breath. (Probing
    // with a grab of our own could take the pointer from the drag.)
    static void awaitDragGrab(TestSupport::XTestHand& hand)
    {
        Display* d = hand.get();
        // False creates the atom when it does not exist yet, so the wait can begin before any drag
        // has used the name.
        const Atom selection = XInternAtom(d, "XdndSelection", False);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Running out of time is not reported here. The thread goes on to finish its gestures, so
        // the test can still join it and fail on its own expectations.
        while (std::chrono::steady_clock::now() < deadline && XGetSelectionOwner(d, selection) == None)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Ownership of the selection is the sign being watched, and the pause leaves time for the
        // grab that goes with it.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    // A user's hand on another thread: the drag's loop holds this one.
    std::thread handMoves(std::vector<std::pair<int, int>> points, KeySym finish = 0)
    {
        // The display name and the points are copied into the lambda, so the thread does not reach
        // into the fixture while the main thread is inside the drag.
        const std::string display = m_server->display();
        return std::thread([display, points, finish] {
            TestSupport::XTestHand hand(display);
            awaitDragGrab(hand);
            for (const auto& p : points) {
                hand.moveTo(p.first, p.second);
                // The drag loop and the target need time to exchange messages for each position.
                // Without the pauses, several moves could be merged and a window crossed without
                // being asked.
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
            // A longer rest before the end lets the last target's answer arrive, since the drop
            // depends on whether that offer was accepted.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Zero is no key, so the default ending is a click of button 1, which drops. A key
            // such as Escape replaces the click.
            if (finish) hand.tap(finish);
            else hand.click(1);
        });
    }

    std::unique_ptr<TestSupport::XvfbTestServer> m_server;
    std::unique_ptr<TestSupport::XTestHand> m_hand;
};

} // namespace

TEST_F(DragDropOnXvfb, TopLevelWindowsAnnounceTheProtocol)
{
    DropTargetWindow window;
    show(window, 100, 100);
    Display* display = displayX11();
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(display, window.getNativeHandle(), XInternAtom(display, "XdndAware", False), 0, 1,
                                 False, AnyPropertyType, &type, &format, &items, &after, &data),
              Success);
    // Reading a property that is not there also returns Success, so the data pointer has to be
    // checked before it is used.
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(type, XA_ATOM);
    // Xlib hands back format 32 items as longs, whatever the size of a long, hence the cast. The
    // value is the protocol version announced.
    EXPECT_EQ(*reinterpret_cast<unsigned long*>(data), 5u);
    XFree(data);
}

TEST_F(DragDropOnXvfb, AnotherProgramDropsThreeFiles)
{
    TestSupport::TempDir dir;
    // The folder and one of the files have a space in their names, so the URIs must be escaped
    // when built and unescaped when dropped. The check for %20 below makes sure that the list
    // really exercises this.
    const auto folder = dir.path() / "Set List";
    std::filesystem::create_directory(folder);
    // The files are empty, so the types expected further down can come only from the extensions.
    std::ofstream(dir.path() / "one two.wav") << "";
    std::ofstream(dir.path() / "three.aiff") << "";
    const std::string list = DETAIL::fileUri(Hcy::GP::toWideString((dir.path() / "one two.wav").string())) + "\r\n" +
                             DETAIL::fileUri(Hcy::GP::toWideString((dir.path() / "three.aiff").string())) + "\r\n" +
                             DETAIL::fileUri(Hcy::GP::toWideString(folder.string())) + "\r\n";
    ASSERT_NE(list.find("%20"), std::string::npos);

    DropTargetWindow window;
    show(window, 300, 200);
    TestSupport::XdndDragPeer peer(m_server->display(), {{"text/uri-list", list}});
    // The point lies inside the window, which covers 300 to 500 across and 200 to 350 down.
    peer.dragTo(window.getNativeHandle(), 350, 250, "XdndActionMove");
    // The window's side of the exchange is served by this thread, so events have to be pumped
    // until the peer is done.
    ASSERT_TRUE(pumpUntil([&] { return peer.finished(); }, std::chrono::seconds(30)));

    EXPECT_EQ(window.heard.front(), EventDragOver);
    EXPECT_EQ(window.count(EventDrop), 1);
    EXPECT_TRUE(window.hadFileList);
    // The source listed copy and move; with no key held, move.
    EXPECT_EQ(window.lastAllowed, DropEffectCopy | DropEffectMove);
    EXPECT_EQ(window.dropEffect, DropEffectMove);
    // An ASSERT, because the lines after it index into the list.
    ASSERT_EQ(window.files.size(), 3u);
    EXPECT_EQ(window.files[0].fullPath(), Hcy::GP::toWideString((dir.path() / "one two.wav").string()));
    EXPECT_EQ(window.files[0].fileType(), Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Wav));
    EXPECT_EQ(window.files[1].fileType(), Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Aiff));
    // A folder comes back with a trailing slash that its URI did not have.
    EXPECT_EQ(window.files[2].fullPath(), Hcy::GP::toWideString(folder.string() + "/"));
    EXPECT_EQ(window.files[2].kind(), FileName::Folder);
    EXPECT_TRUE(peer.statusAccepted());
    EXPECT_EQ(peer.statusAction(), "XdndActionMove");
    ASSERT_TRUE(peer.gotFinished());
    EXPECT_TRUE(peer.finishedAccepted());
    // The effect chosen by the window travels back to the source in the closing message, so the
    // source learns that it was a move.
    EXPECT_EQ(peer.finishedAction(), "XdndActionMove");
}

TEST_F(DragDropOnXvfb, ASourceThatNeverSendsItsDataEndsTheDropInTime)
{
    DropTargetWindow window;
    show(window, 300, 200);
    // The last argument makes the peer offer a file list but withhold the data when asked for it.
    TestSupport::XdndDragPeer peer(m_server->display(), {{"text/uri-list", "file:///x\r\n"}},
                                   {"XdndActionCopy"}, false);
    const auto start = std::chrono::steady_clock::now();
    peer.dragTo(window.getNativeHandle(), 350, 250);
    ASSERT_TRUE(pumpUntil([&] { return peer.finished(); }, std::chrono::seconds(30)));
    // The limit is well below the 30 seconds allowed for pumping, so it is the drop's own timeout
    // that has to end the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(window.count(EventDrop), 1);
    EXPECT_TRUE(window.files.empty());
    // The drop ended with a Finished all the same.
    EXPECT_TRUE(peer.gotFinished());
}

TEST_F(DragDropOnXvfb, AForgedInProcessPayloadFromAnotherProgramIsNoPayload)
{
    // Another program offers the in-process format's name with the address
    // of a real payload of ours: it must never be taken for one.
    DragDropData payload(registerDragDataType("test.forged.payload"));
    DragDropData* address = &payload;
    // The bytes are those of the pointer itself, followed by as many zero bytes as a second
    // pointer takes. This mirrors the payload and null pair given to InternalClipBoardFormat
    // elsewhere.
    std::string forged(reinterpret_cast<const char*>(&address), sizeof address);
    forged.append(sizeof(void*), '\0');

    DropTargetWindow window;
    // The window looks for exactly the registered type, so a null result cannot be put down to a
    // mismatched id.
    window.payloadType = payload.typeId;
    show(window, 300, 200);
    TestSupport::XdndDragPeer peer(m_server->display(), {{InternalClipBoardFormat::formatName(), forged}});
    peer.dragTo(window.getNativeHandle(), 350, 250);
    ASSERT_TRUE(pumpUntil([&] { return peer.finished(); }, std::chrono::seconds(30)));
    // Shows that the window was really asked, so the null payload below is the outcome of a lookup
    // and not just the initial value.
    EXPECT_GE(window.count(EventDragOver), 1);
    EXPECT_EQ(window.payload, nullptr);
}

TEST_F(DragDropOnXvfb, OurTextDroppedOnAnotherProgram)
{
    PopupWindow source;
    show(source, 100, 100);
    TestSupport::XdndDropPeer peer(m_server->display(), 700, 400, 200, 150, "XdndActionCopy");
    m_hand->moveTo(150, 150);
    // The first point lies over neither window, and the other two are inside the peer, which
    // covers 700 to 900 across and 400 to 550 down. The thread must be started before
    // startDragDrop, which does not return until the drag is over.
    std::thread hand = handMoves({{400, 300}, {750, 450}, {760, 460}});
    // The clef lies outside the basic plane: two units in UTF-16 and four bytes in UTF-8. A
    // conversion that works unit by unit would spoil it.
    const Hcy::GP::String text = u"Track \U0001D11E notes";
    startDragDrop(TextClipBoardFormat(text), DropEffectCopy | DropEffectMove, nullptr);
    hand.join();
    ASSERT_TRUE(pumpUntil([&] { return peer.dropped(); }));
    EXPECT_EQ(peer.text(), Hcy::GP::toUtf8(text));
    EXPECT_GE(peer.positions(), 1);
    const auto types = peer.typeNames();
    EXPECT_NE(std::find(types.begin(), types.end(), "UTF8_STRING"), types.end());
    // The peer's Finished named copy.
    EXPECT_EQ(DETAIL::lastDragEffect(), DropEffectCopy);
}

TEST_F(DragDropOnXvfb, BetweenOurWindowsThePayloadStaysInTheProcess)
{
    PopupWindow source;
    DropTargetWindow first, second;
    show(source, 50, 50);
    show(first, 400, 50);
    show(second, 800, 50);
    DragDropData payload(registerDragDataType("test.inprocess.payload"));
    // Both windows look for the same type, so the payload can be found in whichever one the
    // pointer is over.
    first.payloadType = second.payloadType = payload.typeId;
    first.requested = DropEffectCopy;
    // The second window also takes move, which wins when no key is held. The copy agreed with the
    // first window must not stick.
    second.requested = DropEffectCopy | DropEffectMove;
    m_hand->moveTo(100, 100);
    std::thread hand = handMoves({{450, 100}, {460, 110}, {850, 100}, {860, 110}});
    // The payload is a local variable. That works because the call returns only after the drag has
    // ended.
    startInternalDragDrop(&payload, DropEffectCopy | DropEffectMove, nullptr, nullptr);
    hand.join();
    // The first window accepted, then lost the offer to the second.
    EXPECT_GE(first.count(EventDragOver), 1);
    EXPECT_EQ(first.count(EventDragLeave), 1);
    EXPECT_EQ(first.count(EventDrop), 0);
    EXPECT_EQ(second.count(EventDrop), 1);
    // Compares addresses: the target receives the very object that was dragged, not a copy rebuilt
    // from transferred bytes.
    EXPECT_EQ(second.payload, &payload);
    EXPECT_EQ(second.dropEffect, DropEffectMove);
    EXPECT_EQ(DETAIL::lastDragEffect(), DropEffectMove);
}

TEST_F(DragDropOnXvfb, APayloadTiedToItsWindowIsOfferedToNoOther)
{
    DropTargetWindow source, other;
    show(source, 50, 50);
    show(other, 400, 50);
    DragDropData payload(registerDragDataType("test.tied.payload"));
    source.payloadType = other.payloadType = payload.typeId;
    m_hand->moveTo(100, 100);
    // The first point stays inside the source window, which ends at 250 across, and the other two
    // lie over the second window, where the click then happens.
    std::thread hand = handMoves({{150, 120}, {450, 100}, {460, 110}});
    // The third argument ties the payload to the source window. The other test of in-process
    // payloads passes null there, and its drag may land on any window.
    startInternalDragDrop(&payload, DropEffectCopy, &source, nullptr);
    hand.join();
    // Its own window is asked; the other never hears of it.
    EXPECT_GE(source.count(EventDragOver), 1);
    EXPECT_EQ(source.payload, &payload);
    EXPECT_TRUE(other.heard.empty());
    // The button went down over a window that was not offered the payload, so the acceptance given
    // earlier by the source no longer counts.
    EXPECT_EQ(DETAIL::lastDragEffect(), 0);
}

TEST_F(DragDropOnXvfb, EscapeCancelsWithoutADrop)
{
    PopupWindow source;
    DropTargetWindow target;
    show(source, 50, 50);
    show(target, 400, 50);
    m_hand->moveTo(100, 100);
    // The pointer is resting on a window that has accepted when the key is tapped, so a click at
    // this point would have dropped.
    std::thread hand = handMoves({{450, 100}, {460, 110}}, XK_Escape);
    startDragDrop(TextClipBoardFormat(u"x"), DropEffectCopy, nullptr);
    hand.join();
    EXPECT_GE(target.count(EventDragOver), 1);
    EXPECT_EQ(target.count(EventDrop), 0);
    EXPECT_EQ(target.count(EventDragLeave), 1);
    EXPECT_EQ(DETAIL::lastDragEffect(), 0);
    // The grab ended with the drag: the pointer reaches windows again.
    Display* display = displayX11();
    EXPECT_EQ(XGrabPointer(display, DefaultRootWindow(display), False, 0, GrabModeAsync, GrabModeAsync, None, None,
                           CurrentTime),
              GrabSuccess);
    XUngrabPointer(display, CurrentTime);
}

TEST_F(DragDropOnXvfb, TheDragImageFollowsThePointerWithoutTheColourKey)
{
    Picture picture;
    ASSERT_TRUE(picture.resize(20, 10, true));
    // The left ten columns hold the colour key and the right ten an ordinary colour, so the shape
    // shows which half was kept.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) picture.row(y)[x] = x < 10 ? 0xFFC0C0C0u : 0xFF2040A0u;
    // The two fives are the pointer's place within the image. With the pointer at 300, 300 the
    // window's corner belongs at 300 - 5 = 295 on both axes.
    DragImage image{&picture, 5, 5};
    PopupWindow source;
    show(source, 50, 50);
    m_hand->moveTo(100, 100);
    uint64_t imageWindow = 0;
    int shownX = -1, shownY = -1, rectangles = -1;
    XRectangle kept{};
    // Another client looks at the screen during the drag: a mapped 20 x 10
    // window of the root is the image.
    const std::string display = m_server->display();
    // The locals are captured by reference and written on the thread, so the test reads them only
    // after the join.
    std::thread hand([&] {
        TestSupport::XTestHand other(display);
        Display* d = other.get();
        awaitDragGrab(other);
        other.moveTo(300, 300);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a{};
            // The size tells the image apart from the source window, which is 200 x 150. Position
            // is relative to the root, since only the root's children are examined.
            if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width == 20 &&
                a.height == 10) {
                imageWindow = children[i];
                shownX = a.x;
                shownY = a.y;
                int ordering = 0;
                // The bounding shape is the part of the window that exists on screen. The count
                // starts at -1, so a shape that was not read cannot pass for a single rectangle.
                XRectangle* shape = XShapeGetRectangles(d, children[i], ShapeBounding, &rectangles, &ordering);
                if (shape) {
                    if (rectangles > 0) kept = shape[0];
                    XFree(shape);
                }
            }
        }
        if (children) XFree(children);
        // The click comes after the inspection, because the image window is gone once the drag
        // ends.
        other.click(1);
    });
    startDragDrop(TextClipBoardFormat(u"x"), DropEffectCopy, &image);
    hand.join();
    ASSERT_NE(imageWindow, 0u);
    EXPECT_EQ(shownX, 295);
    EXPECT_EQ(shownY, 295);
    // The key's half is cut out: the right half remains.
    EXPECT_EQ(rectangles, 1);
    EXPECT_EQ(kept.x, 10);
    EXPECT_EQ(kept.width, 10);
    EXPECT_EQ(kept.height, 10);
    // The drag keeps no image window once it is over.
    EXPECT_EQ(DETAIL::WindowSystemX11::get()->dragDrop().imageWindow(), 0u);
}
