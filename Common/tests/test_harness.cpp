// Checks that each test program runs in a registry of its own: a value that
// this program writes must not be there when it starts.
#include <windows.h>
#include <gtest/gtest.h>

TEST(Harness, EveryRunStartsWithAFreshRegistry)
{
    HKEY key = nullptr;
    const char* path = "SOFTWARE\\Orvane Technologies\\HarnessProbe";
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, rc) << "a key left by an earlier run is visible";
    if (rc == ERROR_SUCCESS)
        RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0,
                                             KEY_WRITE, nullptr, &key, nullptr));
    DWORD one = 1;
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Seen", 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&one), sizeof one));
    RegCloseKey(key);
}
