/*
 * Provides Winsock-style startup counting, host name and address lookups on top of the system's
 * resolver, translating families, flags and error codes in both directions. Lookups are refused
 * while the process-wide start count is zero, so WsaStartup must succeed first. GetHostName and
 * WsaCleanup report failure through Fail and the thread's last error, whereas GetAddrInfo and
 * GetNameInfo return the error code directly and leave that slot alone. Address lists are copied
 * into nodes allocated here, so they must be released with FreeAddrInfo.
 */
#include "platform/winsock.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace plat {
namespace {

std::atomic<int> start_count{0};
thread_local int last_error = 0;

std::mutex host_name_mutex;
std::optional<std::string> pinned_host_name;

// One allocation holds both the record and the address it points to, so the address lives exactly
// as long as its node.
struct AddrNode {
  AddrInfo info;
  sockaddr_storage storage;
};

int Fail(int error) {
  last_error = error;
  return kSocketError;
}

// Families other than these two become AF_UNSPEC, which places no restriction on a lookup.
int NativeFamily(int family) {
  if (family == kAfInet) return AF_INET;
  if (family == kAfInet6) return AF_INET6;
  return AF_UNSPEC;
}

int WindowsFamily(int family) {
  if (family == AF_INET) return kAfInet;
  if (family == AF_INET6) return kAfInet6;
  return family;
}

int FromEai(int error) {
  switch (error) {
    case EAI_NONAME:
      return kWsaHostNotFound;
    case EAI_AGAIN:
      return 11002;  // WSATRY_AGAIN
    case EAI_MEMORY:
      return 8;  // WSA_NOT_ENOUGH_MEMORY
    case EAI_FAMILY:
      return 10047;  // WSAEAFNOSUPPORT
    case EAI_OVERFLOW:
      return kWsaEFault;
    default:
      return kWsaNoRecovery;
  }
}

// Flags are mapped bit by bit because the numeric values differ between the platforms; bits not
// listed here are dropped.
int NativeNameFlags(int flags) {
  int native = 0;
  if ((flags & 0x01) != 0) native |= NI_NOFQDN;
  if ((flags & kNiNumericHost) != 0) native |= NI_NUMERICHOST;
  if ((flags & 0x04) != 0) native |= NI_NAMEREQD;
  if ((flags & 0x08) != 0) native |= NI_NUMERICSERV;
  if ((flags & 0x10) != 0) native |= NI_DGRAM;
  return native;
}

}  // namespace

int WsaStartup(std::uint16_t version) {
  // The major version is in the low byte: 0x0202 is 2.2 and passes, while 0x0002 is 2.0 and is
  // refused without being counted.
  const int major = version & 0xFF;
  const int minor = version >> 8;
  if (major < 2 || (major == 2 && minor < 2)) return kWsaVersionNotSupported;
  ++start_count;
  return 0;
}

