#include "ConfigDialog.h"

#include <cstring>
#include <vector>

#include "Brenvik.h"
#include "BrenvikModule.h"
#include "BrenvikRes.h"
#include "FileReplace.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "Raii.h"
#include "StringUtil.h"
#include "SuiteMessages.h"

namespace brenvik {

namespace {

// A rules line is read up to this many characters; the rest is not looked at.
constexpr size_t kScoreLineLimit = 1024;

// Sent by the shut-down: the dialog ends as with Cancel.
constexpr UINT kEndDialogMessage = WM_APP + 0x101;
// Posted by the opening when a file could not be read: said once the dialog is shown.
constexpr UINT kUnreadMessage = WM_APP + 0x102;
// How long the shut-down waits for the dialog to end.
constexpr DWORD kDialogEndWaitMs = 10000;
// How long FlarewatchConfig waits for the dialog's thread to create it, and
// how long OK waits for the owner to take PLUGIN_CONFIG_CHANGED.
constexpr DWORD kDialogCreateWaitMs = 30000;
constexpr DWORD kOwnerSendTimeoutMs = 10000;
// A file another program holds for a moment without sharing it is waited
// for this long, in steps, before it counts as unreadable.
constexpr DWORD kReadPatienceMs = 2000;
constexpr DWORD kReadStepMs = 20;

constexpr const char kBoxCaption[] = "Program Error";
constexpr const char kDialogErrorPrefix[] = "*  Flarewatch Protection Error: ";

// What the opening could make of the rules file.
enum class RulesState { Read, Missing, Unreadable };

// The dialog runs on a thread of its own that holds a reference to this
// library: an unload while the dialog is open leaves the library mapped
// until the dialog has ended and its thread has left the library's code.
struct DialogState {
    raii::CriticalSection lock;               // guards dialog, thread and owner
    HWND dialog = nullptr;
    DWORD thread = 0;              // the dialog's thread
    bool starting = false;         // a FlarewatchConfig call is bringing the dialog up
    bool endAtStart = false;       // a shut-down came meanwhile: the dialog ends once it is there
    HWND owner = nullptr;          // receives PLUGIN_CONFIG_CHANGED
    // The rest belongs to the dialog's thread.
    std::string spamScore;         // as read when the dialog opened, then as last written
    std::string iwfScore;
    bool settingsRead = true;      // the settings file could be read (or there was none) at opening
    RulesState rules = RulesState::Read;
    bool triggerPending = false;   // a changed score was written, the trigger file not yet
};

// The dialog's thread may outlive the globals at the process's exit; an
// unload (no dialog is left then) frees it (see UnloadFreed).
UnloadFreed<DialogState> g_dialog;

DialogState& Dlg() { return *g_dialog; }

HWND OwnerWindow()
{
    DialogState& d = Dlg();
    raii::CsLock g(d.lock);
    return d.owner;
}

// The controls that follow box 1002.
const int kOptionControls[] = {IDC_SPAM_BLOCK,   IDC_REFUSE_BULK,      IDC_CLOSE_CONNECTION, IDC_SPAM_ACCEPT,
                               IDC_VIRUS_BLOCK,  IDC_VIRUS_QUARANTINE, IDC_IWF_BLOCK,        IDC_IWF_ACCEPT,
                               IDC_LOG_ACTIVITY, IDC_NON_AUTH_ONLY,    IDC_SKIP_TRUSTED_IPS, IDC_SKIP_APPROVED,
                               IDC_USE_EXCLUDE_LIST, IDC_SPAM_SCORE,   IDC_IWF_SCORE};

// The boxes written by OK, in order, with their keys.
struct BoxKey { int id; const char* key; };
const BoxKey kWrittenBoxes[] = {
    {IDC_ENABLE, "Enable"},           {IDC_SPAM_BLOCK, "RefuseSpam"},          {IDC_IWF_BLOCK, "RefuseIWF"},
    {IDC_REFUSE_BULK, "RefuseBulkMail"}, {IDC_CLOSE_CONNECTION, "CloseConnection"}, {IDC_VIRUS_BLOCK, "RefuseVirus"},
    {IDC_LOG_ACTIVITY, "InlineFuncUsesPluginLog"}, {IDC_NON_AUTH_ONLY, "NonAuthOnly"},
    {IDC_SKIP_TRUSTED_IPS, "SkipTrustedIPs"}, {IDC_USE_EXCLUDE_LIST, "UseExcludeList"},
    {IDC_SKIP_APPROVED, "SkipPathOrCryptoApproved"}};

bool Checked(HWND dialog, int id) { return ::IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
void Check(HWND dialog, int id, bool on) { ::CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }

// A trimmed line that is the rule's: the rule text (case ignored) followed by
// a blank, a tab or the line's end.
bool IsRuleLine(const std::string& line, const std::string& rule)
{
    if (!StartsWithNoCase(line, rule))
        return false;
    return line.size() == rule.size() || line[rule.size()] == ' ' || line[rule.size()] == '\t';
}

std::string Trimmed(std::string s)
{
    static const char kBlank[] = " \t\r\n";
    size_t first = s.find_first_not_of(kBlank);
    if (first == std::string::npos)
        return std::string();
    size_t last = s.find_last_not_of(kBlank);
    return s.substr(first, last - first + 1);
}

std::string DialogText(HWND dialog, int id)
{
    char text[256] = "";
    ::GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Opens a file for reading with the sharing the profile functions use, so
// that what this handle may do they may do too; a file held for a moment
// without sharing it is waited for, within a bound. Null, with the
// thread's last error, when it cannot be opened.
raii::FileHandle OpenToRead(const std::string& path)
{
    for (DWORD waited = 0;; waited += kReadStepMs) {
        raii::FileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file)
            return file;
        const DWORD error = ::GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) || waited >= kReadPatienceMs) {
            ::SetLastError(error ? error : ERROR_READ_FAULT);
            return file;
        }
        ::Sleep(kReadStepMs);
    }
}

bool ReadRulesLines(const std::string& rulesFile, std::vector<std::string>& lines, std::string* mark = nullptr);
std::string ScoreFromLines(const char* rule, const std::vector<std::string>& lines, const char* defaultValue);

void OnInit(HWND dialog)
{
    const ModuleState& m = Module();
    DialogState& d = Dlg();
    CenterWindowOnParent(dialog);
    d.triggerPending = false;
    // The settings file stays open while its boxes are read: a program that
    // would keep the profile functions from reading it cannot open it
    // meanwhile. A file that cannot be read is not taken for the defaults:
    // its boxes are greyed and OK writes none of them.
    {
        raii::FileHandle settings = OpenToRead(m.settingsFile);
        std::string bytes;
        const DWORD error = !settings ? ::GetLastError() : ReadToEnd(settings.get(), bytes) ? 0 : ::GetLastError();
        d.settingsRead = error == 0 || IsMissing(error);
        Check(dialog, IDC_ENABLE, PluginEnabled());
        Check(dialog, IDC_LOG_ACTIVITY, SettingBool("InlineFuncUsesPluginLog", true));
        Check(dialog, IDC_NON_AUTH_ONLY, SettingBool("NonAuthOnly", true));
        Check(dialog, IDC_SKIP_TRUSTED_IPS, SettingBool("SkipTrustedIPs", true));
        Check(dialog, IDC_USE_EXCLUDE_LIST, SettingBool("UseExcludeList", true));
        Check(dialog, IDC_SKIP_APPROVED, SettingBool("SkipPathOrCryptoApproved", true));
        Check(dialog, IDC_REFUSE_BULK, SettingBool("RefuseBulkMail", false));
        Check(dialog, IDC_CLOSE_CONNECTION, SettingBool("CloseConnection", true));
        const bool spam = SettingBool("RefuseSpam", true);
        Check(dialog, IDC_SPAM_BLOCK, spam);
        Check(dialog, IDC_SPAM_ACCEPT, !spam);
        const bool iwf = SettingBool("RefuseIWF", true);
        Check(dialog, IDC_IWF_BLOCK, iwf);
        Check(dialog, IDC_IWF_ACCEPT, !iwf);
        const bool virus = SettingBool("RefuseVirus", true);
        Check(dialog, IDC_VIRUS_BLOCK, virus);
        Check(dialog, IDC_VIRUS_QUARANTINE, !virus);
    }

    // Without a rules file the scores show the default; an unreadable one
    // shows none (greyed), and OK writes neither.
    std::vector<std::string> lines;
    if (ReadRulesLines(m.rulesFile, lines))
        d.rules = RulesState::Read;
    else
        d.rules = IsMissing(::GetLastError()) ? RulesState::Missing : RulesState::Unreadable;
    const bool scores = d.rules != RulesState::Unreadable;
    d.spamScore = scores ? ScoreFromLines(kSpamScoreRule, lines, "2.5") : std::string();
    d.iwfScore = scores ? ScoreFromLines(kIwfScoreRule, lines, "2.5") : std::string();
    ::SetDlgItemTextA(dialog, IDC_SPAM_SCORE, d.spamScore.c_str());
    ::SetDlgItemTextA(dialog, IDC_IWF_SCORE, d.iwfScore.c_str());
    UpdateControlStates(dialog);
    if (!d.settingsRead || !scores)
        ::PostMessageA(dialog, kUnreadMessage, 0, 0);
}

std::string Joined(const std::vector<std::string>& items, const char* separator)
{
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

// Said once the dialog is shown: which file could not be read, in a box over
// the dialog and in an error line to the host.
void ReportUnread(HWND dialog)
{
    const ModuleState& m = Module();
    const DialogState& d = Dlg();
    std::vector<std::string> paragraphs, lines;
    if (!d.settingsRead) {
        paragraphs.push_back("Flarewatch Protection could not read the settings file " + m.settingsFile +
                             ". Its options are greyed and OK does not save them.");
        lines.push_back("the settings dialog could not read " + m.settingsFile + "; its options are greyed and not saved.");
    }
    if (d.rules == RulesState::Unreadable) {
        paragraphs.push_back("Flarewatch Protection could not read the SpamAssassin rules file " + m.rulesFile +
                             ". The scores are greyed and OK does not save them.");
        lines.push_back("the settings dialog could not read " + m.rulesFile + "; the scores are greyed and not saved.");
    }
    if (paragraphs.empty())
        return;
    paragraphs.push_back(paragraphs.size() > 1 ? "Close this dialog and open it again once the files can be read."
                                               : "Close this dialog and open it again once the file can be read.");
    ::MessageBoxA(dialog, Joined(paragraphs, "\r\n\r\n").c_str(), kBoxCaption, MB_OK | MB_ICONERROR);
    const HWND owner = OwnerWindow();
    for (const std::string& line : lines)
        LogToHost(owner, (kDialogErrorPrefix + line).c_str(), PluginLogFlag());
}

// Ends the dialog and its thread's message loop.
void Close(HWND dialog)
{
    DialogState& d = Dlg();
    ::DestroyWindow(dialog);
    {
        raii::CsLock g(d.lock);
        if (d.dialog == dialog)
            d.dialog = nullptr;
    }
    ::PostQuitMessage(0);
}

void SendConfigChanged()
{
    HWND owner = OwnerWindow();
    if (!owner)
        return;
    static const char kSection[] = BRENVIK_SETTINGS_SECTION;
    COPYDATASTRUCT cds;
    cds.dwData = PLUGIN_CONFIG_CHANGED;
    cds.cbData = sizeof kSection - 1;
    cds.lpData = const_cast<char*>(kSection);
    // The owner lives on the host's thread: bounded, so a hung host does not hold the dialog.
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutA(owner, WM_PLUGIN_DATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, kOwnerSendTimeoutMs,
                          &answer);
}

// OK writes the settings file key by key, then the scores, and tells the
// host and its spam daemon only of what was written. What could not be
// written keeps the dialog open, said in a box and in error lines to the
// host; OK again tries once more.
void OnOk(HWND dialog)
{
    const ModuleState& m = Module();
    DialogState& d = Dlg();

    // After the first key that fails the rest are not tried (a file held by
    // another program would have each of them wait in vain): they count as
    // not saved. A key's value reaches the shared block only once it is in
    // the file, so that every process runs with what the file holds.
    std::vector<std::string> unsavedKeys;
    bool settingsWritten = false;
    for (const BoxKey& box : kWrittenBoxes) {
        if (!d.settingsRead && box.id != IDC_ENABLE)
            continue;   // never read: never written
        const bool on = Checked(dialog, box.id);
        if (!unsavedKeys.empty() ||
            !IniWriteBool(BRENVIK_SETTINGS_SECTION, box.key, on, m.settingsFile.c_str())) {
            unsavedKeys.push_back(box.key);
            continue;
        }
        settingsWritten = true;
        if (SharedSettingsBlock* b = m.block) {
            if (box.id == IDC_ENABLE)
                b->Enable = on ? 1 : 0;
            else if (box.id == IDC_LOG_ACTIVITY)
                b->InlineFuncUsesPluginLog = on ? 1 : 0;
        }
    }

    struct Score { int id; const char* rule; std::string& lastRead; };
    Score scores[] = {{IDC_SPAM_SCORE, kSpamScoreRule, d.spamScore}, {IDC_IWF_SCORE, kIwfScoreRule, d.iwfScore}};
    std::vector<std::string> unsavedScores;
    if (d.rules != RulesState::Unreadable) {
        for (Score& s : scores) {
            const std::string text = ScoreText(DialogText(dialog, s.id));
            const bool changed = !EqualsNoCase(text, s.lastRead);
            // Without a rules file at opening the default was never read:
            // only a typed score is written.
            if (d.rules == RulesState::Missing && !changed)
                continue;
            if (!WriteScore(s.rule, text.c_str(), m.rulesFile)) {
                unsavedScores.push_back(s.rule);
                continue;
            }
            s.lastRead = text;
            d.triggerPending = d.triggerPending || changed;
        }
    }

    if (settingsWritten)
        SendConfigChanged();
    const std::string trigger = m.hostFolder + "QMSPAMD.SEM";
    bool triggerFailed = false;
    if (d.triggerPending) {
        // Handed to the spam daemon: it carries its name only once it holds its "1".
        triggerFailed = ReplaceFileContent(trigger, "1", 1) != ERROR_SUCCESS;
        d.triggerPending = triggerFailed;
    }

    if (unsavedKeys.empty() && unsavedScores.empty() && !triggerFailed) {
        Close(dialog);
        return;
    }
    std::vector<std::string> paragraphs, lines;
    if (!unsavedKeys.empty()) {
        paragraphs.push_back("Flarewatch Protection could not save these settings to " + m.settingsFile + ":\r\n" +
                             Joined(unsavedKeys, "\r\n"));
        lines.push_back("the settings dialog could not save " + Joined(unsavedKeys, ", ") + " to " + m.settingsFile + ".");
    }
    if (!unsavedScores.empty()) {
        const bool missing = !PathExists(m.rulesFile);
        paragraphs.push_back("Flarewatch Protection could not save these scores to " + m.rulesFile +
                             (missing ? " (the file does not exist)" : "") + ":\r\n" + Joined(unsavedScores, "\r\n"));
        lines.push_back("the settings dialog could not save " + Joined(unsavedScores, ", ") + " to " + m.rulesFile +
                        (missing ? ", which does not exist." : "."));
    }
    if (triggerFailed) {
        paragraphs.push_back("Flarewatch Protection could not write " + trigger +
                             ", so the spam filter has not been told that a score changed.");
        lines.push_back("the settings dialog could not write " + trigger +
                        "; the spam filter was not told that a score changed.");
    }
    paragraphs.push_back("The dialog stays open: press OK to try again, or Cancel to close it.");
    const HWND owner = OwnerWindow();
    for (const std::string& line : lines)
        LogToHost(owner, (kDialogErrorPrefix + line).c_str(), PluginLogFlag());
    // A shut-down taken while the host was told may have ended the dialog.
    if (::IsWindow(dialog))
        ::MessageBoxA(dialog, Joined(paragraphs, "\r\n\r\n").c_str(), kBoxCaption, MB_OK | MB_ICONERROR);
}

}  // namespace

void UpdateControlStates(HWND dialog)
{
    const DialogState& d = Dlg();
    const bool on = Checked(dialog, IDC_ENABLE);
    for (int id : kOptionControls) {
        // What could not be read at opening stays greyed.
        const bool score = id == IDC_SPAM_SCORE || id == IDC_IWF_SCORE;
        const bool read = score ? d.rules != RulesState::Unreadable : d.settingsRead;
        ::EnableWindow(::GetDlgItem(dialog, id), on && read ? TRUE : FALSE);
    }
}

INT_PTR CALLBACK ConfigDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    try {
        switch (message) {
        case WM_INITDIALOG:
            OnInit(dialog);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
            case IDC_ENABLE:
                if (HIWORD(wParam) == BN_CLICKED)
                    UpdateControlStates(dialog);
                return TRUE;
            case IDOK:
                OnOk(dialog);
                return TRUE;
            case IDCANCEL:
                Close(dialog);
                return TRUE;
            default:
                return FALSE;
            }
        case kUnreadMessage:
            ReportUnread(dialog);
            return TRUE;
        case kEndDialogMessage:
            Close(dialog);
            return TRUE;
        default:
            return FALSE;
        }
    } catch (...) {
        return FALSE;
    }
}

