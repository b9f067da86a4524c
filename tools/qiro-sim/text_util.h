// Strict parsing of the numbers and hex strings that qiro-sim reads from its
// command line and its item list.
#ifndef QIRO_SIM_TEXT_UTIL_H
#define QIRO_SIM_TEXT_UTIL_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qirosim {

// A whole decimal or 0x-prefixed hex number no larger than `max`.
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max);

// Hex digits in pairs, spaces allowed between pairs; at most `max_bytes`.
std::optional<std::vector<uint8_t>> ParseHex(std::string_view text, size_t max_bytes);

std::string ToHex(const uint8_t *data, size_t len);

}  // namespace qirosim

#endif
