// Winsock host name and address resolution over gethostname, getaddrinfo and getnameinfo,
// with the Windows numbers for families (AF_INET6 is 23) and flags (NI_NUMERICHOST is 2),
// and the Windows form of numeric IPv6 texts (a zone is its interface number). The calls
// fail with WSANOTINITIALISED until WsaStartup succeeded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

inline constexpr int kWsaNotInitialised = 10093;
inline constexpr int kWsaEFault = 10014;
inline constexpr int kWsaVersionNotSupported = 10092;
inline constexpr int kWsaHostNotFound = 11001;
inline constexpr int kWsaNoRecovery = 11003;
inline constexpr int kWsaENoBufs = 10055;
inline constexpr int kSocketError = -1;

inline constexpr int kAfUnspec = 0;
inline constexpr int kAfInet = 2;
inline constexpr int kAfInet6 = 23;
inline constexpr int kSockStream = 1;
inline constexpr int kAiPassive = 0x1;
inline constexpr int kNiNumericHost = 0x2;

struct AddrInfo {
  int flags;
  int family;  // Windows numbering
  int socktype;
  int protocol;
  std::size_t addrlen;
  const void* addr;  // the address, for GetNameInfo
  AddrInfo* next;
};

// 0, or WSAVERNOTSUPPORTED for a version below 2.2 (low byte major, high byte minor).
int WsaStartup(std::uint16_t version);
// 0, or SOCKET_ERROR when no start is outstanding.
int WsaCleanup();
// Starts not yet cleaned up, process-wide.
int WsaStartCount();
// The calling thread's last Winsock error.
int WsaGetLastError();

// 0, or SOCKET_ERROR with WSAEFAULT when the name does not fit.
int GetHostName(char* name, int length);
// 0, or a Winsock error number.
int GetAddrInfo(const char* node, const char* service, const AddrInfo* hints, AddrInfo** result);
void FreeAddrInfo(AddrInfo* list);
int GetNameInfo(const void* addr, std::size_t addrlen, char* host, std::uint32_t host_length,
                char* service, std::uint32_t service_length, int flags);

}  // namespace plat

// Test seams: production code never calls these.
namespace plat::testing {

// Makes the Winsock host name `name` (null: the machine's own).
void PinHostName(const char* name);

}  // namespace plat::testing
