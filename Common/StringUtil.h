// Small routines on narrow strings, in two forms: zero-terminated character
// buffers (changed in place) and standard strings (changed and returned).
// Case-insensitive comparisons fold the ASCII letters only.
#pragma once
#include <cstddef>
#include <string>

// ---- Character buffers -------------------------------------------------------

// Copies at most size - 1 characters and always terminates dest (when size > 0).
char* CopyString(char* dest, const char* source, std::size_t destSize);
// Cuts the buffer at the last occurrence of c. Returns where c was, or null
// when it does not occur (buffer unchanged).
char* CutAtLastChar(char* buffer, char c);
// Cuts the buffer at the first occurrence of c; null or no occurrence: no change.
void CutAtFirstChar(char* buffer, char c);
// Removes everything up to and including the first c; no change without one.
void EraseThroughFirstChar(char* buffer, char c);
// Removes blanks, tabs, carriage returns and line feeds at both ends.
void TrimWhitespace(char* buffer);
void ReplaceChar(char* buffer, char oldChar, char newChar);
void RemoveChar(char* buffer, char c);
int CountChar(const char* text, char c);
// A copy allocated with malloc; release it with free(). Null for null.
char* DuplicateString(const char* text);
// First case-insensitive match of part in text, or null. An empty part
// matches at the start.
const char* FindNoCase(const char* text, const char* part);
char* FindNoCase(char* text, const char* part);
// Cuts the buffer at the first case-insensitive occurrence of text; with
// skipQuoted, occurrences inside double-quoted parts are passed over.
void CutAtTextNoCase(char* buffer, const char* text, bool skipQuoted);
// Appends c unless the buffer already ends with it. The caller leaves room.
void AppendCharIfMissing(char* buffer, char c);
// Inserts text at position (position == length appends; beyond it: no
// change). The caller leaves room.
void InsertText(char* buffer, const char* text, std::size_t position);

// ---- Standard strings --------------------------------------------------------

std::string& CutAtLastChar(std::string& s, char c);
std::string& CutAtFirstChar(std::string& s, char c);
std::string& EraseThroughLastChar(std::string& s, char c);
std::string& EraseThroughFirstChar(std::string& s, char c);
// Removes one trailing c, if the string ends with it.
std::string& RemoveTrailingChar(std::string& s, char c);
std::string& AppendCharIfMissing(std::string& s, char c);
std::string& RemoveChar(std::string& s, char c);
// Removes blanks, tabs, carriage returns and line feeds at the end, then
// blanks and tabs at the start (line breaks at the start stay).
std::string& TrimString(std::string& s);
bool EqualsNoCase(const std::string& a, const std::string& b);
bool ContainsNoCase(const std::string& text, const std::string& part);
bool StartsWithNoCase(const std::string& text, const std::string& prefix);
bool EndsWithNoCase(const std::string& text, const std::string& suffix);
// Replaces every occurrence of search; inserted text is not searched again.
std::string& ReplaceAll(std::string& s, const std::string& search, const std::string& replacement,
                        bool caseSensitive);
std::string IntToString(int value);
