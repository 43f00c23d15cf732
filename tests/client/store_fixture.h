// A current session whose stores live either in a storage directory (files) or in its memory
// store (no directory), so that each store test runs on both; helpers that read and plant
// the bytes of a store file whichever it is.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "client/xml_store.h"
#include "services/core/error_record.h"
#include "services/store/memory_store.h"
#include "session/session_context.h"

// Where a store's bytes live: its file name on disk and its memory file's key.
struct StoreFileRef {
  std::uint32_t store_type;
  const char* memory_name;
  const char* disk_name;
};

inline constexpr StoreFileRef kClientConfigFile{4, "update.xml", "update.xml"};
inline constexpr StoreFileRef kProductConfigFile{5, "productconfig", "productconfig.xml"};
inline constexpr StoreFileRef kProfileFile{8, "p1.pf.xml", "p1.pf.xml"};
inline constexpr StoreFileRef kRecordsFile{6, "p1.inst.bin", "p1.inst.bin"};

inline constexpr std::uint16_t kUnitXmlStorage = 0x400A;

// The parameter: true for files in a storage directory, false for memory files.
class StoreFixture : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_EQ(ErrCreate(&err_, 1024), 1);
    if (OnFiles()) {
      std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      for (char& c : name) {
        if (c == '/') c = '_';
      }
      dir_ = std::filesystem::temp_directory_path() /
             ("zyk_client_" + std::to_string(::getpid()) + "_" + name);
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directories(dir_);
      ASSERT_EQ(context_.SetStorageDirectory(dir_.c_str(), err_), 1);
    }
    SessionActivateContext(&context_);
  }
  void TearDown() override {
    if (store_ != nullptr) XmlStoreClose(&store_, 0, nullptr);
    SessionActivateContext(nullptr);
    ErrDestroy(&err_);
    if (OnFiles()) std::filesystem::remove_all(dir_);
  }

  static bool OnFiles() { return GetParam(); }

  // The file's bytes, or none when there is no such file.
  std::optional<std::string> Bytes(const StoreFileRef& ref) {
    if (OnFiles()) {
      std::ifstream in(dir_ / ref.disk_name, std::ios::binary);
      if (!in) return std::nullopt;
      return std::string(std::istreambuf_iterator<char>(in), {});
    }
    const MemoryStoreBuffer* file =
        context_.memory_store().FindNamed(ref.store_type, ref.memory_name);
    // A memory file that was deleted is an empty record.
    if (file == nullptr || file->size == 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(file->data), file->size);
  }

  // Puts `bytes` in place of the file's contents.
  void Plant(const StoreFileRef& ref, const std::string& bytes) {
    if (OnFiles()) {
      std::ofstream(dir_ / ref.disk_name, std::ios::binary | std::ios::trunc) << bytes;
      return;
    }
    StoreIoTable table{};
    ASSERT_EQ(SessionSelectStoreIoTable(&table, err_), 1);
    StoreHandle file = nullptr;
    const bool named = ref.store_type == 6 || ref.store_type == 8;
    std::string name = ref.memory_name;
    if (ref.store_type == 8) name.resize(name.size() - 4);  // the path layer adds ".xml"
    ASSERT_EQ(
        table.open_by_name(&file, ref.store_type, nullptr, named ? name.c_str() : nullptr, err_),
        1);
    ASSERT_EQ(table.set_size(file, 0, kSizeSet, err_), 1);
    ASSERT_EQ(table.write(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), err_), 1);
    ASSERT_EQ(table.close(&file, err_), 1);
  }

  // Forgets earlier writes of the file; Written tells whether it was written since: its
  // inode or modification time on disk, the modified flag of the memory file.
  void MarkUnwritten(const StoreFileRef& ref) {
    if (OnFiles()) {
      stamp_ = DiskStamp(ref);
      return;
    }
    if (MemoryStoreBuffer* file =
            context_.memory_store().FindNamed(ref.store_type, ref.memory_name)) {
      file->dirty = 0;
    }
  }
  bool Written(const StoreFileRef& ref) {
    if (OnFiles()) return DiskStamp(ref) != stamp_;
    const MemoryStoreBuffer* file =
        context_.memory_store().FindNamed(ref.store_type, ref.memory_name);
    return file != nullptr && file->dirty != 0;
  }

  void ExpectError(std::uint32_t code, std::uint16_t line,
                   std::uint16_t unit_id = kUnitXmlStorage) const {
    EXPECT_EQ(ErrGetCode(err_), code);
    EXPECT_EQ(ErrGetUnit(err_), unit_id);
    EXPECT_EQ(ErrGetLine(err_), line);
  }

  // Selects collection, group and attribute (null leaves a field clear).
  void Select(const char* collection, const char* group, const char* attribute) {
    ASSERT_EQ(XmlStoreSetCollectionName(store_, collection, err_), 1);
    ASSERT_EQ(XmlStoreSetCollectionId(store_, collection, err_), 1);
    ASSERT_EQ(XmlStoreSetGroupName(store_, group, err_), 1);
    ASSERT_EQ(XmlStoreSetAttributeName(store_, attribute, err_), 1);
  }

  std::string DiskStamp(const StoreFileRef& ref) const {
    struct stat info {};
    if (::stat((dir_ / ref.disk_name).c_str(), &info) != 0) return "none";
    return std::to_string(info.st_ino) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_size);
  }

  SessionContext context_;
  std::string stamp_;
  ErrorRecord* err_ = nullptr;
  XmlStore* store_ = nullptr;
  std::filesystem::path dir_;
};

inline std::string BackendName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Files" : "Memory";
}
