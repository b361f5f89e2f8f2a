// Parsing any text: the index, the ill-formed flag and the report are what
// the tokenizer's and the parser's rules give (ParseOracle.h), the index is
// sound and equals a fresh parse; every element found by a walk in document
// order yields its markup. The parse loop's own readings of tags, text and
// comments are held to the rules by that comparison; its byte scanners (the
// SSE2 forms where built) give the byte-by-byte answers from any start to
// any end.
#include "FuzzCommon.h"
#include "ParseOracle.h"

#include "XmlScan.h"
#include "XmlTextConversion.h"

#include <algorithm>

namespace {

// The scanners against their one-byte-at-a-time forms, from starts spread
// over the text and to ends at the text's end and a few bytes on (so that
// both the 16-byte steps and the tails are read).
void CheckScanners(const std::string& text)
{
    const char* d = text.data();
    const size_t n = text.size();
    const size_t step = n / 64 + 1;
    for (size_t i = 0; i <= n; i += step) {
        const size_t lengths[] = {n - i, std::min<size_t>(n - i, 31), std::min<size_t>(n - i, 16),
                                  std::min<size_t>(n - i, 7)};
        for (size_t len : lengths) {
            const char* p = d + i;
            const char* e = p + len;
            const char any = len ? p[len - 1] : '>';   // a byte that occurs
            if (xmlscan::FindByte(p, e, '>') != xmlscan::portable::FindByte(p, e, '>') ||
                xmlscan::FindByte(p, e, any) != xmlscan::portable::FindByte(p, e, any) ||
                xmlscan::FindByte(p, e, '"') != xmlscan::portable::FindByte(p, e, '"'))
                FuzzFail("scanner", "FindByte from " + std::to_string(i) + " over " + std::to_string(len));
            if (xmlscan::FindEither(p, e, '<', '>') != xmlscan::portable::FindEither(p, e, '<', '>') ||
                xmlscan::FindEither(p, e, '=', '>') != xmlscan::portable::FindEither(p, e, '=', '>'))
                FuzzFail("scanner", "FindEither from " + std::to_string(i) + " over " + std::to_string(len));
            if (xmlscan::SkipWhite(p, e) != xmlscan::portable::SkipWhite(p, e))
                FuzzFail("scanner", "SkipWhite from " + std::to_string(i) + " over " + std::to_string(len));
        }
    }
}

} // namespace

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
    // A text given as a string keeps its NUL bytes: the parse loop hands
    // such bytes to the tokenizer's rules.
    if (text.find('\0') != std::string::npos) {
        CXmlDocument whole;
        whole.SetDocFlags(doc.GetDocFlags());
        whole.SetDocumentText(text);
        CheckDocument(whole, "parse with NUL bytes");
        const std::string differs = oracle::Compare(whole, whole.GetText(), (options & 1) != 0);
        if (!differs.empty())
            FuzzFail("parse with NUL bytes against the rules", differs);
    }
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
    CheckScanners(text);
    CTextConversion::GetDeclaredEncoding(text.data(), static_cast<int>(text.size()));
    return 0;
}
