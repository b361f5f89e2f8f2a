/*
 * Wraps the XML document doc_ with whole-file reading and writing and with navigation by element
 * index. A leading UTF-16LE or UTF-8 byte-order mark is stripped on load and recorded in the
 * document's flags, so SaveFile writes the text back in the same encoding through
 * ReplaceFileContent. The current element and child position are rebuilt by walking down from the
 * root. RemoveElementAt parses the edited text anew and finds elements again by their text
 * offsets. Failures leave a system message in report_, and for loads the error in loadError_.
 */
#include "SettingsDocument.h"
#include "FileReplace.h"
#include "Raii.h"
#include <windows.h>
#include <vector>

namespace {

// Trailing line breaks of the system text are cut; with no text the message is "Error " followed
// by the number.
std::string SystemMessage(DWORD error) {
    char* text = nullptr;
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = n && text ? std::string(text, n) : "Error " + std::to_string(error);
    if (text) ::LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Lengths must match first; with ignoreCase only ASCII A to Z are folded, so every other byte must
// match exactly.
bool NamesEqual(const std::string& a, const char* b, bool ignoreCase) {
    size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (ignoreCase) {
            if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) return false;
    }
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A read that failed: the system's message into the result (when given),
// the error as the thread's last error for the caller.
bool ReadFailed(DWORD error, std::string* result) {
    // A zero error becomes ERROR_READ_FAULT so a failed read never leaves success as the last
    // error.
    if (!error) error = ERROR_READ_FAULT;
    if (result) *result = SystemMessage(error);
    ::SetLastError(error);
    return false;
}

} // namespace

CSettingsDocument::CSettingsDocument() {
    // Only the five named references and numeric ones are decoded.
    doc_.SetReferenceDecoding(XmlReferenceDecoding::Basic);
}

// ---- files

bool CSettingsDocument::ReadPlainTextFile(const char* path, std::string& text, std::string* result, uint32_t* fileFlags) {
    // Shared as the C library's files are: another program (the updater SDK)
    // may hold the settings file open while the object reads or writes it.
    // One that holds it without sharing for a moment (a writer replacing
    // it, a reader of its own) is waited for as the writer waits for it;
    // one that holds it longer makes the read fail with the sharing error.
    const DWORD kPatienceMs = 2000, kStepMs = 20;
    raii::FileHandle f;
    for (DWORD waited = 0;; waited += kStepMs) {
        // Opens are retried every 20 ms only on a sharing or lock violation: with waited at 0, 20,
        // … 2000 that is 101 opens and 100 sleeps before the error is returned; any other error
        // returns at once.
        f.reset(::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
        if (f) break;
        const DWORD error = ::GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) || waited >= kPatienceMs)
            return ReadFailed(error, result);
        ::Sleep(kStepMs);
    }
    // Incoming flags are kept except for the two encoding bits, which are set from how the file
    // starts.
    uint32_t flags = fileFlags ? *fileFlags : 0;
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(f.get(), &size)) return ReadFailed(::GetLastError(), result);
    // Larger files fail with ERROR_FILE_TOO_LARGE before any allocation; a short read fails with
    // ERROR_HANDLE_EOF.
    if (size.QuadPart > 0x7FFFFFF0) return ReadFailed(ERROR_FILE_TOO_LARGE, result);
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (!bytes.empty()) {
        if (!::ReadFile(f.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr))
            return ReadFailed(::GetLastError(), result);
        if (got != bytes.size()) return ReadFailed(ERROR_HANDLE_EOF, result);
    }
    text.clear();
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // The UTF-16LE flag is set and the UTF-8 mark flag cleared so a later save writes the same
        // encoding.
        flags = (flags | XMLFILE_UTF16LE) & ~XMLFILE_UTF8_BOM;
        size_t units = (bytes.size() - 2) / 2;   // an odd last byte is dropped
        // The extra zero unit ends the input, because Utf16ToUtf8 stops at the first zero unit; a
        // zero unit inside the file ends the text there too.
        std::vector<uint16_t> wide(units + 1, 0);
        for (size_t i = 0; i < units; ++i)
            wide[i] = static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                            (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
        // The first pass, with no output, only counts bytes; the second writes them plus a
        // terminator into need + 1 bytes.
        int need = Utf16ToUtf8(nullptr, wide.data(), 0);
        std::vector<char> utf8(static_cast<size_t>(need) + 1, '\0');
        int made = Utf16ToUtf8(utf8.data(), wide.data(), need + 1);
        text.assign(utf8.data(), static_cast<size_t>(made));
    } else if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
               static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
        flags = (flags | XMLFILE_UTF8_BOM) & ~XMLFILE_UTF16LE;
        text.assign(bytes, 3, std::string::npos);
    } else {
        flags &= ~(XMLFILE_UTF16LE | XMLFILE_UTF8_BOM);
        text.swap(bytes);
    }
    if (fileFlags) *fileFlags = flags;
    if (result) result->clear();
    return true;
}

