/*
 * SyncRecord posts a numbered sync message to a recording window and polls its record file until
 * the matching SYNC line shows; ReadMessages returns the record without such lines.
 */
#include "DoubleProcess.h"

#include "DoubleRecord.h"
#include "RecordedWindows.h"

namespace doubles {

bool SyncRecord(HWND window, const std::string& recordPath, DWORD timeoutMs)
{
    // Shared by all calls and threads, so each sync number differs and an older SYNC line never
    // matches.
    static LONG counter = 0;
    LONG n = ::InterlockedIncrement(&counter);
    if (!::PostMessageA(window, WM_DOUBLE_SYNC, static_cast<WPARAM>(n), 0))
        return false;
    std::string expected = "SYNC\t" + std::to_string(n);
    DWORD start = ::GetTickCount();
    for (;;) {
        for (const auto& line : ReadRecordLines(recordPath))
            if (line == expected)
                return true;
        if (::GetTickCount() - start >= timeoutMs)
            return false;
        ::Sleep(10);
    }
}

std::vector<std::string> ReadMessages(const std::string& recordPath)
{
    std::vector<std::string> out;
    for (auto& line : ReadRecordLines(recordPath))
        if (line.compare(0, 5, "SYNC\t") != 0)
            out.push_back(line);
    return out;
}

} // namespace doubles
