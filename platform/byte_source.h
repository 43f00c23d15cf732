// Random-access, read-only bytes for the file probes (version resources, signatures): a
// file opened for reading only, or bytes already in memory. Readers ask for exact ranges
// and never get more than the source holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace plat {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads exactly `count` bytes at `offset`. Returns 0, or a Windows error number (also the
  // thread's last error): 38 when the range is not wholly inside the source, else the
  // error of the read.
  virtual std::uint32_t Read(std::uint64_t offset, void* out, std::size_t count) const = 0;
  // True when [offset, offset + count) lies inside the source.
  bool Holds(std::uint64_t offset, std::uint64_t count) const {
    return offset <= Size() && count <= Size() - offset;
  }
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const void* data, std::size_t size)
      : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  std::uint32_t Read(std::uint64_t offset, void* out, std::size_t count) const override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// The little-endian fields of PE images and their resources.
inline std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The largest file the probes open: every offset and size inside a PE image is 32 bits.
inline constexpr std::uint64_t kMaxProbedFileSize = 0xFFFFFFFFull;

// A file opened for reading only, with its size taken once at open. A file that shrinks
// afterwards gives read errors, never bytes from beyond the end it had.
class ReadOnlyFile final : public ByteSource {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile() override;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Opens the file at the Windows-form `path` (NativePathFromWindows). The last component
  // is never followed as a symbolic link, the open never blocks (FIFOs, devices), and only
  // regular files of at most `max_size` bytes are kept. Returns 0 or a Windows error number
  // (also the thread's last error): 2 missing file, 3 missing folder, 5 not a regular file
  // or no access, 223 larger than `max_size`, 1921 a symbolic link, and the path errors.
  std::uint32_t Open(const char16_t* path, std::uint64_t max_size = kMaxProbedFileSize);
  void Close();

  std::uint64_t Size() const override { return size_; }
  std::uint32_t Read(std::uint64_t offset, void* out, std::size_t count) const override;
  // The open file, for the calls on an open handle (FileGetCreationTime); still owned here.
  FileHandle handle() const { return FileHandle{fd_}; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace plat
