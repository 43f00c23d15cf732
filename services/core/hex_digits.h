// Hexadecimal digits both ways, for the error record's text form and the text parsers.
#pragma once

#include <cstdint>

// 0-15 for hex digits of either case, 0 for any other character.
std::uint32_t HexDigitValue(char c);
// Upper-case hex without leading zeros, then a NUL; returns the address of the NUL.
// The destination holds at least 9 bytes.
char* U32ToHex(char* destination, std::uint32_t value);
