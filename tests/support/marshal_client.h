// End-to-end test support: loads the built libZykorin64.so the way an application's wrapper
// does (dlopen + dlsym "marshall") and exchanges envelopes with it.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/envelope.h"

namespace zyk::test {

struct Exchanged {
  std::uint32_t result;
  Bytes buffer;  // the whole buffer after the call
  // The first n bytes of the buffer.
  Bytes Head(std::size_t n) const { return {buffer.begin(), buffer.begin() + n}; }
  // True when every byte from `from` on still holds kFill.
  bool TailUntouched(std::size_t from) const;
};

class Library {
 public:
  Library();  // throws std::runtime_error when the library or marshall cannot be found
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  std::uint32_t Marshall(std::uint8_t* buffer, std::uint32_t length) const;
  // Releases the dispatcher: marshall(NULL, 0).
  std::uint32_t Release() const { return Marshall(nullptr, 0); }
  // Sends `request` in a heap buffer of exactly `capacity` bytes (the request's size when 0
  // or smaller), the bytes behind the request set to kFill.
  Exchanged Exchange(const Bytes& request, std::uint32_t capacity = 0) const;

  static const char* Path();

 private:
  void* handle_;
  std::uint32_t (*marshall_)(std::uint8_t*, std::uint32_t);
};

}  // namespace zyk::test
