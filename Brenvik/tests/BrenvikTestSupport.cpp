/*
 * Helpers for the tests of a library loaded into a mail host: whole-file reads and writes, a fake
 * host install (folders and registry values under a root per process), a queued message with its
 * control file, and a test SDK library whose exports are resolved into callable members. Leaks are
 * checked by taking ProcessHandles before a load and passing it to HandlesKeptSince after the
 * unload, which waits for the count to fall back and otherwise names each new handle's kind.
 */
#include "BrenvikTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Registry.h"

namespace bt {

namespace {
constexpr const char kHostKey[] = "SOFTWARE\\Orvane Technologies\\Quillmar";

void MakeFolders(const std::string& path)
{
    // Starting at 3 skips the drive's "C:" prefix; each prefix ending at a backslash is created in
    // turn, so "C:\a\b\" makes "C:\a", then "C:\a\b". A folder that already exists only fails the
    // call, which is ignored.
    for (size_t i = 3; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '\\')
            ::CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
}
}  // namespace

std::string BinDir()
{
    char path[MAX_PATH];
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    // Strips the executable's name: "C:\x\tests.exe" gives "C:\x".
    return s.substr(0, s.find_last_of('\\'));
}

std::string ReadFileBytes(const std::string& path)
{
    // Every share mode, so a file still open or being deleted by the code under test can be read.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::string("<missing>");
    std::string data;
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got)
        data.append(buf, got);
    ::CloseHandle(h);
    return data;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes)
{
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // Nothing to write counts as success: written stays 0, which equals the size.
    BOOL ok = bytes.empty() || ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(h);
    return ok && written == bytes.size();
}

std::vector<uintptr_t> ProcessHandles()
{
    // Handle values are multiples of 4, given out from the lowest free one.
    constexpr uintptr_t kLastValue = 4 * 16384;
    std::vector<uintptr_t> values;
    // GetHandleInformation succeeds only for an open handle, so probing every multiple of 4 up to
    // 65536 lists the open ones.
    for (uintptr_t value = 4; value <= kLastValue; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            values.push_back(value);
    }
    return values;
}

unsigned CountProcessHandles()
{
    return static_cast<unsigned>(ProcessHandles().size());
}

std::string HandlesKeptSince(const std::vector<uintptr_t>& before)
{
    size_t after = 0;
    // Compares counts only, retried up to the wait's limit of 10000, so handles that close a
    // little after the unload are not reported; an empty result means none kept.
    if (WaitUntil([&] { return (after = ProcessHandles().size()) <= before.size(); }, 10000))
        return std::string();
    return std::to_string(before.size()) + " handles before, " + std::to_string(after) +
           " after; new: " + NewHandleKinds(before);
}

DWORD NextFreeSlot()
{
    // The slot TlsAlloc hands out at this moment, given back at once.
    const DWORD slot = ::TlsAlloc();
    ::TlsFree(slot);
    return slot;
}

std::string NewHandleKinds(const std::vector<uintptr_t>& before)
{
    // The kind of a handle, as the system's object manager names it.
    using QueryObject = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    QueryObject query = nullptr;
    Resolve(::GetModuleHandleA("ntdll.dll"), "NtQueryObject", query);
    constexpr int kObjectTypeInformation = 2;
    std::string kinds;
    for (uintptr_t value : ProcessHandles()) {
        if (std::find(before.begin(), before.end(), value) != before.end())
            continue;
        std::string kind = "?";
        // The answer starts with the type's name as a counted wide string.
        alignas(8) unsigned char info[1024] = {};
        // Without the function, or when the query fails, the kind stays "?".
        if (query && query(reinterpret_cast<HANDLE>(value), kObjectTypeInformation, info, sizeof info, nullptr) >= 0) {
            USHORT bytes = 0;
            wchar_t* name = nullptr;
            std::memcpy(&bytes, info, sizeof bytes);
            // The name's length in bytes is the first field; its buffer pointer sits at pointer
            // alignment after it. Half the byte count gives the wide characters, and any outside
            // ASCII become '?'.
            std::memcpy(&name, info + sizeof(void*), sizeof name);
            if (name && bytes) {
                kind.clear();
                for (USHORT i = 0; i < bytes / 2; ++i)
                    kind += static_cast<char>(name[i] < 128 ? name[i] : '?');
            }
        }
        char at[24];
        // Each entry reads like "Event 0x1a4".
        std::snprintf(at, sizeof at, " 0x%lx", static_cast<unsigned long>(value));
        if (!kinds.empty())
            kinds += ", ";
        kinds += kind + at;
    }
    return kinds;
}

