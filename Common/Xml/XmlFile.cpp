// Text files of the XML document class: opening with byte-order marks,
// reading blocks as UTF-8 and writing UTF-8 text in the file's encoding.
#include "XmlDocument.h"

#include "XmlCodePage.h"
#include "XmlTextConversion.h"

#include <cstdint>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <share.h>
#endif

namespace {

struct BomRow {
    const char* bytes;
    int length;
    const char* encoding;
    uint32_t flag;
};
const BomRow BomTable[] = {
    {"\xEF\xBB\xBF", 3, "UTF-8", XMLFILE_UTF8_BOM},
    {"\xFF\xFE", 2, "UTF-16LE", XMLFILE_UTF16LE},
    {"\xFE\xFF", 2, "UTF-16BE", XMLFILE_UTF16BE},
};

// UTF-32 has no mark bit of its own: a file the class writes in it starts
// with one of these marks, so that it reads back (tried before the table,
// since FF FE also begins the UTF-16LE mark; a UTF-16 text never begins
// with U+0000).
const BomRow Utf32Marks[] = {
    {"\xFF\xFE\x00\x00", 4, "UTF-32LE", 0},
    {"\x00\x00\xFE\xFF", 4, "UTF-32BE", 0},
};

constexpr uint32_t kMarkBits = XMLFILE_UTF8_BOM | XMLFILE_UTF16LE | XMLFILE_UTF16BE;
constexpr uint32_t kModeBits = XMLDOC_READ_FILE | XMLDOC_WRITE_FILE | XMLDOC_APPEND_FILE;
constexpr int64_t kLargestFile = 0x7FFFFFFF;  // sizes of 2 GiB or more are refused
// A block at least this long always holds the end of a character, in every
// encoding the reader cuts (the multi-byte rule looks at 40 bytes at most).
constexpr int kLongestCharacterRun = 64;

FILE* OpenShared(const char* path, const char* mode)
{
#ifdef _WIN32
    return _fsopen(path, mode, _SH_DENYNO);
#else
    return std::fopen(path, mode);
#endif
}

int64_t Tell(FILE* f)
{
#ifdef _WIN32
    return _ftelli64(f);
#else
    return static_cast<int64_t>(ftello(f));
#endif
}

bool SeekTo(FILE* f, int64_t pos, int whence)
{
#ifdef _WIN32
    return _fseeki64(f, pos, whence) == 0;
#else
    return fseeko(f, static_cast<off_t>(pos), whence) == 0;
#endif
}

bool IsUtf16File(uint32_t flags) { return (flags & (XMLFILE_UTF16LE | XMLFILE_UTF16BE)) != 0; }

// Encodings that name 16- or 32-bit units. A file without a UTF-16 mark is
// read byte by byte with its zero bytes dropped, so such a name cannot be
// true of what is read; its blocks are detected like undeclared text.
bool NamesWideUnits(const std::string& encoding)
{
    int cp = CTextConversion::GetCodePageOfCharset(encoding.c_str());
    return cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001 || cp == CP_UTF32_NATIVE;
}

void SwapUnits(char* data, int units)
{
    for (int i = 0; i < units; ++i)
        std::swap(data[2 * i], data[2 * i + 1]);
}

void SwapUnits32(char* data, int units)
{
    for (int i = 0; i < units; ++i) {
        std::swap(data[4 * i], data[4 * i + 3]);
        std::swap(data[4 * i + 1], data[4 * i + 2]);
    }
}

// The byte order of a UTF-32 encoding name: 0 when it names no UTF-32, 1
// little-endian, 2 big-endian ("UTF-32..." names the class's own form, whose
// order the name's ending tells).
int Utf32Order(const std::string& encoding)
{
    const int cp = CTextConversion::GetCodePageOfCharset(encoding.c_str());
    if (cp == 12001)
        return 2;
    if (cp == 12000)
        return 1;
    if (cp != CP_UTF32_NATIVE)
        return 0;
    const size_t n = encoding.size();
    const bool big = n >= 2 && (encoding[n - 2] == 'B' || encoding[n - 2] == 'b') &&
                     (encoding[n - 1] == 'E' || encoding[n - 1] == 'e');
    return big ? 2 : 1;
}

// What the first bytes of a file tell of its encoding: a mark (its flag bit
// or UTF-32 form, its length and unit size), else its declaration.
struct FileHead {
    uint32_t markFlag = 0;
    int markLength = 0;
    int unitSize = 1;
    std::string encoding;
};

FileHead ReadHead(const char* head, size_t got)
{
    FileHead h;
    for (const BomRow& row : Utf32Marks) {
        if (got >= static_cast<size_t>(row.length) && std::memcmp(head, row.bytes, size_t(row.length)) == 0) {
            h.encoding = row.encoding;
            h.markLength = row.length;
            h.unitSize = 4;
            return h;
        }
    }
    for (const BomRow& row : BomTable) {
        if (got >= static_cast<size_t>(row.length) && std::memcmp(head, row.bytes, size_t(row.length)) == 0) {
            h.markFlag = row.flag;
            h.encoding = row.encoding;
            h.markLength = row.length;
            if (row.length == 2)
                h.unitSize = 2;
            return h;
        }
    }
    h.encoding = CTextConversion::GetDeclaredEncoding(head, static_cast<int>(got));
    if (h.encoding.empty() && got > 0 && head[0] == '<')
        h.encoding = "UTF-8";
    return h;
}

// Reads one block into `buffer` and cleans it (zero units out, UTF-16BE
// swapped). `zeros` receives the unit indices, in the raw block, of the
// zero units taken out, so that a tail can later be cut in file terms.
bool ReadCleanBlock(CXmlFileState& s, char* buffer, std::vector<int32_t>& zeros)
{
    zeros.clear();
    size_t want = s.chunkSize > 0 ? static_cast<size_t>(s.chunkSize) : 0;
    size_t got = want ? std::fread(buffer, 1, want, s.file) : 0;
    if (got < want && std::ferror(s.file)) {
        std::clearerr(s.file);
        return s.FileError();
    }
    if (got < want) {
        // The file is shorter than it was: what was read is all there is.
        s.fileSize = s.filePosition + static_cast<int>(got);
    }
    s.chunkSize = static_cast<int>(got);
    const int unit = s.unitSize >= 4 ? 4 : s.unitSize > 1 ? 2 : 1;
    s.unitCount = s.chunkSize / unit;
    s.filePosition += s.chunkSize;
    CXmlDocument::AddResult(s.resultText, "read", s.encoding.c_str(), RESULT_ENCODING | RESULT_LENGTH,
                            s.unitCount);

    int kept = 0;
    if (unit == 1) {
        for (int i = 0; i < s.unitCount; ++i) {
            if (buffer[i] == 0)
                zeros.push_back(i);
            else
                buffer[kept++] = buffer[i];
        }
    } else {
        for (int i = 0; i < s.unitCount; ++i) {
            const char* u = buffer + unit * i;
            bool zero = true;
            for (int k = 0; k < unit; ++k)
                zero = zero && u[k] == 0;
            if (zero) {
                zeros.push_back(i);
            } else {
                std::memmove(buffer + unit * kept, u, static_cast<size_t>(unit));
                ++kept;
            }
        }
    }
    if (!zeros.empty()) {
        CXmlDocument::AddResult(s.resultText, "nulls_removed", nullptr, RESULT_COUNT,
                                static_cast<int>(zeros.size()));
        s.unitCount = kept;
    }
    if (unit == 2 && (s.fileFlags & XMLFILE_UTF16BE)) {
        SwapUnits(buffer, s.unitCount);
        CXmlDocument::AddResult(s.resultText, "endian_swap", nullptr, 0, -1);
    }
    if (unit == 4 && Utf32Order(s.encoding) == 2) {
        SwapUnits32(buffer, s.unitCount);
        CXmlDocument::AddResult(s.resultText, "endian_swap", nullptr, 0, -1);
    }
    return true;
}

// Cuts an unfinished character off the end of a cleaned block whose file
// goes on. The cut is made in the raw bytes: zero units between the kept
// text and the cut character count as consumed, none of the cut bytes are
// lost, and they are read again as the start of the next block.
// Answers false only when the unfinished character takes the whole block
// (nothing could be kept): the caller then reads a longer block.
bool TrimTail(CXmlFileState& s, char* buffer, const std::vector<int32_t>& zeros)
{
    const int unit = s.unitSize > 1 ? 2 : 1;
    CTextConversion block(IsUtf16File(s.fileFlags) ? "UTF-16" : s.encoding.c_str(), buffer, s.unitCount);
    int tail = 0;
    if (!CTextConversion::GetIncompleteTailLength(block, tail)) {
        CXmlDocument::AddResult(s.resultText, "truncation_error", s.encoding.empty() ? "ANSI" : s.encoding.c_str(),
                                RESULT_ENCODING, -1);
        return true;
    }
    int tailUnits = tail / unit;
    if (tailUnits <= 0)
        return true;
    if (tailUnits >= s.unitCount)
        return false;
    int keptUnits = s.unitCount - tailUnits;
    int raw = keptUnits;  // raw index of the first cut unit
    for (int32_t z : zeros) {
        if (z <= raw)
            ++raw;
        else
            break;
    }
    int rawTail = s.chunkSize - raw * unit;
    if (rawTail <= 0)
        return true;
    if (rawTail >= s.chunkSize)
        return false;
    s.filePosition -= rawTail;
    if (!SeekTo(s.file, s.filePosition, SEEK_SET)) {
        s.filePosition += rawTail;
        s.FileError();
        return true;
    }
    s.chunkSize -= rawTail;
    s.unitCount = keptUnits;
    CXmlDocument::AddResult(s.resultText, "read", nullptr, RESULT_LENGTH | RESULT_AMEND, s.unitCount);
    return true;
}

// Converts a span into UTF-8 as the reader does (measure, then a buffer of
// the measured length plus a hundredth plus 1). False when nothing came of
// a non-empty span.
bool ConvertToUtf8(CXmlFileState& s, const char* from, const void* data, int units, std::string& out)
{
    CTextConversion conv(from, data, units);
    int need = conv.ConvertText(nullptr, "UTF-8");
    std::string buffer(static_cast<size_t>(need) + need / 100 + 1, '\0');
    conv.resultLength = static_cast<int>(buffer.size());
    int got = need > 0 ? conv.ConvertText(&buffer[0], nullptr) : 0;
    buffer.resize(static_cast<size_t>(got > 0 ? got : 0));
    out = std::move(buffer);
    CXmlDocument::AddResult(s.resultText, "converted_to", "UTF-8", RESULT_ENCODING | RESULT_LENGTH,
                            static_cast<int>(out.size()));
    if (conv.lossDetected)
        CXmlDocument::AddResult(s.resultText, "conversion_loss", nullptr, 0, -1);
    if (units > 0 && out.empty()) {
        CXmlDocument::AddResult(s.resultText, "conversion_error", from, RESULT_ENCODING, -1);
        return false;
    }
    return true;
}

bool RefuseEncoding(CXmlFileState& s, const std::string& encoding)
{
    CXmlDocument::AddResult(s.resultText, "unsupported_encoding", encoding.c_str(), RESULT_ENCODING, -1);
    return false;
}

bool EncodingSupported(const std::string& encoding)
{
    int cp = CTextConversion::GetCodePageOfCharset(encoding.c_str());
    if (cp < 0)
        cp = 0;
    if (cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001 || cp == CP_UTF32_NATIVE)
        return true;
    return xmlcp::IsCodePageSupported(cp);
}

} // namespace

