/*
 * Gives the directions a pair is measured in and the text that names a run's terms. The names come
 * from the header's word tables, where a value without a row falls back to the first row's word.
 */
#include "terms/run_terms.h"

std::vector<TRunDirection> PairDirections(const TRunOptions& o, const TRunPair& pair) {
    // A plug has one path, so o.direction counts for bridges alone; Both is split there into its
    // two single directions.
    switch (pair.mode) {
    case TRunMode::LoopbackTcp:
        return {TRunDirection::TcpRoundTrip};
    case TRunMode::LoopbackSerial:
        return {TRunDirection::SerialRoundTrip};
    default:
        if (o.direction == TRunDirection::Both)
            return {TRunDirection::TcpToSerial, TRunDirection::SerialToTcp};
        return {o.direction};
    }
}

const char* ModeName(TRunMode mode) {
    return ToWord(kModeWords, mode);
}

std::string FrameText(const TRunFrame& frame) {
    // The number becomes a string first; dataBits + parity would add integers, 8 + 'N' giving 86.
    std::string s = std::to_string(frame.dataBits) + frame.parity;
    s += StopBitsOfHalves(frame.stopHalves).text;
    return s;
}

const char* DirectionName(TRunDirection direction) {
    return ToWord(kDirectionWords, direction);
}

const char* DirectionArrow(TRunDirection direction) {
    return RowOf(kDirectionWords, direction).arrow;
}

const char* DirectionWords(TRunDirection direction) {
    return RowOf(kDirectionWords, direction).words;
}

const char* PaceName(TRunPace pace) {
    return ToWord(kPaceWords, pace);
}

const char* FlowName(TRunFlow flow) {
    return ToWord(kFlowWords, flow);
}
