/*
 * Fills a DCB and its timeouts with the start-up line settings, and turns frame choices into DCB
 * values and back through two constant tables. LineSettings lays a requested frame and flow
 * control over the same start-up values, so a change in WriteStartupSettings reaches its result
 * too, except in the fields it overwrites.
 */
#include "traffic/startup_settings.h"

#include "serial/ComPort.h"

void WriteStartupSettings(DCB& dcb, COMMTIMEOUTS& timeouts, int32_t baudRate) {
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = static_cast<DWORD>(baudRate);
    // Every flag from fBinary to fAbortOnError is written; fDummy2 keeps what it holds.
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = 0;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;

    // A read of 100 bytes ends after at most 100 * 1 + 10 = 110 ms, or sooner once 10 ms pass
    // between two bytes; a write of 100 bytes gets 100 ms.
    timeouts.ReadIntervalTimeout = 10;
    timeouts.ReadTotalTimeoutMultiplier = 1;
    timeouts.ReadTotalTimeoutConstant = 10;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = 0;
}

void SeedComSettings() {
    WriteStartupSettings(ComDCB, ComTimeouts, DefaultBaudRate);
}

const TParityLetter* ParityOfLetter(char letter) {
    for (const TParityLetter& p : kParityLetters)
        if (p.letter == letter) return &p;
    return nullptr;
}

char ParityLetter(BYTE parity) {
    for (const TParityLetter& p : kParityLetters)
        if (p.parity == parity) return p.letter;
    return 'N';
}

const TStopBits* StopBitsOfText(const std::string& text) {
    for (const TStopBits& s : kStopBits)
        if (text == s.text) return &s;
    return nullptr;
}

const TStopBits& StopBitsOfHalves(int halves) {
    for (const TStopBits& s : kStopBits)
        if (s.halves == halves) return s;
    // Picked by position, so two stop bits must stay third in kStopBits; a count of 5 halves ends
    // here.
    return kStopBits[2];
}

int StopHalves(BYTE stopBits) {
    for (const TStopBits& s : kStopBits)
        if (s.stopBits == stopBits) return s.halves;
    return kStopBits[2].halves;
}

DCB LineSettings(uint32_t baud, int dataBits, char parity, int stopHalves, TFlowControl flow) {
    // Zeroed first, because WriteStartupSettings leaves fields such as XonLim and XonChar as it
    // finds them.
    DCB dcb{};
    COMMTIMEOUTS unused{};
    WriteStartupSettings(dcb, unused, static_cast<int32_t>(baud));
    dcb.BaudRate = baud;
    dcb.ByteSize = static_cast<BYTE>(dataBits);
    const TParityLetter* p = ParityOfLetter(parity);
    dcb.Parity = p ? p->parity : NOPARITY;
    dcb.fParity = dcb.Parity != NOPARITY;
    dcb.StopBits = StopBitsOfHalves(stopHalves).stopBits;
    // The start-up values hold output while CTS is off, so None relies on this being cleared
    // before the switch.
    dcb.fOutxCtsFlow = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    switch (flow) {
    case TFlowControl::RtsCts:
        dcb.fOutxCtsFlow = 1;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        break;
    case TFlowControl::XonXoff:
        dcb.fOutX = 1;
        dcb.fInX = 1;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        dcb.XonLim = 2048;
        dcb.XoffLim = 512;
        break;
    case TFlowControl::None:
        break;
    }
    return dcb;
}
