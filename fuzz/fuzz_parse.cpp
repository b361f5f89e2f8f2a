// Parsing any text: the index, the ill-formed flag and the report are what
// the tokenizer's and the parser's rules give (ParseOracle.h), the index is
// sound and equals a fresh parse; every element found by a walk in document
// order yields its markup.
#include "FuzzCommon.h"
#include "ParseOracle.h"

#include "XmlTextConversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    FuzzInput in(data, size);
    uint8_t options = in.Byte();
    std::string text = in.Rest();
    CXmlDocument doc;
    doc.SetDocFlags((options & 1) ? XMLDOC_IGNORE_CASE : 0);
    bool wellFormed = doc.SetDocumentText(text.c_str());
    CheckDocument(doc, "parse");
    {
        const std::string differs = oracle::Compare(doc, doc.GetText(), (options & 1) != 0);
        if (!differs.empty())
            FuzzFail("parse against the rules", differs);
    }
    if (wellFormed != doc.IsWellFormed())
        FuzzFail("parse", "SetDocumentText and IsWellFormed disagree");
    int walked = 0;
    while (walked < 5000 && doc.FindElement("//*")) {
        ++walked;
        int32_t c = doc.GetCurrentPos();
        std::string sub = doc.GetSubDocument(c);
        if (sub.empty() || sub[0] != '<')
            FuzzFail("subdocument", sub);
        doc.GetDataAt(c);
        doc.GetTagName(c);
    }
    // The tokenizer's shortcuts read every node as its character rules do.
    {
        CXmlToken fast(text, doc.GetDocFlags()), slow(text, doc.GetDocFlags());
        XmlNodeInfo a, b;
        for (int guard = 0; guard <= static_cast<int>(text.size()); ++guard) {
            int ta = fast.ParseNode(a);
            int tb = slow.ParseNodeStepwise(b);
            if (ta != tb || a.start != b.start || a.length != b.length || a.nodeFlags != b.nodeFlags ||
                fast.pos != slow.pos || a.report != b.report ||
                ((ta == XMLNODE_ELEMENT || ta == XMLNODE_END_TAG) &&
                 (fast.tokenStart != slow.tokenStart || fast.tokenEnd != slow.tokenEnd)))
                FuzzFail("tokenizer shortcut", "node at " + std::to_string(b.start) + ": type " +
                                                   std::to_string(ta) + "/" + std::to_string(tb) + ", length " +
                                                   std::to_string(a.length) + "/" + std::to_string(b.length));
            if (ta == XMLNODE_END)
                break;
        }
    }
    CTextConversion::GetDeclaredEncoding(text.data(), static_cast<int>(text.size()));
    return 0;
}
