#include "tests/support/api_session.h"

#include <stdexcept>

namespace zyk::test {
namespace {

// Large enough that no reply of the tests needs a retry buffer.
constexpr std::uint32_t kCapacity = 1 << 16;

std::uint16_t ReadBE16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) << 8 | b.at(at + 1));
}

std::uint32_t ReadBE32(const Bytes& b, std::size_t at) {
  return std::uint32_t{ReadBE16(b, at)} << 16 | ReadBE16(b, at + 2);
}

}  // namespace

Bytes ApiOpenPayload(std::uint32_t lowest, std::uint32_t highest) {
  return Fields().U32(lowest).U32(highest);
}

ApiSession::ApiSession(const Library& library) : library_(library) {
  const Exchanged x = library_.Exchange(OpenRequest(1, "QDX1", ApiOpenPayload()), kCapacity);
  if (x.result != 0 || ReadBE16(x.buffer, 0) != 4) throw std::runtime_error("open refused");
  id_ = ReadBE16(x.buffer, 10);
}

ApiSession::~ApiSession() {
  library_.Exchange(CloseRequest(id_), kCapacity);
}

Bytes ApiSession::Call(const Bytes& request) const {
  const Exchanged x = library_.Exchange(CallRequest(id_, request), kCapacity);
  if (x.result != 0 || ReadBE16(x.buffer, 0) != 4) throw std::runtime_error("call failed");
  const std::uint32_t n = ReadBE32(x.buffer, 4);
  return {x.buffer.begin() + 8, x.buffer.begin() + 8 + n};
}

}  // namespace zyk::test
