// Text conversions of the configuration server: COM strings to and from the
// ANSI code page (ini values) and UTF-8 (the settings document), string
// arrays inside variants, and the protected form of stored passwords.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <string>
#include <vector>

namespace cfg {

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
// and written as text; Unprotect returns any text not in that form as it is.
// Protect returns false when the platform refuses.
bool ProtectSecret(const std::wstring& clear, std::string* stored);
std::wstring UnprotectSecret(const std::string& stored);

} // namespace cfg
