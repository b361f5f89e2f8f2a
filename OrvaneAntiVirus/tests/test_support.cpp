/*
 * Helpers shared by the wrapper tests. They collect the wrapper's debug texts into a mutex-guarded
 * list, read and write small files, and wrap directive bodies for the engine module. They also
 * bind that module's TestDouble_ steering exports and give each test a fresh folder tree, fresh
 * registry values and a freshly loaded engine. SetUp must run first; TearDown balances the init
 * count, restores timings and frees the module.
 */
#include "AvTestSupport.h"

#include "Registry.h"

#include <cstring>
#include <mutex>

namespace avt {

namespace {

std::mutex g_textLock;
std::vector<std::string> g_texts;

// Drops one trailing newline, so tests can compare texts exactly with CountTexts.
void RecordText(const char* text) {
    std::lock_guard<std::mutex> l(g_textLock);
    std::string t = text;
    if (!t.empty() && t.back() == '\n') t.pop_back();
    g_texts.push_back(t);
}

// Copies the FARPROC bytes into the typed pointer, which avoids a direct cast between function
// pointer types. Returns false when the export is missing.
template <typename Fn>
bool Resolve(HMODULE m, const char* name, Fn& fn) {
    FARPROC p = GetProcAddress(m, name);
    std::memcpy(&fn, &p, sizeof fn);
    return fn != nullptr;
}

}  // namespace

std::string BinDir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // Keeps the folder including its final backslash, so file names can be appended directly.
    std::string s(path, n);
    return s.substr(0, s.find_last_of('\\') + 1);
}

std::string ReadFileText(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
    CloseHandle(h);
    return out;
}

void WriteFileText(const std::string& path, const std::string& text) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD put = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
    CloseHandle(h);
}

// A directive is KAVE8_DIRECTIVE_OPEN, the body and a closing brace. The engine module reads it
// from the scanned content.
std::string Directive(const std::string& body) { return std::string(KAVE8_DIRECTIVE_OPEN) + body + "}"; }

void ClearTexts() {
    std::lock_guard<std::mutex> l(g_textLock);
    g_texts.clear();
}

std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> l(g_textLock);
    return g_texts;
}

int CountTexts(const std::string& text) {
    int n = 0;
    for (const auto& t : Texts()) n += t == text;
    return n;
}

bool HasTextStartingWith(const std::string& prefix) {
    for (const auto& t : Texts())
        if (t.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// Stops at the first missing export. The module is stored even on failure, so ReleaseEngine can
// still free it.
bool Kave8::Bind(HMODULE m) {
    module = m;
    return m && Resolve(m, "TestDouble_Reset", Reset) &&
           Resolve(m, "TestDouble_SetInitResults", SetInitResults) &&
           Resolve(m, "TestDouble_SetUnloadPositives", SetUnloadPositives) &&
           Resolve(m, "TestDouble_GetCallCount", CallCount) &&
           Resolve(m, "TestDouble_GetLastSequence", LastSequence) &&
           Resolve(m, "TestDouble_GetInitCall", InitCall) &&
           Resolve(m, "TestDouble_GetScanCalls", ScanCalls) &&
           Resolve(m, "TestDouble_SetReloadDelayMs", SetReloadDelayMs) &&
           Resolve(m, "TestDouble_SetBasesSettleMs", SetBasesSettleMs) &&
           Resolve(m, "TestDouble_GetThreadCount", ThreadCount) &&
           Resolve(m, "TestDouble_GetReloadCount", ReloadCount) &&
           Resolve(m, "TestDouble_IsVariant", IsVariant);
}

std::vector<Kave8ScanCall> Kave8::Scans() const {
    std::vector<Kave8ScanCall> calls(4096);
    LONG n = ScanCalls(calls.data(), static_cast<LONG>(calls.size()));
    // Keeps only the calls the module reported, capped at the 4096 slots offered.
    calls.resize(std::min<size_t>(static_cast<size_t>(n), calls.size()));
    return calls;
}

void AvFixture::SetUp() {
    avtest::RestoreTimings();
    avtest::SetDebugSink(RecordText);
    ClearTexts();

    // The process id, a per-process counter and the test name make each root distinct. Slashes
    // from parameterised test names become '_'.
    static int counter = 0;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::string(temp) + "oav" + std::to_string(GetCurrentProcessId()) + "_" +
            std::to_string(++counter) + "_" + info->name() + "\\";
    for (char& c : root_)
        if (c == '/') c = '_';
    common_ = root_ + "common";
    data_ = root_ + "data\\";
    bases_ = data_ + "bases";
    host_ = root_ + "host\\App";
    ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr)) << root_;
    CreateDirectoryA(common_.c_str(), nullptr);
    CreateDirectoryA(data_.c_str(), nullptr);
    CreateDirectoryA(bases_.c_str(), nullptr);
    CreateDirectoryA((root_ + "host").c_str(), nullptr);
    CreateDirectoryA(host_.c_str(), nullptr);

    // Removes the whole key tree first, so values written by earlier tests do not carry over.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane Technologies");
    ASSERT_TRUE(RegSetString("", "CommonFilesPath", common_.c_str(), kAntiVirusKey));
    ASSERT_TRUE(RegSetString("", "AppPath", BinDir().c_str(), kAntiVirusKey));
    ASSERT_TRUE(RegSetString("AVCommon", "Folder", data_.c_str(), kAntiVirusKey));
    ASSERT_TRUE(RegSetString("Quillmar", "AppPath", host_.c_str(), "SOFTWARE\\Orvane Technologies"));
    ASSERT_TRUE(RegSetString("Quillmar", "IniPath", (host_ + "\\host.ini").c_str(),
                             "SOFTWARE\\Orvane Technologies"));

    HMODULE m = LoadLibraryA((BinDir() + "kave8.dll").c_str());
    ASSERT_TRUE(kave_.Bind(m)) << "bin\\kave8.dll with its steering exports";
    kave_.Reset();
}

void AvFixture::TearDown() {
    while (avtest::UseCount() < 0) AV_Init();
    while (avtest::UseCount() > 0) AV_Uninit();
    avtest::SetDebugSink(nullptr);
    avtest::RestoreTimings();
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    ReleaseEngine();
    SetCurrentDirectoryA(BinDir().c_str());
}

void AvFixture::ReleaseEngine() {
    if (kave_.module) FreeLibrary(kave_.module);
    kave_ = Kave8();
}

std::string AvFixture::ResultOfMemoryScan(const std::string& text, int* code, bool fullScan) {
    char result[AV_RESULT_TEXT_SIZE];
    // Zero-filling means a scan that writes no text returns "".
    std::memset(result, 0, sizeof result);
    *code = AV_ScanMemory(text.c_str(), result, fullScan);
    return std::string(result);
}

}  // namespace avt
