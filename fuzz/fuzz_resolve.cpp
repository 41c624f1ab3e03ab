// Host and port texts as a user might type them, with no name ever looked up: host names go
// to a fake look-up passed in, and this program replaces the C library's resolver entry
// points with its own. The name and address ones stop the run (a finding); the service one
// answers from a small table, so port texts never reach NSS either.
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "net/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

size_t serviceQueries = 0;

[[noreturn]] void Reached(const char* what) {
    std::fprintf(stderr, "a resolver call was reached: %s\n", what);
    std::abort();
}

struct TFakeService {
    const char* name;
    uint16_t port;
};
constexpr TFakeService kServices[] = {{"http", 80}, {"echo", 7}, {"telnet", 23}, {"x11", 6000}};

bool IsDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// The number a digit string names, saturated above 65535.
uint32_t DigitsValue(const std::string& s) {
    uint32_t v = 0;
    for (char c : s)
        v = std::min<uint32_t>(v * 10 + uint32_t(c - '0'), 70000);
    return v;
}

bool CanonicalQuad(const std::string& host) {
    size_t parts = 0, at = 0;
    for (;;) {
        const size_t dot = std::min(host.find('.', at), host.size());
        const std::string part = host.substr(at, dot - at);
        if (!IsDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
            DigitsValue(part) > 255)
            return false;
        ++parts;
        if (dot == host.size()) return parts == 4;
        at = dot + 1;
    }
}

void CheckHost(const std::string& host, bool lookupAnswers, uint32_t lookupAddress) {
    size_t lookups = 0;
    const zt_net::THostLookup fakeLookup = [&](const std::string& name, uint32_t& address) {
        ++lookups;
        FUZZ_CHECK(name == host);
        if (lookupAnswers) address = lookupAddress;
        return lookupAnswers;
    };
    uint32_t address = 0x5A5A5A5A;
    int error = 0;
    const bool ok = zt_net::ResolveHost(host, address, error, fakeLookup);
    if (!ok) FUZZ_CHECK(error == EADDRNOTAVAIL);

    const bool digitFirst = !host.empty() && host[0] >= '0' && host[0] <= '9';
    // A blank, other white space or a control character: the text is no host, and a parser
    // that stops at the blank must never be handed it.
    const bool unfit = !zt_net::HostTextFault(host).empty();
    const bool asciiUnfit = std::any_of(host.begin(), host.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
    });
    if (asciiUnfit) FUZZ_CHECK(unfit);
    if (host.empty()) FUZZ_CHECK(ok && address == htonl(INADDR_ANY));
    if (unfit) FUZZ_CHECK(!ok);
    // A text that begins with a digit is an address or nothing, never a name to look up.
    FUZZ_CHECK(lookups == (host.empty() || unfit || digitFirst ? 0u : 1u));
    if (lookups == 1) FUZZ_CHECK(ok == lookupAnswers && (!ok || address == lookupAddress));
    // Four decimal bytes without leading zeros are an address that prints as typed.
    if (CanonicalQuad(host)) {
        char printed[INET_ADDRSTRLEN];
        in_addr a{};
        a.s_addr = address;
        FUZZ_CHECK(ok && inet_ntop(AF_INET, &a, printed, sizeof printed) != nullptr);
        FUZZ_CHECK(host == printed);
    }
}

void CheckPort(const std::string& text) {
    uint16_t port = 4242;
    int error = 0;
    const size_t queriesBefore = serviceQueries;
    const bool ok = zt_net::ResolvePort(text, port, error);
    if (!ok) FUZZ_CHECK(error == EINVAL);
    if (text.empty()) {
        FUZZ_CHECK(ok && port == 0);
        return;
    }
    if (text.find('\0') != std::string::npos) {
        FUZZ_CHECK(!ok && serviceQueries == queriesBefore);
        return;
    }
    for (const TFakeService& s : kServices)
        if (text == s.name) FUZZ_CHECK(ok && port == s.port);
    if (IsDigits(text))
        FUZZ_CHECK(ok == (DigitsValue(text) <= 65535) && (!ok || port == DigitsValue(text)));
    // Whatever else is accepted is a number, after at most blanks and a sign.
    bool service = false;
    for (const TFakeService& s : kServices)
        service = service || text == s.name;
    if (ok && !service) {
        const size_t start = text.find_first_not_of(" \t+-");
        FUZZ_CHECK(start != std::string::npos && IsDigits(text.substr(start)));
        FUZZ_CHECK(port == DigitsValue(text.substr(start)));
    }
}

} // namespace

// The C library's resolver, as this program sees it. Defined here, these take the place of
// glibc's (and of the sanitizer's interceptors) for every caller linked in.
extern "C" int getaddrinfo(const char*, const char*, const addrinfo*, addrinfo**) {
    Reached("getaddrinfo");
}
extern "C" hostent* gethostbyname(const char*) {
    Reached("gethostbyname");
}
extern "C" hostent* gethostbyname2(const char*, int) {
    Reached("gethostbyname2");
}
extern "C" int gethostbyname_r(const char*, hostent*, char*, size_t, hostent**, int*) {
    Reached("gethostbyname_r");
}
extern "C" int getservbyname_r(const char*, const char*, servent*, char*, size_t, servent**) {
    Reached("getservbyname_r");
}
extern "C" servent* getservbyport(int, const char*) {
    Reached("getservbyport");
}
extern "C" servent* getservbyname(const char* name, const char*) {
    ++serviceQueries;
    static servent entry;
    for (const TFakeService& s : kServices) {
        if (std::strcmp(name, s.name) == 0) {
            entry = servent{};
            entry.s_port = static_cast<int>(htons(s.port));
            return &entry;
        }
    }
    return nullptr;
}

// Layout: whether the fake look-up answers (low bit), the address it answers, a length byte
// and the host text; the rest is the port text. Each text is also tried as the other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    serviceQueries = 0;
    const bool lookupAnswers = in.Byte() & 1;
    const uint32_t lookupAddress = in.U32();
    const std::string host = in.Text();
    const std::string port = in.Rest();
    CheckHost(host, lookupAnswers, lookupAddress);
    CheckHost(port, lookupAnswers, lookupAddress);
    CheckPort(port);
    CheckPort(host);
    // Every port text that reached the service table went through the fake, not the library.
    FUZZ_CHECK(serviceQueries > 0 || (host.empty() || host.find('\0') != std::string::npos) &&
                                         (port.empty() || port.find('\0') != std::string::npos));
    return 0;
}
