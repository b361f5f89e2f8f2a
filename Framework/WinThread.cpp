/*
 * Runs a CWinThread's lifecycle on a C-runtime thread. ThreadEntry calls InitInstance and then
 * either Run's message loop or ExitInstance directly. It then deletes auto-delete objects and
 * returns the exit code. The quit code comes from the per-thread quit request that
 * AfxPostQuitMessage records.
 */
#include "WinThread.h"
#include "AfxCore.h"
#include <process.h>

CWinThread::~CWinThread()
{
    if (m_hThread)
        ::CloseHandle(m_hThread);
}

bool CWinThread::CreateThread(DWORD flags, UINT stackSize)
{
    // Each object owns at most one thread handle, which the destructor closes.
    if (m_hThread)
        return false;
    unsigned id = 0;
    // Always created suspended, so that the handle and the id are stored
    // before the thread can run (and an auto-delete object delete itself).
    uintptr_t h = ::_beginthreadex(nullptr, stackSize, &CWinThread::ThreadEntry, this, CREATE_SUSPENDED, &id);
    if (!h)
        return false;
    m_hThread = reinterpret_cast<HANDLE>(h);
    m_nThreadID = id;
    if (!(flags & CREATE_SUSPENDED))
        ::ResumeThread(m_hThread);
    return true;
}

bool CWinThread::WaitForEnd(DWORD ms) const noexcept
{
    if (!m_hThread)
        return true;
    return ::WaitForSingleObject(m_hThread, ms) == WAIT_OBJECT_0;
}

int CWinThread::Run()
{
    MSG msg;
    for (;;) {
        BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) {
            int first = 0;
            // GetMessage returned 0, meaning WM_QUIT arrived. The code from the first
            // AfxPostQuitMessage on this thread takes priority over the wParam of WM_QUIT.
            m_nExitCode = AfxQuitRequested(&first) ? first : static_cast<int>(msg.wParam);
            break;
        }
        // -1 is a GetMessage error; the loop ends and the last stored exit code is kept.
        if (got == -1)
            break;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    return ExitInstance();
}

unsigned __stdcall CWinThread::ThreadEntry(void* self)
{
    CWinThread* thread = static_cast<CWinThread*>(self);
    int code = 0;
    try {
        if (thread->InitInstance())
            code = thread->Run();
        else
            code = thread->ExitInstance();
    } catch (...) {
        ::OutputDebugStringA("CWinThread: an exception ended the thread\n");
        code = -1;
    }
    // The code was saved in a local variable first, because after the delete the object must not
    // be touched.
    if (thread->m_bAutoDelete) {
        try {
            delete thread;
        } catch (...) {
        }
    }
    return static_cast<unsigned>(code);
}

CWinThread* AfxBeginThread(CWinThread* thread, int priority, UINT stackSize, DWORD flags)
{
    if (!thread)
        return nullptr;
    if (!thread->CreateThread(CREATE_SUSPENDED, stackSize)) {
        if (thread->m_bAutoDelete)
            delete thread;
        return nullptr;
    }
    // The thread is still suspended, so its priority is set before any of its code runs.
    thread->SetThreadPriority(priority);
    if (!(flags & CREATE_SUSPENDED))
        thread->ResumeThread();
    return thread;
}
