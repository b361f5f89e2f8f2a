// The file modes with small windows: reading a file block by block gives the
// text a whole-file read gives; a read-file walk finds the elements an
// in-memory walk finds; a write-file mode writes the text an in-memory
// document builds.
#include "FuzzCommon.h"

#include "XmlFileWindow.h"

#include <unistd.h>

#include <fstream>
#include <vector>

namespace {

std::string TempPath(const char* what)
{
    return "/tmp/xml_fuzz_" + std::to_string(getpid()) + "_" + what;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadInBlocks(const std::string& path, int block, std::string& reports)
{
    CXmlFileState state;
    state.fileFlags = XMLDOC_READ_FILE;
    std::string all;
    if (!state.OpenFile(path.c_str()))
        return all;
    for (int guard = 0; state.filePosition < state.fileSize; ++guard) {
        if (guard > 1000000)
            FuzzFail("blocks", "reading does not move on");
        std::string out;
        state.chunkSize = block;
        int before = state.filePosition;
        if (!state.ReadText(out))
            break;
        if (state.filePosition <= before)
            FuzzFail("blocks", "a block read moved back or stood still");
        all += out;
        reports += state.resultText;
    }
    std::fclose(state.file);
    state.file = nullptr;
    return all;
}

// The file's bytes for the chosen form: the text as it is, behind a mark,
// or in UTF-16 (each byte a Latin-1 character).
std::string Wrap(int kind, const std::string& body)
{
    switch (kind) {
    case 1:
        return "\xEF\xBB\xBF" + body;
    case 2:
    case 3: {
        std::string out = kind == 2 ? "\xFF\xFE" : "\xFE\xFF";
        for (unsigned char c : body) {
            char lo = static_cast<char>(c), hi = 0;
            if (c >= 0xD8 && c <= 0xDF) {
                // Lone surrogates, in pairs now and then.
                hi = static_cast<char>(c);
                lo = static_cast<char>(c * 7);
            }
            out += kind == 2 ? lo : hi;
            out += kind == 2 ? hi : lo;
        }
        return out;
    }
    case 4:
        return "<?xml version='1.0' encoding='shift_jis'?>" + body;
    case 5:
        return "<?xml version='1.0' encoding='ISO-8859-1'?>" + body;
    default:
        return body;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    FuzzInput in(data, size);
    const uint8_t options = in.Byte();
    const int window = 8 + (in.Byte() % 64) * 4;
    const int kind = options % 6;
    const std::string body = in.Text(4096);
    const std::string path = TempPath("read.xml");
    WriteFile(path, Wrap(kind, body));

    // 1. Blocks against the whole file.
    std::string whole, wholeReport;
    CXmlDocument::ReadTextFile(nullptr, whole, &wholeReport, path.c_str());
    std::string reports;
    std::string blocks = ReadInBlocks(path, window, reports);
    bool fixedEncoding = kind != 0;
    if (fixedEncoding && reports.find("truncation_error") == std::string::npos && blocks != whole)
        FuzzFail("blocks", "block reads differ from the whole file at block size " + std::to_string(window));

    // 2. A read-file walk against an in-memory walk.
    xmlfile::SetInitialBufferSize(window);
    CXmlDocument memory(whole.c_str());
    std::vector<std::string> expected;
    // Undeclared text is detected block by block, so only text that every
    // block reads alike (a fixed encoding, or valid UTF-8) is compared.
    const bool sameText = (fixedEncoding || IsStrictUtf8(body)) &&
                          (wholeReport + reports).find("truncation_error") == std::string::npos;
    if (sameText && memory.IsWellFormed() && whole.find('\0') == std::string::npos) {
        while (expected.size() < 2000 && memory.FindElement("//*"))
            expected.push_back(memory.GetTagName(memory.GetCurrentPos()));
    }
    {
        CXmlDocument doc;
        if (doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE)) {
            std::vector<std::string> found;
            for (int steps = 0; steps < 4000 && doc.FindElement("//*"); ++steps) {
                int32_t c = doc.GetCurrentPos();
                const ElementRecord* r = doc.GetElement(c);
                if (!r || r->start < 0 || r->start >= static_cast<int32_t>(doc.GetText().size()) ||
                    doc.GetText()[static_cast<size_t>(r->start)] != '<')
                    FuzzFail("read-file", "current element not at a '<' of the window");
                found.push_back(doc.GetTagName(c));
            }
            if (!expected.empty() && found != expected)
                FuzzFail("read-file", "//* found " + std::to_string(found.size()) + " elements, in memory " +
                                          std::to_string(expected.size()));
        }
    }
    if (!expected.empty()) {
        // Multi-step paths (relative, absolute, with a number or an attribute
        // step) built from the names met: a read-file search from the start
        // finds what an in-memory search finds.
        FuzzInput pick(data, size);
        for (int k = 0; k < 12 && !pick.empty(); ++k) {
            const uint8_t how = pick.Byte();
            const int steps = 2 + how % 3;
            std::string xpath = (how & 0x08) ? "/" : "";
            for (int i = 0; i < steps; ++i) {
                if (i)
                    xpath += '/';
                const bool any = (how & 0x40) && i == steps - 1;
                xpath += any ? std::string("*") : expected[pick.Byte() % expected.size()];
                // "[n]" counts elements of the step's name in a file and any
                // element after "*" in memory: numbers go on named steps only.
                if ((how & 0x10) && i == 1 && !any)
                    xpath += "[" + std::to_string(1 + pick.Byte() % 3) + "]";
            }
            if (how & 0x20)
                xpath += "/@" + NameFrom(pick);
            CXmlDocument inMemory(whole.c_str());
            const std::string want = inMemory.GetValueAt(xpath.c_str());
            CXmlDocument inFile;
            if (!inFile.OpenFileMode(path.c_str(), XMLDOC_READ_FILE))
                continue;
            const std::string got = inFile.GetValueAt(xpath.c_str());
            if (got != want)
                FuzzFail("read-file path", xpath + ": \"" + got + "\", in memory \"" + want + "\"");
        }
    }
    {
        // Mixed navigation never hangs and never leaves the window.
        CXmlDocument doc;
        if (doc.OpenFileMode(path.c_str(), XMLDOC_READ_FILE)) {
            FuzzInput ops(data, size);
            for (int steps = 0; steps < 200 && !ops.empty(); ++steps) {
                switch (ops.Byte() % 6) {
                case 0: doc.FindInFile(0, nullptr); break;
                case 1: doc.FindElement("*"); break;
                case 2: doc.EnterElement(); break;
                case 3: doc.LeaveElement(); break;
                case 4: doc.GetSubDocument(doc.GetCurrentPos()); break;
                default: doc.GetDataAt(doc.GetCurrentPos()); break;
                }
                if (doc.GetNodeType() != 0 && doc.GetNodeType() != XMLNODE_ELEMENT &&
                    doc.GetNodeOffset() + doc.GetNodeLength() > static_cast<int32_t>(doc.GetText().size()))
                    FuzzFail("read-file", "current node beyond the window");
            }
        }
    }

    // 3. Write-file mode against memory.
    {
        const std::string out = TempPath("write.xml");
        CXmlDocument file;
        CXmlDocument mem;
        // Any mix of mark bits: the first row of the mark table decides.
        const uint32_t marks = ((options & 0x08) ? XMLFILE_UTF8_BOM : 0) | ((options & 0x10) ? XMLFILE_UTF16LE : 0) |
                               ((options & 0x20) ? XMLFILE_UTF16BE : 0);
        if (!file.OpenFileMode(out.c_str(), XMLDOC_WRITE_FILE | marks))
            FuzzFail("write-file", "cannot start");
        FuzzInput ops(data, size);
        bool started = false;
        for (int steps = 0; steps < 100 && !ops.empty(); ++steps) {
            uint8_t op = ops.Byte();
            std::string name = NameFrom(ops);
            std::string value = ops.Text(24);
            // The same step in memory, when the file mode took it (a file
            // mode refuses some steps that memory allows).
            bool took = true;
            for (CXmlDocument* d : {&file, &mem}) {
                if (!took)
                    break;
                switch (op % 4) {
                case 0:
                    took = d->AddElement((op & 0x10) ? XMLADD_NO_LINE_BREAK : 0,
                                         (op & 0x20) ? value.c_str() : nullptr, name.c_str());
                    break;
                case 1:
                    took = d->EnterElement();
                    break;
                case 2:
                    took = d->LeaveElement();
                    break;
                default:
                    took = d->GetNodeType() == XMLNODE_ELEMENT &&
                           d->SetAttributeAt(d->GetCurrentPos(), name.c_str(), value.c_str());
                    break;
                }
                if (d == &mem && !took)
                    FuzzFail("write-file", "a step the file mode took was refused in memory");
            }
            started = true;
        }
        file.CloseFileMode();
        if (started && marks == 0 && Slurp(out) != mem.GetText())
            FuzzFail("write-file", "the file differs from the same document built in memory");
        // What the class wrote, it reads back (text that UTF-16 can hold).
        std::string back;
        if (started && IsStrictUtf8(mem.GetText()) && mem.GetText().find('\0') == std::string::npos &&
            (!CXmlDocument::ReadTextFile(nullptr, back, nullptr, out.c_str()) || back != mem.GetText()))
            FuzzFail("write-file", "the file does not read back as the text written, marks " + std::to_string(marks));
        std::remove(out.c_str());
    }
    xmlfile::SetInitialBufferSize(0);
    std::remove(path.c_str());
    return 0;
}
