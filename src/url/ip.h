// IPv4 and IPv6 host addresses: parsing and serialization.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::url {

using Ipv6Address = std::array<uint16_t, 8>;

// True when the last label (ignoring one trailing dot) is a number, which
// makes the whole domain an IPv4 address or an error.
bool ends_in_number(std::string_view domain);

// One to four dot-separated numbers in decimal, octal ("0" prefix) or hex
// ("0x"), the last one filling the remaining bytes.
std::optional<uint32_t> parse_ipv4(std::string_view text);
std::string serialize_ipv4(uint32_t address);

// The text between the brackets.
std::optional<Ipv6Address> parse_ipv6(std::string_view text);
// Without brackets; the first longest run of two or more zero pieces becomes "::".
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace ombrix::url