namespace {

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

// The lines of the rules file; a CR, an LF or a CR LF ends a line. A leading
// UTF-8 byte-order mark is not part of the first line: it goes to *mark
// (empty without one). False, with the thread's last error, when the file
// cannot be opened or read.
bool ReadRulesLines(const std::string& rulesFile, std::vector<std::string>& lines, std::string* mark)
{
    lines.clear();
    if (mark)
        mark->clear();
    // Read through the platform, not iostreams: their first use on a thread
    // makes the threads runtime keep state of that thread beyond an unload.
    raii::FileHandle file = OpenToRead(rulesFile);
    if (!file)
        return false;
    std::string text;
    if (!ReadToEnd(file.get(), text))
        return false;
    size_t start = 0;
    if (text.compare(0, sizeof kUtf8Mark - 1, kUtf8Mark) == 0) {
        start = sizeof kUtf8Mark - 1;
        if (mark)
            *mark = kUtf8Mark;
    }
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return true;
}

std::string ScoreFromLines(const char* rule, const std::vector<std::string>& lines, const char* defaultValue)
{
    std::string value = defaultValue ? defaultValue : "";
    if (!rule)
        return value;
    const std::string ruleText = rule;
    for (std::string line : lines) {
        if (line.size() > kScoreLineLimit)
            line.resize(kScoreLineLimit);
        line = Trimmed(line);
        if (IsRuleLine(line, ruleText)) {
            value = Trimmed(line.substr(ruleText.size()));
            if (value.size() > 255)
                value.resize(255);
            break;
        }
    }
    return value;
}

}  // namespace

