/*
 * Computes the updater's start-up decisions from its inputs and the registry, with no state kept
 * between calls. It works out which switches the command line carries, whether a quiet run hides
 * for the SYSTEM account, where a fresh run log goes, which folder holds the common files, and
 * whether an updater dialog already runs. ParseUpdaterSwitches, WindowsMajorVersion and
 * GetProcessAccount supply what HideForAccount combines. GetRunLogPath reseeds the C random
 * generator on each call.
 */
#include "Startup.h"
#include "FileUtil.h"
#include "Raii.h"
#include "Registry.h"
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

std::string Lower(std::string s)
{
    // Folds only ASCII A to Z; every other byte passes unchanged.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool ContainsNoCase(const std::string& text, const char* what)
{
    // Only text is folded, so `what` must already be lower case for the match to ignore case.
    return Lower(text).find(what) != std::string::npos;
}

} // namespace

UpdaterSwitches ParseUpdaterSwitches(const std::string& rawCommandLine, const std::vector<std::string>& args)
{
    UpdaterSwitches s;
    s.stop = rawCommandLine.find("/k") != std::string::npos;
    // A missing argument leaves its flag false; "app x /q" is not quiet, since only args[1] is
    // searched for it.
    if (args.size() >= 2)
        s.quiet = ContainsNoCase(args[1], "/q") || ContainsNoCase(args[1], "/s");
    if (args.size() >= 3)
        s.hidden = ContainsNoCase(args[2], "/n");
    return s;
}

bool HideForAccount(bool quiet, bool hidden, DWORD windowsMajorVersion, const std::string& accountName)
{
    if (hidden)
        return true;
    // A failed version query yields 0 here, so such a run is never hidden by account.
    if (!quiet || windowsMajorVersion < 6)
        return false;
    return ::lstrcmpiA(accountName.c_str(), "SYSTEM") == 0;
}

DWORD WindowsMajorVersion()
{
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    if (!::GetVersionExA(&info))
        return 0;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    return info.dwMajorVersion;
}

HRESULT GetProcessAccount(DWORD processId, std::string& account, std::string& domain)
{
    account.clear();
    domain.clear();
    raii::Handle process(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
    if (!process)
        return E_FAIL;
    raii::Handle token;
    if (!::OpenProcessToken(process.get(), TOKEN_QUERY, token.put()))
        return E_FAIL;
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0)
        return E_FAIL;
    std::vector<BYTE> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return E_FAIL;
    const TOKEN_USER* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    char name[256] = "";
    char dom[256] = "";
    DWORD nameLen = sizeof name, domLen = sizeof dom;
    SID_NAME_USE use;
    // A name or domain longer than 255 characters makes the lookup fail, giving E_FAIL with both
    // texts empty.
    if (!::LookupAccountSidA(nullptr, user->User.Sid, name, &nameLen, dom, &domLen, &use))
        return E_FAIL;
    account = name;
    domain = dom;
    return S_OK;
}

std::string GetRunLogPath()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::string folder = RegGetStdString("", "AppPath", "c:\\quillmar\\app", "SOFTWARE\\Orvane Technologies\\Quillmar");
    // Dropping a trailing backslash lets rfind cut at the program folder itself:
    // "c:\quillmar\app\" gives parent "c:\quillmar".
    if (!folder.empty() && folder.back() == '\\')
        folder.pop_back();
    size_t cut = folder.rfind('\\');
    std::string parent = cut == std::string::npos ? std::string() : folder.substr(0, cut);
    std::string path;
    // The two draws are joined as decimal text, r2 first (r1 = 12, r2 = 345 gives "34512.tmp"),
    // and are redrawn while that path exists.
    do {
        int r1 = std::rand();
        int r2 = std::rand();
        path = parent + "\\siftix\\" + std::to_string(r2) + std::to_string(r1) + ".tmp";
    } while (PathExists(path));
    return path;
}

std::string CommonFilesFolder()
{
    char buffer[260] = "";
    RegGetString("", "CommonFilesPath", "", buffer, sizeof buffer, kAntiVirusKey);
    std::string folder = buffer;
    if (folder.empty()) {
        char self[MAX_PATH] = "";
        DWORD n = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
        // A count of MAX_PATH means a truncated name, so it is taken as empty and the folder stays
        // empty.
        folder.assign(self, n < MAX_PATH ? n : 0);
        size_t cut = folder.rfind('\\');
        folder = cut == std::string::npos ? std::string() : folder.substr(0, cut);
    }
    return folder;
}

HWND FindRunningUpdater(const char* title)
{
    // "#32770" is the system dialog class, so only dialog windows match either title.
    HWND found = ::FindWindowA("#32770", title);
    if (!found)
        found = ::FindWindowA("#32770", "Orvane AntiVirus Updater");
    return found;
}
