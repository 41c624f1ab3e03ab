// The Win32 calls and records that code above this layer is written against.
// On Windows this is the real API. Elsewhere the same names carry the same meaning,
// implemented by this project over termios, ioctl, poll and sysfs.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// MSVC's <windows.h> otherwise defines min and max as macros, which break std::min/std::max
// in every file that includes this one.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else

#include <cstdint>

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
// Fixed at 32 bits: unsigned long, the type Windows uses, has 64 on 64-bit Linux and would break
// the DCB layout.
typedef uint32_t DWORD;
typedef char CHAR;
typedef void* HANDLE;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// All bits set, not null, so a null test does not detect a failed CreateFileA.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define MAXDWORD 0xffffffffu

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x80u
// The same value as GENERIC_WRITE, without a clash: this one goes into dwFlagsAndAttributes, the
// other into dwDesiredAccess.
#define FILE_FLAG_OVERLAPPED 0x40000000u

// These are the Win32 numbers, so a comparison or a logged code means the same on both systems.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_BAD_COMMAND 22u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_IO_DEVICE 1117u
#define ERROR_DEVICE_REMOVED 1617u
#define WAIT_TIMEOUT 258u

#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4

// Codes, not counts: one stop bit is 0, and 1 means one and a half.
#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2

#define DTR_CONTROL_DISABLE 0x00
#define DTR_CONTROL_ENABLE 0x01
#define DTR_CONTROL_HANDSHAKE 0x02

#define RTS_CONTROL_DISABLE 0x00
#define RTS_CONTROL_ENABLE 0x01
#define RTS_CONTROL_HANDSHAKE 0x02
#define RTS_CONTROL_TOGGLE 0x03

// One bit per error, so a single word can report several: an overrun with a framing error is
// 0x000A.
#define CE_RXOVER 0x0001u
#define CE_OVERRUN 0x0002u
#define CE_RXPARITY 0x0004u
#define CE_FRAME 0x0008u
#define CE_BREAK 0x0010u

// The order and width of the fields are fixed. Three 4-byte words (the flags are the third), three
// WORDs, eight single bytes and a last WORD make 12 + 6 + 8 + 2 = 28 bytes, which the assertion
// below checks.
struct DCB {
    // Win32 expects sizeof(DCB) here before the record is used.
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    // Two bits wide, to hold one of the DTR_CONTROL values; fRtsControl does the same for RTS.
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    // Fills the flag word: the fields above take 15 bits, and 17 more make 32.
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
typedef DCB* LPDCB;

// All in milliseconds. A total time-out is the multiplier times the bytes asked for, plus the
// constant: 10 bytes with 2 and 50 give 70 ms. A read interval of MAXDWORD with both read totals
// at 0 makes a read return at once with what is already there.
struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
typedef COMMTIMEOUTS* LPCOMMTIMEOUTS;

struct COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    // Pads the seven flags above to a full 32-bit word, so the queue counts start at byte 4.
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
};
typedef COMSTAT* LPCOMSTAT;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPVOID lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL CloseHandle(HANDLE hObject);
BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue);
BOOL GetCommState(HANDLE hFile, LPDCB lpDCB);
BOOL SetCommState(HANDLE hFile, LPDCB lpDCB);
BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPVOID lpOverlapped);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPVOID lpOverlapped);
// In Win32 the call also clears the errors it reports, so a caller that drops them loses them.
BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat);
DWORD QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax);
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

#endif

#include <cstdint>
#include <cstring>
#include <string>

static_assert(sizeof(DCB) == 28, "DCB must keep the Win32 layout");

// The DCB's bit fields as the one 32-bit word that follows BaudRate; bit 0 is fBinary.
inline uint32_t DcbFlagWord(const DCB& dcb) {
    uint32_t w;
    // Byte 8 lies just past DCBlength and BaudRate. The word is copied because bit fields have no
    // address; fOutX, for example, is bit 8, or 0x100.
    std::memcpy(&w, reinterpret_cast<const char*>(&dcb) + 8, sizeof w);
    return w;
}
// Overwrites all 32 bits, fDummy2 included, so to change one flag start from the word DcbFlagWord
// gives.
inline void SetDcbFlagWord(DCB& dcb, uint32_t w) {
    std::memcpy(reinterpret_cast<char*>(&dcb) + 8, &w, sizeof w);
}

// The system's message text for an error code, without trailing blanks, line breaks
// or full stop.
std::string SysErrorMessage(DWORD code);
