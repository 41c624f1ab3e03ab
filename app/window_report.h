// The window's run in the report model the runner writes its reports from, so that "Save
// report…" writes the same page as the runner's --html: the two directions as their
// receiving sides measure them, the plots' history as intervals, the verdicts by the same
// rule. Qt-free.
#pragma once

#include "platform/win32_api.h"
#include "report/report_html.h"
#include "report/run_report.h"
#include "traffic/rate_history.h"
#include "traffic/side_measure.h"

#include <chrono>
#include <cstdint>
#include <string>

struct TWindowRun {
    const TSideMeasure* com = nullptr; // receives TCP→COM
    const TSideMeasure* tcp = nullptr; // receives COM→TCP
    const TRateHistory* history = nullptr;
    bool comOpen = false;
    bool tcpOpen = false;
    std::string comName;
    std::string host;
    uint16_t port = 0;
    DCB dcb{};
    int64_t nowNanos = 0;
    std::chrono::system_clock::time_point nowUtc;
};

TRunReport WindowRunReport(const TWindowRun& run);
// The window's settings in words, for the page's heading, and its program name.
THtmlOrigin WindowReportOrigin(const TWindowRun& run);
