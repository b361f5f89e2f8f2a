#pragma once

#include <windows.h>
#include <string>
#include <utility>
#include <vector>
#include "Raii.h"
#include "SuiteTestSupport.h"

namespace commontests {

// Another process of this program, running one case of its own (a disabled
// one, run only when asked for) with the environment given here.
class ChildCase {
public:
    ChildCase(const char* caseName, const std::vector<std::pair<std::string, std::string>>& environment)
    {
        for (const auto& v : environment)
            ::SetEnvironmentVariableA(v.first.c_str(), v.second.c_str());
        std::string line = testsupport::QuoteArg(testsupport::SelfPath()) +
                           " --gtest_also_run_disabled_tests --gtest_filter=" + caseName;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        // Its own report goes nowhere: the parent's says what it did.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        raii::FileHandle nul(::CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                           OPEN_EXISTING, 0, nullptr));
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = startup.hStdError = nul.get();
        PROCESS_INFORMATION info{};
        if (::CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
            ::CloseHandle(info.hThread);
            process_.reset(info.hProcess);
        }
        for (const auto& v : environment)
            ::SetEnvironmentVariableA(v.first.c_str(), nullptr);
    }
    ~ChildCase()
    {
        if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(process_.get(), 99);
            ::WaitForSingleObject(process_.get(), 30000);
        }
    }
    bool Started() const { return static_cast<bool>(process_); }
    HANDLE Handle() const { return process_.get(); }
    // The exit code, or STILL_ACTIVE when it did not end within the bound.
    DWORD WaitExit(DWORD ms)
    {
        if (!process_ || ::WaitForSingleObject(process_.get(), ms) != WAIT_OBJECT_0)
            return STILL_ACTIVE;
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(process_.get(), &code);
        return code;
    }
    void Kill()
    {
        ::TerminateProcess(process_.get(), 9);
        ::WaitForSingleObject(process_.get(), 30000);
    }

private:
    raii::Handle process_;
};

} // namespace commontests