std::string ScoreText(const std::string& typed)
{
    return typed.substr(0, typed.find_first_of("\r\n"));
}

std::string ReadScore(const char* rule, std::string& value, const char* defaultValue, const std::string& rulesFile)
{
    std::vector<std::string> lines;
    value = defaultValue ? defaultValue : "";
    if (rule && ReadRulesLines(rulesFile, lines))
        value = ScoreFromLines(rule, lines, defaultValue);
    return value;
}

bool WriteScore(const char* rule, const char* value, const std::string& rulesFile)
{
    if (!rule || !value)
        return false;
    std::vector<std::string> lines;
    std::string mark;
    if (!ReadRulesLines(rulesFile, lines, &mark))
        return false;
    const std::string ruleText = rule;
    const std::string score = ScoreText(value);
    std::string out = mark;
    bool matched = false;
    for (std::string line : lines) {
        line = Trimmed(line);
        if (IsRuleLine(line, ruleText)) {
            line = line.substr(0, ruleText.size()) + " " + score;
            matched = true;
        }
        out += line + "\r\n";
    }
    if (!matched)
        out += ruleText + " " + score + "\r\n";

    const std::string work = rulesFile + ".wrk";
    raii::FileHandle file(
        ::CreateFileA(work.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    bool ok = out.empty() || (::WriteFile(file.get(), out.data(), static_cast<DWORD>(out.size()), &written, nullptr) &&
                              written == out.size());
    ok = ok && ::FlushFileBuffers(file.get());
    ok = ::CloseHandle(file.release()) && ok;
    if (ok)
        ok = ::MoveFileExA(work.c_str(), rulesFile.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    if (!ok)
        ::DeleteFileA(work.c_str());
    return ok;
}

namespace {

// What FlarewatchConfig and the dialog's thread share until the dialog exists.
struct DialogStart {
    HWND parent = nullptr;
    HMODULE self = nullptr;        // the thread's reference to this library
    raii::Handle created;          // set once the creation's result is known
    HWND dialog = nullptr;
    DWORD error = 0;
    volatile LONG refs = 2;        // FlarewatchConfig's and the thread's
    void Release()
    {
        if (::InterlockedDecrement(&refs) == 0)
            delete this;
    }
};

void RunDialog(DialogStart* start)
{
    DialogState& d = Dlg();
    // The dialog shares the input state of its owner's thread (focus,
    // activation, capture), as a dialog on that thread would.
    const DWORD ownerThread = start->parent ? ::GetWindowThreadProcessId(start->parent, nullptr) : 0;
    const bool attached = ownerThread && ownerThread != ::GetCurrentThreadId() &&
                          ::AttachThreadInput(::GetCurrentThreadId(), ownerThread, TRUE);
    HWND dialog = ::CreateDialogParamA(Module().instance, MAKEINTRESOURCEA(IDD_FLAREWATCH), start->parent,
                                       ConfigDialogProc, 0);
    start->error = dialog ? 0 : ::GetLastError();
    start->dialog = dialog;
    bool ended = false;
    {
        raii::CsLock g(d.lock);
        d.dialog = dialog;
        d.thread = ::GetCurrentThreadId();
        d.starting = false;
        ended = d.endAtStart;
        d.endAtStart = false;
    }
    ::SetEvent(start->created.get());
    start->Release();
    if (!dialog) {
        if (attached)
            ::AttachThreadInput(::GetCurrentThreadId(), ownerThread, FALSE);
        return;
    }
    if (ended)
        Close(dialog);
    else
        ::ShowWindow(dialog, SW_SHOW);
    MSG msg;
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (!::IsWindow(dialog) || !::IsDialogMessageA(dialog, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }
    // A quit that did not come from the dialog's own end: it goes with this thread.
    if (::IsWindow(dialog))
        Close(dialog);
    if (attached)
        ::AttachThreadInput(::GetCurrentThreadId(), ownerThread, FALSE);
}

DWORD WINAPI DialogThread(void* param)
{
    auto* start = static_cast<DialogStart*>(param);
    HMODULE self = start->self;
    try {
        RunDialog(start);
    } catch (...) {
    }
    ::FreeLibraryAndExitThread(self, 0);
    return 0;
}

// Waits for an object, dispatching this thread's messages meanwhile; false
// when the bound passed first or the wait failed.
bool WaitPumping(HANDLE object, DWORD boundMs)
{
    const DWORD begin = ::GetTickCount();
    for (;;) {
        const DWORD spent = ::GetTickCount() - begin;
        if (spent >= boundMs)
            return false;
        DWORD r = ::MsgWaitForMultipleObjects(1, &object, FALSE, boundMs - spent, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0)
            return true;
        if (r != WAIT_OBJECT_0 + 1)
            return false;
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }
}

// Starts the dialog's thread and waits, pumping this thread's messages, until
// the dialog is created; the dialog or null (error set) when it could not be.
HWND CreateDialogThread(HWND parent, DWORD& error)
{
    error = 0;
    auto* start = new DialogStart;
    start->parent = parent;
    start->created.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!start->created ||
        !::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&DialogThread),
                              &start->self)) {
        error = ::GetLastError();
        delete start;
        return nullptr;
    }
    raii::Handle thread(::CreateThread(nullptr, 0, &DialogThread, start, 0, nullptr));
    if (!thread) {
        error = ::GetLastError();
        ::FreeLibrary(start->self);
        delete start;
        return nullptr;
    }
    // The owner's thread takes what creating an owned window sends it.
    HWND dialog = nullptr;
    if (WaitPumping(start->created.get(), kDialogCreateWaitMs)) {
        dialog = start->dialog;
        error = start->error;
    } else {
        error = WAIT_TIMEOUT;
    }
    start->Release();
    return dialog;
}

}  // namespace

void ShowConfigDialog(HWND parent)
{
    DialogState& d = Dlg();
    HWND dialog = nullptr;
    {
        raii::CsLock g(d.lock);
        if (d.dialog && ::IsWindow(d.dialog)) {
            dialog = d.dialog;
        } else if (d.starting) {
            // Another call (another thread's, or one whose wait dispatched
            // this call) is bringing the dialog up: it shows it.
            return;
        } else {
            d.owner = parent;
            d.starting = true;
            d.endAtStart = false;
        }
    }
    if (!dialog) {
        DWORD error = 0;
        dialog = CreateDialogThread(parent, error);
        if (!dialog) {
            // A creation still under way after the wait shows its dialog
            // (and ends the start) when it comes.
            if (error != WAIT_TIMEOUT) {
                {
                    raii::CsLock g(d.lock);
                    d.starting = false;
                    d.endAtStart = false;
                }
                ::MessageBoxA(parent, "An error occured attempting to create the configuration dialog box.",
                              "Program Error", MB_OK | MB_ICONERROR);
            }
            return;
        }
    }
    ::ShowWindow(dialog, SW_SHOW);
}

void MakeDialogState() { g_dialog.Make(); }
void FreeDialogState() { g_dialog.Free(); }

bool EndConfigDialog()
{
    DialogState& d = Dlg();
    HWND dialog = nullptr;
    DWORD threadId = 0;
    {
        raii::CsLock g(d.lock);
        dialog = d.dialog;
        threadId = d.thread;
        // A dialog still being created ends on its thread as soon as it is
        // there; the thread holds the library until then.
        if (d.starting)
            d.endAtStart = true;
    }
    if (!dialog || !::IsWindow(dialog))
        return true;
    raii::Handle thread(::OpenThread(SYNCHRONIZE, FALSE, threadId));
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutA(dialog, kEndDialogMessage, 0, 0, SMTO_NORMAL, kDialogEndWaitMs, &answer);
    // Its thread leaves this library's code right after.
    if (thread)
        return WaitPumping(thread.get(), kDialogEndWaitMs);
    return !::IsWindow(dialog);
}

HWND ConfigDialogWindow()
{
    DialogState& d = Dlg();
    raii::CsLock g(d.lock);
    return d.dialog;
}

}  // namespace brenvik
