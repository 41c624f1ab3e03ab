#include "net/telnet_options.h"

namespace zt_net::telnet {

namespace {

using TState = TTelnetOptions::TState;

// One side of one option. enable: the peer sent WILL (for its side) or DO (for ours).
// yes and no are the verbs that agree and refuse on this side's behalf.
std::string Step(TState& s, bool enable, bool supported, uint8_t option, uint8_t yes, uint8_t no) {
    if (enable) {
        switch (s) {
        case TState::No:
            if (!supported) return Negotiation(no, option);
            s = TState::Yes;
            return Negotiation(yes, option);
        case TState::WantYes:
            s = TState::Yes;
            return {};
        case TState::WantNo:
            // The peer answered our refusal with an offer: RFC 1143 calls this an error and
            // leaves the option off.
            s = TState::No;
            return {};
        case TState::Yes:
            return {};
        }
        return {};
    }
    switch (s) {
    case TState::Yes:
        s = TState::No;
        return Negotiation(no, option);
    case TState::WantYes:
    case TState::WantNo:
        s = TState::No;
        return {};
    case TState::No:
        return {};
    }
    return {};
}

} // namespace

void TTelnetOptions::Support(uint8_t option, bool peer, bool local) {
    peerOk_[option] = peer;
    localOk_[option] = local;
}

std::string TTelnetOptions::RequestPeer(uint8_t option) {
    if (peer_[option] != TState::No) return {};
    peer_[option] = TState::WantYes;
    return Negotiation(kDo, option);
}

std::string TTelnetOptions::RequestLocal(uint8_t option) {
    if (local_[option] != TState::No) return {};
    local_[option] = TState::WantYes;
    return Negotiation(kWill, option);
}

std::string TTelnetOptions::Receive(const TTelnetEvent& event) {
    const uint8_t o = event.Code;
    using K = TTelnetEvent::TKind;
    switch (event.Kind) {
    case K::Will:
        return Step(peer_[o], true, peerOk_[o], o, kDo, kDont);
    case K::Wont:
        return Step(peer_[o], false, peerOk_[o], o, kDo, kDont);
    case K::Do:
        return Step(local_[o], true, localOk_[o], o, kWill, kWont);
    case K::Dont:
        return Step(local_[o], false, localOk_[o], o, kWill, kWont);
    default:
        return {};
    }
}

} // namespace zt_net::telnet
