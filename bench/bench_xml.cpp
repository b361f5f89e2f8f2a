// Parse throughput of CXmlDocument against pugixml, tinyxml2 and libxml2 on
// generated files (settings-like, deep, wide, attribute-heavy, ill-formed
// HTML-like) from 1 MB to 64 MB, plus recovery and appending; every figure
// is measured in the same run and the ratio to pugixml comes last.
//   bench_xml [max-MB]   (default 64)
#include "XmlDocument.h"

#include <libxml/parser.h>
#include <pugixml.hpp>
#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string Settings(size_t bytes)
{
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Settings>\r\n";
    for (int i = 0; s.size() < bytes; ++i) {
        s += "  <Section name=\"s" + std::to_string(i) + "\">\r\n";
        for (int k = 0; k < 8; ++k)
            s += "    <Key" + std::to_string(k) + ">value &amp; " + std::to_string(i * 8 + k) + "</Key" +
                 std::to_string(k) + ">\r\n";
        s += "    <!-- section " + std::to_string(i) + " -->\r\n  </Section>\r\n";
    }
    return s + "</Settings>\r\n";
}

std::string Deep(size_t bytes)
{
    std::string s = "<root>";
    while (s.size() < bytes) {
        std::string open, close;
        for (int d = 0; d < 200; ++d) {
            open += "<n" + std::to_string(d % 10) + ">";
            close = "</n" + std::to_string(d % 10) + ">" + close;
        }
        s += open + "leaf" + close;
    }
    return s + "</root>";
}

std::string Wide(size_t bytes)
{
    std::string s = "<list>";
    for (int i = 0; s.size() < bytes; ++i)
        s += "<i>" + std::to_string(i) + "</i><e/>";
    return s + "</list>";
}

std::string Attributes(size_t bytes)
{
    std::string s = "<items>\n";
    for (int i = 0; s.size() < bytes; ++i) {
        s += "<item";
        for (int a = 0; a < 10; ++a)
            s += " a" + std::to_string(a) + "=\"v" + std::to_string(i + a) + "\"";
        s += "/>\n";
    }
    return s + "</items>\n";
}

std::string IllFormedHtml(size_t bytes)
{
    std::string s = "<html><head><title>t</title><meta charset=utf-8></head><body>\n";
    for (int i = 0; s.size() < bytes; ++i) {
        s += "<p class=x" + std::to_string(i) + ">para <b>bold <i>both</b> text<br>line & more\n";
        s += "<div><span>open<div>nested</span></div></p></td>\n";
    }
    return s + "</body></html>\n";
}

struct Kind {
    const char* name;
    std::string (*make)(size_t);
    bool wellFormed;
};

// Best of `repeat` timings of `parse` alone: the parser's object is made
// before the clock starts and destroyed after it stops, for every parser.
template <typename Doc, typename Parse>
double TimeParse(int repeat, Parse parse)
{
    double best = 1e30;
    for (int r = 0; r < repeat; ++r) {
        auto doc = std::make_unique<Doc>();
        auto t0 = Clock::now();
        parse(*doc);
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::min(best, s);
    }
    return best;
}

volatile size_t g_sink;

double Ours(const std::string& text, int repeat)
{
    return TimeParse<CXmlDocument>(repeat, [&](CXmlDocument& doc) {
        doc.SetDocumentText(text.c_str());
        g_sink = doc.GetRecordCount();
    });
}

double Pugi(const std::string& text, int repeat, bool& ok)
{
    ok = true;
    return TimeParse<pugi::xml_document>(repeat, [&](pugi::xml_document& doc) {
        pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size());
        ok = ok && r;
        g_sink = r.offset;
    });
}

double Tiny(const std::string& text, int repeat, bool& ok)
{
    ok = true;
    return TimeParse<tinyxml2::XMLDocument>(repeat, [&](tinyxml2::XMLDocument& doc) {
        ok = ok && doc.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS;
        g_sink = doc.ErrorID();
    });
}

