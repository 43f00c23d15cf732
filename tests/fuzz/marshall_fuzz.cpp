// libFuzzer target for marshall(). One input is a conversation with a fresh dispatcher: a
// sequence of chunks {u16 capacity, u16 request length, request bytes}, each sent in a heap
// buffer of exactly max(capacity, request length) bytes, so that the sanitizer sees any access
// past it. Every byte behind the reply must keep its value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <filesystem>
#include <string>

#include "include/zykorin64.h"
#include "platform/testing.h"
#include "tests/support/envelope.h"

namespace {

std::uint16_t Read16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

void Exchange(const std::uint8_t* request, std::size_t request_size, std::size_t capacity) {
  const std::size_t length = std::max(capacity, request_size);
  auto buffer = std::make_unique<std::uint8_t[]>(length);
  if (request_size != 0) std::memcpy(buffer.get(), request, request_size);
  std::memset(buffer.get() + request_size, zyk::test::kFill, length - request_size);

  const std::uint32_t result = marshall(buffer.get(), static_cast<std::uint32_t>(length));
  if (length < 12) {
    if (result != 2) std::abort();
    return;
  }
  if (result != 0) std::abort();  // an exception escaped
  const std::uint16_t request_type = request_size >= 2 ? Read16(request) : 0;
  const std::size_t reply = zyk::test::ReplyLength(request_type, {buffer.get(), length});
  if (reply > length) std::abort();
  for (std::size_t i = reply; i < length; ++i) {
    const std::uint8_t before = i < request_size ? request[i] : zyk::test::kFill;
    if (buffer[i] != before) std::abort();
  }
}

}  // namespace

// Sessions that get a storage directory and an identity make publisher lock files; they go to
// a folder of this run's own instead of the machine's lock folder.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const std::string folder = [] {
    std::string path = (std::filesystem::temp_directory_path() / "zyk-fuzz-locks-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) std::abort();
    return path;
  }();
  plat::testing::SetLockFolder(folder.c_str());
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  marshall(nullptr, 0);
  while (size >= 4) {
    const std::size_t capacity = Read16(data);
    const std::size_t request = std::min<std::size_t>(Read16(data + 2), size - 4);
    Exchange(data + 4, request, capacity);
    data += 4 + request;
    size -= 4 + request;
  }
  marshall(nullptr, 0);
  return 0;
}
