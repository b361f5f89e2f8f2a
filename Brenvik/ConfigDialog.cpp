#include "ConfigDialog.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "Brenvik.h"
#include "BrenvikModule.h"
#include "BrenvikRes.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "Raii.h"
#include "StringUtil.h"
#include "SuiteMessages.h"

namespace brenvik {

namespace {

// A rules line is read up to this many characters; the rest is not looked at.
constexpr size_t kScoreLineLimit = 1024;

struct DialogState {
    HWND dialog = nullptr;
    HWND owner = nullptr;          // receives PLUGIN_CONFIG_CHANGED
    std::string spamScore;         // as read when the dialog opened
    std::string iwfScore;
};

DialogState& Dlg()
{
    static DialogState state;
    return state;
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

void OnInit(HWND dialog)
{
    const ModuleState& m = Module();
    CenterWindowOnParent(dialog);
    Check(dialog, IDC_ENABLE, PluginEnabled());
    Check(dialog, IDC_LOG_ACTIVITY, SettingBool("InlineFuncUsesPluginLog", true));
    Check(dialog, IDC_NON_AUTH_ONLY, SettingBool("NonAuthOnly", true));
    Check(dialog, IDC_SKIP_TRUSTED_IPS, SettingBool("SkipTrustedIPs", true));
    Check(dialog, IDC_USE_EXCLUDE_LIST, SettingBool("UseExcludeList", true));
    Check(dialog, IDC_SKIP_APPROVED, SettingBool("SkipPathOrCryptoApproved", true));
    Check(dialog, IDC_REFUSE_BULK, SettingBool("RefuseBulkMail", false));
    Check(dialog, IDC_CLOSE_CONNECTION, SettingBool("CloseConnection", true));

    DialogState& d = Dlg();
    ReadScore(kSpamScoreRule, d.spamScore, "2.5", m.rulesFile);
    ReadScore(kIwfScoreRule, d.iwfScore, "2.5", m.rulesFile);
    ::SetDlgItemTextA(dialog, IDC_SPAM_SCORE, d.spamScore.c_str());
    ::SetDlgItemTextA(dialog, IDC_IWF_SCORE, d.iwfScore.c_str());

    const bool spam = SettingBool("RefuseSpam", true);
    Check(dialog, IDC_SPAM_BLOCK, spam);
    Check(dialog, IDC_SPAM_ACCEPT, !spam);
    const bool iwf = SettingBool("RefuseIWF", true);
    Check(dialog, IDC_IWF_BLOCK, iwf);
    Check(dialog, IDC_IWF_ACCEPT, !iwf);
    const bool virus = SettingBool("RefuseVirus", true);
    Check(dialog, IDC_VIRUS_BLOCK, virus);
    Check(dialog, IDC_VIRUS_QUARANTINE, !virus);
    UpdateControlStates(dialog);
}

void Close(HWND dialog)
{
    DialogState& d = Dlg();
    ::DestroyWindow(dialog);
    if (d.dialog == dialog)
        d.dialog = nullptr;
}

void OnOk(HWND dialog)
{
    const ModuleState& m = Module();
    DialogState& d = Dlg();
    if (SharedSettingsBlock* b = m.block) {
        b->Enable = Checked(dialog, IDC_ENABLE) ? 1 : 0;
        b->InlineFuncUsesPluginLog = Checked(dialog, IDC_LOG_ACTIVITY) ? 1 : 0;
    }
    for (const BoxKey& box : kWrittenBoxes)
        IniWriteBool(BRENVIK_SETTINGS_SECTION, box.key, Checked(dialog, box.id), m.settingsFile.c_str());

    const std::string spam = ScoreText(DialogText(dialog, IDC_SPAM_SCORE));
    const std::string iwf = ScoreText(DialogText(dialog, IDC_IWF_SCORE));
    bool changed = false;
    WriteScore(kSpamScoreRule, spam.c_str(), m.rulesFile);
    changed |= !EqualsNoCase(spam, d.spamScore);
    WriteScore(kIwfScoreRule, iwf.c_str(), m.rulesFile);
    changed |= !EqualsNoCase(iwf, d.iwfScore);

    if (d.owner) {
        static const char kSection[] = BRENVIK_SETTINGS_SECTION;
        COPYDATASTRUCT cds;
        cds.dwData = PLUGIN_CONFIG_CHANGED;
        cds.cbData = sizeof kSection - 1;
        cds.lpData = const_cast<char*>(kSection);
        ::SendMessageA(d.owner, WM_PLUGIN_DATA, 0, reinterpret_cast<LPARAM>(&cds));
    }
    if (changed) {
        raii::FileHandle trigger(::CreateFileA((m.hostFolder + "QMSPAMD.SEM").c_str(), GENERIC_WRITE, 0, nullptr,
                                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (trigger) {
            DWORD written = 0;
            ::WriteFile(trigger.get(), "1", 1, &written, nullptr);
        }
    }
    Close(dialog);
}

}  // namespace

void UpdateControlStates(HWND dialog)
{
    const bool on = Checked(dialog, IDC_ENABLE);
    for (int id : kOptionControls)
        ::EnableWindow(::GetDlgItem(dialog, id), on ? TRUE : FALSE);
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
        default:
            return FALSE;
        }
    } catch (...) {
        return FALSE;
    }
}

namespace {

// The lines of the rules file; a CR, an LF or a CR LF ends a line. False when
// the file cannot be opened or read.
bool ReadRulesLines(const std::string& rulesFile, std::vector<std::string>& lines)
{
    lines.clear();
    std::ifstream in(rulesFile, std::ios::binary);
    if (!in.is_open())
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return false;
    const std::string text = content.str();
    size_t start = 0;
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

}  // namespace

std::string ScoreText(const std::string& typed)
{
    return typed.substr(0, typed.find_first_of("\r\n"));
}

std::string ReadScore(const char* rule, std::string& value, const char* defaultValue, const std::string& rulesFile)
{
    value = defaultValue ? defaultValue : "";
    std::vector<std::string> lines;
    if (!rule || !ReadRulesLines(rulesFile, lines))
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

bool WriteScore(const char* rule, const char* value, const std::string& rulesFile)
{
    if (!rule || !value)
        return false;
    std::vector<std::string> lines;
    if (!ReadRulesLines(rulesFile, lines))
        return false;
    const std::string ruleText = rule;
    const std::string score = ScoreText(value);
    std::string out;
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
    ok = ::CloseHandle(file.release()) && ok;
    if (ok)
        ok = ::MoveFileExA(work.c_str(), rulesFile.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    if (!ok)
        ::DeleteFileA(work.c_str());
    return ok;
}

void ShowConfigDialog(HWND parent)
{
    DialogState& d = Dlg();
    if (!d.dialog || !::IsWindow(d.dialog)) {
        d.owner = parent;
        d.dialog = ::CreateDialogParamA(Module().instance, MAKEINTRESOURCEA(IDD_FLAREWATCH), parent,
                                        ConfigDialogProc, 0);
        if (!d.dialog) {
            ::MessageBoxA(parent, "An error occured attempting to create the configuration dialog box.",
                          "Program Error", MB_OK | MB_ICONERROR);
            return;
        }
    }
    ::ShowWindow(d.dialog, SW_SHOW);
}

HWND ConfigDialogWindow() { return Dlg().dialog; }

}  // namespace brenvik
