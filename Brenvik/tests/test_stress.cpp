// Many host threads classify messages while the list files change under
// them in every way an administrator's tools change them: replaced whole by
// a rename, rewritten in place, truncated, deleted and created again, and
// held exclusively for a few seconds after a change or while another list
// changes. Addresses that every state of the files exempts are never
// classified; every classified message's verdict is checked key by key.
// Messages per thread: BRENVIK_STRESS_MESSAGES (default 100; `make stress`
// runs 10,000).
#include "PluginFixture.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "DoubleProcess.h"

using namespace bt;

namespace {

// Sixteen host threads; the overlap round expects all of them inside the SDK at once.
constexpr int kThreads = 16;
// Messages go in batches of kThreads times this count, and each batch's files are deleted before
// the next batch is written.
constexpr int kBatchPerThread = 250;
// Longer than the watcher's 5000-ms period, so a reload meets the lock.
constexpr DWORD kLockHoldMs = 7000;
// The wait before each list change, and Pause's first wait on each pass of Run's loop.
constexpr DWORD kChangeGapMs = 2500;
// Only the first 20 faults become ADD_FAILURE reports; the lost and wrong counters still count
// every fault.
constexpr int kFailuresShown = 20;

// Gives 100 when the variable is unset, too long for the 32-byte buffer (n is then at least 32),
// not a number, or at most 0; for example "abc" becomes 0 through atoi, so 100.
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
    // The content is written to "<path>.new" first, so the rename makes the old bytes give way to
    // the new ones in one step.
    const std::string temp = path + ".new";
    WriteFileBytes(temp, content);
    ::MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Writes content over the file's own bytes from its start and cuts it there;
// the file is never empty on the way.
void WriteInPlace(HANDLE file, const std::string& content)
{
    ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    DWORD written = 0;
    ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    ::SetEndOfFile(file);
}

// OPEN_ALWAYS creates the file when it is missing; a share of 0 holds it exclusively while the
// handle lives.
raii::FileHandle OpenForWriting(const std::string& path, DWORD share)
{
    return raii::FileHandle(::CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
}

void RewriteInPlace(const std::string& path, const std::string& content)
{
    // Shares read, write and delete, so this writer does not block anyone; if the open fails, the
    // rewrite is skipped.
    raii::FileHandle file = OpenForWriting(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (file)
        WriteInPlace(file.get(), content);
}

// Plain messages must be classified, AlwaysExempt ones never, and EitherWay ones depend on which
// list state the plugin saw.
enum class Kind { Plain, AlwaysExempt, EitherWay };

struct Planned {
    std::string path;
    std::string ref;
    // The class, level and flags sent in the message's directive, from which ExpectedKeys builds
    // the verdict.
    int cls, level, flags;
    Kind kind;
};

const char kSpamText[] = "Sorry, message looks like spam or phish to me (FLW)";
const char kVirusText[] = "Sorry, message likely to contain a virus (FLW)";
const char kIwfText[] = "Sorry, message contains IWF listed content (FLW)";

// The keys a classified message's control file holds with the default
// settings (spam, virus and IWF refused, bulk mail not, connections closed).
std::map<std::string, std::string> ExpectedKeys(int cls, int level, int flags)
{
    // The checks run spam, virus, then IWF, and each later match overwrites lastText, so
    // ErrorMessage holds the last refusal; for cls 4, level 2, flags 2 it is kIwfText. cls 3 sets
    // SpamResult 1 without a refusal.
    std::map<std::string, std::string> keys;
    const char* lastText = nullptr;
    if (cls == 3)
        keys["SpamResult"] = "1";
    if (cls == 4) {
        keys["SpamResult"] = "2";
        lastText = kSpamText;
    }
    if (level >= 1 && level <= 3) {
        keys["VirusResult"] = "2";
        lastText = kVirusText;
    }
    if (flags & 2) {
        keys["IWFResult"] = "2";
        lastText = kIwfText;
    }
    if (lastText) {
        keys["ErrorMessage"] = lastText;
        keys["CloseConnection"] = "Yes";
    }
    return keys;
}

// Lists the keys as "key=value; " in map order, for failure messages.
std::string Describe(const std::map<std::string, std::string>& keys)
{
    std::string s;
    for (const auto& k : keys)
        s += k.first + "=" + k.second + "; ";
    return s;
}

// The list files' states, changed by a thread of their own.
class ListChanger {
public:
    // Version 0 of all three lists is written here, before the plugin loads.
    explicit ListChanger(const HostInstall& install)
        : exclusion_(install.app + "CfSpamExcludes.dat"),
          whitelist_(install.rules + "80_Quillmar_whitelist.cf"),
          traps_(install.app + "SpamTraps.dat")
    {
        Replace(exclusion_, Exclusion(0));
        Replace(whitelist_, Whitelist(0));
        Replace(traps_, "trap@r.example\r\n");
    }

    // Every version begins with the lines that exempt always@r.example (a
    // recipient) and wa@s.example (a whitelisted sender); the others differ
    // between versions 0 and 1 in the same number of bytes.
    static std::string Exclusion(int v)
    {
        return std::string("to always@r.example\r\nto ") + (v ? "two" : "one") + "@r.example\r\nfrom " +
               (v ? "two" : "one") + "@s.example\r\n";
    }
    static std::string Whitelist(int v)
    {
        return std::string("whitelist_from wa@s.example\r\nwhitelist_from ") + (v ? "w2" : "w1") + "@s.example\r\n";
    }
    // Only the lines that exempt in every version; step 4 cuts the lists down to these.
    static std::string ExclusionHead() { return "to always@r.example\r\n"; }
    static std::string WhitelistHead() { return "whitelist_from wa@s.example\r\n"; }

    void Start()
    {
        // Run reads the list paths and the counters on this new thread; Finish must be called
        // before the object goes away.
        thread_ = std::thread([this] { Run(); });
    }
    void Finish()
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            // stop_ is set under lock_ so a waiting Pause sees it, and notify_all wakes it at once
            // rather than after its timeout.
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    // changes_ and locks_ are atomic because the test thread reads them while Run changes them.
    long Changes() const { return changes_; }
    long Locks() const { return locks_; }

private:
    // False when the run is to end.
    bool Pause(DWORD ms)
    {
        std::unique_lock<std::mutex> g(lock_);
        // wait_for with a predicate returns the predicate's value, so this is false both when
        // stop_ was already set and when it is set during the wait.
        return !wake_.wait_for(g, std::chrono::milliseconds(ms), [this] { return stop_; });
    }

    void Run()
    {
        // Step 0 writes version 1 and step 1 version 0, so the first change already differs from
        // the starting state; step % 6 goes through the six kinds of change.
        for (int step = 0; Pause(kChangeGapMs); ++step) {
            const int v = (step + 1) % 2;
            switch (step % 6) {
            // The handle is held through the 7-second Pause and closes at the end of this case
            // block; locks_ counts only a hold whose open succeeded.
            case 0: {   // changed, then held exclusively; the deleted list comes back
                Replace(traps_, "trap@r.example\r\n");
                raii::FileHandle held = OpenForWriting(exclusion_, 0);
                if (held) {
                    WriteInPlace(held.get(), Exclusion(v));
                    ++locks_;
                }
                // A stop during this wait is not lost: the next Pause in the loop condition sees
                // stop_ at once and ends the run.
                Pause(kLockHoldMs);
                break;
            }
            case 1:   // replaced whole
                Replace(exclusion_, Exclusion(v));
                Replace(whitelist_, Whitelist(v));
                break;
            // The whitelist stays held while the exclusion list is replaced and the traps list
            // deleted; step 3 brings the traps list back.
            case 2: {   // held exclusively while other lists change, one of them deleted
                raii::FileHandle held = OpenForWriting(whitelist_, 0);
                if (held)
                    ++locks_;
                Replace(exclusion_, Exclusion(v));
                ::DeleteFileA(traps_.c_str());
                Pause(kLockHoldMs);
                break;
            }
            case 3:   // rewritten in place; the deleted list comes back
                RewriteInPlace(exclusion_, Exclusion(v));
                RewriteInPlace(whitelist_, Whitelist(v));
                Replace(traps_, "trap@r.example\r\n");
                break;
            // Shorter content than before, so SetEndOfFile cuts off the old tail.
            case 4:   // truncated to the exempting lines
                RewriteInPlace(exclusion_, ExclusionHead());
                RewriteInPlace(whitelist_, WhitelistHead());
                break;
            // The traps list stays missing until step 0 of the next cycle.
            case 5:   // deleted
                ::DeleteFileA(traps_.c_str());
                break;
            }
            // Counted on every step, even when a list could not be opened.
            ++changes_;
        }
    }

    const std::string exclusion_, whitelist_, traps_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<long> changes_{0}, locks_{0};
};

}  // namespace

TEST_F(PluginTest, ManyThreadsWhileTheListsChange)
{
    const int perThread = MessagesPerThread();
    // The changer is built before LoadPlugin, so the plugin first finds version 0 of every list.
    ListChanger changer(install_);
    ASSERT_TRUE(LoadPlugin());
    Start(kThreads);
    MainLines();

    // Every thread inside the SDK at once: each message of the first round
    // stays there long enough for all to arrive.
    {
        std::vector<std::string> paths;
        for (int i = 0; i < kThreads; ++i) {
            MessageSpec m;
            m.name = "overlap" + std::to_string(i);
            m.directive = "delay=3000 ref=O" + std::to_string(i);
            paths.push_back(WriteMessage(install_.queue, m));
        }
        auto outcomes = ClassifyAll(paths);
        for (const auto& o : outcomes)
            EXPECT_TRUE(o.fileLeft && o.keys.empty() && !o.lines.empty()) << o.messagePath;
        EXPECT_EQ(kThreads, sdk_.Peak()) << "not every host thread was classifying at once";
        for (const auto& p : paths) {
            ::DeleteFileA(p.c_str());
            ::DeleteFileA(doubles::ControlPathOf(p).c_str());
        }
    }

    // The changer starts only after the overlap round, so that round sees the lists unchanged.
    changer.Start();
    // A fixed seed gives the same plan of messages on every run.
    std::mt19937 rng(1215);
    const DWORD start = ::GetTickCount();
    long total = 0, classified = 0, refused = 0, passed = 0, lost = 0, wrong = 0;
    int shown = 0;
    auto fail = [&](const Planned& p, const std::string& what) {
        if (shown++ < kFailuresShown)
            ADD_FAILURE() << p.ref << ": " << what;
    };
    // Rounded up: 100 per thread gives one batch, and 10,000 gives 40.
    const int batches = (perThread + kBatchPerThread - 1) / kBatchPerThread;
    for (int b = 0; b < batches; ++b) {
        // The last batch may be short: 300 per thread gives 16 × 250, then 16 × 50 = 800.
        const int count = kThreads * std::min(kBatchPerThread, perThread - b * kBatchPerThread);
        std::vector<Planned> plan;
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            Planned p;
            p.ref = "S" + std::to_string(b) + "-" + std::to_string(i);
            p.cls = static_cast<int>(rng() % 5);
            p.level = static_cast<int>(rng() % 4);
            // Masking with 2 leaves flags at 0 or 2, the only bit ExpectedKeys tests.
            p.flags = static_cast<int>(rng() % 4) & 2;
            MessageSpec m;
            m.name = p.ref;
            m.directive = "class=" + std::to_string(p.cls) + " level=" + std::to_string(p.level) +
                          " flags=" + std::to_string(p.flags) + " ref=" + p.ref;
            // Picks 0 and 1 (one in ten messages) are always exempt, picks 2 to 4 either way, and
            // the other 15 in 20 are plain.
            const int pick = static_cast<int>(rng() % 20);
            p.kind = Kind::Plain;
            if (pick == 0) {
                // One recipient matches the exclusion line that every version keeps, so the
                // message is exempt whatever state the list is in.
                m.recipients = {"x@r.example", "always@r.example"};
                p.kind = Kind::AlwaysExempt;
            } else if (pick == 1) {
                m.envelopeSender = "wa@s.example";
                p.kind = Kind::AlwaysExempt;
            } else if (pick == 2) {
                // Each of these recipients is excluded in only one version, so the verdict depends
                // on the list state.
                m.recipients = {rng() % 2 ? "one@r.example" : "two@r.example"};
                p.kind = Kind::EitherWay;
            } else if (pick == 3) {
                m.envelopeSender = m.sender = rng() % 2 ? "w1@s.example" : "two@s.example";
                p.kind = Kind::EitherWay;
            } else if (pick == 4) {
                // The traps list is deleted and written again while messages run, so this
                // recipient may or may not be caught.
                m.recipients = {"trap@r.example"};
                p.kind = Kind::EitherWay;
            }
            p.path = WriteMessage(install_.queue, m);
            paths.push_back(p.path);
            plan.push_back(p);
        }
        // outcomes[i] is read as the outcome of plan[i], in the order the paths were given.
        auto outcomes = ClassifyAll(paths);
        for (size_t i = 0; i < plan.size(); ++i) {
            const Planned& p = plan[i];
            const auto& o = outcomes[i];
            ++total;
            // No report lines means the message was passed over; a plain one is lost, and any
            // other must keep its file and gain no keys.
            if (o.lines.empty()) {
                if (p.kind == Kind::Plain) {
                    ++lost;
                    fail(p, "a plain message was passed over");
                } else if (!o.fileLeft || !o.keys.empty()) {
                    ++wrong;
                    fail(p, "a passed-over message lost its file or gained keys: " + Describe(o.keys));
                }
                // Counted even when the same message was also counted as lost or wrong.
                ++passed;
                continue;
            }
            ++classified;
            if (p.kind == Kind::AlwaysExempt) {
                ++wrong;
                fail(p, "an exempt message was classified");
                continue;
            }
            // The last report line must echo the directive, with flags given as 0 or 1.
            const std::string result = "22004|1|_st=" + std::to_string(p.cls) + " _vt=" + std::to_string(p.level) +
                                       " _iwf=" + std::to_string(p.flags ? 1 : 0) + " _ref=" + p.ref;
            const auto texts = Texts(o.lines);
            const auto expected = ExpectedKeys(p.cls, p.level, p.flags);
            // A message is refused exactly when ExpectedKeys set an ErrorMessage.
            const bool refuse = expected.count("ErrorMessage") != 0;
            // Seven report lines, with the reference on the third line and the directive echo
            // last.
            if (texts.size() != 7u || texts.back() != result || texts[2] != "22001|1|*  Reference-ID: " + p.ref) {
                ++wrong;
                fail(p, "report lines differ: " + std::to_string(texts.size()) + " lines, last " +
                            (texts.empty() ? std::string() : texts.back()));
            } else if (o.keys != expected) {
                ++wrong;
                fail(p, "keys " + Describe(o.keys) + "instead of " + Describe(expected));
            } else if (o.fileLeft == refuse) {
                ++wrong;
                fail(p, refuse ? "a refused message's file is still there" : "a message's file went without a refusal");
            }
            refused += refuse;
        }
        for (const auto& p : plan) {
            ::DeleteFileA(p.path.c_str());
            ::DeleteFileA(doubles::ControlPathOf(p.path).c_str());
        }
        // Progress goes out every fourth batch and after the last one.
        if (b % 4 == 3 || b + 1 == batches)
            std::printf("stress: %ld of %ld messages after %lu ms (%ld list changes, %ld locks)\n", total,
                        static_cast<long>(kThreads) * perThread, static_cast<unsigned long>(::GetTickCount() - start),
                        changer.Changes(), changer.Locks());
        std::fflush(stdout);
    }
    // List changes stop before the host threads do, so the changer is no longer running when the
    // plugin shuts down.
    changer.Finish();
    const DWORD elapsed = ::GetTickCount() - start;

    Stop();
    bool shutDown = false;
    // Scans the lines collected after Stop for the engine's shut-down message.
    for (const auto& line : Texts(MainLines()))
        shutDown = shutDown || line == "22001|1|*  Flarewatch Protection engine has shutdown successfully.";
    EXPECT_TRUE(shutDown) << "the shut-down did not end";
    // No SDK object of any kind may still be alive once the plugin has shut down.
    EXPECT_EQ(0, sdk_.LiveTotal());
    EXPECT_EQ(0, sdk_.LiveObjects(ASAP_KIND_MAIN));
    std::printf("stress: %d threads x %d messages: %ld classified (%ld refused), %ld passed over, %ld lost, %ld wrong, "
                "%lu ms, %ld list changes (%ld while a list was held), peak %ld at once\n",
                kThreads, perThread, classified, refused, passed, lost, wrong, static_cast<unsigned long>(elapsed),
                changer.Changes(), changer.Locks(), sdk_.Peak());
    // Every message planned for every thread must have an outcome.
    EXPECT_EQ(static_cast<long>(kThreads) * perThread, total);
    EXPECT_EQ(0, lost);
    EXPECT_EQ(0, wrong);
    // At least one exclusive hold from step 0 or step 2 must have happened, so the run must last
    // past the first change gaps.
    EXPECT_GT(changer.Locks(), 0) << "no list was ever held";
}
