/*
 * Lists the dial-up phone-book entry names through the remote access library, which is loaded when
 * the object is built and held in ras_ for its lifetime. The enumeration entry point is looked up
 * on each call and then called twice: first with a one-record buffer to learn the size needed,
 * then with a buffer of that size.
 */
#include "RasDialer.h"
#include <ras.h>
#include <raserror.h>
#include <cstdio>
#include <cstring>

static_assert(sizeof(RASENTRYNAMEA) == 532, "one phone-book record is 532 bytes");

namespace {
typedef DWORD(WINAPI* RasEnumEntriesFn)(LPCSTR, LPCSTR, LPRASENTRYNAMEA, LPDWORD, LPDWORD);
}

CRasDialer::CRasDialer() : ras_(::LoadLibraryA("RASAPI32.dll")) {}

CRasDialer::~CRasDialer() = default;

void CRasDialer::GetEntryNames(std::vector<std::string>& names) {
    if (!ras_) return;
    auto enumEntries = reinterpret_cast<RasEnumEntriesFn>(
        reinterpret_cast<void*>(::GetProcAddress(ras_.get(), "RasEnumEntriesA")));
    if (!enumEntries) return;

    const DWORD record = sizeof(RASENTRYNAMEA);
    std::vector<BYTE> buffer(record, 0);
    // The first record's dwSize tells the library which record layout to use, so it is set again
    // after the buffer is regrown, because assign zeroes it.
    reinterpret_cast<RASENTRYNAMEA*>(buffer.data())->dwSize = record;
    DWORD bytes = record;
    DWORD count = 0;
    DWORD rc = enumEntries(nullptr, nullptr, reinterpret_cast<RASENTRYNAMEA*>(buffer.data()), &bytes, &count);
    if (rc == ERROR_BUFFER_TOO_SMALL) {
        // The library told how much it needs; never less than one record.
        if (bytes < record) bytes = record;
        buffer.assign(bytes, 0);
        reinterpret_cast<RASENTRYNAMEA*>(buffer.data())->dwSize = record;
    }
    // When one record was enough, the second call just enumerates again into the same buffer.
    count = 0;
    rc = enumEntries(nullptr, nullptr, reinterpret_cast<RASENTRYNAMEA*>(buffer.data()), &bytes, &count);
    if (rc != 0) {
        std::printf("RasEnumEntries failed: Error %d\n", static_cast<int>(rc));
        std::fflush(stdout);
        return;
    }
    // Never read past what the buffer holds, whatever count says.
    size_t fit = buffer.size() / record;
    if (count > fit) count = static_cast<DWORD>(fit);
    for (DWORD i = 0; i < count; ++i) {
        const auto* e = reinterpret_cast<const RASENTRYNAMEA*>(buffer.data() + i * record);
        // strnlen keeps a name that fills its whole field without a terminator inside the record.
        names.emplace_back(e->szEntryName, strnlen(e->szEntryName, sizeof(e->szEntryName)));
    }
}
