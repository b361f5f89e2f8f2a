// Every test program's watchdog. A case that hangs (a box nobody answers, a
// wait on a thread that waits back) would otherwise run until CTest ends the
// whole program at its limit, saying nothing of where it stood. The watchdog
// ends the program itself, well before that limit, with one line naming the
// case, how long it ran, the waits the shared helpers had open then and the
// windows this process showed.
//
// Bounds (seconds, from the environment):
//   SUITE_CASE_TIMEOUT  one case (default: half of SUITE_TEST_TIMEOUT, 300
//                       without one; the longest case, the plug-in's stress
//                       run, takes over a minute on an idle machine)
//   SUITE_TEST_TIMEOUT  CTest's limit of the program (set by the build); the
//                       program ends when a tenth of it, at least 60 s, is left
// The program is linked with this file whatever its main is; the watchdog
// runs only while GoogleTest runs cases. A program it ends exits with 98.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "SuiteTestSupport.h"

namespace {

// The exit code of a program the watchdog ended (the runner's own bound
// ends a program with 124).
constexpr UINT kWatchdogExitCode = 98;

DWORD SecondsFromEnvironment(const char* name, DWORD fallback)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return fallback;
    char* end = nullptr;
    unsigned long n = std::strtoul(v, &end, 10);
    return end && *end == '\0' && n > 0 ? static_cast<DWORD>(n) : fallback;
}

BOOL CALLBACK AddVisibleWindow(HWND window, LPARAM lp)
{
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid != ::GetCurrentProcessId() || !::IsWindowVisible(window))
        return TRUE;
    char cls[64] = "";
    ::GetClassNameA(window, cls, sizeof cls);
    auto* out = reinterpret_cast<std::string*>(lp);
    *out += std::string(out->empty() ? "" : ", ") + "\"" + testsupport::WindowText(window) + "\" (" + cls + ")";
    return TRUE;
}

class CaseWatchdog : public ::testing::EmptyTestEventListener {
public:
    void OnTestProgramStart(const ::testing::UnitTest&) override
    {
        const DWORD programSeconds = SecondsFromEnvironment("SUITE_TEST_TIMEOUT", 0);
        caseMs_ = 1000 * SecondsFromEnvironment("SUITE_CASE_TIMEOUT", programSeconds ? programSeconds / 2 : 300);
        if (programSeconds) {
            const DWORD leftOver = programSeconds / 10 > 60 ? programSeconds / 10 : 60;
            programMs_ = programSeconds > leftOver ? 1000 * (programSeconds - leftOver) : 1000 * programSeconds / 2;
        }
        programStart_ = ::GetTickCount();
        if (HANDLE thread = ::CreateThread(nullptr, 0, &CaseWatchdog::Watch, this, 0, nullptr))
            ::CloseHandle(thread);
    }
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        name_ = std::string(info.test_suite_name()) + "." + info.name();
        caseStart_ = ::GetTickCount();
        running_ = true;
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }

private:
    static DWORD WINAPI Watch(void* self)
    {
        static_cast<CaseWatchdog*>(self)->Run();
        return 0;
    }
    void Run()
    {
        for (;;) {
            ::Sleep(500);
            std::string line;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const DWORD now = ::GetTickCount();
                const std::string which = running_ ? "case " + name_ : "the program (between cases; last case " +
                                                                          (name_.empty() ? "none" : name_) + ")";
                if (running_ && now - caseStart_ >= caseMs_)
                    line = which + " has run " + std::to_string((now - caseStart_) / 1000) +
                           " s, over the bound of one case (" + std::to_string(caseMs_ / 1000) + " s)";
                else if (programMs_ && now - programStart_ >= programMs_)
                    line = which + " still running at " + std::to_string((now - programStart_) / 1000) +
                           " s, near the program's limit";
            }
            if (line.empty())
                continue;
            std::string waits;
            for (const std::string& w : testsupport::OpenWaits())
                waits += (waits.empty() ? "" : "; ") + w;
            std::string windows;
            ::EnumWindows(AddVisibleWindow, reinterpret_cast<LPARAM>(&windows));
            line = "\nwatchdog: " + line + "; it waited for: " +
                   (waits.empty() ? std::string("nothing the shared waits name") : waits) +
                   "; visible windows of this process: " + (windows.empty() ? std::string("none") : windows) +
                   "; the program ends here\n";
            // Written past the C library, whose locks a hung thread may hold.
            DWORD written = 0;
            ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
                        nullptr);
            ::FlushFileBuffers(::GetStdHandle(STD_ERROR_HANDLE));
            ::TerminateProcess(::GetCurrentProcess(), kWatchdogExitCode);
        }
    }

    std::mutex mutex_;
    std::string name_;
    bool running_ = false;
    DWORD caseStart_ = 0;
    DWORD caseMs_ = 300000;
    DWORD programStart_ = 0;
    DWORD programMs_ = 0;   // 0: no bound of the program
};

// Registered before main runs; GoogleTest owns the listener from here on.
const bool g_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CaseWatchdog);
    return true;
}();

} // namespace
