/*
 * Test helpers that write and read files byte for byte through the Win32 file functions, so no
 * text-mode translation takes place. UpdaterLog builds log text in the updater's layout for the
 * reader and viewer tests.
 */
#include "ViewerTestSupport.h"
#include "test_support.h"

#include <cstdio>

#include "DoubleProcess.h"
#include "Raii.h"

std::string ScratchDir()
{
    // Created on the first call; every later call returns the same folder.
    static std::string dir = doubles::ScratchFolder("lindrel");
    return dir;
}

void PutBytes(const std::string& path, const std::string& bytes)
{
    // CREATE_ALWAYS empties an existing file. Open and write failures are ignored, and empty bytes
    // leave an empty file.
    raii::FileHandle f(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    if (f && !bytes.empty())
        ::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string GetBytes(const std::string& path)
{
    // A missing file gives the same empty string as an empty file.
    raii::FileHandle f(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
    std::string out;
    if (!f)
        return out;
    char buf[65536];
    DWORD got = 0;
    // Stops at a read failure or at a read of zero bytes, the end of the file.
    while (::ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got)
        out.append(buf, got);
    return out;
}

std::string UpdaterLog(int runs, int rows, int firstRun)
{
    std::string out;
    char line[256];
    for (int r = firstRun; r < firstRun + runs; ++r) {
        // Each run is a title line, a line of five column names, `rows` entry lines and an empty
        // line, all ending in CR LF.
        std::snprintf(line, sizeof line, "#Update session at 10:00:%02d on 2026-12-%02d\r\n", r % 60, 1 + r % 28);
        out += line;
        out += "Date\tTime\tAction\tStatus\tObject\r\n";
        for (int i = 0; i < rows; ++i) {
            // The time comes from i: row 61 gives 10:01:01. The status is empty where i % 3 is 0,
            // as for rows 0 and 3.
            std::snprintf(line, sizeof line, "2026-12-%02d\t10:%02d:%02d\tAction %d.%d\t%s\tfile%d.avc\r\n",
                          1 + r % 28, i / 60 % 60, i % 60, r, i, i % 3 ? "OK" : "", i);
            out += line;
        }
        out += "\r\n";
    }
    return out;
}
