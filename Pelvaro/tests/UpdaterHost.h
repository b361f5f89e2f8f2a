// The test program can host the updater itself, with a stand-in worker and a
// short cancel wait: a child started with PELVARO_TEST_SCENARIO set runs the
// updater instead of the tests.
#pragma once
#include <string>

constexpr const char kScenarioVariable[] = "PELVARO_TEST_SCENARIO";
constexpr const char kProceedEventName[] = "PelvaroTestProceed";

// Scenarios:
//   exit     - nothing: the process ends at once (a measure of start-up time)
//   instant  - the worker finishes at once with RunResult 0 (3 downloaded, 2 installed)
//   slow     - the worker logs "working" every 50 ms until the cancel event is set
//   stuck    - the worker ignores the cancel and logs "working" every 20 ms
//              until the event kProceedEventName is set (at most 60 s); the
//              exit waits 300 ms for it; the host waits for the same event
//              after the exit, so the late writes come after the exit's
//   longstop - as instant, but a "/k" start would wait 60000 ms after its
//              stop request
//   failed   - the worker finishes at once with RunResult 3
//   messages - the worker sends status and progress messages, waits for the
//              event kProceedEventName (at most 20 s), then ends with RunResult 0
// Every worker first logs its current directory ("cwd") and whether the
// cancel event was already set ("cancel event": set/clear).
int RunUpdaterHost(const std::string& scenario);