bool CSettingsDocument::WriteTextFile(const char* path, const std::string& text, std::string* result, uint32_t* fileFlags) {
    // The file is never emptied in place: the whole new text goes into a
    // new file beside it, which takes its place only once every byte and the
    // flush are written. On any failure the old file stays as it was.
    uint32_t flags = fileFlags ? *fileFlags : 0;
    std::string bytes;
    // For UTF-16LE the text is measured in units, converted, and written low byte first after the
    // mark; otherwise it is copied as is, behind the UTF-8 mark when that flag is set.
    if (flags & XMLFILE_UTF16LE) {
        bytes = "\xFF\xFE";
        const int measured = Utf8ToUtf16(nullptr, text.c_str(), static_cast<int>(text.size()));
        const size_t units = measured > 0 ? static_cast<size_t>(measured) : 0;
        std::vector<uint16_t> wide(units + 1, 0);
        Utf8ToUtf16(wide.data(), text.c_str(), static_cast<int>(text.size()));
        bytes.resize(2 + units * 2);
        for (size_t i = 0; i < units; ++i) {
            bytes[2 + 2 * i] = static_cast<char>(wide[i] & 0xFF);
            bytes[3 + 2 * i] = static_cast<char>(wide[i] >> 8);
        }
    } else {
        if (flags & XMLFILE_UTF8_BOM) bytes = "\xEF\xBB\xBF";
        bytes += text;
    }
    // A null path fails with ERROR_INVALID_NAME; the error, zero on success, is also left as the
    // thread's last error.
    const DWORD error = path ? ReplaceFileContent(path, bytes) : static_cast<DWORD>(ERROR_INVALID_NAME);
    if (result) {
        if (error)
            *result = SystemMessage(error);
        else
            result->clear();
    }
    ::SetLastError(error);
    return error == ERROR_SUCCESS;
}

