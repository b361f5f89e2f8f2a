// Checks that each test program runs in a registry of its own: a value that
// this program writes must not be there when it starts. The value names the
// run that wrote it (this process's start time: Wine hands process ids out
// again), so that this case run again in the same program (repeated) tells
// its own value from one an earlier run left.
#include <windows.h>
#include <gtest/gtest.h>

namespace {

ULONGLONG ThisRun()
{
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

} // namespace

TEST(Harness, EveryRunStartsWithAFreshRegistry)
{
    HKEY key = nullptr;
    const char* path = "SOFTWARE\\Orvane Technologies\\HarnessProbe";
    const ULONGLONG self = ThisRun();
    ASSERT_NE(0u, self);
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    if (rc == ERROR_SUCCESS) {
        ULONGLONG writer = 0;
        DWORD size = sizeof writer;
        LONG read = RegQueryValueExA(key, "Writer", nullptr, nullptr, reinterpret_cast<BYTE*>(&writer), &size);
        RegCloseKey(key);
        EXPECT_TRUE(read == ERROR_SUCCESS && writer == self) << "a key left by an earlier run is visible";
    } else {
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, rc);
    }
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0,
                                             KEY_WRITE, nullptr, &key, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Writer", 0, REG_QWORD,
                                            reinterpret_cast<const BYTE*>(&self), sizeof self));
    RegCloseKey(key);
}
