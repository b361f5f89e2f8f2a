/*
 * Wraps the engine binding in a scanner object, used in the order LoadEngine, InitEngine, scans,
 * DeinitEngine, UnloadEngine. LoadEngine loads the engine library from the folder in the
 * registry's AppPath. InitEngine then starts the engine with its bases and a temporary folder, and
 * a process-wide count lets only the last started scanner stop it. Each scan registers a session
 * under an id, hands the object to the engine and waits for the event callback to complete that
 * session. It then maps the engine's status to a result code and text.
 */
#include "AVScanner.h"

#include "AntiVirusModule.h"
#include "DebugText.h"
#include "EngineBinding.h"
#include "FileUtil.h"
#include "HostUserApi.h"
#include "IniFile.h"
#include "OrvaneAntiVirus.h"
#include "Registry.h"
#include "ScanSessions.h"
#include "StringUtil.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// The number of scanners whose InitEngine started the engine; DeinitEngine stops the engine only
// while this is 1.
volatile LONG g_engineInitCount = 0;

// Passed to the engine with every scan: 300000 ms, five minutes.
constexpr DWORD kEngineScanTimeoutMs = 300000;
// The attempt counter rises before the comparison, so failures 1 to 14 are retried and the 15th
// call's failure ends the loop: at most 15 calls.
constexpr int kMaxAccessDeniedAttempts = 15;
// CopyDetail writes up to 1022 bytes and a terminator at index 1022, so a result buffer must hold
// 1023 bytes.
constexpr size_t kResultTextCopy = 1022;

// The temporary folder for the engine: the host's "Temp" setting, by default
// the host's folder (cut before "\App") followed by "\Queues\Temp\".
std::string HostTempFolder() {
    char hostFolder[260];
    // When the path cannot be read the folder is empty and the fallback becomes just
    // "\Queues\Temp\".
    if (ReadHostAppPath(HOST_REGISTRY_KEY, hostFolder, sizeof hostFolder) != 0) hostFolder[0] = 0;
    CutAtTextNoCase(hostFolder, "\\App", false);
    char fallback[260];
    std::snprintf(fallback, sizeof fallback, "%s\\Queues\\Temp\\", hostFolder);

    char temp[260];
    std::snprintf(temp, sizeof temp, "%s", fallback);
    EnsureHostUserApi();
    const HostUserApiTable& api = HostUserApi();
    // The host's setting is read only when the user-API library resolved QM_GetStringKey;
    // otherwise temp keeps the fallback.
    if (api.module && api.QM_GetStringKey)
        api.QM_GetStringKey("Directories", "Temp", fallback, temp, sizeof temp, 0);
    // Keeps the text terminated even if the host filled the whole buffer.
    temp[sizeof temp - 1] = 0;
    return temp;
}

// Length of a NUL-terminated text, 64 bytes a step with SSE2 (which every
// x86 the suite runs on has; the run time's strlen goes byte by byte here,
// which costs a large buffer scan a good part of what the engine's own search
// costs). Aligned loads never cross into another page, and a step of four
// loads is taken only while all four lie in one page.
#if defined(__GNUC__) && defined(__i386__)
__attribute__((target("sse2")))
#endif
size_t TextLength(const char* text) {
    const char* p = text;
    // Goes byte by byte until p is 16-aligned, because _mm_load_si128 needs aligned addresses.
    while (reinterpret_cast<uintptr_t>(p) % 16 != 0) {
        if (*p == 0) return static_cast<size_t>(p - text);
        ++p;
    }
    constexpr uintptr_t kPage = 4096;
    const __m128i zero = _mm_setzero_si128();
    const __m128i* v = reinterpret_cast<const __m128i*>(p);
    for (;;) {
        // The four-load step needs the offset within the page to be at most 4032, so all 64 bytes
        // lie in that page; at offset 4048 single blocks are tested at 4048, 4064 and 4080 before
        // the next page.
        if ((reinterpret_cast<uintptr_t>(v) & (kPage - 1)) <= kPage - 64) {
            const __m128i lowest = _mm_min_epu8(_mm_min_epu8(_mm_load_si128(v), _mm_load_si128(v + 1)),
                                                _mm_min_epu8(_mm_load_si128(v + 2), _mm_load_si128(v + 3)));
            // The byte-wise minimum of the four blocks has a zero byte exactly when one of them
            // does.
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(lowest, zero)) == 0) {
                v += 4;
                continue;
            }
        }
        // Bit i of the mask is set when byte i of this block is zero; a zero at byte 5 gives mask
        // 0x20 and ctz 5, added to the block's offset.
        const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(v), zero));
        if (zeros != 0)
            return static_cast<size_t>(reinterpret_cast<const char*>(v) - text) + __builtin_ctz(static_cast<unsigned>(zeros));
        ++v;
    }
}