// Converts zero-terminated UTF-16 to UTF-8 and returns the bytes produced, not counting a
// terminator. With out null it only counts; with out it stops before a sequence that would pass
// capacity and writes a terminator only when there is room.
int CSettingsDocument::Utf16ToUtf8(char* out, const uint16_t* in, int capacity) {
    int produced = 0;
    bool stopped = false;
    for (const uint16_t* p = in; *p && !stopped; ++p) {
        uint32_t cp = *p;
        // A surrogate unit is joined with the next unit: D800 then DC00 gives 0x10000 + (0 << 10)
        // + 0 = 0x10000, which is written as four bytes.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (p[1] == 0) break;   // a lone first half at the end is dropped
            cp = 0x10000 + ((cp & 0x3FF) << 10) + (p[1] & 0x3FF);
            ++p;
        }
        unsigned char seq[4];
        int n;
        if (cp < 0x80) {
            seq[0] = static_cast<unsigned char>(cp);
            n = 1;
        } else if (cp < 0x800) {
            seq[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            seq[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            n = 2;
        } else if (cp <= 0xFFFF) {
            seq[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            seq[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            seq[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            n = 3;
        } else {
            seq[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
            seq[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            seq[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            seq[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            n = 4;
        }
        if (out) {
            if (produced + n > capacity) {
                stopped = true;
                break;
            }
            for (int i = 0; i < n; ++i) out[produced + i] = static_cast<char>(seq[i]);
        }
        produced += n;
    }
    if (out && produced < capacity) out[produced] = '\0';
    return produced;
}

// Decodes up to count bytes of UTF-8, stopping early at a zero byte. Without out it returns the
// UTF-16 units needed; with out it writes them plus a terminating zero, so out needs units + 1
// slots, and it returns the input bytes consumed.
int CSettingsDocument::Utf8ToUtf16(uint16_t* out, const char* in, int count) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(in);
    int i = 0, units = 0;
    while (i < count && s[i]) {
        unsigned char lead = s[i];
        uint32_t cp;
        if (lead < 0x80) {
            cp = lead;
            ++i;
        } else {
            int follow;
            // A lead with bit 0x20 clear takes one follower, one with bit 0x10 clear takes two,
            // and any other takes three.
            if (!(lead & 0x20)) {
                follow = 1;
                cp = lead & 0x1F;
            } else if (!(lead & 0x10)) {
                follow = 2;
                cp = lead & 0x0F;
            } else {
                follow = 3;
                cp = lead & 0x07;
            }
            ++i;
            for (int k = 0; k < follow; ++k) {
                if (i >= count || !(s[i] & 0x80)) {
                    cp = '?';   // decoding goes on at this byte
                    break;
                }
                cp = (cp << 6) | (s[i] & 0x3F);
                ++i;
            }
        }
        if (cp < 0x10000) {
            if (out) out[units] = static_cast<uint16_t>(cp);
            ++units;
        } else {
            if (out) {
                out[units] = static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
                out[units + 1] = static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            }
            units += 2;
        }
    }
    if (out) {
        out[units] = 0;
        return i;
    }
    return units;
}

bool CSettingsDocument::LoadFile(const char* path) {
    std::string text;
    uint32_t flags = doc_.GetDocFlags();
    loadError_ = ERROR_SUCCESS;
    if (!ReadPlainTextFile(path, text, &report_, &flags)) {
        // ReadFailed left the error as the last error; it is kept in loadError_ and is never zero
        // after a failure.
        loadError_ = ::GetLastError();
        if (!loadError_) loadError_ = ERROR_READ_FAULT;
        return false;
    }
    doc_.SetDocFlags(flags);
    return doc_.SetDocumentText(text);
}

bool CSettingsDocument::SaveFile(const char* path) {
    uint32_t flags = doc_.GetDocFlags() & (XMLFILE_UTF16LE | XMLFILE_UTF8_BOM);
    return WriteTextFile(path, doc_.GetText(), &report_, &flags);
}

// ---- positions

bool CSettingsDocument::MoveTo(int32_t element) {
    // The chain from the root down to the element.
    std::vector<int32_t> chain;
    // Parents are followed down to index 0, and a missing record fails. For example, element 5
    // under 3 under 1 gives the chain 5, 3, 1; the walk finds 1 by its path, enters it and scans
    // for 3, then enters 3 and scans for 5.
    for (int32_t e = element; e > 0;) {
        const ElementRecord* r = doc_.GetElement(e);
        if (!r) return false;
        chain.push_back(e);
        e = r->parent;
    }
    if (chain.empty()) return false;
    std::string root = "/" + doc_.GetTagName(chain.back());
    if (!doc_.FindElement(root.c_str()) || doc_.GetCurrentPos() != chain.back()) return false;
    for (size_t i = chain.size() - 1; i-- > 0;) {
        if (!doc_.EnterElement()) return false;
        // Step along the siblings (the next element at this level each time).
        bool reached = false;
        while (doc_.FindElement(nullptr)) {
            if (doc_.GetCurrentPos() == chain[i]) {
                reached = true;
                break;
            }
        }
        if (!reached) return false;
    }
    return true;
}

bool CSettingsDocument::SetPosition(int32_t current, int32_t child) {
    // With a child, the walk ends on the child and LeaveElement makes its parent current with the
    // child as the child position, and that parent must be current. Without a child, only current
    // is reached, and 0 fails.
    if (child) return MoveTo(child) && doc_.LeaveElement() && doc_.GetCurrentPos() == current;
    return current ? MoveTo(current) : false;
}

int32_t CSettingsDocument::ElementAtOffset(int32_t start) const {
    for (int32_t i = 1; i < doc_.GetRecordCount(); ++i) {
        const ElementRecord* r = doc_.GetElement(i);
        if (r && r->start == start) return i;
    }
    return 0;
}

bool CSettingsDocument::FindChildElement(const char* name) {
    if (!name) return false;
    if (doc_.GetCurrentPos() == 0 && !doc_.FindElement(nullptr)) return false;
    int32_t current = doc_.GetCurrentPos();
    const ElementRecord* cur = doc_.GetElement(current);
    if (!cur) return false;
    int32_t child = doc_.GetChildPos();
    // The search starts after the present child position, so repeated calls step through
    // same-named children in order.
    int32_t c = child ? doc_.GetElement(child)->next : cur->firstChild;
    bool ignoreCase = (doc_.GetDocFlags() & XMLDOC_IGNORE_CASE) != 0;
    for (; c; c = doc_.GetElement(c)->next) {
        if (NamesEqual(doc_.GetTagName(c), name, ignoreCase)) return SetPosition(current, c);
    }
    return false;
}

std::string CSettingsDocument::GetChildData() {
    int32_t child = doc_.GetChildPos();
    return child ? doc_.GetDataAt(child) : std::string();
}

bool CSettingsDocument::SetDataAt(int32_t position, int value) {
    return doc_.SetDataAt(position, std::to_string(value).c_str());
}

int32_t CSettingsDocument::RemoveElementAt(int32_t position) {
    const ElementRecord* r = position > 0 ? doc_.GetElement(position) : nullptr;
    // Only an index above 0 with a record is accepted. A top-level element is removed only when it
    // is the document's first child; otherwise 0 is returned and nothing changes.
    if (!r || (r->parent == 0 && doc_.GetElement(0)->firstChild != position)) return 0;
    const std::string& text = doc_.GetText();
    int32_t from = r->start;
    int32_t end = r->start + r->length;
    int32_t after = end;
    while (after < static_cast<int32_t>(text.size()) && IsBlank(text[after])) ++after;
    if (after >= static_cast<int32_t>(text.size()) || text[after] == '<') end = after;
    const int32_t removed = end - from;

    // Elements are known again by their offsets once the text is parsed anew:
    // those in front of the span keep theirs, those behind move back.
    const ElementRecord* parent = doc_.GetElement(r->parent);
    // The returned previous sibling is 0 when the removed element was its parent's first child.
    int32_t prev = (parent && parent->firstChild == position) ? 0 : r->prev;
    auto where = [&](int32_t e) -> int32_t {
        if (e <= 0) return -1;
        const ElementRecord* x = doc_.GetElement(e);
        if (!x) return -1;
        if (x->start >= from && x->start < r->start + r->length) return -1;   // inside the removed element
        // Offsets behind the span shrink by removed: in the example above, b at 6 is found at 0
        // after the cut.
        return x->start < from ? x->start : x->start - removed;
    };
    int32_t prevAt = where(prev);
    int32_t curAt = where(doc_.GetCurrentPos());
    int32_t childAt = where(doc_.GetChildPos());

    std::string edited = text;
    edited.erase(static_cast<size_t>(from), static_cast<size_t>(removed));
    doc_.SetDocumentText(edited);

    int32_t newPrev = prevAt >= 0 ? ElementAtOffset(prevAt) : 0;
    int32_t newCur = curAt >= 0 ? ElementAtOffset(curAt) : 0;
    int32_t newChild = childAt >= 0 ? ElementAtOffset(childAt) : 0;
    if (newCur) SetPosition(newCur, newChild);
    return newPrev;
}

bool CSettingsDocument::RemoveChildElement() {
    int32_t child = doc_.GetChildPos();
    if (!child) return false;
    int32_t current = doc_.GetCurrentPos();
    const std::string before = doc_.GetText();
    int32_t prev = RemoveElementAt(child);
    // Success is judged by the text changing, because RemoveElementAt returns 0 both when it
    // refuses and when it removes a first child.
    if (doc_.GetText() == before) return false;
    int32_t cur = doc_.GetCurrentPos() ? doc_.GetCurrentPos() : current;
    // The previous sibling, when there is one, becomes the child position, so a following
    // FindChildElement searches from the sibling after the removed one. Current falls back to the
    // element current before the removal when none was restored.
    SetPosition(cur, prev);
    return true;
}