CXmlFileState::CXmlFileState() = default;

CXmlFileState::~CXmlFileState()
{
    delete nameStack;
    nameStack = nullptr;
}

bool CXmlFileState::FileError()
{
    int number = xmlcp::LastSystemError();
    std::string message = xmlcp::SystemErrorText(number);
    CXmlDocument::AddResult(resultText, "file_error", message.c_str(), RESULT_MSG | RESULT_N, number);
    return false;
}

bool CXmlFileState::OpenFile(const char* path)
{
    resultText.clear();
    if (file != nullptr || path == nullptr) {
        if (path == nullptr)
            xmlcp::SetLastSystemError(2);
        return FileError();
    }
    const char* mode = (fileFlags & XMLDOC_APPEND_FILE) ? "ab" : (fileFlags & XMLDOC_WRITE_FILE) ? "wb" : "rb";
    file = OpenShared(path, mode);
    if (file == nullptr)
        return FileError();
    unitSize = 1;

    auto refuse = [this](int error) {
        if (error)
            xmlcp::SetLastSystemError(error);
        FileError();
        std::fclose(file);
        file = nullptr;
        return false;
    };
    // The length of the file, measured from its end; refused when it cannot
    // be measured or is more than a document can hold.
    auto measure = [&](int64_t& size) {
        if (!SeekTo(file, 0, SEEK_END))
            return refuse(0);
        size = Tell(file);
        if (size < 0)
            return refuse(0);
        if (size > kLargestFile)
            return refuse(xmlcp::FileTooLargeError());
        return true;
    };

    if (fileFlags & XMLDOC_READ_FILE) {
        int64_t size = 0;
        if (!measure(size))
            return false;
        if (!SeekTo(file, 0, SEEK_SET))
            return refuse(0);
        fileSize = static_cast<int>(size);
        filePosition = 0;
        if (fileSize == 0)
            return true;
        char head[1024];
        size_t want = fileSize < 1024 ? static_cast<size_t>(fileSize) : sizeof head;
        size_t got = std::fread(head, 1, want, file);
        if (got == 0 && want > 0)
            return refuse(0);
        const FileHead h = ReadHead(head, got);
        fileFlags = (fileFlags & ~kMarkBits) | h.markFlag;
        encoding = h.encoding;
        unitSize = h.unitSize;
        const int markLength = h.markLength;
        if (!SeekTo(file, markLength, SEEK_SET))
            return refuse(0);
        filePosition = markLength;
        if (markLength)
            CXmlDocument::AddResult(resultText, "bom", nullptr, 0, -1);
        return true;
    }

    // Writing.
    fileSize = 0;
    if (fileFlags & XMLDOC_APPEND_FILE) {
        int64_t size = 0;
        if (!measure(size))
            return false;
        fileSize = static_cast<int>(size);
    }
    if (fileSize > 0) {
        // Appending to a file with content: the text goes on in the file's
        // own encoding (its mark, else its declaration, else what its bytes
        // are), whatever mark bits were asked for.
        FILE* in = OpenShared(path, "rb");
        char head[1024];
        size_t got = 0;
        if (in != nullptr) {
            got = std::fread(head, 1, fileSize < 1024 ? static_cast<size_t>(fileSize) : sizeof head, in);
            std::fclose(in);
        }
        if (got > 0) {
            const FileHead h = ReadHead(head, got);
            fileFlags = (fileFlags & ~kMarkBits) | h.markFlag;
            encoding = h.encoding;
            unitSize = h.unitSize == 2 ? 2 : 1;
            if (encoding.empty()) {
                int nonAscii = 0;
                bool truncated = false;
                if (CTextConversion::MeasureUtf8(static_cast<int>(got), head, nonAscii, truncated) ||
                    (truncated && got == sizeof head)) {
                    encoding = "UTF-8";
                } else {
                    const std::string ansi = "cp" + std::to_string(xmlcp::AnsiCodePage());
                    if (CTextConversion::GetCodePageOfCharset(ansi.c_str()) > 0)
                        encoding = ansi;
                }
            }
        }
    }
    int markWritten = 0;
    for (const BomRow& row : BomTable) {
        if (!(fileFlags & row.flag))
            continue;
        // The first row whose bit is set decides the file's one encoding;
        // the other mark bits would have the text written in another.
        fileFlags = (fileFlags & ~kMarkBits) | row.flag;
        encoding = row.encoding;
        if (row.length == 2)
            unitSize = 2;
        if (fileSize == 0) {
            if (std::fwrite(row.bytes, 1, size_t(row.length), file) != size_t(row.length))
                return refuse(0);
            markWritten = row.length;
        }
        break;
    }
    filePosition = (fileFlags & XMLDOC_APPEND_FILE) ? fileSize : markWritten;
    if (markWritten)
        CXmlDocument::AddResult(resultText, "bom", nullptr, 0, -1);
    return true;
}