void CopyDetail(char* resultText, const std::string& detail) {
    // Clears the copied range first; a detail longer than 1022 bytes is cut.
    std::memset(resultText, 0, kResultTextCopy);
    std::memcpy(resultText, detail.data(), std::min(detail.size(), kResultTextCopy));
    resultText[kResultTextCopy] = 0;
}

}  // namespace

LONG EngineInitCount() { return g_engineInitCount; }

// Folds the engine's statuses into four codes: clean, found (infected or warning), suspicious, and
// not scanned for six reasons; every other status gives 7756.
int ResultCodeForStatus(LONG status) {
    switch (status) {
    case KAV_STATUS_CLEAN: return 7750;
    case KAV_STATUS_INFECTED:
    case KAV_STATUS_WARNING: return 7751;
    case KAV_STATUS_SUSPICIOUS: return 7758;
    case KAV_STATUS_NOT_SCANNED:
    case KAV_STATUS_SKIPPED:
    case KAV_STATUS_ENCRYPTED:
    case KAV_STATUS_CORRUPTED:
    case KAV_STATUS_ACCESS_DENIED:
    case KAV_STATUS_PASSWORD_PROTECTED: return 7757;
    default: return 7756;  // 8, negative values, values above 10
    }
}

// Only these three statuses have fixed text; Scan writes it over the engine's detail.
const char* FixedResultText(LONG status) {
    switch (status) {
    case KAV_STATUS_CORRUPTED: return "corrupted";
    case KAV_STATUS_ACCESS_DENIED: return "access denied";
    case KAV_STATUS_PASSWORD_PROTECTED: return "password-protected";
    default: return nullptr;
    }
}

DefinitionInfo ReadDefinitionInfo() {
    DefinitionInfo info{};
    // The engine version and date are fixed texts; only the record count and the date come from
    // the engine's kavef14.
    std::snprintf(info.engineVersion, sizeof info.engineVersion, "%d.%d.%d.%d", 8, 3, 4, 4);
    std::snprintf(info.engineDate, sizeof info.engineDate, "%s", "N/A");
    KavBasesInfo bases{};
    EngineApi().kavef14(&bases);
    std::snprintf(info.count, sizeof info.count, "%ld", static_cast<long>(bases.recordCount));
    // Formatted month/day/year, so month 3 and day 9 give "3/9/" followed by the year.
    std::snprintf(info.date, sizeof info.date, "%ld/%ld/%ld", static_cast<long>(bases.month),
                  static_cast<long>(bases.day), static_cast<long>(bases.year));
    return info;
}

KAVScanner::KAVScanner(KavEventCallback callback) : callback_(callback) {}

bool KAVScanner::LoadEngine() {
    if (loaded_) return true;
    // Without the common-files folder nothing is loaded and the scanner is marked unusable.
    if (!IsCommonFolderPresent()) {
        valid_ = loaded_ = false;
        return false;
    }
    std::string folder = RegGetStdString("", "AppPath", "", kAntiVirusKey, 0);
    AppendCharIfMissing(folder, '\\');
    // The process's current directory is set to the engine folder before the library is loaded.
    SetCurrentDirectoryA(folder.c_str());
    if (!LoadEngineLibraryA(folder.c_str())) {
        std::snprintf(lastError_, sizeof lastError_, "%s", "Could not load AV engine!");
        valid_ = loaded_ = false;
        return false;
    }
    valid_ = loaded_ = true;
    return true;
}

