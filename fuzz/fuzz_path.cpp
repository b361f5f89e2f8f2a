// Path queries of any form never disturb the index; writes through paths
// made of names and predicates keep it equal to a fresh parse.
#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    FuzzInput in(data, size);
    std::string text = in.Text(1024);
    CXmlDocument doc;
    const bool wellFormed = doc.SetDocumentText(text.c_str());
    for (int steps = 0; steps < 32 && !in.empty(); ++steps) {
        uint8_t op = in.Byte();
        std::string path = in.Text(48);
        switch (op % 4) {
        case 0:
            doc.FindElement(path.c_str());
            break;
        case 1:
            doc.GetValueAt(path.c_str());
            break;
        case 2:
            doc.LeaveElement();
            doc.EnterElement();
            break;
        default: {
            // Only bytes of names, steps and predicates: a path that creates
            // elements names them with what it holds.
            std::string safe;
            for (char c : path)
                if ((c >= 'a' && c <= 'c') || c == '/' || c == '[' || c == ']' || c == '@' || c == '=' ||
                    c == '\'' || c == '1' || c == '2' || c == '*')
                    safe.push_back(c);
            std::string value = in.Text(16);
            doc.SetValueAt(safe.c_str(), value.c_str());
            break;
        }
        }
        if (wellFormed)
            CheckDocument(doc, "path operation");
        else if (!xmlcheck::CheckLinks(doc).empty())
            FuzzFail("path operation", xmlcheck::CheckLinks(doc));
    }
    return 0;
}
