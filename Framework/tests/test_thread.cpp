// Worker threads: the whole job in InitInstance, priority, auto-delete, and a
// bounded wait on the handle.
#include <gtest/gtest.h>
#include <atomic>
#include "Afx.h"
#include "Raii.h"

namespace {

// Does all its work in InitInstance: it waits up to 5 s for go, records the thread's priority, and
// stores an exit code of 42. Returning false skips the message loop.
class Worker : public CWinThread {
public:
    // A manual-reset event that starts unsignalled, so the worker blocks until the test sets it.
    raii::Handle go{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    // Set by the test to count destructor runs.
    std::atomic<int>* deleted = nullptr;
    std::atomic<int> ran{0};
    // Starts at a value that GetThreadPriority would not return, so an InitInstance that never ran
    // shows up.
    int priorityInside = 12345;
    bool InitInstance() override
    {
        priorityInside = ::GetThreadPriority(::GetCurrentThread());
        ::WaitForSingleObject(go.get(), 5000);
        ++ran;
        m_nExitCode = 42;
        return false;
    }
    ~Worker() override
    {
        if (deleted)
            ++*deleted;
    }
};

class Throwing : public CWinThread {
public:
    bool InitInstance() override { throw 1; }
};

} // namespace

// With m_bAutoDelete false the object outlives its thread, so m_hThread and the fields can be read
// after the thread ends.
TEST(CWinThread, KeptWorkerRunsAtItsPriorityAndCanBeAwaitedThenDeleted)
{
    std::atomic<int> deleted{0};
    Worker* w = new Worker;
    w->m_bAutoDelete = false;
    w->deleted = &deleted;
    ASSERT_EQ(w, AfxBeginThread(w, THREAD_PRIORITY_BELOW_NORMAL));
    // Within 50 ms the worker is still waiting on go, so the wait times out.
    EXPECT_FALSE(w->WaitForEnd(50)) << "the worker waits for its signal";
    ::SetEvent(w->go.get());
    ASSERT_TRUE(w->WaitForEnd(5000));
    EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, w->priorityInside);
    EXPECT_EQ(1, w->ran.load());
    DWORD code = 0;
    ASSERT_TRUE(::GetExitCodeThread(w->m_hThread, &code));
    EXPECT_EQ(42u, code);
    EXPECT_EQ(0, deleted.load());
    delete w;
    EXPECT_EQ(1, deleted.load());
}

// go is set before creation, so InitInstance returns at once when the thread resumes.
TEST(CWinThread, AutoDeleteWorkerDeletesItselfAndSuspendedOneWaits)
{
    std::atomic<int> deleted{0};
    Worker* w = new Worker;
    w->deleted = &deleted;
    ::SetEvent(w->go.get());
    ASSERT_TRUE(w->CreateThread(CREATE_SUSPENDED));
    // A duplicate of the handle outlives the object.
    HANDLE dup = nullptr;
    // The object deletes itself when its thread ends, so the test waits on its own duplicate of
    // the handle.
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), w->m_hThread, ::GetCurrentProcess(), &dup, SYNCHRONIZE, FALSE, 0));
    raii::Handle thread(dup);
    // Still running after 100 ms would mean the thread was not suspended.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(thread.get(), 100)) << "created suspended";
    w->ResumeThread();
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(thread.get(), 5000));
    EXPECT_EQ(1, deleted.load());
}

// The exception ends only this thread, which exits with code -1.
TEST(CWinThread, AnExceptionEndsOnlyTheThread)
{
    Throwing* t = new Throwing;
    t->m_bAutoDelete = false;
    ASSERT_TRUE(AfxBeginThread(t));
    ASSERT_TRUE(t->WaitForEnd(5000));
    DWORD code = 0;
    ::GetExitCodeThread(t->m_hThread, &code);
    EXPECT_EQ(static_cast<DWORD>(-1), code);
    delete t;
}

namespace {
// A thread with a message loop: it ends with the code of its quit request.
class LoopThread : public CWinThread {
public:
    raii::Handle ready{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    int exitSeen = -1;
    // Creates the message queue, then signals ready. Returning true lets the base run the message
    // loop.
    bool InitInstance() override
    {
        MSG msg;
        ::PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);   // make the queue
        ::SetEvent(ready.get());
        return true;
    }
    int ExitInstance() override
    {
        exitSeen = CWinThread::ExitInstance();
        return exitSeen;
    }
};
} // namespace

TEST(CWinThread, AThreadWithAMessageLoopEndsWithItsFirstQuitCode)
{
    LoopThread* t = new LoopThread;
    t->m_bAutoDelete = false;
    ASSERT_TRUE(AfxBeginThread(t));
    // PostThreadMessageA fails for a thread that has no queue yet, so the test waits for ready
    // first.
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(t->ready.get(), 5000));
    ASSERT_TRUE(::PostThreadMessageA(t->m_nThreadID, WM_QUIT, 5, 0));
    ASSERT_TRUE(t->WaitForEnd(5000));
    // The code 5 from WM_QUIT reaches ExitInstance and becomes the thread's exit code.
    EXPECT_EQ(5, t->exitSeen);
    DWORD code = 0;
    ::GetExitCodeThread(t->m_hThread, &code);
    EXPECT_EQ(5u, code);
    delete t;
}