bool CXmlFileState::ReadBlock(char* buffer)
{
    std::vector<int32_t> zeros;
    return ReadCleanBlock(*this, buffer, zeros);
}

void CXmlFileState::TrimIncompleteTail(char* buffer)
{
    TrimTail(*this, buffer, std::vector<int32_t>());
}

namespace {

// Reads the next block into `buffer` (sized for it), lets `look` see the
// cleaned block (the detection of undeclared text) and cuts an unfinished
// character off its end while the file goes on. When that character would
// take the whole block, a short block is read again at twice the size, so
// that reading always moves on and nothing is lost; a block longer than any
// character (bytes that never end a character) is taken as it is.
template <typename Look>
bool ReadBlockWhole(CXmlFileState& s, std::vector<char>& buffer, int unitBytes, bool more, Look look)
{
    const size_t mark = s.resultText.size();
    const int start = s.filePosition;
    std::vector<int32_t> zeros;
    for (;;) {
        buffer.assign(static_cast<size_t>(s.chunkSize / unitBytes + 1) * unitBytes, '\0');
        if (!ReadCleanBlock(s, buffer.data(), zeros))
            return false;
        look(more);
        if (!more || TrimTail(s, buffer.data(), zeros))
            return true;
        int rest = s.fileSize - start;
        int longer = s.chunkSize > rest / 2 ? rest : s.chunkSize * 2;
        if (longer <= s.chunkSize || s.chunkSize >= kLongestCharacterRun || !SeekTo(s.file, start, SEEK_SET))
            return true;
        s.resultText.resize(mark);
        s.filePosition = start;
        s.chunkSize = longer;
        more = longer < rest;
    }
}

} // namespace