bool KAVScanner::InitEngine() {
    // Needs a successful LoadEngine, which sets valid_.
    if (!valid_) return false;
    if (initialised_) return true;
    // Without the common-files folder the engine is not started or counted, yet automatic reload
    // is still requested and the scanner is marked initialised.
    if (IsCommonFolderPresent()) {
        std::string dataFolder = RegGetStdString("AVCommon", "Folder", "", kAntiVirusKey, 0);
        AppendCharIfMissing(dataFolder, '\\');
        std::string basesFolder = dataFolder + "bases";
        std::string tempFolder = HostTempFolder();
        settingsFile_ = RegGetStdString("", "CommonFilesPath", "", kAntiVirusKey, 0);
        AppendCharIfMissing(settingsFile_, '\\');
        settingsFile_ += "antivirus.ini";
        CreateDirectoryTree(tempFolder.c_str());
        // InProc in antivirus.ini defaults to true, choosing the in-process engine.
        LONG mode = IniGetBool("AVEngine", "InProc", true, settingsFile_.c_str())
                        ? KAV_ENGINE_IN_PROCESS : KAV_ENGINE_OUT_OF_PROCESS;

        int attempts = 0;
        KAVRESULT r;
        for (;;) {
            r = EngineApi().kavef53(tempFolder.c_str(), basesFolder.c_str(), mode, 0, 0, 0,
                                    callback_, dataFolder.c_str(), 1);
            // Any non-negative result is success; only access denied leads to a retry, after
            // initRetryWaitMs.
            if (r >= 0) break;
            if (r == KAV_E_ACCESS_DENIED) {
                DebugText("Access denied!");
                if (++attempts < kMaxAccessDeniedAttempts) {
                    DebugText("Retrying initialization!");
                    Sleep(Timings().initRetryWaitMs);
                    continue;
                }
            } else if (r == KAV_E_LOADER_NOT_FOUND) {
                DebugText("Loader not found!");
            } else if (r == KAV_E_BASES_NOT_FOUND) {
                DebugText("Bases not found!");
            }
            break;
        }
        if (r < 0) {
            DebugText("Initialization failed. Result code 0x%lx", static_cast<unsigned long>(r));
            valid_ = initialised_ = false;
            return false;
        }
        // Counted only here, so DeinitEngine balances exactly the starts this scanner made.
        InterlockedIncrement(&g_engineInitCount);
        countedInit_ = true;
    }
    // A failure to enable automatic reload does not fail initialisation.
    if (EngineApi().kavef38(1) >= 0) DebugText("Castrel enabled AutoReload");
    valid_ = initialised_ = true;
    return true;
}

// The end of the engine follows what this scanner started, whether or not the
// common-files folder is still there: an engine left running would call into
// a library that is about to go away.
bool KAVScanner::DeinitEngine() {
    if (loaded_ && initialised_ && countedInit_) {
        // The last counted scanner stops the engine before the count drops to zero.
        if (g_engineInitCount == 1) EngineApi().kavef30();
        InterlockedDecrement(&g_engineInitCount);
        countedInit_ = false;
    }
    return true;
}

