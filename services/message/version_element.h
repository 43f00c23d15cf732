// The version element of request messages (unit 34): tag 173, a nested list of the major,
// minor and patch numbers (tags 174, 175, 176).
#pragma once

#include <cstdint>

struct BinMessage;
struct ErrorRecord;

inline constexpr std::uint16_t kTagVersion = 173;
inline constexpr std::uint16_t kTagVersionMajor = 174;
inline constexpr std::uint16_t kTagVersionMinor = 175;
inline constexpr std::uint16_t kTagVersionPatch = 176;

// Adds tag 173 {174 major, 175 minor, 176 patch} to the message.
int VersionElemBuild(BinMessage* message, std::uint32_t major, std::uint32_t minor,
                     std::uint32_t patch, ErrorRecord* err);
// The library's own version, 2018.2.1.
int AddClientLibraryVersion(BinMessage* message, ErrorRecord* err);