bool CXmlFileState::ReadText(std::string& out)
{
    resultText.clear();
    if (file == nullptr)
        return false;
    int rest = fileSize - filePosition;
    if (rest < 0)
        rest = 0;
    bool more = true;
    if (chunkSize >= rest) {
        chunkSize = rest;
        more = false;
    }
    if (chunkSize <= 0) {
        chunkSize = 0;
        CXmlDocument::AddResult(resultText, "read", encoding.c_str(), RESULT_ENCODING | RESULT_LENGTH, 0);
        return true;
    }
    std::vector<char> buffer;
    auto nothing = [](bool) {};

    if (IsUtf16File(fileFlags)) {
        if (!ReadBlockWhole(*this, buffer, 2, more, nothing))
            return false;
        return ConvertToUtf8(*this, "UTF-16", buffer.data(), unitCount, out);
    }
    if (unitSize == 4) {
        // UTF-32 after its mark: blocks are whole units (their sizes are
        // multiples of 4), so no character is ever cut.
        buffer.assign(static_cast<size_t>(chunkSize / 4 + 1) * 4, '\0');
        std::vector<int32_t> zeros;
        if (!ReadCleanBlock(*this, buffer.data(), zeros))
            return false;
        return ConvertToUtf8(*this, "UTF-32", buffer.data(), unitCount, out);
    }

    if (!encoding.empty() && NamesWideUnits(encoding))
        encoding.clear();
    bool detect = false;
    if (encoding.empty()) {
        encoding = "UTF-8";
        detect = true;
    }

    if (!CTextConversion::EncodingsDiffer(encoding.c_str(), "UTF-8")) {
        bool convert = false;
        bool asciiOnly = false;
        auto detection = [&](bool more) {
            if (!detect)
                return;
            convert = false;
            asciiOnly = false;
            encoding = "UTF-8";
            int nonAscii = 0;
            bool truncated = false;
            bool valid = CTextConversion::MeasureUtf8(unitCount, buffer.data(), nonAscii, truncated);
            if (valid || (truncated && more)) {
                asciiOnly = nonAscii == 0 && valid;
                CXmlDocument::AddResult(resultText, "read", "UTF-8", RESULT_ENCODING | RESULT_AMEND, -1);
            } else {
                encoding.clear();
                convert = true;
            }
        };
        if (!ReadBlockWhole(*this, buffer, 1, more, detection)) {
            if (detect)
                encoding.clear();
            return false;
        }
        // Plain ASCII was cut as UTF-8 but decides nothing: the next block
        // is looked at again.
        if (asciiOnly)
            encoding.clear();
        bool ok = true;
        if (convert) {
            ok = ConvertToUtf8(*this, "", buffer.data(), unitCount, out);
        } else {
            out.assign(buffer.data(), static_cast<size_t>(unitCount));
        }
        if (detect)
            CXmlDocument::AddResult(resultText, "utf8_detection", nullptr, 0, -1);
        return ok;
    }

    if (!EncodingSupported(encoding))
        return RefuseEncoding(*this, encoding);
    if (!ReadBlockWhole(*this, buffer, 1, more, nothing))
        return false;
    return ConvertToUtf8(*this, encoding.c_str(), buffer.data(), unitCount, out);
}

