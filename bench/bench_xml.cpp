// Parse throughput of CXmlDocument against pugixml, rapidxml (in-situ),
// tinyxml2 and libxml2 on generated files (settings-like, deep, wide,
// attribute-heavy, ill-formed HTML-like) from 1 MB to 64 MB, plus appending
// at the end. Every parser parses the same bytes in the same run: a warm-up
// round first, then rounds in alternating order (the order rotates by one
// party each round), the median of the rounds is reported. The ratio to
// pugixml is the goal's measure; the worst one is printed last.
//   bench_xml [max-MB [kind [party [rounds]]]]   (default 64, every kind, every party)
// `kind` ("all", a file kind or "append") and `party` (names, comma-separated)
// narrow the run, and
// `rounds` sets the number of rounds: for profiling one parser on one kind.
#include "XmlDocument.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>
#include <pugixml.hpp>
#ifdef BENCH_HAVE_RAPIDXML
#include <rapidxml/rapidxml.hpp>
#endif
#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#ifndef BENCH_CXX_FLAGS
#define BENCH_CXX_FLAGS "(unknown)"
#endif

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

volatile size_t g_sink;

// One parser: `parse` times one parse of the text and returns the seconds.
// Each parser's object is made before its clock starts and destroyed after
// it stops; the text is copied (where the parser needs its own copy) before
// the clock starts too, except that ours and pugixml copy it as part of the
// parse call, as their callers would.
struct Party {
    const char* name;
    std::function<double(const std::string&, bool&)> parse;
};

template <typename Doc, typename Parse>
double TimeOnce(Parse parse)
{
    auto doc = std::make_unique<Doc>();
    auto t0 = Clock::now();
    parse(*doc);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double Ours(const std::string& text, bool& ok)
{
    ok = true;
    return TimeOnce<CXmlDocument>([&](CXmlDocument& doc) {
        doc.SetDocumentText(text);
        g_sink = (size_t)doc.GetRecordCount();
    });
}

double Pugi(const std::string& text, bool& ok)
{
    return TimeOnce<pugi::xml_document>([&](pugi::xml_document& doc) {
        pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size());
        ok = (bool)r;
        g_sink = (size_t)r.offset;
    });
}

#ifdef BENCH_HAVE_RAPIDXML
// rapidxml parses in place: it gets a fresh copy of the text (made before
// the clock starts) and its default flags (entities and white space
// handled, no data nodes kept apart).
double Rapid(const std::string& text, bool& ok)
{
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    ok = true;
    return TimeOnce<rapidxml::xml_document<>>([&](rapidxml::xml_document<>& doc) {
        try {
            doc.parse<0>(copy.data());
            g_sink = (size_t)(doc.first_node() != nullptr);
        } catch (const rapidxml::parse_error&) {
            ok = false;
        }
    });
}

#endif

double Tiny(const std::string& text, bool& ok)
{
    return TimeOnce<tinyxml2::XMLDocument>([&](tinyxml2::XMLDocument& doc) {
        ok = doc.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS;
        g_sink = (size_t)doc.ErrorID();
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

double Libxml(const std::string& text, bool& ok)
{
    return TimeOnce<LibxmlDoc>([&](LibxmlDoc& d) {
        d.doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr,
                              XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE |
                                  XML_PARSE_NONET);
        ok = d.doc != nullptr;
    });
}

// The median of the rounds; with BENCH_BEST set in the environment the best
// round instead (for comparing two builds on a busy machine; the reported
// figures are medians).
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (std::getenv("BENCH_BEST"))
        return v.front();
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A warm-up round, then `rounds` rounds with the order rotated by one party
// each round; the medians, per party.
std::vector<double> RunRounds(const std::vector<Party>& parties, const std::string& text, int rounds,
                              std::vector<bool>& ok)
{
    size_t n = parties.size();
    std::vector<std::vector<double>> times(n);
    ok.assign(n, true);
    for (int r = -1; r < rounds; ++r) {
        for (size_t k = 0; k < n; ++k) {
            size_t p = (k + (size_t)(r < 0 ? 0 : r)) % n;
            // Each timed parse follows an untimed one of the same parser: the
            // heap is then in that parser's own steady state, not in the one
            // the previous parser left (glibc hands a parser that follows
            // libxml2's many small blocks fresh pages, which cost more than
            // the parse on a virtual machine).
            bool good = true;
            parties[p].parse(text, good);
            double s = parties[p].parse(text, good);
            if (r >= 0) {
                times[p].push_back(s);
                ok[p] = ok[p] && good;
            }
        }
    }
    std::vector<double> medians;
    for (auto& t : times)
        medians.push_back(Median(t));
    return medians;
}

// Appending `count` elements at the end of a parsed document.
double AppendOurs(const std::string& text, int count)
{
    CXmlDocument doc(text);
    doc.FindElement(nullptr);
    doc.EnterElement();
    while (doc.FindElement(nullptr)) {
    }
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i)
        doc.AddElement(XMLADD_NO_LINE_BREAK, "v", "added");
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    g_sink = doc.GetText().size();
    return s;
}

double AppendPugi(const std::string& text, int count)
{
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size());
    pugi::xml_node root = doc.document_element();
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i)
        root.append_child("added").text().set("v");
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    g_sink = (size_t)root.last_child().type();
    return s;
}