int WsaCleanup() {
  int count = start_count.load();
  // A failed exchange reloads count, so the loop retries with the current value and never takes
  // the counter below zero. On exit, count is the value before the decrement, or 0 if there was
  // nothing to release.
  while (count > 0 && !start_count.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0 ? 0 : Fail(kWsaNotInitialised);
}

int WsaStartCount() {
  return start_count.load();
}

int WsaGetLastError() {
  return last_error;
}

int GetHostName(char* name, int length) {
  if (start_count.load() == 0) return Fail(kWsaNotInitialised);
  if (name == nullptr || length <= 0) return Fail(kWsaEFault);
  std::string host;
  {
    // The lock covers only the copy of the pinned name; the system call below runs without it.
    std::lock_guard<std::mutex> hold(host_name_mutex);
    if (pinned_host_name) host = *pinned_host_name;
  }
  if (host.empty()) {
    char buffer[256] = {};
    // The last byte of the zeroed buffer is withheld from the call, so the text stays terminated
    // even if cut.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return Fail(kWsaEFault);
    host = buffer;
  }
  // The length must include the NUL: a five-character name needs 6. A name that does not fit
  // leaves the caller's buffer unwritten.
  if (host.size() + 1 > static_cast<std::size_t>(length)) return Fail(kWsaEFault);
  std::memcpy(name, host.c_str(), host.size() + 1);
  return 0;
}

int GetAddrInfo(const char* node, const char* service, const AddrInfo* hints, AddrInfo** result) {
  if (result == nullptr) return kWsaEFault;
  *result = nullptr;
  if (start_count.load() == 0) return kWsaNotInitialised;
  addrinfo native_hints{};
  if (hints != nullptr) {
    // AI_PASSIVE is the one flag passed on to the resolver.
    native_hints.ai_flags = hints->flags & AI_PASSIVE;
    native_hints.ai_family = NativeFamily(hints->family);
    native_hints.ai_socktype = hints->socktype;
    native_hints.ai_protocol = hints->protocol;
  }
  addrinfo* list = nullptr;
  if (const int error =
          ::getaddrinfo(node, service, hints != nullptr ? &native_hints : nullptr, &list);
      error != 0) {
    return FromEai(error);
  }
  // tail points at the link to fill next, first the caller's pointer and then each node's next,
  // which keeps the resolver's order without a special case for the first entry.
  AddrInfo** tail = result;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    // Guards the copy below, whose destination is a fixed sockaddr_storage.
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    auto* copy = new AddrNode{};
    std::memcpy(&copy->storage, entry->ai_addr, entry->ai_addrlen);
    copy->info = {entry->ai_flags,
                  WindowsFamily(entry->ai_family),
                  entry->ai_socktype,
                  entry->ai_protocol,
                  entry->ai_addrlen,
                  &copy->storage,
                  nullptr};
    *tail = &copy->info;
    tail = &copy->info.next;
  }
  ::freeaddrinfo(list);
  return 0;
}

void FreeAddrInfo(AddrInfo* list) {
  while (list != nullptr) {
    // The link is read before the delete, since it lies inside the node being freed.
    AddrInfo* next = list->next;
    // info is the first member, so the record's address is its node's.
    delete reinterpret_cast<AddrNode*>(list);
    list = next;
  }
}

int GetNameInfo(const void* addr, std::size_t addrlen, char* host, std::uint32_t host_length,
                char* service, std::uint32_t service_length, int flags) {
  if (start_count.load() == 0) return kWsaNotInitialised;
  if (addr == nullptr || addrlen > sizeof(sockaddr_storage)) return kWsaEFault;
  sockaddr_storage storage{};
  // Working on a copy gives aligned storage and lets the zone be cleared without changing the
  // caller's address.
  std::memcpy(&storage, addr, addrlen);
  // Windows writes a zone as its interface number, glibc as the interface name.
  std::uint32_t zone = 0;
  if ((flags & kNiNumericHost) != 0 && storage.ss_family == AF_INET6 &&
      addrlen >= sizeof(sockaddr_in6)) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    zone = v6->sin6_scope_id;
    // With the zone cleared, glibc writes the bare address, and the number is appended afterwards.
    // For example, fe80::1 with scope 2 becomes fe80::1%2.
    v6->sin6_scope_id = 0;
  }
  const int error =
      ::getnameinfo(reinterpret_cast<const sockaddr*>(&storage), static_cast<socklen_t>(addrlen),
                    host, host_length, service, service_length, NativeNameFlags(flags));
  if (error != 0) return FromEai(error);
  if (zone != 0 && host != nullptr) {
    const std::string text = std::string(host) + "%" + std::to_string(zone);
    // The first call only checked room for the bare address, so the longer text is measured again:
    // fe80::1%2 needs 10 bytes with its NUL.
    if (text.size() + 1 > host_length) return kWsaEFault;
    std::memcpy(host, text.c_str(), text.size() + 1);
  }
  return 0;
}

namespace testing {

// The name is copied, so the caller's string need not outlive the call. An empty name has the same
// effect on GetHostName as none.
void PinHostName(const char* name) {
  std::lock_guard<std::mutex> hold(host_name_mutex);
  if (name == nullptr) {
    pinned_host_name.reset();
  } else {
    pinned_host_name = name;
  }
}

}  // namespace testing
}  // namespace plat
