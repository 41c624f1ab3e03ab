// The device-list walk over any answer the system's query might give: a script of answers
// read from the input (lists, "buffer too small" with and without a count, failures, silent
// zeros, nonsense) followed by honest answers or by its last answer for ever, and the name
// stepping on its own.
#include "app/discovery.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/errors.h"
#include "platform/win32_api.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class TKind { Honest, CountTooSmall, ZeroTooSmall, Failure, Silent, Anything, Count };

struct TAnswer {
    TKind kind;
    DWORD count;
    DWORD code;
    bool write;
};

// No real device list comes near this; the walk gives up on a query that asks for more.
constexpr DWORD kMaxQuerySize = 64u * 1024u * 1024u;

struct TFakeQuery {
    std::string list;
    std::vector<TAnswer> script;
    bool repeatLast = false; // after the script: its last answer again, else honest ones
    size_t calls = 0;
    DWORD lastError = ERROR_SUCCESS;
    std::string taken; // what the last call left in the buffer, cut to its result
} fake;

class TLoggedList : public TStrings {
public:
    void Clear() override { log.push_back("clear"); }
    void Add(const std::string& s) override { log.push_back("add " + s); }
    void BeginUpdate() override { log.push_back("begin"); }
    void EndUpdate() override { log.push_back("end"); }
    std::vector<std::string> log;
};

// The count an answer reports: the list's length, near it, moderate, or near the limit and
// beyond.
DWORD PickCount(uint8_t mode, uint32_t raw, size_t listSize) {
    switch (mode % 4) {
    case 0:
        return static_cast<DWORD>(listSize);
    case 1:
        return static_cast<DWORD>(std::max<int64_t>(0, int64_t(listSize) + int(raw % 9) - 4));
    case 2:
        return raw % (1u << 17);
    default:
        // Sizes between these cost a large buffer each and show nothing the ends do not.
        return raw >= (1u << 17) && raw < kMaxQuerySize - 4096 ? raw | 0x80000000u : raw;
    }
}

// What the walk must make of the text it took: the names up to the first empty one that
// start with the prefix, in their order.
std::vector<std::string> ExpectedLog(const std::string& text, const std::string& prefix) {
    std::vector<std::string> log = {"begin", "clear"};
    size_t at = 0;
    while (at < text.size()) {
        const size_t nul = text.find('\0', at);
        if (nul == std::string::npos || nul == at) break;
        const std::string name = text.substr(at, nul - at);
        if (name.compare(0, prefix.size(), prefix) == 0) log.push_back("add " + name);
        at = nul + 1;
    }
    log.push_back("end");
    return log;
}

void CheckNextDeviceName(const std::string& text, int32_t start) {
    int32_t pos = start;
    std::string name = "unchanged";
    try {
        NextDeviceName(text, pos, name);
    } catch (const ERangeError& e) {
        FUZZ_CHECK(start < 1 && pos == start);
        FUZZ_CHECK(std::string(e.what()) == "aStartPos должен быть больше 0");
        return;
    }
    FUZZ_CHECK(start >= 1);
    const size_t from = static_cast<size_t>(start) - 1;
    if (from >= text.size()) {
        FUZZ_CHECK(name.empty() && pos == start);
        return;
    }
    const size_t nul = text.find('\0', from);
    if (nul == std::string::npos) {
        FUZZ_CHECK(name.empty() && pos == 1);
    } else {
        FUZZ_CHECK(name == text.substr(from, nul - from));
        FUZZ_CHECK(static_cast<size_t>(pos) == nul + 2);
    }
}

} // namespace

DWORD GetLastError() {
    return fake.lastError;
}
void SetLastError(DWORD code) {
    fake.lastError = code;
}
std::string SysErrorMessage(DWORD code) {
    return "error " + std::to_string(code);
}

