// One thread that runs every pair's pacing ticks at the window's pace: each pair's step says
// when it is due next, and the thread sleeps until the first of them. Pairs whose ticks fall
// due together are served in one wake instead of one thread each. Reads never wait behind it:
// a send that the socket holds up delays only other pairs' sends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class TPacingLoop {
public:
    using TClock = std::chrono::steady_clock;
    // Runs the ticks due at now and sets next to when it is due again; false when it is done.
    using TStep = std::function<bool(TClock::time_point now, TClock::time_point& next)>;

    TPacingLoop() = default;
    ~TPacingLoop();
    TPacingLoop(const TPacingLoop&) = delete;
    TPacingLoop& operator=(const TPacingLoop&) = delete;

    // The step runs at once and then whenever it is due; an id for Remove.
    int Add(TStep step);
    // Once it returns the step is not running and never runs again. Not for a step to call.
    void Remove(int id);

private:
    struct TEntry {
        TStep step;
        TClock::time_point next;
    };
    void Run();

    std::mutex m_;
    std::condition_variable changed_;
    std::map<int, TEntry> entries_;
    int nextId_ = 1;
    int running_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};
