// The bytes of a reply while it is built. Its size is exactly the bytes written so far; its
// room grows geometrically and outlives clear(), so that one buffer used for reply after
// reply stops allocating once it has held the largest of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tzv {

class ReplyBuffer {
 public:
  using value_type = std::uint8_t;
  using const_iterator = const std::uint8_t*;
  using iterator = const_iterator;

  ReplyBuffer() = default;
  explicit ReplyBuffer(std::size_t capacity) { reserve(capacity); }
  ReplyBuffer(ReplyBuffer&& other) noexcept;
  ReplyBuffer& operator=(ReplyBuffer&& other) noexcept;
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;
  ~ReplyBuffer() = default;

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* begin() const { return data_.get(); }
  const std::uint8_t* end() const { return data_.get() + size_; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

  // Empties the buffer and keeps its room.
  void clear() { size_ = 0; }
  // Room for at least `capacity` bytes; the content stays.
  void reserve(std::size_t capacity);
  // New bytes are zero.
  void resize(std::size_t size);
  void assign(std::span<const std::uint8_t> bytes);
  // Empties the buffer and gives its room back.
  void release();

  // The place of `n` bytes at `position` for the caller to fill: bytes between the end and
  // `position` become zero, and the size grows to position + n when that is past the end.
  std::uint8_t* WriteAt(std::uint64_t position, std::uint64_t n) {
    // Replies are written front to back: the common write appends within the room.
    if (position == size_ && n <= capacity_ - size_) [[likely]] {
      size_ += n;
      return data_.get() + position;
    }
    return WriteElsewhere(position, n);
  }

  friend bool operator==(const ReplyBuffer& buffer, std::span<const std::uint8_t> bytes);

 private:
  std::uint8_t* WriteElsewhere(std::uint64_t position, std::uint64_t n);

  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tzv
