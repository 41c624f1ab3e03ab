// Turns the host and port texts typed by the user into socket addresses: IPv4 for the
// window's client, either family for the runner's.
#pragma once

#include "platform/sockets/socket_api.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zt_net {

// A host name lookup: answers the first IPv4 address in network byte order, or false.
using THostLookup = std::function<bool(const std::string& name, uint32_t& address)>;

bool LookupHostName(const std::string& name, uint32_t& address);

// What in a host text no host name or address holds: white space (a blank, a tab, a line
// break, a no-break space or another of Unicode's spaces) or a control character, with where
// it stands: "a blank (character 10 of 18)", "a control character \x1b (character 4 of 9)".
// Empty when there is none. Such a host is never resolved: a parser that stops at the blank
// (inet_aton does) would connect to what comes before it, and the text would not be the host
// the user is told about.
std::string HostTextFault(const std::string& host);

// Address in network byte order. Texts that begin with a digit are never looked up as names,
// so a mistyped address cannot turn into a query to a name server, and a text HostTextFault
// finds a fault in has no address. On failure error is the socket layer's EADDRNOTAVAIL.
bool ResolveHost(const std::string& host, uint32_t& address, int& error,
                 const THostLookup& lookup = LookupHostName);

// A decimal integer: leading blanks, an optional sign, then digits and nothing else. A value
// outside 0 to 65535 is refused rather than wrapped, since a wrapped number names another port.
bool ParsePortNumber(const std::string& text, uint16_t& port);

// Port in host byte order: a service name first, then a decimal number; an empty text is 0.
// On failure error is the socket layer's EINVAL.
bool ResolvePort(const std::string& text, uint16_t& port, int& error);

// Every address of a host and port, IPv4 and IPv6. "[::1]" is an IPv6 address in brackets.
// A text that begins with a digit, holds a colon or stands in brackets is an address and is
// never looked up, nor is a text with characters no host name has (a blank, say). False with
// the words for why.
bool ResolveEndpoint(const std::string& host, uint16_t port,
                     std::vector<platform::TSocketAddress>& addresses, std::string& why);

} // namespace zt_net
