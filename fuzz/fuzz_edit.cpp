// Sequences of edits: after every one the index is sound, and (for a
// document that started well formed) equals a fresh parse of the text.
#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    FuzzInput in(data, size);
    std::string text = in.Text(512);
    CXmlDocument doc;
    doc.SetDocFlags((in.Byte() & 1) ? XMLDOC_IGNORE_CASE : 0);
    const bool wellFormed = doc.SetDocumentText(text.c_str());
    auto check = [&](const char* op) {
        if (wellFormed)
            CheckDocument(doc, op);
        else if (!xmlcheck::CheckLinks(doc).empty())
            FuzzFail(op, xmlcheck::CheckLinks(doc));
    };
    check("parse");
    for (int steps = 0; steps < 64 && !in.empty(); ++steps) {
        uint8_t op = in.Byte();
        switch (op % 11) {
        case 0: {
            uint32_t flags = 0;
            uint8_t f = in.Byte();
            if (f & 1) flags |= XMLADD_CDATA;
            if (f & 2) flags |= XMLADD_NO_LINE_BREAK;
            if (f & 4) flags |= XMLADD_SPACE_SLASH;
            if (f & 8) flags |= XMLADD_BEFORE;
            if (f & 16) flags |= XMLADD_AS_CHILD;
            std::string name = NameFrom(in);
            std::string value = in.Text();
            doc.AddElement(flags, (f & 32) ? nullptr : value.c_str(), name.c_str());
            check("AddElement");
            break;
        }
        case 1: {
            std::string value = in.Text();
            doc.SetDataAt(doc.GetCurrentPos(), value.c_str());
            check("SetDataAt");
            break;
        }
        case 2: {
            std::string name = NameFrom(in);
            std::string value = in.Text();
            doc.SetAttributeAt(doc.GetCurrentPos(), name.c_str(), value.c_str());
            check("SetAttributeAt");
            break;
        }
        case 3:
            doc.EnterElement();
            break;
        case 4:
            doc.LeaveElement();
            break;
        case 5: {
            std::string name = (in.Byte() & 1) ? "*" : NameFrom(in);
            doc.FindElement(name.c_str());
            break;
        }
        case 6: {
            std::string name = "//" + NameFrom(in);
            doc.FindElement(name.c_str());
            break;
        }
        case 7: {
            std::string path = "/" + NameFrom(in) + "/" + NameFrom(in);
            if (in.Byte() & 1)
                path += "/@" + NameFrom(in);
            std::string value = in.Text();
            doc.SetValueAt(path.c_str(), value.c_str());
            check("SetValueAt");
            break;
        }
        case 8: {
            int32_t count = doc.GetRecordCount();
            int32_t at = count > 1 ? 1 + in.Byte() % (count - 1) : 0;
            std::string value = in.Text();
            doc.SetDataAt(at, value.c_str());
            check("SetDataAt(any)");
            break;
        }
        case 9: {
            std::string name = NameFrom(in);
            doc.SetAttributeAt(name.c_str(), static_cast<int>(in.Byte()) - 128);
            check("SetAttributeAt(int)");
            break;
        }
        default:
            doc.GetValueAt(("//" + NameFrom(in)).c_str());
            break;
        }
    }
    return 0;
}
