// Text conversions of the configuration server: COM strings to and from the
// ANSI code page (ini values) and UTF-8 (the settings document), string
// arrays inside variants, and the protected form of stored passwords.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <string>
#include <vector>

namespace cfg {

// The longest string an ini-backed member stores, in characters. The
// platform's profile functions fail beyond 32767 characters (under Wine they
// crash the caller at 32768 and wrap longer lengths), and a protected password
// is stored about four times as long as it is; this limit keeps every stored
// value well inside what they handle.
const size_t kMaxIniValueLength = 4096;

// Result of a put whose value is longer than kMaxIniValueLength.
const HRESULT CFG_E_VALUE_TOO_LONG = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0201);

// Whether a value can be stored as one ini value: S_OK; E_INVALIDARG when it
// holds a CR, LF or NUL (which would end the value and start other keys or
// sections); CFG_E_VALUE_TOO_LONG beyond kMaxIniValueLength. A null string is
// the empty one.
HRESULT CheckIniValue(BSTR value);

// Wide text of narrow text in the given code page.
std::wstring Widen(const std::string& s, UINT codePage);
// Narrow text of a COM string in the given code page; a null string is empty.
std::string FromBstr(BSTR s, UINT codePage);
// A new COM string of narrow text in the given code page (the caller frees it).
BSTR ToBstr(const std::string& s, UINT codePage);
inline BSTR ToBstr(const char* s, UINT codePage) { return ToBstr(std::string(s ? s : ""), codePage); }

// A new variant of type VT_ARRAY | VT_BSTR, one dimension, lower bound 0,
// holding the texts in order (converted from the code page). Throws
// std::bad_alloc when the array cannot be made.
void MakeStringArray(const std::vector<std::string>& items, UINT codePage, VARIANT* out);

// The strings of a variant that holds a one-dimensional array of strings or
// of variants holding strings (by value or by reference). False, with items
// untouched, for anything else.
bool ReadStringArray(const VARIANT& v, UINT codePage, std::vector<std::string>* items);

// Passwords at rest: protected with the machine-wide data-protection scope
// and written as text after a marker; Unprotect returns any text not in that
// form as it is, and the empty password for a text in that form (its marker
// in any letter case) that does not decode (a damaged value, or one protected
// on another machine): the protected text is never handed out as the
// password. A text not in that form that is longer than kMaxIniValueLength
// is no password either (no put stores one). Protect returns false when the
// platform refuses.
bool ProtectSecret(const std::wstring& clear, std::string* stored);
std::wstring UnprotectSecret(const std::string& stored);

} // namespace cfg
