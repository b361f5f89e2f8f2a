// A recording stand-in program of the host (its main window, the tray
// applet's dialog, the content filter's window) and its record file.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DoubleProcess.h"
#include "DoubleRecord.h"

struct Stand {
    doubles::ChildProcess process;
    std::string record;
    HWND window = nullptr;

    bool Start(const char* exe, const std::string& recordPath, const std::vector<std::string>& extra,
               const char* cls, const char* title)
    {
        record = recordPath;
        std::vector<std::string> args = {"/record", record};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!process.Start(exe, args))
            return false;
        window = process.WaitForWindow(cls, title);
        return window != nullptr;
    }
    // What reached the window so far (everything posted before this call).
    std::vector<std::string> Messages()
    {
        EXPECT_TRUE(doubles::SyncRecord(window, record)) << record;
        return doubles::ReadMessages(record);
    }
    void Forget() { ::DeleteFileA(record.c_str()); }
};