void SetHostValue(const char* name, const char* value)
{
    if (value)
        RegSetString(nullptr, name, value, kHostKey);
    else
        RegRemoveValue(nullptr, name, kHostKey);
}

void HostInstall::Create(const std::string& name, const std::string& version)
{
    // The process id keeps separate test processes from sharing a root.
    root = "C:\\brenvik\\" + name + "-" + std::to_string(::GetCurrentProcessId());
    app = root + "\\App\\";
    rules = root + "\\SpamAssassin\\Rules\\";
    queue = app + "Queues\\Inbound\\";
    // A fresh install each time: a case run again (repeated, or after one of
    // the same name) finds nothing of the run before.
    testsupport::RemoveTree(root);
    MakeFolders(app);
    MakeFolders(rules);
    MakeFolders(queue);
    SetHostValue("AppPath", (root + "\\App").c_str());
    SetHostValue("Version", version.c_str());
}

void HostInstall::SetSetting(const char* key, const char* value) const
{
    ::WritePrivateProfileStringA("Flarewatch Protection", key, value, Settings().c_str());
}

std::string WriteMessage(const std::string& queueFolder, const MessageSpec& spec)
{
    std::string path = queueFolder + spec.name + ".msg";
    std::string body = spec.body;
    // The directive becomes the message's first header line.
    if (!spec.directive.empty())
        body = "X-Asap-Test: " + spec.directive + "\r\n" + body;
    WriteFileBytes(path, body);
    std::string ctl = "[Parameters]\r\n";
    ctl += "EnvelopeSender=" + spec.envelopeSender + "\r\n";
    ctl += "Sender=" + spec.sender + "\r\n";
    ctl += "RemoteIP=" + spec.remoteIp + "\r\n";
    ctl += "Message-ID=" + spec.messageId + "\r\n";
    // Appended verbatim: the caller's text must end its own lines.
    ctl += spec.extraParameters;
    ctl += "[Recipients]\r\n";
    // Recipients are numbered from 0 in the order given.
    for (size_t i = 0; i < spec.recipients.size(); ++i)
        ctl += std::to_string(i) + "=" + spec.recipients[i] + "\r\n";
    WriteFileBytes(queueFolder + spec.name + ".ctl", ctl);
    return path;
}

bool AsapSdk::Load(const std::string& path)
{
    module = ::LoadLibraryA(path.c_str());
    if (!module)
        return false;
    // Stops at the first missing export and gives false; the module then stays loaded until Free.
    return Resolve(module, "AsapTest_Reset", Reset) && Resolve(module, "AsapTest_FailNext", FailNext) &&
           Resolve(module, "AsapTest_CallCount", CallCount) && Resolve(module, "AsapTest_LiveObjects", LiveObjects) &&
           Resolve(module, "AsapTest_PeakClassifications", Peak) &&
           Resolve(module, "AsapTest_InsideMicroseconds", InsideMicroseconds) &&
           Resolve(module, "AsapTest_LastConnection", LastConnectionRaw) &&
           Resolve(module, "AsapTest_MessageCount", MessageCount) && Resolve(module, "AsapTest_GetMessage", GetMessage);
}

void AsapSdk::Free()
{
    if (module)
        ::FreeLibrary(module);
    module = nullptr;
}

std::string AsapSdk::LastConnection() const
{
    char buf[4096] = "";
    LastConnectionRaw(buf, sizeof buf);
    return buf;
}

long AsapSdk::LiveTotal() const
{
    long n = 0;
    // Sums the live counts of every kind from ASAP_KIND_MESSAGE up to, not including,
    // ASAP_KIND_COUNT.
    for (int k = ASAP_KIND_MESSAGE; k < ASAP_KIND_COUNT; ++k)
        n += LiveObjects(k);
    return n;
}

std::vector<AsapTestMessage> AsapSdk::Messages() const
{
    std::vector<AsapTestMessage> out;
    long n = MessageCount();
    for (long i = 0; i < n; ++i) {
        AsapTestMessage m;
        // An index that GetMessage rejects is skipped, so the result may be shorter than
        // MessageCount.
        if (GetMessage(i, &m))
            out.push_back(m);
    }
    return out;
}

}  // namespace bt
