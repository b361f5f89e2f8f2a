// The dial-up phone-book entries, read through the remote access library.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "Raii.h"

class CRasDialer {
public:
    CRasDialer();
    virtual ~CRasDialer();
    CRasDialer(const CRasDialer&) = delete;
    CRasDialer& operator=(const CRasDialer&) = delete;

    // Appends the entry names of the default phone books, in the order the
    // library returns them; nothing when the library or its entry point is
    // missing or the enumeration fails.
    void GetEntryNames(std::vector<std::string>& names);

private:
    raii::Library ras_;
};
