// The settings document of the configuration server: "pelvaror.xml" held in
// a CXmlDocument, with the operations only the server needs - reading the
// whole file (UTF-16LE with its mark becomes UTF-8, a UTF-8 mark is dropped,
// anything else is taken byte for byte) and writing it back, visiting and
// reading the children of the current element, setting data from an
// integer, and removing elements.
#pragma once
#include <cstdint>
#include <windows.h>
#include <string>
#include "XmlDocument.h"

class CSettingsDocument {
public:
    CSettingsDocument();

    // Reads the file (its file flags into the document's flags) and parses
    // it; true when it was read and is well-formed. A file another program
    // holds without sharing is waited for up to 2 s.
    bool LoadFile(const char* path);
    // The system's error of the last LoadFile's read (ERROR_SUCCESS when the
    // file was read, whether or not it parsed well-formed).
    DWORD LoadError() const { return loadError_; }
    // Writes the text as the file flags of the document's flags ask, through
    // a new file that takes the old one's place once it is whole; true when
    // written. On failure the old file is as it was and the result report
    // holds the system's message (and the thread's last error its number).
    bool SaveFile(const char* path);

    static bool ReadPlainTextFile(const char* path, std::string& text, std::string* result, uint32_t* fileFlags);
    static bool WriteTextFile(const char* path, const std::string& text, std::string* result, uint32_t* fileFlags);
    // UTF-16 (ending in a zero unit) to UTF-8: the bytes produced, or without
    // a buffer the bytes needed. A lone first half at the end is dropped.
    static int Utf16ToUtf8(char* out, const uint16_t* in, int capacity);
    // UTF-8 (at most count bytes) to UTF-16: without a buffer the units
    // needed; with one, the input bytes walked. Broken sequences give "?".
    static int Utf8ToUtf16(uint16_t* out, const char* in, int count);

    // Navigation: an absolute path makes an element current (no child position).
    bool FindElement(const char* path) { return doc_.FindElement(path); }
    // The next child of the current element after the child position whose
    // name matches (without regard to ASCII case under XMLDOC_IGNORE_CASE);
    // it becomes the child position.
    bool FindChildElement(const char* name);
    std::string GetChildData();
    int32_t GetChildPos() const { return doc_.GetChildPos(); }
    int32_t GetCurrentPos() const { return doc_.GetCurrentPos(); }

    bool SetDataAt(int32_t position, const char* value) { return doc_.SetDataAt(position, value); }
    bool SetDataAt(int32_t position, int value);
    bool AddElement(uint32_t insertFlags, const char* value, const char* name) {
        return doc_.AddElement(insertFlags, value, name);
    }
    // Removes an element and its descendants, with the white space after it
    // when a tag or the end of the text follows; returns its previous sibling
    // (0 when it was the first child). Current and child positions stay.
    int32_t RemoveElementAt(int32_t position);
    // Removes the child position's element; the child position moves to its
    // previous sibling.
    bool RemoveChildElement();
    // Removes every child of the current element after the child position
    // (every child without one) whose name matches, in one edit of the text
    // (CXmlDocument::RemoveChildElements): the text and the positions end as
    // a loop of FindChildElement and RemoveChildElement leaves them, in time
    // linear in the text. Returns the number removed.
    int RemoveChildElements(const char* name) { return doc_.RemoveChildElements(name); }

    uint32_t GetDocFlags() const { return doc_.GetDocFlags(); }
    void SetDocFlags(uint32_t flags) { doc_.SetDocFlags(flags); }
    const std::string& GetText() const { return doc_.GetText(); }
    const std::string& GetResultReport() const { return report_; }
    CXmlDocument& Document() { return doc_; }

private:
    bool MoveTo(int32_t element);
    bool SetPosition(int32_t current, int32_t child);
    int32_t ElementAtOffset(int32_t start) const;

    CXmlDocument doc_;
    std::string report_;
    DWORD loadError_ = ERROR_SUCCESS;
};
