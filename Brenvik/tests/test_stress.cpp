// Many host threads classify messages while two list files are replaced
// whole, again and again, by one of two versions. Messages per thread:
// BRENVIK_STRESS_MESSAGES (default 100; `make stress` runs 10,000).
#include "PluginFixture.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "DoubleProcess.h"

using namespace bt;

namespace {

constexpr int kThreads = 16;
constexpr int kBatchPerThread = 250;

int MessagesPerThread()
{
    char buf[32] = "";
    DWORD n = ::GetEnvironmentVariableA("BRENVIK_STRESS_MESSAGES", buf, sizeof buf);
    int v = n && n < sizeof buf ? std::atoi(buf) : 0;
    return v > 0 ? v : 100;
}

// Replaces a file whole: a new file moved over the old one.
void Replace(const std::string& path, const std::string& content)
{
    const std::string temp = path + ".new";
    WriteFileBytes(temp, content);
    ::MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

enum class Kind { Plain, AlwaysExcluded, EitherWay };

struct Planned {
    std::string path;
    std::string ref;
    int cls, level, flags;
    Kind kind;
};

}  // namespace

TEST_F(PluginTest, ManyThreadsWhileTheListsAreReplaced)
{
    const int perThread = MessagesPerThread();
    const std::string exclusion = install_.app + "CfSpamExcludes.dat";
    const std::string whitelist = install_.rules + "80_Quillmar_whitelist.cf";
    const std::string versions[2][2] = {
        {"to always@r.example\r\nto one@r.example\r\nfrom one@s.example\r\n", "whitelist_from w1@s.example\r\n"},
        {"to always@r.example\r\nto two@r.example\r\nfrom two@s.example\r\n", "whitelist_from w2@s.example\r\n"},
    };
    Replace(exclusion, versions[0][0]);
    Replace(whitelist, versions[0][1]);
    ASSERT_TRUE(LoadPlugin());
    Start(kThreads);
    MainLines();

    std::atomic<bool> stop{false};
    std::thread replacer([&] {
        for (int v = 1; !stop; v ^= 1) {
            for (int i = 0; i < 25 && !stop; ++i)
                ::Sleep(100);
            Replace(exclusion, versions[v][0]);
            Replace(whitelist, versions[v][1]);
        }
    });

    std::mt19937 rng(1215);
    const DWORD start = ::GetTickCount();
    long total = 0, classified = 0, refused = 0, passed = 0;
    const int batches = (perThread + kBatchPerThread - 1) / kBatchPerThread;
    for (int b = 0; b < batches && !HasFailure(); ++b) {
        const int count = kThreads * std::min(kBatchPerThread, perThread - b * kBatchPerThread);
        std::vector<Planned> plan;
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            Planned p;
            p.ref = "S" + std::to_string(b) + "-" + std::to_string(i);
            p.cls = static_cast<int>(rng() % 5);
            p.level = static_cast<int>(rng() % 4);
            p.flags = static_cast<int>(rng() % 2) * 2;
            MessageSpec m;
            m.name = p.ref;
            m.directive = "class=" + std::to_string(p.cls) + " level=" + std::to_string(p.level) +
                          " flags=" + std::to_string(p.flags) + " ref=" + p.ref;
            const int pick = static_cast<int>(rng() % 20);
            p.kind = Kind::Plain;
            if (pick == 0) {
                m.recipients = {"x@r.example", "always@r.example"};
                p.kind = Kind::AlwaysExcluded;
            } else if (pick == 1) {
                m.recipients = {rng() % 2 ? "one@r.example" : "two@r.example"};
                p.kind = Kind::EitherWay;
            } else if (pick == 2) {
                m.envelopeSender = m.sender = rng() % 2 ? "w1@s.example" : "two@s.example";
                p.kind = Kind::EitherWay;
            }
            p.path = WriteMessage(install_.queue, m);
            paths.push_back(p.path);
            plan.push_back(p);
        }
        auto outcomes = ClassifyAll(paths);
        for (size_t i = 0; i < plan.size(); ++i) {
            const Planned& p = plan[i];
            const auto& o = outcomes[i];
            SCOPED_TRACE(p.ref);
            ++total;
            if (o.lines.empty()) {
                ASSERT_NE(Kind::Plain, p.kind) << "a plain message was passed over";
                ASSERT_TRUE(o.fileLeft);
                ASSERT_TRUE(o.keys.empty());
                ++passed;
                continue;
            }
            ASSERT_NE(Kind::AlwaysExcluded, p.kind) << "an excluded message was classified";
            ++classified;
            const std::string result = "22004|1|_st=" + std::to_string(p.cls) + " _vt=" + std::to_string(p.level) +
                                       " _iwf=" + std::to_string(p.flags ? 1 : 0) + " _ref=" + p.ref;
            auto texts = Texts(o.lines);
            ASSERT_EQ(7u, texts.size());
            ASSERT_EQ(result, texts.back());
            ASSERT_EQ("22001|1|*  Reference-ID: " + p.ref, texts[2]);
            const bool spam = p.cls == 4, virus = p.level >= 1, iwf = p.flags != 0;
            const bool refuse = spam || virus || iwf;
            ASSERT_EQ(!refuse, o.fileLeft);
            if (p.cls == 3 || p.cls == 4)
                ASSERT_EQ(spam ? "2" : "1", o.keys.at("SpamResult"));
            else
                ASSERT_EQ(0u, o.keys.count("SpamResult"));
            ASSERT_EQ(virus ? 1u : 0u, o.keys.count("VirusResult"));
            ASSERT_EQ(iwf ? 1u : 0u, o.keys.count("IWFResult"));
            refused += refuse;
        }
        for (const auto& p : plan) {
            ::DeleteFileA(p.path.c_str());
            ::DeleteFileA(doubles::ControlPathOf(p.path).c_str());
        }
    }
    stop = true;
    replacer.join();
    const DWORD elapsed = ::GetTickCount() - start;

    EXPECT_GT(sdk_.Peak(), 1) << "classifications never overlapped";
    const DWORD stopStart = ::GetTickCount();
    Stop();
    EXPECT_LT(::GetTickCount() - stopStart, 2000u);
    EXPECT_EQ(0, sdk_.LiveTotal());
    EXPECT_EQ(0, sdk_.LiveObjects(ASAP_KIND_MAIN));
    std::printf("stress: %d threads x %d messages: %ld classified (%ld refused), %ld passed over, %lu ms, peak %ld at once\n",
                kThreads, perThread, classified, refused, passed, static_cast<unsigned long>(elapsed), sdk_.Peak());
    EXPECT_EQ(static_cast<long>(kThreads) * perThread, total);
}
