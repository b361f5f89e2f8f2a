// lindrel_csv_export <log> <csv>: the viewer's load and CSV export of one
// file, for the outside reader's check. Exit code 0 when both succeeded.
// lindrel_csv_export --rows <csv>: rows written with WriteCsvRow directly,
// with line breaks inside fields that no log line can hold.
#include <windows.h>

#include <cstring>
#include <string>

#include "LindrelDoc.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    if (std::strcmp(argv[1], "--rows") == 0) {
        std::string out;
        WriteCsvRow(out, {"crlf\r\ninside", "lf\ninside", "plain"});
        WriteCsvRow(out, {"", "\"\r\n\"", ","});
        HANDLE f = ::CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return 4;
        DWORD written = 0;
        BOOL ok = ::WriteFile(f, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
        ::CloseHandle(f);
        return ok && written == out.size() ? 0 : 4;
    }
    CLindrelDoc doc;
    if (!doc.LoadLog(argv[1]))
        return 3;
    return doc.ExportCsv(argv[2]) ? 0 : 4;
}
