// File versions: the stand-ins for GetFileVersionInfoSizeW, GetFileVersionInfoW and
// VerQueryValueW of the root block ("\"), read from the version resource of a PE image.
//
// The version block is the data of the resource RT_VERSION / VS_VERSION_INFO (1) in the
// first language the image lists: a VS_VERSIONINFO {u16 wLength, u16 wValueLength, u16
// wType, "VS_VERSION_INFO" in UTF-16 with its NUL, padding to 4 bytes, VS_FIXEDFILEINFO,
// children}. Blocks are at most 64 KiB, as wLength allows.
//
// Results are 0 or Windows error numbers (also the thread's last error): 2 and 3 missing
// file or folder, 5 not a regular file, 1921 a symbolic link (never followed), 193 not a
// PE image, 1812 no resource section or a damaged resource tree, 1813 no version resource,
// 1814 no VS_VERSION_INFO entry, 1815 no language entry, 13 a version block without a valid
// fixed part, 87 bad arguments.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/byte_source.h"

namespace plat {

inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
inline constexpr std::uint32_t kMaxVersionBlock = 0x10000;

// VS_FIXEDFILEINFO, field for field.
struct FixedFileInfo {
  std::uint32_t signature;
  std::uint32_t struc_version;
  std::uint32_t file_version_ms;  // major << 16 | minor
  std::uint32_t file_version_ls;  // build << 16 | revision
  std::uint32_t product_version_ms;
  std::uint32_t product_version_ls;
  std::uint32_t file_flags_mask;
  std::uint32_t file_flags;
  std::uint32_t file_os;
  std::uint32_t file_type;
  std::uint32_t file_subtype;
  std::uint32_t file_date_ms;
  std::uint32_t file_date_ls;
};

// GetFileVersionInfoSizeW: *size is the number of bytes of the file's version block.
std::uint32_t GetFileVersionInfoSize(const char16_t* path, std::uint32_t* size);
// GetFileVersionInfoW: copies the version block, at most `capacity` bytes, into `block`.
std::uint32_t GetFileVersionInfo(const char16_t* path, std::uint32_t capacity, void* block);
// VerQueryValueW(block, "\"): the fixed part of a version block of `length` bytes. The
// block must be a VS_VERSIONINFO with the right key whose value holds a whole
// VS_FIXEDFILEINFO with the signature 0xFEEF04BD; else 13.
std::uint32_t VerQueryRootValue(const void* block, std::uint32_t length, FixedFileInfo* info);

// The version block of an image already open (what GetFileVersionInfoW copies).
std::uint32_t ReadVersionBlock(const ByteSource& image, std::vector<std::uint8_t>* block);

}  // namespace plat
