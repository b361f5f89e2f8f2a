// CWinThread: a thread object. InitInstance runs on the new thread; when it
// returns true the thread runs a message loop until WM_QUIT, then
// ExitInstance gives the thread's exit code. A worker that does its whole job
// in InitInstance returns false.
//
// An auto-delete object deletes itself when its thread ends; one that is not
// auto-delete keeps its handle open so that the owner can wait for the thread
// (with a bound) and then delete it.
#pragma once
#include <windows.h>

class CWnd;

class CWinThread {
public:
    CWinThread() noexcept = default;
    virtual ~CWinThread();
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    // Starts the thread (flags: 0 or CREATE_SUSPENDED).
    bool CreateThread(DWORD flags = 0, UINT stackSize = 0);
    bool SetThreadPriority(int priority) noexcept { return m_hThread && ::SetThreadPriority(m_hThread, priority); }
    int GetThreadPriority() const noexcept { return m_hThread ? ::GetThreadPriority(m_hThread) : THREAD_PRIORITY_ERROR_RETURN; }
    DWORD ResumeThread() noexcept { return m_hThread ? ::ResumeThread(m_hThread) : static_cast<DWORD>(-1); }
    DWORD SuspendThread() noexcept { return m_hThread ? ::SuspendThread(m_hThread) : static_cast<DWORD>(-1); }
    // Waits at most `ms` for the thread; true when it has ended.
    bool WaitForEnd(DWORD ms) const noexcept;

    virtual bool InitInstance() { return false; }
    virtual int Run();
    virtual int ExitInstance() { return m_nExitCode; }

    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    bool m_bAutoDelete = true;
    CWnd* m_pMainWnd = nullptr;

protected:
    int m_nExitCode = 0;

private:
    static unsigned __stdcall ThreadEntry(void* self);
};

// Creates `thread` suspended, sets its priority and starts it unless
// CREATE_SUSPENDED is asked for. On failure an auto-delete object is deleted
// and null is returned.
CWinThread* AfxBeginThread(CWinThread* thread, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD flags = 0);
