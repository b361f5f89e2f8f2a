// Records the names added to and removed from a folder, in order ("+name",
// "-name", lower case), from a thread of its own.
#pragma once
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Raii.h"

class FolderWatcher {
public:
    explicit FolderWatcher(const std::string& folder)
    {
        dir_.reset(::CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
        stop_.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
        armed_.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
        thread_ = std::thread([this] { Run(); });
        ::WaitForSingleObject(armed_.get(), 5000);
    }
    ~FolderWatcher() { Stop(); }
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Waits at most `ms` until `event` ("+name" or "-name", lower case) was seen.
    bool WaitFor(const std::string& event, DWORD ms = 10000)
    {
        std::unique_lock<std::mutex> g(lock_);
        return seen_.wait_for(g, std::chrono::milliseconds(ms), [&] {
            for (const std::string& e : events_)
                if (e == event)
                    return true;
            return false;
        });
    }
    // What was seen so far; the watching ends.
    std::vector<std::string> Stop()
    {
        if (thread_.joinable()) {
            ::SetEvent(stop_.get());
            thread_.join();
        }
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }
    // The position of `event`, or -1.
    static int IndexOf(const std::vector<std::string>& events, const std::string& event)
    {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i] == event)
                return static_cast<int>(i);
        return -1;
    }
    static std::string Lower(std::string s)
    {
        if (!s.empty())
            ::CharLowerBuffA(&s[0], static_cast<DWORD>(s.size()));
        return s;
    }

private:
    void Run()
    {
        raii::Handle done(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
        alignas(DWORD) char buffer[16384];
        bool first = true;
        for (;;) {
            OVERLAPPED ov = {};
            ov.hEvent = done.get();
            ::ResetEvent(done.get());
            if (!::ReadDirectoryChangesW(dir_.get(), buffer, sizeof buffer, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME,
                                         nullptr, &ov, nullptr))
                break;
            if (first) {
                ::SetEvent(armed_.get());
                first = false;
            }
            HANDLE waits[2] = {done.get(), stop_.get()};
            if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                ::CancelIo(dir_.get());
                break;
            }
            DWORD got = 0;
            if (!::GetOverlappedResult(dir_.get(), &ov, &got, FALSE) || got == 0)
                continue;
            for (char* p = buffer;;) {
                auto* info = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(p);
                char name[MAX_PATH] = "";
                ::WideCharToMultiByte(CP_ACP, 0, info->FileName, static_cast<int>(info->FileNameLength / 2), name,
                                      MAX_PATH - 1, nullptr, nullptr);
                const char* kind = info->Action == FILE_ACTION_ADDED ? "+" : info->Action == FILE_ACTION_REMOVED ? "-" : "";
                if (*kind) {
                    std::lock_guard<std::mutex> g(lock_);
                    events_.push_back(kind + Lower(name));
                    seen_.notify_all();
                }
                if (!info->NextEntryOffset)
                    break;
                p += info->NextEntryOffset;
            }
        }
        ::SetEvent(armed_.get());
    }
    raii::FileHandle dir_;
    raii::Handle stop_, armed_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable seen_;
    std::vector<std::string> events_;
};
