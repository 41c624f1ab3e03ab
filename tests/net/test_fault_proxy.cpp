// The fault proxy the bridge suites put between the tester and the bridge: each way of spoiling
// the stream does exactly what those suites count on, and the stream back passes unchanged.
#include "support/fault_proxy.h"
#include "support/loopback_peer.h"

#include <doctest/doctest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <thread>

using namespace zt::test;

namespace {

TPeer ConnectTo(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (s >= 0 && ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return TPeer();
    return TPeer(s);
}

std::string Stream(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(i * 7 + i / 251);
    return s;
}

} // namespace

TEST_CASE("each fault of the proxy spoils the client's stream as stated, and only that one") {
    const std::string sent = Stream(300000);
    std::string dropped = sent;
    dropped[5000] = char(~dropped[5000]);
    dropped.erase(1000, 100);

    struct Case {
        const char* name;
        ProxyFaults faults;
        const std::string* expected; // null: checked by the case below
    };
    const Case cases[] = {
        {"pass through", {}, &sent},
        {"drop and flip", {.dropAt = 1000, .dropBytes = 100, .flipAt = 5000}, &dropped},
        {"garble every byte", {.garbleAll = true}, nullptr},
        {"swallow everything", {.swallowAll = true}, nullptr},
        // Crawls for the last 1000 bytes, and drops none of them.
        {"crawl after the first bytes", {.trickleRate = 2000, .trickleAfter = 299000}, &sent},
    };
    for (const Case& c : cases) {
        INFO(c.name);
        TLoopbackServer upstream;
        REQUIRE(upstream.Bound());
        FaultProxy proxy(upstream.Port(), c.faults);
        REQUIRE_MESSAGE(proxy.ok(), proxy.error());
        TPeer client = ConnectTo(proxy.port());
        REQUIRE(client.Valid());
        TPeer bridge = upstream.Accept();
        REQUIRE(bridge.Valid());

        const std::string back = Stream(70000).substr(3);
        REQUIRE(bridge.SendAll(back));
        CHECK(client.Read(back.size()) == back);

        // More than the sockets hold, so it is sent while the bridge end reads. The proxy
        // ends the connection once it has read the client's end.
        bool sentAll = false;
        std::thread sender([&] {
            sentAll = client.SendAll(sent);
            client.ShutdownWrite();
        });
        const std::string got = bridge.ReadToEnd();
        sender.join();
        CHECK(sentAll);
        CHECK(proxy.fromClient() == sent.size());
        if (c.expected) {
            CHECK(got.size() == c.expected->size());
            CHECK(got == *c.expected);
        } else if (c.faults.garbleAll) {
            REQUIRE(got.size() == sent.size());
            size_t kept = 0;
            for (size_t i = 0; i < got.size(); ++i)
                kept += got[i] == sent[i];
            CHECK(kept == 0);
        } else {
            CHECK(got.empty());
        }
    }
}