bool KAVScanner::UnloadEngine() {
    // Any exception from unloading becomes false, and loaded_ then stays true.
    try {
        if (loaded_) {
            UnloadEngineLibrary();
            loaded_ = false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

void KAVScanner::GetErrorText(KAVRESULT, char* text) {
    // The result code is ignored; the text depends only on whether loading and initialisation both
    // succeeded.
    std::strcpy(text, loaded_ && initialised_ ? "Unexpected error" : "Could not initialize AntiVirus!");
}

int KAVScanner::ScanFile(const char* path, char* resultText, bool fullScan) {
    return Scan(true, path, resultText, fullScan);
}

int KAVScanner::ScanMemory(const char* text, char* resultText, bool fullScan) {
    return Scan(false, text, resultText, fullScan);
}

int KAVScanner::Scan(bool isFile, const char* object, char* resultText, bool fullScan) {
    if (!loaded_ || !initialised_) return AV_RESULT_NOT_READY;
    LONG status = KAV_STATUS_NOT_SCANNED;
    // Without the common-files folder the engine is not called and the not-scanned code 7757 is
    // returned.
    if (!IsCommonFolderPresent()) return ResultCodeForStatus(status);
    try {
        if (!object || !resultText) throw std::invalid_argument("scan argument");
        // The session is in the table before the engine is called, so the callback can find the
        // id; only file scans store the path as its object name.
        SessionEntry entry(SessionTable(), isFile ? object : nullptr);
        const DWORD id = entry.id();
        if (isFile) DebugText("start scanning id %lu - %s", id, object);
        else DebugText("start scanning id %lu", id);

        const LONG scanMode = fullScan ? KAV_SCAN_MODE_FULL : KAV_SCAN_MODE_QUICK;
        // A buffer's length is its text length, without the terminator.
        KAVRESULT r = isFile
            ? EngineApi().kavef05(object, KAV_OBJECT_TYPE_DEFAULT, scanOptions_, scanMode,
                                  kEngineScanTimeoutMs, id, 0, 0)
            : EngineApi().kavef07(object, static_cast<DWORD>(TextLength(object)),
                                  KAV_OBJECT_TYPE_DEFAULT, scanOptions_, scanMode,
                                  kEngineScanTimeoutMs, id, 0, 0);
        // Returning here leaves the session to the entry's destructor.
        if (r < 0) {
            GetErrorText(r, lastError_);
            DebugText("error 1");
            return AV_RESULT_SCAN_FAILED;  // the entry releases the session
        }
        // This wait uses scanWaitMs, separate from the timeout handed to the engine.
        if (!entry.Wait(Timings().scanWaitMs, status)) {
            DebugText("error 2");
            if (isFile) DebugText("end scanning id %lu - %s", id, object);
            else DebugText("end scanning id %lu", id);
            return AV_RESULT_SCAN_FAILED;
        }
        CopyDetail(resultText, entry.Detail());
        if (isFile) DebugText("end scanning id %lu - %s", id, object);
        else DebugText("end scanning id %lu", id);
    } catch (...) {
        // Any exception, including the null-argument check, yields the code for KAV_STATUS_ERROR.
        return ResultCodeForStatus(KAV_STATUS_ERROR);
    }
    // For corrupted, access-denied and password-protected objects the fixed text replaces the
    // detail copied above.
    const char* fixed = FixedResultText(status);
    if (fixed) std::strcpy(resultText, fixed);
    return ResultCodeForStatus(status);
}

bool KAVScanner::GetVersionInfo(char* engineVersion, char* engineDate, char* definitionCount,
                                char* definitionDate) {
    if (!loaded_ || !initialised_) return false;
    if (!engineVersion || !engineDate || !definitionCount || !definitionDate) return false;
    DefinitionInfo info = ReadDefinitionInfo();
    // The buffers must be large enough for the DefinitionInfo fields; strcpy takes no size.
    std::strcpy(engineVersion, info.engineVersion);
    std::strcpy(engineDate, info.engineDate);
    std::strcpy(definitionCount, info.count);
    std::strcpy(definitionDate, info.date);
    DebugText("Engine ver: %s\nDef count: %s\nDef date: %s", info.engineVersion, info.count, info.date);
    return true;
}

bool KAVScanner::GetVersionSummary(char* text, size_t size) {
    if (!loaded_ || !initialised_ || !text || size == 0) return false;
    DefinitionInfo info = ReadDefinitionInfo();
    // snprintf cuts the summary to size bytes, terminator included.
    std::snprintf(text, size, "Engine Version: %s - Engine Date: %s\nViruses Database: %s - Last Update: %s\n",
                  info.engineVersion, info.engineDate, info.count, info.date);
    return true;
}
