// Turns the host and port texts typed by the user into an IPv4 socket address.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zt_net {

// A host name lookup: answers the first IPv4 address in network byte order, or false.
using THostLookup = std::function<bool(const std::string& name, uint32_t& address)>;

bool LookupHostName(const std::string& name, uint32_t& address);

// Address in network byte order. Texts that begin with a digit are never looked up as names,
// so a mistyped address cannot turn into a query to a name server.
// On failure error is the socket layer's EADDRNOTAVAIL.
bool ResolveHost(const std::string& host, uint32_t& address, int& error,
                 const THostLookup& lookup = LookupHostName);

// A decimal integer: leading blanks, an optional sign, then digits and nothing else. A value
// outside 0 to 65535 is refused rather than wrapped, since a wrapped number names another port.
bool ParsePortNumber(const std::string& text, uint16_t& port);

// Port in host byte order: a service name first, then a decimal number; an empty text is 0.
// On failure error is the socket layer's EINVAL.
bool ResolvePort(const std::string& text, uint16_t& port, int& error);

} // namespace zt_net
