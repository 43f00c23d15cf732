// libFuzzer target for marshall(). One input is a conversation with a fresh dispatcher: a
// sequence of chunks {u16 capacity, u16 request length, request bytes}, each sent in a buffer
// of exactly max(capacity, request length) bytes, past which the sanitizer sees any access.
// Every byte behind the reply must keep its value.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "include/zykorin64.h"
#include "platform/crt_random.h"
#include "platform/testing.h"
#include "session/handle_registry.h"
#include "tests/support/envelope.h"

namespace {

std::uint16_t Read16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// One block for every exchange instead of a heap block each: the bytes past an exchange's
// length are poisoned, so that an access there is reported as one past a block of exactly
// that size would be. Bytes the last exchange left as they were keep the fill, so only the
// front that a request or a reply covered is filled again.
class ExchangeBuffer {
 public:
  std::uint8_t* Prepare(const std::uint8_t* request, std::size_t request_size, std::size_t length) {
    if (block_ == nullptr || length > size_) Grow(length);
    ASAN_UNPOISON_MEMORY_REGION(block_.get(), length);
    if (request_size != 0) std::memcpy(block_.get(), request, request_size);
    if (dirty_ > request_size) {
      std::memset(block_.get() + request_size, zyk::test::kFill, dirty_ - request_size);
    }
    ASAN_POISON_MEMORY_REGION(block_.get() + length, size_ - length);
    return block_.get();
  }

  // True when the bytes from `reply` to `length` hold what they held before the call.
  bool Kept(const std::uint8_t* request, std::size_t request_size, std::size_t reply,
            std::size_t length) {
    dirty_ = std::max(reply, request_size);
    if (reply < request_size &&
        std::memcmp(block_.get() + reply, request + reply, request_size - reply) != 0) {
      return false;
    }
    const std::size_t from = std::max(reply, request_size);
    return from >= length || std::memcmp(block_.get() + from, fill_.get(), length - from) == 0;
  }

 private:
  void Grow(std::size_t length) {
    const std::size_t size = std::max<std::size_t>(length, 0x10000);
    block_ = std::make_unique<std::uint8_t[]>(size);
    fill_ = std::make_unique<std::uint8_t[]>(size);
    std::memset(block_.get(), zyk::test::kFill, size);
    std::memset(fill_.get(), zyk::test::kFill, size);
    size_ = size;
    dirty_ = 0;
  }

  std::unique_ptr<std::uint8_t[]> block_;
  std::unique_ptr<std::uint8_t[]> fill_;  // kFill throughout, to compare with
  std::size_t size_ = 0;
  std::size_t dirty_ = 0;  // bytes at the front that may not hold the fill
};

ExchangeBuffer exchange_buffer;

void Exchange(const std::uint8_t* request, std::size_t request_size, std::size_t capacity) {
  const std::size_t length = std::max(capacity, request_size);
  std::uint8_t* buffer = exchange_buffer.Prepare(request, request_size, length);

  const std::uint32_t result = marshall(buffer, static_cast<std::uint32_t>(length));
  if (length < 12) {
    if (result != 2 || !exchange_buffer.Kept(request, request_size, 0, length)) std::abort();
    return;
  }
  if (result != 0) std::abort();  // an exception escaped
  const std::uint16_t request_type = request_size >= 2 ? Read16(request) : 0;
  const std::size_t reply = zyk::test::ReplyLength(request_type, {buffer, length});
  if (reply > length) std::abort();
  if (!exchange_buffer.Kept(request, request_size, reply, length)) std::abort();
}

}  // namespace

// Sessions that get a storage directory and an identity make publisher lock files; they go to
// a folder of this run's own instead of the machine's lock folder, in memory where there is
// a memory file system.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const std::string folder = [] {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string path = (base / "zyk-fuzz-locks-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) std::abort();
    return path;
  }();
  plat::testing::SetLockFolder(folder.c_str());
  // The first registry seeds the handle generator from the clock; once that has happened, each
  // input restarts it, so that its handles are the same on every run and seeds can name them.
  { tzv::HandleRegistry first; }
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  plat::CrtSrand(1);
  while (size >= 4) {
    const std::size_t capacity = Read16(data);
    const std::size_t request = std::min<std::size_t>(Read16(data + 2), size - 4);
    Exchange(data + 4, request, capacity);
    data += 4 + request;
    size -= 4 + request;
  }
  marshall(nullptr, 0);  // the next input starts with a fresh dispatcher
  return 0;
}