DWORD QueryDosDeviceA(LPCSTR name, LPSTR buffer, DWORD size) {
    FUZZ_CHECK(name == nullptr);
    FUZZ_CHECK(size <= kMaxQuerySize);
    // A query that never answers usefully must be given up well before this.
    FUZZ_CHECK(++fake.calls < 4096);
    TAnswer a = {TKind::Honest, 0, ERROR_SUCCESS, true};
    if (fake.calls <= fake.script.size())
        a = fake.script[fake.calls - 1];
    else if (fake.repeatLast && !fake.script.empty())
        a = fake.script.back();
    if (a.kind == TKind::Honest) {
        // As Windows answers: the list when it fits, else 0 and "insufficient buffer".
        const bool fits = fake.list.size() <= size;
        a = {a.kind, fits ? DWORD(fake.list.size()) : 0u,
             fits ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_INSUFFICIENT_BUFFER), fits};
    }
    if (a.write && size > 0)
        std::memcpy(buffer, fake.list.data(), std::min<size_t>(fake.list.size(), size));
    if (a.code != ERROR_SUCCESS) fake.lastError = a.code;
    fake.taken.assign(buffer, std::min(a.count, size));
    return a.count;
}

// Layout: prefix choice (0 "COM", 1 "tty", 2 none, 3 a length byte and the prefix); the
// number of scripted answers (top bit: the last one repeats for ever), each a kind byte (low
// nibble: kind, high: how the count is picked), a count, an error code and a write flag; two start
// positions for NextDeviceName; the rest is the device list.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    static const char* const kPrefixes[] = {"COM", "tty", ""};
    const uint8_t prefixChoice = in.Byte() % 4;
    const std::string prefix = prefixChoice < 3 ? kPrefixes[prefixChoice] : in.Bytes(in.Byte() % 7);
    const uint8_t answersByte = in.Byte();
    const size_t answers = (answersByte & 0x7f) % 7;
    struct TRaw {
        uint8_t kind;
        uint32_t count, code;
        uint8_t write;
    };
    std::vector<TRaw> raw;
    for (size_t i = 0; i < answers; ++i) {
        TRaw r;
        r.kind = in.Byte();
        r.count = in.U32();
        r.code = in.U32();
        r.write = in.Byte();
        raw.push_back(r);
    }
    const int32_t probe = static_cast<int32_t>(in.U32());
    const int32_t nearProbe = int32_t(in.Byte() % 66) - 1;

    fake = TFakeQuery{};
    fake.list = in.Rest();
    fake.repeatLast = answersByte & 0x80;
    for (const TRaw& r : raw) {
        TAnswer a{};
        a.kind = static_cast<TKind>((r.kind & 15) % int(TKind::Count));
        a.write = true;
        const DWORD count = PickCount(r.kind >> 4, r.count, fake.list.size());
        switch (a.kind) {
        case TKind::Honest:
            break;
        case TKind::CountTooSmall:
            a.count = count;
            a.code = ERROR_INSUFFICIENT_BUFFER;
            break;
        case TKind::ZeroTooSmall:
            a.code = ERROR_INSUFFICIENT_BUFFER;
            break;
        case TKind::Failure:
            a.code = r.code == ERROR_SUCCESS || r.code == ERROR_INSUFFICIENT_BUFFER
                         ? DWORD(ERROR_ACCESS_DENIED)
                         : r.code;
            a.count = r.write & 1 ? count : 0;
            break;
        case TKind::Silent:
            break;
        default:
            a.count = count;
            a.code = r.code;
            a.write = r.write & 1;
            break;
        }
        fake.script.push_back(a);
    }

    TLoggedList list;
    try {
        GetDosDeviceList(list, prefix);
        FUZZ_CHECK(list.log == ExpectedLog(fake.taken, prefix));
    } catch (const EOSError& e) {
        // A failed query leaves the list alone and reports the code the query left behind.
        FUZZ_CHECK(list.log.empty());
        FUZZ_CHECK(e.ErrorCode == fake.lastError);
        // A query that keeps asking for more is given up with a text of its own.
        const std::string text = e.what();
        const bool gaveUp = fake.lastError == ERROR_INSUFFICIENT_BUFFER &&
                            text.rfind("The system's device query ", 0) == 0;
        FUZZ_CHECK(text == SysErrorMessage(fake.lastError) || gaveUp ||
                   (fake.lastError == ERROR_SUCCESS && !text.empty()));
    }

    CheckNextDeviceName(fake.list, probe);
    CheckNextDeviceName(fake.list, nearProbe);
    // Stepping from 1 ends: every non-empty name moves the position forward.
    int32_t pos = 1;
    std::string name;
    for (;;) {
        const int32_t before = pos;
        NextDeviceName(fake.list, pos, name);
        if (name.empty()) break;
        FUZZ_CHECK(pos > before);
    }
    return 0;
}
