#include "session/reply_buffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace tzv {
namespace {

// The first room a buffer gets: enough for the common replies at once.
constexpr std::size_t kInitialCapacity = 256;

}  // namespace

ReplyBuffer::ReplyBuffer(ReplyBuffer&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ReplyBuffer& ReplyBuffer::operator=(ReplyBuffer&& other) noexcept {
  data_ = std::move(other.data_);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

void ReplyBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  if (size_ != 0) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = capacity;
}

void ReplyBuffer::resize(std::size_t size) {
  if (size <= size_) {
    size_ = size;
    return;
  }
  const std::size_t old_size = size_;
  std::memset(WriteAt(old_size, size - old_size), 0, size - old_size);
}

void ReplyBuffer::assign(std::span<const std::uint8_t> bytes) {
  clear();
  if (bytes.empty()) return;
  std::memcpy(WriteAt(0, bytes.size()), bytes.data(), bytes.size());
}

void ReplyBuffer::release() {
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

std::uint8_t* ReplyBuffer::WriteElsewhere(std::uint64_t position, std::uint64_t n) {
  if (n > SIZE_MAX - position) throw std::length_error("reply too long");
  const std::uint64_t end = position + n;
  if (end <= size_) return data_.get() + position;  // over bytes already written
  if (end > capacity_) {
    reserve(std::max<std::size_t>({end, 2 * capacity_, kInitialCapacity}));
  }
  if (position > size_) std::memset(data_.get() + size_, 0, position - size_);
  if (end > size_) size_ = end;
  return data_.get() + position;
}

bool operator==(const ReplyBuffer& buffer, std::span<const std::uint8_t> bytes) {
  return buffer.size() == bytes.size() &&
         (bytes.empty() || std::memcmp(buffer.data(), bytes.data(), bytes.size()) == 0);
}

}  // namespace tzv