// `name` is one of the comma-separated names of `list`.
bool Listed(const char* list, const char* name)
{
    size_t n = std::strlen(name);
    for (const char* p = list; *p;) {
        const char* comma = std::strchr(p, ',');
        size_t len = comma ? (size_t)(comma - p) : std::strlen(p);
        if (len == n && !std::strncmp(p, name, n))
            return true;
        if (!comma)
            break;
        p = comma + 1;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    int maxMb = argc > 1 ? std::atoi(argv[1]) : 64;
    const char* onlyKind = argc > 2 ? argv[2] : nullptr;
    const char* onlyParty = argc > 3 ? argv[3] : nullptr;
    const int forcedRounds = argc > 4 ? std::atoi(argv[4]) : 0;
    if (onlyKind && (!std::strcmp(onlyKind, "all") || !*onlyKind))
        onlyKind = nullptr;
    // Keep freed memory in the process: a parse then measures the parser,
    // not the kernel mapping fresh pages for it (first touches are costly on
    // virtual machines), and every parser is treated alike.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc takes
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 256 << 20);
    xmlInitParser();

    std::printf("ours (CommonXml) and rapidxml (header only): compiled here by g++ %s with %s\n", __VERSION__,
                BENCH_CXX_FLAGS);
    std::printf("pugixml %d.%d, tinyxml2 %d.%d.%d, libxml2 %s: the distribution's libraries "
                "(built by its g++ with its default -O2 flags)\n",
                PUGIXML_VERSION / 1000, PUGIXML_VERSION / 10 % 100, TINYXML2_MAJOR_VERSION, TINYXML2_MINOR_VERSION,
                TINYXML2_PATCH_VERSION, LIBXML_DOTTED_VERSION);
    std::printf("median of the rounds after a warm-up round; the parsers alternate in order; each timed\n"
                "parse follows an untimed one of the same parser (the same heap state for every parser)\n\n");

    std::vector<Party> all = {
        {"ours", Ours}, {"pugixml", Pugi},
#ifdef BENCH_HAVE_RAPIDXML
        {"rapidxml", Rapid},
#endif
        {"tinyxml2", Tiny}, {"libxml2", Libxml},
    };
    std::vector<Party> parties;
    for (const Party& p : all)
        if (!onlyParty || Listed(onlyParty, p.name))
            parties.push_back(p);
    auto column = [&](const char* name) -> int {
        for (size_t i = 0; i < parties.size(); ++i)
            if (!std::strcmp(parties[i].name, name))
                return (int)i;
        return -1;
    };
    const int ours = column("ours"), pugi = column("pugixml"), rapid = column("rapidxml");

    const Kind kinds[] = {
        {"settings", Settings, true}, {"deep", Deep, true}, {"wide", Wide, true},
        {"attributes", Attributes, true}, {"html-like", IllFormedHtml, false},
    };
    std::printf("%-11s %6s %6s |", "file", "MB", "rounds");
    for (const Party& p : parties)
        std::printf(" %9s", p.name);
    std::printf(" | %8s %12s %13s\n", "ns/byte", "ours/pugixml", "ours/rapidxml");
    double worstRatio = 1e9;
    const char* worstAt = "";
    static char worstText[64];
    // Our ns per byte on the well-formed kinds, per size (the ill-formed
    // kind is compared with their mean at the same size).
    double wellSum[16] = {}, wellCount[16] = {};
    for (const Kind& k : kinds) {
        if (onlyKind && std::strcmp(onlyKind, k.name) && std::strcmp(onlyKind, "append"))
            continue;
        if (onlyKind && !std::strcmp(onlyKind, "append"))
            break;
        for (int mb = 1; mb <= maxMb; mb *= 4) {
            std::string text = k.make(static_cast<size_t>(mb) << 20);
            double size = static_cast<double>(text.size());
            int rounds = forcedRounds > 0 ? forcedRounds : mb >= 16 ? 5 : 9;
            std::vector<bool> ok;
            std::vector<double> t = RunRounds(parties, text, rounds, ok);
            std::printf("%-11s %6.1f %6d |", k.name, size / 1e6, rounds);
            for (size_t i = 0; i < parties.size(); ++i)
                std::printf(" %8.0f%s", size / t[i] / 1e6, ok[i] ? " " : "!");
            std::printf(" |");
            if (ours >= 0) {
                double ns = t[(size_t)ours] / size * 1e9;
                std::printf(" %8.2f", ns);
                int slot = 0;
                for (int m = mb; m > 1; m /= 4)
                    ++slot;
                if (k.wellFormed) {
                    wellSum[slot] += ns;
                    wellCount[slot] += 1;
                } else if (wellCount[slot] > 0) {
                    std::printf(" (%.2fx well-formed)", ns / (wellSum[slot] / wellCount[slot]));
                }
            }
            if (ours >= 0 && pugi >= 0) {
                double ratio = t[(size_t)pugi] / t[(size_t)ours];
                std::printf(" %12.2f%s", ratio, ok[(size_t)pugi] ? "" : "!");
                if (ok[(size_t)pugi] && ratio < worstRatio) {
                    worstRatio = ratio;
                    std::snprintf(worstText, sizeof worstText, "%s %d MB", k.name, mb);
                    worstAt = worstText;
                }
            }
            if (ours >= 0 && rapid >= 0)
                std::printf(" %13.2f%s", t[(size_t)rapid] / t[(size_t)ours], ok[(size_t)rapid] ? "" : "!");
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::printf("MB/s; '!' = the parser reported an error (stopped early or recovered); ratios are throughput,\n"
                "ours over the other (above 1: ours is faster); a ratio marked '!' is not counted;\n"
                "'x well-formed': our ns/byte on the ill-formed file over our mean on the well-formed ones.\n");

    double worstAppend = 1e9;
    if (!onlyKind || !std::strcmp(onlyKind, "append")) {
        std::printf("\nappending 25000 elements per MB at the end of the wide file (ns per element, median of 5)\n"
                    "%-6s %10s %10s %s\n",
                    "MB", "ours", "pugixml", "ours/pugixml");
        for (int mb = 1; mb <= maxMb; mb *= 4) {
            std::string text = Wide(static_cast<size_t>(mb) << 20);
            // As many elements as the size grows, so that the text's growth
            // (one copy of the whole text) is spread alike at every size.
            int count = 25000 * mb;
            std::vector<double> o, p;
            for (int r = -1; r < 5; ++r) {
                double a, b;
                if (r % 2) {
                    a = AppendOurs(text, count);
                    b = AppendPugi(text, count);
                } else {
                    b = AppendPugi(text, count);
                    a = AppendOurs(text, count);
                }
                if (r >= 0) {
                    o.push_back(a);
                    p.push_back(b);
                }
            }
            double mo = Median(o), mp = Median(p);
            std::printf("%-6d %10.1f %10.1f %.2f\n", mb, mo / count * 1e9, mp / count * 1e9, mp / mo);
            worstAppend = std::min(worstAppend, mp / mo);
        }
    }
    if (worstAppend < 1e9)
        std::printf("\nworst append ratio ours/pugixml: %.2f\n", worstAppend);
    if (worstRatio < 1e9)
        std::printf("worst parse ratio ours/pugixml (throughput, where pugixml completes): %.2f (%s)\n", worstRatio,
                    worstAt);
    xmlCleanupParser();
    return 0;
}
