#include "tests/support/marshal_client.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace zyk::test {

bool Exchanged::TailUntouched(std::size_t from) const {
  return std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(std::min(from, buffer.size())),
                     buffer.end(), [](std::uint8_t b) { return b == kFill; });
}

const char* Library::Path() {
  return ZYK_SHARED_LIBRARY_PATH;
}

Library::Library() : handle_(dlopen(Path(), RTLD_NOW | RTLD_LOCAL)), marshall_(nullptr) {
  if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  marshall_ =
      reinterpret_cast<std::uint32_t (*)(std::uint8_t*, std::uint32_t)>(dlsym(handle_, "marshall"));
  if (marshall_ == nullptr) {
    dlclose(handle_);
    throw std::runtime_error("marshall not exported");
  }
}

Library::~Library() {
  dlclose(handle_);
}

std::uint32_t Library::Marshall(std::uint8_t* buffer, std::uint32_t length) const {
  return marshall_(buffer, length);
}

Exchanged Library::Exchange(const Bytes& request, std::uint32_t capacity) const {
  const std::size_t size = std::max<std::size_t>(capacity, request.size());
  // A heap block of exactly `size` bytes, so that the sanitizer sees any access past it.
  auto block = std::make_unique<std::uint8_t[]>(size);
  std::memset(block.get(), kFill, size);
  if (!request.empty()) std::memcpy(block.get(), request.data(), request.size());
  const std::uint32_t result = marshall_(block.get(), static_cast<std::uint32_t>(size));
  return {result, Bytes(block.get(), block.get() + size)};
}

}  // namespace zyk::test
