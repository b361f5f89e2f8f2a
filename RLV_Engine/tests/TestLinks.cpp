/*
 * Makes, removes and checks Unix symbolic links while running under Wine. Each path is turned into
 * its Unix name through Wine's kernel32 export wine_get_unix_file_name. A shell command is then
 * started on the Linux side through StartLinuxProgram. Because that command runs on its own, the
 * Windows side polls for up to 20 s until the result shows.
 */
#include "TestLinks.h"

#include "DoubleProcess.h"
#include "SuiteTestSupport.h"

namespace enginetest {

namespace {

// Empty outside Wine, where the export is missing, when the path does not convert within MAX_PATH
// wide characters, or when Wine gives no name; the returned buffer is copied, then freed on the
// process heap.
std::string UnixName(const std::string& path)
{
    typedef char*(CDECL * ToUnix)(const wchar_t*);
    ToUnix toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    wchar_t wide[MAX_PATH];
    if (!toUnix || !::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH))
        return std::string();
    char* unix = toUnix(wide);
    if (!unix)
        return std::string();
    std::string name = unix;
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return name;
}

// The Unix side's answer to a test of the path, written into a file beside it.
bool UnixTest(const std::string& path, const char* test)
{
    const std::string name = UnixName(path), answer = path + ".unixtest";
    const std::string answerUnix = UnixName(answer);
    // A name with a double quote is refused because the whole command sits inside double quotes.
    if (name.empty() || answerUnix.empty() || name.find('"') != std::string::npos)
        return false;
    ::DeleteFileA(answer.c_str());
    // The answer goes to a .tmp file and is then moved into place, so the poll never reads a
    // half-written answer; deleting the answer file before and after keeps an old one from
    // counting.
    if (!testsupport::StartLinuxProgram("/bin/sh -c \"if test " + std::string(test) + " '" + name +
                                        "'; then echo yes; else echo no; fi > '" + answerUnix + ".tmp' && mv '" +
                                        answerUnix + ".tmp' '" + answerUnix + "'\""))
        return false;
    std::string text;
    doubles::WaitUntil([&] {
        HANDLE f = ::CreateFileA(answer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return false;
        char b[8] = {};
        DWORD got = 0;
        ::ReadFile(f, b, sizeof b - 1, &got, nullptr);
        ::CloseHandle(f);
        text.assign(b, got);
        return !text.empty();
    }, 20000);
    ::DeleteFileA(answer.c_str());
    // A timeout leaves text empty and so gives false.
    return text.compare(0, 3, "yes") == 0;
}

} // namespace

::testing::AssertionResult MakeLink(const std::string& linkPath, const std::string& target)
{
    const std::string link = UnixName(linkPath), to = UnixName(target);
    if (link.empty() || to.empty() || link.find('"') != std::string::npos || to.find('"') != std::string::npos)
        return ::testing::AssertionFailure() << "no Unix name for " << linkPath << " or " << target;
    // -f replaces an existing entry, and -n keeps ln from following an existing link to a folder.
    if (!testsupport::StartLinuxProgram("/bin/ln -sfn \"" + to + "\" \"" + link + "\""))
        return ::testing::AssertionFailure() << "ln could not be started for " << linkPath;
    // Windows shows no attributes for a link to nothing, so for a dangling link the wait asks the
    // Unix side instead.
    const bool dangling = ::GetFileAttributesA(target.c_str()) == INVALID_FILE_ATTRIBUTES;
    if (!doubles::WaitUntil([&] {
            return dangling ? IsUnixLink(linkPath) : ::GetFileAttributesA(linkPath.c_str()) != INVALID_FILE_ATTRIBUTES;
        }, 20000))
        return ::testing::AssertionFailure() << "the link " << linkPath << " did not appear";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult RemoveLink(const std::string& linkPath)
{
    const std::string link = UnixName(linkPath);
    if (link.empty() || link.find('"') != std::string::npos)
        return ::testing::AssertionFailure() << "no Unix name for " << linkPath;
    if (!testsupport::StartLinuxProgram("/bin/rm -f \"" + link + "\""))
        return ::testing::AssertionFailure() << "rm could not be started for " << linkPath;
    // A link to nothing shows no attributes before its removal either: the
    // Unix side tells when it has gone.
    const bool dangling = ::GetFileAttributesA(linkPath.c_str()) == INVALID_FILE_ATTRIBUTES;
    if (!doubles::WaitUntil([&] {
            return dangling ? !IsUnixLink(linkPath) : ::GetFileAttributesA(linkPath.c_str()) == INVALID_FILE_ATTRIBUTES;
        }, 20000))
        return ::testing::AssertionFailure() << "the link " << linkPath << " did not go";
    return ::testing::AssertionSuccess();
}

bool IsUnixLink(const std::string& path)
{
    return UnixTest(path, "-L");
}

} // namespace enginetest
