// Small helpers that several of the XML class's test files share.
#pragma once

#include "XmlCodePage.h"
#include "XmlDocument.h"

namespace xmltest {

// Sets the ANSI code page the class converts with for one test, and gives the
// system's back at the end of the test.
class AnsiPage {
public:
    explicit AnsiPage(int cp) { xmlcp::SetAnsiCodePageOverride(cp); }
    ~AnsiPage() { xmlcp::SetAnsiCodePageOverride(0); }
    AnsiPage(const AnsiPage&) = delete;
    AnsiPage& operator=(const AnsiPage&) = delete;
};

// The index record of element `i`.
inline const ElementRecord& R(const CXmlDocument& d, int i) { return *d.GetElement(i); }

}  // namespace xmltest
