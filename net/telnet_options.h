// Which Telnet options are on, on each side, and the answers the negotiation needs. Follows
// the Q method of RFC 1143: an option that is already in the asked state gets no answer, so two
// peers never loop, and an option this side does not support is refused (DONT/WONT).
#pragma once

#include "net/telnet_codec.h"

#include <array>
#include <cstdint>
#include <string>

namespace zt_net::telnet {

class TTelnetOptions {
public:
    enum class TState : uint8_t { No, Yes, WantNo, WantYes };

    // Options this side agrees to when the peer proposes them: for the peer to perform
    // (answered to WILL) and to perform itself (answered to DO).
    void Support(uint8_t option, bool peer, bool local);

    // Asks for the option on the peer's side (DO) or this side (WILL); the bytes to send, empty
    // when it is on or already asked.
    std::string RequestPeer(uint8_t option);
    std::string RequestLocal(uint8_t option);

    // Takes one negotiation from the peer; the answer to send, possibly empty.
    std::string Receive(const TTelnetEvent& event);

    TState Peer(uint8_t option) const { return peer_[option]; }
    TState Local(uint8_t option) const { return local_[option]; }

private:
    std::array<TState, 256> peer_{};
    std::array<TState, 256> local_{};
    std::array<bool, 256> peerOk_{};
    std::array<bool, 256> localOk_{};
};

} // namespace zt_net::telnet
