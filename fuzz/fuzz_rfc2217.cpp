// The parser of what a Telnet / RFC 2217 device sends back, fed any bytes in any pieces.
// Layout: a byte that picks the piece sizes, then the stream. Properties: the result does not
// depend on the pieces; payload is never longer than the stream; no subnegotiation outgrows the
// bound; the option answers never loop (an offer is agreed to once); and the
// payload, escaped again, parses back to itself without events.
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "net/rfc2217.h"
#include "net/telnet_codec.h"
#include "net/telnet_options.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace zt_net;
using namespace zt_net::telnet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    const uint8_t pieces = in.Byte();
    const std::string stream = in.Rest();

    TTelnetParser whole;
    std::string payload;
    std::vector<TTelnetEvent> events;
    whole.Feed(stream.data(), stream.size(), payload, events);

    TTelnetParser cut;
    std::string payload2;
    std::vector<TTelnetEvent> events2;
    size_t at = 0;
    uint32_t step = pieces | 1u;
    while (at < stream.size()) {
        const size_t n = std::min<size_t>(stream.size() - at, 1 + step % 13);
        cut.Feed(stream.data() + at, n, payload2, events2);
        at += n;
        step = step * 1103515245u + 12345u;
    }
    FUZZ_CHECK(payload == payload2);
    FUZZ_CHECK(events == events2);
    FUZZ_CHECK(whole.Abandoned() == cut.Abandoned());
    FUZZ_CHECK(payload.size() <= stream.size());

    TTelnetOptions options;
    options.Support(kOptBinary, true, true);
    options.Support(kOptSuppressGoAhead, true, true);
    options.Support(kOptComPort, false, true);
    for (const auto& e : events) {
        FUZZ_CHECK(e.Body.size() <= TTelnetParser::kMaxBody);
        if (e.Kind == TTelnetEvent::TKind::Subnegotiation) {
            rfc2217::TComPortMessage m;
            if (rfc2217::Decode(e.Body, m)) {
                FUZZ_CHECK(!rfc2217::CommandName(m.Code).empty());
                FUZZ_CHECK(!rfc2217::ValueText(m.Code, m.Value).empty());
            }
        }
        const std::string reply = options.Receive(e);
        FUZZ_CHECK(reply.empty() || reply.size() == 3);
        // An agreement is given once; only the refusal of an unsupported offer repeats, and the
        // peer ends that exchange on its side.
        const std::string again = reply.empty() ? std::string() : options.Receive(e);
        if (!again.empty()) {
            FUZZ_CHECK(again == reply);
            FUZZ_CHECK(uint8_t(reply[1]) == kDont || uint8_t(reply[1]) == kWont);
        }
    }

    const std::string wire = Escaped(payload);
    TTelnetParser again;
    std::string back;
    std::vector<TTelnetEvent> none;
    again.Feed(wire.data(), wire.size(), back, none);
    FUZZ_CHECK(back == payload);
    FUZZ_CHECK(none.empty());
    return 0;
}
