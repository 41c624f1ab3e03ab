// The serial line settings the tester starts with: 8N1 at the given rate, binary mode,
// output held while CTS is off, RTS on, DTR off, and read and write timeouts of 10, 1, 10,
// 1, 0 ms. Only the fields the start-up sets change; the rest of the records keep theirs.
#pragma once

#include "platform/win32_api.h"

#include <cstdint>
#include <string>

void WriteStartupSettings(DCB& dcb, COMMTIMEOUTS& timeouts, int32_t baudRate);

// The same into the serial module's ComDCB and ComTimeouts, at DefaultBaudRate.
void SeedComSettings();

enum class TFlowControl { RtsCts, XonXoff, None };

// The frame as a person writes it and as the DCB holds it, each spelt once: a parity letter
// with its DCB value, stop bits in halves with their text ("8N1.5") and their DCB value.
struct TParityLetter {
    char letter;
    BYTE parity;
};
inline constexpr TParityLetter kParityLetters[] = {
    {'N', NOPARITY}, {'O', ODDPARITY}, {'E', EVENPARITY}, {'M', MARKPARITY}, {'S', SPACEPARITY}};
struct TStopBits {
    int halves;
    const char* text;
    BYTE stopBits;
};
inline constexpr TStopBits kStopBits[] = {
    {2, "1", ONESTOPBIT}, {3, "1.5", ONE5STOPBITS}, {4, "2", TWOSTOPBITS}};

// The row of an upper-case parity letter, or null for a letter that names no parity.
const TParityLetter* ParityOfLetter(char letter);
// The letter of a DCB parity; 'N' for a value that is none of them.
char ParityLetter(BYTE parity);
// The row of a stop-bit text ("1.5"), or null.
const TStopBits* StopBitsOfText(const std::string& text);
// The row of stop bits in halves; two stop bits for any count that is neither 1 nor 1.5.
const TStopBits& StopBitsOfHalves(int halves);
// Stop bits in halves from a DCB value; two for a value that is neither 1 nor 1.5.
int StopHalves(BYTE stopBits);

// The start-up settings at a rate with another frame and flow control laid over them, as a
// person names them: data bits 5 to 8, a parity letter of kParityLetters, stop bits in halves
// (2, 3 or 4). What the runner asks of a port.
DCB LineSettings(uint32_t baud, int dataBits, char parity, int stopHalves, TFlowControl flow);