// libxml2 hands out its document from the parse call; it is freed after the
// clock stopped.
struct LibxmlDoc {
    xmlDocPtr doc = nullptr;
    ~LibxmlDoc()
    {
        if (doc)
            xmlFreeDoc(doc);
    }
};

double Libxml(const std::string& text, int repeat, bool& ok)
{
    ok = true;
    return TimeParse<LibxmlDoc>(repeat, [&](LibxmlDoc& d) {
        d.doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr,
                              XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE |
                                  XML_PARSE_NONET);
        ok = ok && d.doc != nullptr;
    });
}

// Appending `count` elements at the end of a parsed document.
double AppendOurs(const std::string& text, int count)
{
    CXmlDocument doc(text.c_str());
    doc.FindElement(nullptr);
    doc.EnterElement();
    while (doc.FindElement(nullptr)) {
    }
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i)
        doc.AddElement(XMLADD_NO_LINE_BREAK, "v", "added");
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double AppendPugi(const std::string& text, int count)
{
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size());
    pugi::xml_node root = doc.document_element();
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i)
        root.append_child("added").text().set("v");
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    int maxMb = argc > 1 ? std::atoi(argv[1]) : 64;
    // Keep freed memory in the process: a parse then measures the parser,
    // not the kernel mapping fresh pages for it (first touches are costly on
    // virtual machines), and every parser is treated alike.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc takes
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 256 << 20);
    xmlInitParser();
    const Kind kinds[] = {
        {"settings", Settings, true}, {"deep", Deep, true}, {"wide", Wide, true},
        {"attributes", Attributes, true}, {"html-like", IllFormedHtml, false},
    };
    std::printf("%-11s %6s | %9s %9s %9s %9s | %8s %s\n", "file", "MB", "ours", "pugixml", "tinyxml2", "libxml2",
                "ns/byte", "ours/pugixml");
    double worstRatio = 1e9;
    for (const Kind& k : kinds) {
        for (int mb = 1; mb <= maxMb; mb *= 4) {
            std::string text = k.make(static_cast<size_t>(mb) << 20);
            double size = static_cast<double>(text.size());
            int repeat = mb >= 16 ? 3 : 5;
            bool pugiOk, tinyOk, xmlOk;
            double ours = Ours(text, repeat);
            double pugi = Pugi(text, repeat, pugiOk);
            double tiny = Tiny(text, repeat, tinyOk);
            double lx = Libxml(text, repeat, xmlOk);
            auto mbs = [&](double s) { return size / s / 1e6; };
            double ratio = pugi / ours;
            if (pugiOk)
                worstRatio = std::min(worstRatio, ratio);
            std::printf("%-11s %6.1f | %9.0f %8.0f%s %8.0f%s %8.0f%s | %8.2f %.2f%s\n", k.name, size / 1e6, mbs(ours),
                        mbs(pugi), pugiOk ? " " : "!", mbs(tiny), tinyOk ? " " : "!", mbs(lx), xmlOk ? " " : "!",
                        ours / size * 1e9, ratio, pugiOk ? "" : " (pugixml stops at the first error)");
            std::fflush(stdout);
        }
    }
    std::printf("MB/s; '!' = the parser reported an error (stopped early or recovered).\n");

    std::printf("\nappending 25000 elements per MB at the end (ns per element)\n%-6s %10s %10s %s\n", "MB", "ours", "pugixml",
                "ours/pugixml");
    for (int mb = 1; mb <= maxMb; mb *= 4) {
        std::string text = Wide(static_cast<size_t>(mb) << 20);
        // As many elements as the size grows, so that the text's growth
        // (one copy of the whole text) is spread alike at every size.
        int count = 25000 * mb;
        double ours = AppendOurs(text, count);
        double pugi = AppendPugi(text, count);
        std::printf("%-6d %10.1f %10.1f %.2f\n", mb, ours / count * 1e9, pugi / count * 1e9, pugi / ours);
    }
    std::printf("\nworst parse ratio ours/pugixml (throughput, well-formed and ill-formed where pugixml "
                "completes): %.2f\n",
                worstRatio);
    xmlCleanupParser();
    return 0;
}
