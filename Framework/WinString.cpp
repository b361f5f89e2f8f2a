/*
 * Wraps a std::string as a narrow-character string and adds the Win32 and printf-style operations.
 * Text moves to and from UTF-16 through ToWide and FromWide, and the string-table loader uses
 * FromWide too. The search and slicing methods take int positions, clamp bad positions and report
 * "not found" as -1. GetBuffer and ReleaseBuffer must be used as a pair: the first lends out the
 * storage for a Win32 call to fill, and the second sets the real length afterwards.
 */
#include "WinString.h"
#include "AfxCore.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

std::wstring CString::ToWide(UINT codePage) const
{
    if (s_.empty())
        return std::wstring();
    // The first call passes a null buffer, so it only returns the count of UTF-16 units. The
    // length is given explicitly, so no terminator is counted and w ends up holding exactly n
    // characters.
    int n = ::MultiByteToWideChar(codePage, 0, s_.data(), static_cast<int>(s_.size()), nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, s_.data(), static_cast<int>(s_.size()), &w[0], n);
    return w;
}

CString CString::FromWide(const wchar_t* w, UINT codePage)
{
    if (!w || !*w)
        return CString();
    // A length of -1 makes the count include the terminating NUL. So n <= 1 means either the
    // conversion failed or the text was only the terminator.
    int n = ::WideCharToMultiByte(codePage, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return CString();
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(codePage, 0, w, -1, &s[0], n, nullptr, nullptr);
    // Drops the converted NUL. For L"abc", n is 4 and the string keeps 3 bytes.
    s.resize(static_cast<size_t>(n - 1));
    return CString(std::move(s));
}

int CString::Compare(const char* s) const noexcept
{
    int r = std::strcmp(s_.c_str(), s ? s : "");
    // Folds strcmp's result to -1, 0 or 1, so callers can test for exact values.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::CompareNoCase(const char* s) const noexcept
{
    int r = ::lstrcmpiA(s_.c_str(), s ? s : "");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void CString::FormatV(const char* fmt, va_list args)
{
    s_.clear();
    if (!fmt)
        return;
    va_list probe;
    va_copy(probe, args);
    // Measures with a copy of the list, because vsnprintf consumes it and the second call needs
    // the list untouched.
    int n = std::vsnprintf(nullptr, 0, fmt, probe);
    va_end(probe);
    // A format error or an empty result leaves s_ empty.
    if (n <= 0)
        return;
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, args);
    s_.assign(buf.data(), static_cast<size_t>(n));
}

void CString::Format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    FormatV(fmt, args);
    va_end(args);
}

void CString::AppendFormat(const char* fmt, ...)
{
    CString more;
    va_list args;
    va_start(args, fmt);
    // Formats into a temporary string, so a failed format appends nothing and the existing text
    // stays intact.
    more.FormatV(fmt, args);
    va_end(args);
    s_ += more.s_;
}

bool CString::LoadString(UINT id)
{
    return LoadString(AfxGetResourceHandle(), id);
}

bool CString::LoadString(HINSTANCE module, UINT id)
{
    s_.clear();
    // LoadStringW with a zero buffer size hands out a pointer to the resource
    // text itself, so strings of any length load whole.
    const wchar_t* text = nullptr;
    int n = ::LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (n <= 0 || !text)
        return false;
    // The resource text is not NUL-terminated, so it is copied by the returned length before
    // conversion.
    std::wstring w(text, static_cast<size_t>(n));
    *this = FromWide(w.c_str());
    return true;
}

CString CString::Left(int n) const
{
    if (n <= 0)
        return CString();
    return CString(s_.substr(0, static_cast<size_t>(n)));
}

CString CString::Right(int n) const
{
    if (n <= 0)
        return CString();
    // Clamps k to the string's size. For example, "abc".Right(10) returns "abc".
    size_t k = std::min(static_cast<size_t>(n), s_.size());
    return CString(s_.substr(s_.size() - k));
}

CString CString::Mid(int first) const
{
    if (first < 0)
        first = 0;
    if (static_cast<size_t>(first) >= s_.size())
        return CString();
    return CString(s_.substr(static_cast<size_t>(first)));
}

CString CString::Mid(int first, int n) const
{
    if (first < 0)
        first = 0;
    if (n <= 0 || static_cast<size_t>(first) >= s_.size())
        return CString();
    return CString(s_.substr(static_cast<size_t>(first), static_cast<size_t>(n)));
}

int CString::Find(const char* sub, int start) const noexcept
{
    // A start equal to the length is allowed; it can match only an empty sub.
    if (!sub || start < 0 || static_cast<size_t>(start) > s_.size())
        return -1;
    size_t p = s_.find(sub, static_cast<size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(char ch, int start) const noexcept
{
    if (start < 0 || static_cast<size_t>(start) > s_.size())
        return -1;
    size_t p = s_.find(ch, static_cast<size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(char ch) const noexcept
{
    size_t p = s_.rfind(ch);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Replace(const char* from, const char* to)
{
    if (!from || !*from)
        return 0;
    std::string f(from), t(to ? to : "");
    int count = 0;
    size_t pos = 0;
    while ((pos = s_.find(f, pos)) != std::string::npos) {
        s_.replace(pos, f.size(), t);
        // Moves past the inserted text so it is never searched again. For example, replacing "a"
        // with "aa" in "aXa" gives "aaXaa" with a count of 2, instead of looping forever.
        pos += t.size();
        ++count;
    }
    return count;
}

CString& CString::MakeUpper()
{
    // Converts in place according to the ANSI code page's letter rules.
    if (!s_.empty())
        ::CharUpperBuffA(&s_[0], static_cast<DWORD>(s_.size()));
    return *this;
}

CString& CString::MakeLower()
{
    if (!s_.empty())
        ::CharLowerBuffA(&s_[0], static_cast<DWORD>(s_.size()));
    return *this;
}

static bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

CString& CString::TrimLeft()
{
    size_t i = 0;
    while (i < s_.size() && IsBlank(s_[i]))
        ++i;
    s_.erase(0, i);
    return *this;
}

CString& CString::TrimRight()
{
    size_t n = s_.size();
    while (n > 0 && IsBlank(s_[n - 1]))
        --n;
    s_.resize(n);
    return *this;
}

CString& CString::Trim()
{
    return TrimRight().TrimLeft();
}

char* CString::GetBuffer(int minLength)
{
    // The buffer only grows, never shrinks, and a negative minLength counts as 0.
    size_t want = minLength > 0 ? static_cast<size_t>(minLength) : 0;
    if (s_.size() < want)
        s_.resize(want, '\0');
    if (s_.empty())
        s_.reserve(1);
    return &s_[0];
}

void CString::ReleaseBuffer(int newLength)
{
    // The length comes from the first NUL the caller wrote. A newLength past the current size is
    // ignored.
    if (newLength < 0)
        s_.resize(std::strlen(s_.c_str()));
    else if (static_cast<size_t>(newLength) <= s_.size())
        s_.resize(static_cast<size_t>(newLength));
}
