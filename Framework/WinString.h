// CString: the narrow (ANSI code page) string class of the window code.
// A thin value type over std::string with the operations the programs use:
// loading from the string table, printf-style formatting, comparison and
// conversion to and from std::string.
#pragma once
#include <windows.h>
#include <cstdarg>
#include <string>

class CString {
public:
    CString() = default;
    CString(const char* s) : s_(s ? s : "") {}
    CString(const char* s, int len) : s_(s ? std::string(s, len > 0 ? static_cast<size_t>(len) : 0) : std::string()) {}
    CString(const std::string& s) : s_(s) {}
    CString(std::string&& s) noexcept : s_(std::move(s)) {}
    CString(char ch, int repeat) : s_(repeat > 0 ? static_cast<size_t>(repeat) : 0, ch) {}

    // Conversions.
    operator const char*() const noexcept { return s_.c_str(); }
    const char* GetString() const noexcept { return s_.c_str(); }
    const std::string& str() const noexcept { return s_; }
    std::string& str() noexcept { return s_; }
    std::wstring ToWide(UINT codePage = CP_ACP) const;
    static CString FromWide(const wchar_t* w, UINT codePage = CP_ACP);

    // Size and access.
    int GetLength() const noexcept { return static_cast<int>(s_.size()); }
    bool IsEmpty() const noexcept { return s_.empty(); }
    void Empty() noexcept { s_.clear(); }
    char GetAt(int i) const { return s_.at(static_cast<size_t>(i)); }
    void SetAt(int i, char ch) { s_.at(static_cast<size_t>(i)) = ch; }

    // Assignment and concatenation.
    CString& operator=(const char* s) { s_ = s ? s : ""; return *this; }
    CString& operator=(const std::string& s) { s_ = s; return *this; }
    CString& operator+=(const CString& o) { s_ += o.s_; return *this; }
    CString& operator+=(const char* s) { if (s) s_ += s; return *this; }
    CString& operator+=(char ch) { s_ += ch; return *this; }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
    friend CString operator+(const CString& a, const char* b) { CString r(a); r += b; return r; }
    friend CString operator+(const char* a, const CString& b) { CString r(a); r += b; return r; }

    // Comparison (byte-wise, or ignoring letter case in the ANSI code page).
    int Compare(const char* s) const noexcept;
    int CompareNoCase(const char* s) const noexcept;
    friend bool operator==(const CString& a, const CString& b) noexcept { return a.s_ == b.s_; }
    friend bool operator==(const CString& a, const char* b) noexcept { return a.Compare(b) == 0; }
    friend bool operator==(const char* a, const CString& b) noexcept { return b.Compare(a) == 0; }
    friend bool operator!=(const CString& a, const CString& b) noexcept { return !(a == b); }
    friend bool operator!=(const CString& a, const char* b) noexcept { return !(a == b); }
    friend bool operator!=(const char* a, const CString& b) noexcept { return !(b == a); }
    friend bool operator<(const CString& a, const CString& b) noexcept { return a.s_ < b.s_; }

    // Formatting; a format that fails leaves the string empty.
    void Format(const char* fmt, ...);
    void FormatV(const char* fmt, va_list args);
    void AppendFormat(const char* fmt, ...);

    // Loads string `id` from the resource module (AfxGetResourceHandle, or the
    // module given). Returns false and leaves the string empty when missing.
    bool LoadString(UINT id);
    bool LoadString(HINSTANCE module, UINT id);
    static CString Load(UINT id) { CString s; s.LoadString(id); return s; }

    // Pieces.
    CString Left(int n) const;
    CString Right(int n) const;
    CString Mid(int first) const;
    CString Mid(int first, int n) const;
    int Find(const char* sub, int start = 0) const noexcept;
    int Find(char ch, int start = 0) const noexcept;
    int ReverseFind(char ch) const noexcept;
    int Replace(const char* from, const char* to);
    CString& MakeUpper();
    CString& MakeLower();
    CString& Trim();
    CString& TrimLeft();
    CString& TrimRight();

    // A writable buffer of at least `minLength` characters for Win32 calls;
    // ReleaseBuffer(-1) takes the length up to the first NUL.
    char* GetBuffer(int minLength);
    void ReleaseBuffer(int newLength = -1);

private:
    std::string s_;
};
