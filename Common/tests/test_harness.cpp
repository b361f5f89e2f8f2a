// Checks that each test program runs in a registry of its own: a value that
// an earlier run of this program wrote must not be there when it starts.
// (A repeat of the case inside one run finds the value of its own run.)
#include <windows.h>
#include <gtest/gtest.h>

TEST(Harness, EveryRunStartsWithAFreshRegistry)
{
    HKEY key = nullptr;
    const char* path = "SOFTWARE\\Orvane Technologies\\HarnessProbe";
    const DWORD self = ::GetCurrentProcessId();
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    if (rc == ERROR_SUCCESS) {
        DWORD seen = 0, size = sizeof seen;
        RegQueryValueExA(key, "Seen", nullptr, nullptr, reinterpret_cast<BYTE*>(&seen), &size);
        RegCloseKey(key);
        EXPECT_EQ(self, seen) << "a key left by an earlier run is visible";
    } else {
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, rc);
    }
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0,
                                             KEY_WRITE, nullptr, &key, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Seen", 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&self), sizeof self));
    RegCloseKey(key);
}
