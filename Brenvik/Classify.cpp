/*
 * Starts the classification SDK and classifies one message at a time for the host. StartEngine
 * reads proxy settings through a configuration object, builds the SDK's connection string and
 * stores the created main object in a lock-guarded engine state. ClassifyOneMessage copies that
 * object under the lock, so a later ReleaseEngine only swaps it out while a classification in
 * progress keeps its own copy. Each message passes the enable flag, the size limit, its control
 * file's trust marks and the sender and recipient lists before the SDK reads it through a
 * CFileStream. Findings are reported to the host window, then written to the control file by
 * Verdict, which deletes the message file only once a refusal is fully recorded.
 */
#include "Classify.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "AddressLists.h"
#include "Brenvik.h"
#include "BrenvikModule.h"
#include "BrenvikRes.h"
#include "CfgObject.h"
#include "Corvastel_h.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "Raii.h"
#include "StringUtil.h"
#include "SuiteMessages.h"

namespace brenvik {

namespace {

// The classification service's resolver; "%d" is the SDK's to fill.
constexpr const char kServerAddress[] = "flw%d.asap.orvanetech.example";
// Appended only to errors raised while the engine starts, not to errors of single messages.
constexpr const char kSupportSentence[] =
    " Please contact Orvane Technologies technical support if this problem persists.";
constexpr const char kErrorPrefix[] = "*  Flarewatch Protection Error: ";
constexpr const char kControlSection[] = "Parameters";
constexpr size_t kValueBuffer = 255;     // control file values: at most 254 characters
// ControlPathFor rejects a path whose length reaches this, so a 260-character message path gets no
// control path and is never classified.
constexpr size_t kMaxMessagePath = 260;  // a message path this long or longer is passed over

// Both fields are read and written only under lock; readers copy main out and release the lock
// before calling into the SDK.
struct EngineState {
    raii::CriticalSection lock;
    ASAPSDK::CSDKMain main;
    bool ready = false;
};

// Never destroyed by the globals' teardown: an unload during process exit
// must not call into the SDK. ReleaseEngine forgets the object on the way,
// and the unload frees it (see UnloadFreed).
UnloadFreed<EngineState> g_engine;

EngineState& Engine() { return *g_engine; }

// The first conversion call only sizes the output and the second fills it; a null BSTR or a failed
// sizing gives an empty string, and the cut to maxChars counts bytes, not characters.
std::string Narrow(BSTR text, size_t maxChars)
{
    if (!text)
        return std::string();
    // SysStringLen gives an explicit length, so no terminating null is converted into the output.
    int len = static_cast<int>(::SysStringLen(text));
    int bytes = ::WideCharToMultiByte(CP_ACP, 0, text, len, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        ::WideCharToMultiByte(CP_ACP, 0, text, len, &out[0], bytes, nullptr, nullptr);
    if (out.size() > maxChars)
        out.resize(maxChars);
    return out;
}

// A missing key and an empty value both give ""; the buffer keeps at most 254 characters of a
// value.
std::string ReadControlValue(const char* key, const std::string& controlPath)
{
    char value[kValueBuffer] = "";
    IniGetString(kControlSection, key, "", value, sizeof value, controlPath.c_str());
    return value;
}

// An identifier missing from the string table leaves the text empty.
std::string LoadText(UINT id)
{
    char text[255] = "";
    ::LoadStringA(Module().instance, id, text, sizeof text);
    return text;
}

// Only classes 2 to 4 have names; every other value, including 1 and negatives, is logged as
// Clean.
const char* SpamWord(long c)
{
    switch (c) {
    case 2: return "Suspect";
    case 3: return "Spam (bulk)";
    case 4: return "Spam (confirmed)";
    default: return "Clean";
    }
}

// The same 1 to 3 range that ClassifyOneMessage treats as a virus finding.
const char* VirusWord(long level) { return level >= 1 && level <= 3 ? "Infected" : "Clean"; }

void LogError(HWND host, const std::string& description, BYTE wParam)
{
    std::string line = kErrorPrefix + description;
    LogToHost(host, line.c_str(), wParam);
}

}  // namespace

// ---- The SDK's start ------------------------------------------------------------

bool ReadProxySettings(ProxySettings& proxy)
{
    // A thread already in another apartment fails this initialisation too:
    // the proxy is then switched off.
    raii::ComInit com(COINIT_APARTMENTTHREADED);
    // Failed initialisation still reports the settings as usable, with the proxy off, so the
    // engine starts without a proxy part.
    if (FAILED(com.result())) {
        proxy.use = false;
        return true;
    }
    // False here makes BuildConnectionString leave out the proxy whatever the fields hold.
    raii::ComPtr<IOrvaneAVCfg> cfg;
    if (FAILED(CreateCfgObject(__uuidof(IOrvaneAVCfg), cfg.put_void())) || !cfg)
        return false;
    LONG use = 0, port = 0, httpAuth = 0, ntlm = 0, ftpAuth = 0;
    raii::Bstr address, user, password;
    if (FAILED(cfg->get_UseFTPProxy(&use)) || FAILED(cfg->get_FTPProxyAddress(address.put())) ||
        FAILED(cfg->get_FTPProxyPort(&port)) || FAILED(cfg->get_UseHTTPProxyAuth(&httpAuth)))
        return false;
    proxy.use = use != 0;
    proxy.address = Narrow(address.get(), 255);
    proxy.port = port;
    // The mode chain: HTTP authentication off gives NoAuth; on with NTLM gives NTLM; on without
    // NTLM but with FTP authentication gives Basic with user and password; on with neither stays
    // NoAuth.
    proxy.mode = "NoAuth";
    if (httpAuth) {
        if (FAILED(cfg->get_UseNTLMAuth(&ntlm)))
            return false;
        if (ntlm) {
            proxy.mode = "NTLM";
        } else {
            if (FAILED(cfg->get_UseFTPProxyAuth(&ftpAuth)))
                return false;
            if (ftpAuth) {
                if (FAILED(cfg->get_FTPProxyUsername(user.put())) || FAILED(cfg->get_FTPProxyPassword(password.put())))
                    return false;
                proxy.mode = "Basic";
                proxy.user = Narrow(user.get(), 255);
                proxy.password = Narrow(password.get(), 255);
            }
        }
    }
    return true;
}

// Example: folder "C:\P", no ManualCaching and no cache keys, no proxy, gives
// "ServerAddress=<resolver>;TempDir=C:\P\Flarewatch
// Protection\;VODCacheMaxEntries=10000;ClassCacheMaxEntries=1000".
std::string BuildConnectionString(const std::string& pluginFolder, const std::string& settingsFile,
                                  bool proxyUsable, const ProxySettings& proxy)
{
    const char* ini = settingsFile.c_str();
    std::string s = std::string("ServerAddress=") + kServerAddress;
    s += ";TempDir=" + pluginFolder + "\\Flarewatch Protection\\";
    if (IniGetInt(BRENVIK_SETTINGS_SECTION, "ManualCaching", 0, ini) == 1)
        s += ";ManualCaching=1";
    // A key present but empty reads as ""; the lines below put the default back in that case.
    std::string vod = IniGetString(BRENVIK_SETTINGS_SECTION, "VODCacheMaxEntries", "10000", ini);
    std::string cls = IniGetString(BRENVIK_SETTINGS_SECTION, "ClassCacheMaxEntries", "1000", ini);
    s += ";VODCacheMaxEntries=" + (vod.empty() ? std::string("10000") : vod);
    s += ";ClassCacheMaxEntries=" + (cls.empty() ? std::string("1000") : cls);
    // The proxy part needs all three conditions; outside Basic mode the user and password keys are
    // still written, with empty values.
    if (proxyUsable && proxy.use && !proxy.address.empty()) {
        const bool basic = proxy.mode == "Basic";
        s += ";ProxyAccess=1";
        s += ";ProxyServerAddress=" + proxy.address;
        s += ";ProxyPort=" + std::to_string(proxy.port);
        s += ";UseProxyAuth=" + proxy.mode;
        s += ";ProxyUserName=" + (basic ? proxy.user : std::string());
        s += ";ProxyPassword=" + (basic ? proxy.password : std::string());
    }
    return s;
}

// The SDK object is created before the lock is taken, so a slow load does not hold up EngineReady
// or a classification; any exception logs a line and clears the stored engine, dropping an earlier
// one too.
bool StartEngine(HWND hostWindow)
{
    EngineState& e = Engine();
    try {
        const ModuleState& m = Module();
        ProxySettings proxy;
        bool usable = ReadProxySettings(proxy);
        // The connection string holds the proxy password: it goes to the SDK only, never to a log.
        std::string connection = BuildConnectionString(m.pluginFolder, m.settingsFile, usable, proxy);
        ::CreateDirectoryA((m.pluginFolder + "\\Flarewatch Protection\\").c_str(), nullptr);
        ASAPSDK::CSDKMain created = ASAPSDK::CSDKMain::Create(m.pluginFolder + "\\asapsdk.dll", connection.c_str());
        // Overwrites the characters holding the proxy password once Create has returned.
        SecureZeroMemory(&connection[0], connection.size());
        raii::CsLock g(e.lock);
        e.main = created;
        // A null main object counts as not ready and returns false without a log line.
        e.ready = !e.main.IsNull();
        return e.ready;
    } catch (const ASAPSDK::CException& ex) {
        LogError(hostWindow, ex.GetDescription() + kSupportSentence, 1);
    } catch (const std::exception& ex) {
        LogError(hostWindow, std::string(ex.what()) + kSupportSentence, 1);
    } catch (...) {
        LogError(hostWindow, std::string("unexpected failure.") + kSupportSentence, 1);
    }
    // Reached only from one of the catch blocks above.
    raii::CsLock g(e.lock);
    e.main = ASAPSDK::CSDKMain();
    e.ready = false;
    return false;
}

bool EngineReady()
{
    EngineState& e = Engine();
    raii::CsLock g(e.lock);
    return e.ready;
}

// The object is copied under the lock and GetVersion runs outside it, so a concurrent
// ReleaseEngine cannot close it mid-call.
bool EngineVersion(HWND hostWindow, std::string& version)
{
    ASAPSDK::CSDKMain main;
    {
        EngineState& e = Engine();
        raii::CsLock g(e.lock);
        main = e.main;
    }
    try {
        version = main.GetVersion();
        return true;
    } catch (const ASAPSDK::CException& ex) {
        LogError(hostWindow, ex.GetDescription(), 1);
    } catch (...) {
        LogError(hostWindow, "unexpected failure.", 1);
    }
    return false;
}

// The swap moves the stored object into old; old is destroyed at the function's end, after the
// guard has released the lock.
void ReleaseEngine()
{
    ASAPSDK::CSDKMain old;
    {
        EngineState& e = Engine();
        raii::CsLock g(e.lock);
        std::swap(old, e.main);
        e.ready = false;
    }
    // Closed here, outside the lock (or later, by a classification still using it).
}

// Make allocates only after a Free, so calling it at attach when the object already exists does
// nothing.
void MakeEngineState() { g_engine.Make(); }

// The release runs first, so the state deleted by Free holds an empty main object.
void FreeEngineState()
{
    ReleaseEngine();
    g_engine.Free();
}

// ---- One message ---------------------------------------------------------------

std::string ControlPathFor(const char* messagePath)
{
    // Null, empty and overlong paths all give "", which makes ClassifyOneMessage return.
    if (!messagePath)
        return std::string();
    std::string path = messagePath;
    if (path.empty() || path.size() >= kMaxMessagePath)
        return std::string();
    // Only a dot after the last slash counts: "C:\q\msg.tmp" gives "C:\q\msg.ctl", while
    // "C:\q.d\msg" keeps its dot and gives "C:\q.d\msg.ctl".
    size_t slash = path.find_last_of("\\/");
    size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        path.resize(dot);
    return path + ".ctl";
}

// A null path leaves file_ empty, and the stream then reads as empty with size 0.
CFileStream::CFileStream(const char* path)
{
    if (path)
        file_.reset(::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

long CFileStream::AddRef() { return ::InterlockedIncrement(&refs_); }

// The count starts at 1 for the plug-in's own reference; whichever Release brings it to 0 deletes
// the object.
long CFileStream::Release()
{
    LONG left = ::InterlockedDecrement(&refs_);
    if (left == 0)
        delete this;
    return left;
}

CFileStream::~CFileStream() { Close(); }

void CFileStream::Close()
{
    file_.reset();
}

bool CFileStream::Seek(unsigned long long offset)
{
    if (!file_)
        return true;   // an empty stream
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(file_.get(), to, nullptr, FILE_BEGIN) != FALSE;
}

// Saves the current position, seeks to the end to learn the size, then restores the position; a
// failure of either first seek gives 0, and the restore's result is ignored.
unsigned long long CFileStream::GetSize()
{
    if (!file_)
        return 0;
    LARGE_INTEGER zero = {}, here = {}, end = {};
    if (!::SetFilePointerEx(file_.get(), zero, &here, FILE_CURRENT) || !::SetFilePointerEx(file_.get(), zero, &end, FILE_END))
        return 0;
    ::SetFilePointerEx(file_.get(), here, nullptr, FILE_BEGIN);
    return static_cast<unsigned long long>(end.QuadPart);
}

// countRead is zeroed first, so the caller sees 0 on every failure; a missing file or a zero count
// succeeds with no bytes, which reads as the end of data.
bool CFileStream::Read(void* buffer, unsigned long count, unsigned long* countRead)
{
    if (countRead)
        *countRead = 0;
    if (!buffer || !countRead)
        return false;
    if (!file_ || count == 0)
        return true;
    DWORD got = 0;
    if (!::ReadFile(file_.get(), buffer, count, &got, nullptr))
        return false;
    *countRead = got;
    return true;
}

// Every line goes out with PluginLogFlag; snprintf into the 256-byte buffer truncates a long
// Message-ID or reference.
void LogClassification(HWND hostWindow, ASAPSDK::CSDKClass& classObject, const char* messageId)
{
    ASAPSDK::CSDKClass cls = classObject;
    const BYTE w = PluginLogFlag();
    const long spam = cls.GetClass();
    const long level = cls.GetVirusThreatLevel();
    // Only bit value 2 of the flags counts as an IWF listing.
    const int iwf = (cls.GetFlags() & 2) ? 1 : 0;
    const std::string ref = cls.GetRefId();
    char line[256];
    LogToHost(hostWindow, "Passing message through Flarewatch Protection...", w);
    std::snprintf(line, sizeof line, "*  Message-ID: %s", messageId ? messageId : "");
    LogToHost(hostWindow, line, w);
    std::snprintf(line, sizeof line, "*  Reference-ID: %s", ref.c_str());
    LogToHost(hostWindow, line, w);
    std::snprintf(line, sizeof line, "*  Virus result: %ld - %s", level, VirusWord(level));
    LogToHost(hostWindow, line, w);
    std::snprintf(line, sizeof line, "*  Spam result: %ld - %s", spam, SpamWord(spam));
    LogToHost(hostWindow, line, w);
    // ParseHostVersion turns "v9.6.0" into 960, so that host and later ones get the IWF number;
    // "9.5.0" gives 950 and the notice line.
    if (Module().hostVersion >= 960) {
        std::snprintf(line, sizeof line, "*  IWF result: %d - %s", iwf, iwf ? "Listed" : "Clean");
        LogToHost(hostWindow, line, w);
    } else {
        LogToHost(hostWindow, "*  IWF result: (requires Quillmar 9.60 or higher)", w);
    }
}

namespace {

// Writes one key of the control file; true only when the write succeeded
// and reading the key back gives the value.
bool WriteControlValue(const std::string& controlPath, const char* key, const std::string& value)
{
    // The read-back catches a write the profile call reports as done but whose value was cut or
    // not kept.
    if (!IniWriteString(kControlSection, key, value.c_str(), controlPath.c_str()))
        return false;
    return ReadControlValue(key, controlPath) == value;
}

// The findings of one message as they go into its control file. A message
// file is deleted only once its refusal is in the control file; a key that
// could not be written is told once for the message, which is then kept.
class Verdict {
public:
    Verdict(HWND host, BYTE logFlag, const std::string& controlPath, const char* messagePath)
        : host_(host), logFlag_(logFlag), controlPath_(controlPath), messagePath_(messagePath)
    {
    }

    // The finding's key = 1.
    void Found(const char* key) { Put(key, "1"); }

    // Writes a refusal: ErrorMessage = string textId, the finding's key = 2,
    // CloseConnection; then the message file is deleted (its result ignored).
    void Refuse(UINT textId, const char* key, bool closeConnection)
    {
        // Put stands left of each &&, so all three keys are attempted even after a failure;
        // recorded stays true only if every write succeeded.
        bool recorded = Put("ErrorMessage", LoadText(textId));
        recorded = Put(key, "2") && recorded;
        recorded = Put("CloseConnection", closeConnection ? "Yes" : "No") && recorded;
        if (recorded)
            ::DeleteFileA(messagePath_);
    }

private:
    // Logs at most one error line per Verdict, however many keys fail.
    bool Put(const char* key, const std::string& value)
    {
        if (WriteControlValue(controlPath_, key, value))
            return true;
        if (!told_) {
            told_ = true;
            LogError(host_, "the verdict could not be written to " + controlPath_ + "; the message is kept.", logFlag_);
        }
        return false;
    }

    HWND host_;
    BYTE logFlag_;
    // A reference: the caller's string must outlive the Verdict, as ctl does in
    // ClassifyOneMessage.
    const std::string& controlPath_;
    const char* messagePath_;
    bool told_ = false;
};

// Holds the plug-in's own reference to the message stream until step 9.
struct OwnStream {
    explicit OwnStream(CFileStream* s) : stream(s) {}
    // Gives up only the plug-in's reference; references the SDK still holds keep the stream alive.
    ~OwnStream() { stream->Release(); }
    CFileStream* stream;
};

}  // namespace

// Each early return passes the message over unchanged, with no result reported and nothing written
// to its control file.
void ClassifyOneMessage(HWND hostWindow, const char* messagePath)
{
    // 1. Switched off, or no engine.
    if (!PluginEnabled())
        return;
    ASAPSDK::CSDKMain main;
    {
        EngineState& e = Engine();
        raii::CsLock g(e.lock);
        if (!e.ready)
            return;
        main = e.main;
    }
    if (!messagePath)
        return;
    const ModuleState& m = Module();
    // 2. Size limit (compared unsigned).
    if (m.maxScanSize > 0 && GetFileSizeOf(messagePath) > m.maxScanSize)
        return;
    // 3. The control file; one that exists but cannot be read is passed over
    // with a line, since its trust marks and addresses are unknown. It is
    // held open while it is read.
    const std::string ctl = ControlPathFor(messagePath);
    if (ctl.empty() || !PathExists(ctl))
        return;
    raii::FileHandle hold;
    // A control file that vanished after PathExists is passed over silently; only one that exists
    // but cannot be read gets a line.
    switch (HoldReadableFile(ctl, hold)) {
    case HeldFile::Held:
        break;
    case HeldFile::Gone:
        return;
    case HeldFile::Unreadable:
        LogError(hostWindow, "the control file " + ctl + " could not be read; the message is passed over.",
                 PluginLogFlag());
        return;
    }
    // 4., 5. Trust marks.
    if (SettingBool("SkipTrustedIPs", true) && IniGetBool(kControlSection, "RemoteIPTrusted", false, ctl.c_str()))
        return;
    if (SettingBool("SkipPathOrCryptoApproved", true) &&
        IniGetBool(kControlSection, "PathOrCryptoApproved", false, ctl.c_str()))
        return;
    // 6., 7. Senders.
    const std::string envelopeSender = ReadControlValue("EnvelopeSender", ctl);
    // The envelope sender is checked against both lists, the header sender only against the
    // exclusion list.
    if (IsWhitelistedSender(envelopeSender.c_str()) || IsExcludedSender(envelopeSender.c_str()))
        return;
    const std::string sender = ReadControlValue("Sender", ctl);
    if (IsExcludedSender(sender.c_str()))
        return;
    // 8. Recipients.
    std::vector<std::string> recipients;
    // Recipients are keys "0", "1", ... read until the first missing or empty one; each value is
    // cut through its first '|' and then its first space, and one excluded recipient passes over
    // the whole message.
    for (unsigned i = 0;; ++i) {
        char value[kValueBuffer] = "";
        IniGetString("Recipients", std::to_string(i).c_str(), "", value, sizeof value, ctl.c_str());
        if (!value[0])
            break;
        EraseThroughFirstChar(value, '|');
        EraseThroughFirstChar(value, ' ');
        if (IsExcludedRecipient(value))
            return;
        recipients.push_back(value);
    }
    const std::string remoteIp = ReadControlValue("RemoteIP", ctl);
    const std::string messageId = ReadControlValue("Message-ID", ctl);
    // The verdict is written without the hold (the profile writes replace the file).
    hold.reset();

    // A list that could exempt this mail has not been read since the
    // start-up: the message is not refused by a guess, it passes over.
    const BYTE logFlag = PluginLogFlag();
    if (!ListsKnownFor(SettingBool("UseExcludeList", true))) {
        LogToHost(hostWindow,
                  "*  Flarewatch Protection: an address list has not been read yet; the message is passed over.",
                  logFlag);
        return;
    }

    // 9. Classification.
    try {
        ASAPSDK::CSDKMessage message = main.CreateMessage();
        ASAPSDK::CSDKEnvelope envelope = message.GetEnvelope();
        // An empty envelope sender falls back to the header sender.
        envelope.SetMailfrom(envelopeSender.empty() ? sender.c_str() : envelopeSender.c_str());
        envelope.SetSenderIP(remoteIp.c_str());
        for (const auto& r : recipients)
            envelope.GetRecipients().Add(r.c_str());

        OwnStream own(new CFileStream(messagePath));
        ASAPSDK::CSDKClass cls;
        {
            // The SDK's stream wrapper is scoped to this block, so its reference is released
            // before the file is closed.
            ASAPSDK::CSDKStream stream = main.CreateStream(own.stream);
            message.SetStream(stream);
            cls = main.ClassifyMessage(message, true);
        }
        // Closing here frees the handle, which was opened without delete sharing, so that Refuse
        // can delete the message file.
        own.stream->Close();

        const long spam = cls.GetClass();
        const long level = cls.GetVirusThreatLevel();
        const int iwf = (cls.GetFlags() & 2) ? 1 : 0;
        const std::string ref = cls.GetRefId();
        const bool closeConnection = SettingBool("CloseConnection", true);

        LogClassification(hostWindow, cls, messageId.c_str());

        char result[512];
        // Example: class 4, level 0, IWF 1, reference "R" give "_st=4 _vt=0 _iwf=1 _ref=R" on 960
        // and later, "4/0/0/R" before, where the IWF place is always 0.
        if (m.hostVersion >= 960) {
            std::snprintf(result, sizeof result, "_st=%ld _vt=%ld _iwf=%d _ref=%s", spam, level, iwf, ref.c_str());
            ReportResultToHost(hostWindow, PLUGIN_RESULT_EX, result, logFlag);
        } else {
            std::snprintf(result, sizeof result, "%ld/%ld/%d/%s", spam, level, 0, ref.c_str());
            ReportResultToHost(hostWindow, PLUGIN_RESULT, result, logFlag);
        }

        Verdict verdict(hostWindow, logFlag, ctl, messagePath);
        // Bulk spam (3) is recorded but refused only when RefuseBulkMail is also on; confirmed
        // spam (4) needs RefuseSpam alone.
        if (spam == 4 || spam == 3) {
            verdict.Found("SpamResult");
            if (SettingBool("RefuseSpam", true) && (spam == 4 || SettingBool("RefuseBulkMail", false)))
                verdict.Refuse(IDS_REFUSE_SPAM, "SpamResult", closeConnection);
        }
        // Findings are independent, so several refusals can run; each rewrites ErrorMessage,
        // leaving the last one's text, e.g. the virus text when spam and virus are both refused.
        if (level >= 1 && level <= 3) {
            verdict.Found("VirusResult");
            if (SettingBool("RefuseVirus", true))
                verdict.Refuse(IDS_REFUSE_VIRUS, "VirusResult", closeConnection);
        }
        if (iwf) {
            verdict.Found("IWFResult");
            if (SettingBool("RefuseIWF", true))
                verdict.Refuse(IDS_REFUSE_IWF, "IWFResult", closeConnection);
        }
    } catch (const ASAPSDK::CException& ex) {
        LogError(hostWindow, ex.GetDescription(), logFlag);
        // The separator always goes with flag 1, whatever the error line's flag.
        LogToHost(hostWindow, "----------", 1);
    } catch (const std::exception& ex) {
        LogError(hostWindow, ex.what(), logFlag);
        LogToHost(hostWindow, "----------", 1);
    } catch (...) {
        LogError(hostWindow, "unexpected failure.", logFlag);
        LogToHost(hostWindow, "----------", 1);
    }
}

}  // namespace brenvik
