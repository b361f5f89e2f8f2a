// Links made from the Linux side, as Wine shows them, for the engine's and
// the launcher's tests.
#pragma once
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

namespace enginetest {
// A link at linkPath to the file or folder target (which need not exist).
// Wine 8 makes no link through CreateSymbolicLinkW (it reports success and
// makes nothing) nor through a reparse point, so the link is a Unix symbolic
// link made from the Linux side, which Wine shows as a link: a folder with
// the reparse-point attribute, a file as a plain file. False (with a message)
// when it did not appear in time (a link to nothing: when the Unix side does
// not show it).
::testing::AssertionResult MakeLink(const std::string& linkPath, const std::string& target);
// Removes such a link (never what it leads to).
::testing::AssertionResult RemoveLink(const std::string& linkPath);
// Whether the Unix name is a symbolic link (what Wine cannot tell apart).
bool IsUnixLink(const std::string& path);
}
