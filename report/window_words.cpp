/*
 * Turns a direction's window sizing and pace figures into phrases that carry their own leading
 * punctuation, or into nothing.
 */
#include "report/window_words.h"

std::string WindowSizingWords(TWindowSizing sizing) {
    switch (sizing) {
    case TWindowSizing::Found:
        return ", found enough as it started";
    case TWindowSizing::Grown:
        return ", grown during the run to keep the line full";
    case TWindowSizing::Most:
        return ", grown to its most, a second of the line";
    case TWindowSizing::Given:
        break;
    }
    return {};
}

std::string PaceWords(const TDirectionReport& d) {
    if (d.windowHeld < 0.5) return {};
    double bound = d.lineCeiling;
    // The lower positive ceiling wins: 100 and 80 give 80, so a mean rate from 76 up counts as at
    // the line.
    if (d.paceCeiling && *d.paceCeiling > 0 && (bound <= 0 || *d.paceCeiling < bound))
        bound = *d.paceCeiling;
    // Tested first, so it needs neither a measured rate nor a ceiling.
    if (d.fasterThanLine) return ": the line set the pace";
    if (!d.rateMeasured || bound <= 0) return {};
    return d.meanRate >= AtLineShare * bound ? ": the line set the pace"
                                             : ": the window set the pace";
}
