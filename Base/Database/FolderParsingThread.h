#pragma once
// The worker that reads folders for the browser off the GUI thread. The
// browser queues requests (a folder and a text it computed for it) in a
// FolderParsingQueue; one FolderParsingThread at a time takes them in order
// and hands each to the browser's folder parsing operation, which reads the
// folder and passes its result to the GUI thread itself. The thread lives
// only while there is work: it marks the queue finished and ends when it
// finds the queue empty, and the next request starts a new one.
//
// Threads: queueRequest and stop on the browser's (GUI) thread; parseFolder
// on the folder thread, never under the queue's lock, so requests can be
// queued while a folder is read.

#include <deque>
#include <memory>

#include "libs/gp/CriticalSection.h"
#include "libs/gp/String.h"
#include "libs/gp/Thread.h"

struct FolderParsingRequest {
    Hcy::GP::String folder;
    // What the browser computed for the folder; passed on unchanged.
    Hcy::GP::String text;
};

// The browser's folder parsing operation.
class FolderParser {
public:
    // Folder thread. What becomes of a folder that cannot be read is the
    // parser's business: the thread reports nothing.
    virtual void parseFolder(const Hcy::GP::String& folder, const Hcy::GP::String& text) = 0;

protected:
    ~FolderParser() = default;
};

class FolderParsingThread;

class FolderParsingQueue {
public:
    explicit FolderParsingQueue(FolderParser& owner);
    // stop().
    ~FolderParsingQueue();
    FolderParsingQueue(const FolderParsingQueue&) = delete;
    FolderParsingQueue& operator=(const FolderParsingQueue&) = delete;

    // The browser's side: a finished thread is joined and deleted first;
    // the request is appended; a thread is created and started at the idle
    // priority when none exists. False when a needed thread could not start
    // (the request stays queued for the next one).
    bool queueRequest(const FolderParsingRequest& request);
    // Sets the finished flag, so that the thread ends after the folder it
    // reads now, and joins it. Requests still queued stay for the next
    // thread.
    void stop();
    // Sets the finished flag without waiting.
    void setFinished();

    // For the thread and for tests (each takes the lock).
    bool isFinished() const;
    size_t pendingCount() const;
    bool hasThread() const;

private:
    friend class FolderParsingThread;

    FolderParser& m_owner;
    mutable Hcy::GP::CriticalSection m_lock;
    // Under m_lock.
    std::unique_ptr<FolderParsingThread> m_thread;
    std::deque<FolderParsingRequest> m_requests;
    bool m_finished = false;
};

class FolderParsingThread : public Hcy::GP::AbortReadyThread {
public:
    // Not started; both flags clear. The owner is kept for its holder and
    // not used by the thread.
    FolderParsingThread(void* owner, FolderParsingQueue& queue);

    // Takes requests, one at a time, until it finds the list empty (then it
    // marks the queue finished) or the queue finished; the request being
    // parsed always completes.
    void run() override;

    void* owner() const { return m_owner; }

private:
    void* m_owner;
    FolderParsingQueue& m_queue;
};