bool CXmlFileState::WriteBlock(const char* data, char* ownBuffer)
{
    const int unit = unitSize > 1 ? 2 : 1;
    chunkSize = unit * unitCount;
    const char* bytes = ownBuffer ? ownBuffer : data;
    std::vector<char> copy;
    if (unit == 2 && (fileFlags & XMLFILE_UTF16BE)) {
        if (ownBuffer == nullptr) {
            copy.assign(data, data + chunkSize);
            bytes = copy.data();
            SwapUnits(copy.data(), unitCount);
        } else {
            SwapUnits(ownBuffer, unitCount);
        }
        CXmlDocument::AddResult(resultText, "endian_swap", nullptr, 0, -1);
    }
    if (file == nullptr)
        return FileError();
    if (chunkSize > 0 && std::fwrite(bytes, 1, static_cast<size_t>(chunkSize), file) != static_cast<size_t>(chunkSize))
        return FileError();
    filePosition += chunkSize;
    CXmlDocument::AddResult(resultText, "write", encoding.c_str(), RESULT_ENCODING | RESULT_LENGTH, unitCount);
    return true;
}

bool CXmlFileState::WriteText(const char* utf8, int length)
{
    resultText.clear();
    if (utf8 == nullptr)
        length = 0;
    else if (length < 0)
        length = static_cast<int>(std::strlen(utf8));
    if (length == 0) {
        CXmlDocument::AddResult(resultText, "write", encoding.c_str(), RESULT_ENCODING | RESULT_LENGTH, 0);
        return true;
    }

    // A text in UTF-16 or UTF-32 that starts a file without a mark gets one:
    // without it the file would read back as bytes with its zeros dropped.
    const int utf32 = Utf32Order(encoding);
    if (filePosition == 0 && !(fileFlags & kMarkBits) && !encoding.empty() && file != nullptr) {
        const int cp = CTextConversion::GetCodePageOfCharset(encoding.c_str());
        const BomRow* mark = nullptr;
        if (cp == 1200 || cp == 1201) {
            mark = &BomTable[cp == 1200 ? 1 : 2];
            fileFlags |= mark->flag;
            unitSize = 2;
            encoding = mark->encoding;
        } else if (utf32) {
            mark = &Utf32Marks[utf32 == 2 ? 1 : 0];
        }
        if (mark) {
            if (std::fwrite(mark->bytes, 1, size_t(mark->length), file) != size_t(mark->length))
                return FileError();
            filePosition += mark->length;
            CXmlDocument::AddResult(resultText, "bom", nullptr, 0, -1);
        }
    }

    if (IsUtf16File(fileFlags)) {
        CTextConversion conv("UTF-8", utf8, length);
        int need = conv.ConvertText(nullptr, "UTF-16");
        std::vector<char> buffer(static_cast<size_t>(need) * 2 + 2);
        conv.resultLength = need;
        int got = need > 0 ? conv.ConvertText(buffer.data(), nullptr) : 0;
        CXmlDocument::AddResult(resultText, "converted_from", "UTF-8", RESULT_ENCODING | RESULT_LENGTH, length);
        if (got <= 0) {
            CXmlDocument::AddResult(resultText, "conversion_error", "UTF-8", RESULT_ENCODING, -1);
            return false;
        }
        unitCount = got;
        return WriteBlock(nullptr, buffer.data());
    }

    if (!CTextConversion::EncodingsDiffer(encoding.c_str(), "UTF-8")) {
        unitCount = length;
        return WriteBlock(utf8, nullptr);
    }

    if (!EncodingSupported(encoding))
        return RefuseEncoding(*this, encoding);
    int cp = CTextConversion::GetCodePageOfCharset(encoding.c_str());
    // Targets counted in 16- or 32-bit units are written as their bytes.
    const char* target = encoding.c_str();
    int unitBytes = 1;
    if (cp == 1200) {
        unitBytes = 2;
    } else if (utf32) {
        // Both byte orders through the class's own UTF-32 (the platform
        // converts neither), swapped for big-endian below.
        target = "UTF-32";
        unitBytes = 4;
    }
    CTextConversion conv("UTF-8", utf8, length);
    int need = conv.ConvertText(nullptr, target);
    std::vector<char> buffer(static_cast<size_t>(need) * unitBytes + 4);
    conv.resultLength = need;
    int got = need > 0 ? conv.ConvertText(buffer.data(), nullptr) : 0;
    CXmlDocument::AddResult(resultText, "converted_from", "UTF-8", RESULT_ENCODING | RESULT_LENGTH, length);
    if (conv.lossDetected)
        CXmlDocument::AddResult(resultText, "conversion_loss", nullptr, 0, -1);
    if (got <= 0) {
        CXmlDocument::AddResult(resultText, "conversion_error", encoding.c_str(), RESULT_ENCODING, -1);
        return false;
    }
    if (utf32 == 2)
        SwapUnits32(buffer.data(), got);
    unitCount = got * unitBytes;
    int savedUnit = unitSize;
    unitSize = 1;
    bool ok = WriteBlock(nullptr, buffer.data());
    unitSize = savedUnit;
    return ok;
}

std::string CXmlDocument::GetDeclaredEncoding(const std::string& declaringText)
{
    return CTextConversion::GetDeclaredEncoding(declaringText.data(), static_cast<int>(declaringText.size()));
}

bool CXmlDocument::ReadTextFile(uint32_t* fileFlags, std::string& out, std::string* report, const char* path)
{
    CXmlFileState state;
    // Only ever opened for reading, whatever mode bits the caller's flags hold.
    state.fileFlags = ((fileFlags ? *fileFlags : 0) & ~kModeBits) | XMLDOC_READ_FILE;
    bool opened = state.OpenFile(path);
    if (report)
        *report = state.resultText;
    out.clear();
    if (!opened)
        return false;
    state.chunkSize = state.fileSize - state.filePosition;
    bool ok = state.ReadText(out);
    if (!ok)
        out.clear();
    if (std::fclose(state.file) != 0)
        state.FileError();
    state.file = nullptr;
    state.fileFlags &= ~kModeBits;
    if (report)
        *report += state.resultText;
    if (fileFlags)
        *fileFlags = state.fileFlags;
    return ok;
}
