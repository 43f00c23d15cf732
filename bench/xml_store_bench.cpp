// The stores against the least the same work costs with libxml2 and plain file calls, side by
// side in one run, for stores of 10 to 10,000 attributes or records:
//   SetAttribute      vs ReadSaveFloor:  read the file, parse it, save it, write it back
//                                        durably (write and fsync), as any whole-document
//                                        save must;
//   GetAttribute      vs SaxFloor:       read the file and run one SAX pass over its bytes;
//   CountRecords      vs ReadFloor:      read the file's bytes;
//   DropRecord        vs RewriteFloor:   read the file's bytes and write them back durably.
// The *Memory variants run the same store operations on a session without storage directory,
// against the same floors without the file calls: what the stores themselves add.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "client/xml_store.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/store/store_io.h"
#include "session/session_context.h"

namespace {

namespace fs = std::filesystem;

std::string AttributeName(std::int64_t i) {
  std::string name = "a";
  name += std::to_string(i);
  return name;
}

std::string ProfileDocument(int attributes) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProductProfile><Collection name=\"C\" "
      "id=\"C\"><Group name=\"G\">";
  for (int i = 0; i < attributes; ++i) {
    text += "<Attribute name=\"";
    text += AttributeName(i);
    text += "\" status=\"1\">value of attribute ";
    text += std::to_string(i);
    text += "</Attribute>";
  }
  return text + "</Group></Collection></ProductProfile>\n";
}

std::string RecordFile(int records) {
  std::string text;
  const std::string data(80, 'r');
  for (int i = 0; i < records; ++i) {
    text += "ZYKP";
    const auto length = static_cast<std::uint32_t>(data.size());
    text.append(reinterpret_cast<const char*>(&length), 4);
    text.append(12, '\0') += data;
  }
  return text;
}

// A session on a fresh storage folder (or none, for memory files) with one open store.
class Bench {
 public:
  Bench(bool on_files, std::uint32_t kind) {
    ErrCreate(&err_, 0);
    if (on_files) {
      dir_ = fs::temp_directory_path() / ("zyk_store_bench_" + std::to_string(::getpid()));
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      context_.SetStorageDirectory(dir_.c_str(), err_);
    }
    SessionActivateContext(&context_);
    XmlStoreOpen(&store_, kind, "p1", nullptr, err_);
    XmlStoreSetCollectionName(store_, "C", err_);
    XmlStoreSetCollectionId(store_, "C", err_);
    XmlStoreSetGroupName(store_, "G", err_);
  }
  ~Bench() {
    XmlStoreClose(&store_, 0, err_);
    SessionActivateContext(nullptr);
    ErrDestroy(&err_);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Puts `bytes` into the store's file.
  void Plant(std::uint32_t store_type, const char* name, const std::string& bytes) {
    StoreIoTable table{};
    SessionSelectStoreIoTable(&table, err_);
    StoreHandle file = nullptr;
    table.open_by_name(&file, store_type, nullptr, name, err_);
    table.set_size(file, 0, kSizeSet, err_);
    table.write(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), err_);
    table.close(&file, err_);
  }
  std::string PathOf(const char* file) const { return (dir_ / file).string(); }

  XmlStore* store() { return store_; }
  ErrorRecord* err() { return err_; }

 private:
  SessionContext context_;
  ErrorRecord* err_ = nullptr;
  XmlStore* store_ = nullptr;
  fs::path dir_;
};

std::string ReadFile(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY);
  char block[65536];
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) bytes.append(block, n);
  ::close(fd);
  return bytes;
}

void WriteDurably(const std::string& path, const void* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  benchmark::DoNotOptimize(::write(fd, data, size));
  ::fsync(fd);
  ::close(fd);
}

// libxml2's parse and save of the document, into `saved`.
void ParseAndSave(const std::string& bytes, std::string* saved) {
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NONET);
  xmlBufferPtr buffer = xmlBufferCreate();
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", 0);
  xmlSaveDoc(save, doc);
  xmlSaveClose(save);
  saved->assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
  xmlBufferFree(buffer);
  xmlFreeDoc(doc);
}

void SetAttribute(benchmark::State& state, bool on_files) {
  Bench bench(on_files, xml_store_kind::kProductProfile);
  bench.Plant(8, "p1.pf", ProfileDocument(static_cast<int>(state.range(0))));
  const std::string name = AttributeName(state.range(0) / 2);
  XmlStoreSetAttributeName(bench.store(), name.c_str(), bench.err());
  bool flip = false;
  for (auto _ : state) {
    const char* value = (flip = !flip) ? "first value" : "second value";
    if (!XmlStoreSetAttribute(bench.store(), value, 1, 0, 1, bench.err())) {
      state.SkipWithError("set failed");
    }
  }
  state.SetComplexityN(state.range(0));
}

void ReadSaveFloor(benchmark::State& state, bool on_files) {
  Bench bench(on_files, xml_store_kind::kProductProfile);
  const std::string document = ProfileDocument(static_cast<int>(state.range(0)));
  bench.Plant(8, "p1.pf", document);
  const std::string path = bench.PathOf("p1.pf.xml");
  std::string saved;
  for (auto _ : state) {
    ParseAndSave(on_files ? ReadFile(path) : document, &saved);
    if (on_files) WriteDurably(path, saved.data(), saved.size());
    benchmark::DoNotOptimize(saved.data());
  }
  state.SetComplexityN(state.range(0));
}

void GetAttribute(benchmark::State& state, bool on_files) {
  Bench bench(on_files, xml_store_kind::kProductProfile);
  bench.Plant(8, "p1.pf", ProfileDocument(static_cast<int>(state.range(0))));
  const std::string name = AttributeName(state.range(0) / 2);
  XmlStoreSetAttributeName(bench.store(), name.c_str(), bench.err());
  for (auto _ : state) {
    char* value = nullptr;
    std::uint32_t length = 0;
    if (!XmlStoreGetAttribute(bench.store(), &value, &length, nullptr, bench.err())) {
      state.SkipWithError("get failed");
    }
    TrackedFree(value);
  }
  state.SetComplexityN(state.range(0));
}

void NoStart(void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
             const xmlChar**) {}
void NoEnd(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void NoCharacters(void*, const xmlChar*, int) {}

void SaxFloor(benchmark::State& state, bool on_files) {
  Bench bench(on_files, xml_store_kind::kProductProfile);
  const std::string document = ProfileDocument(static_cast<int>(state.range(0)));
  bench.Plant(8, "p1.pf", document);
  const std::string path = bench.PathOf("p1.pf.xml");
  xmlSAXHandler handler{};
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = NoStart;
  handler.endElementNs = NoEnd;
  handler.characters = NoCharacters;
  for (auto _ : state) {
    const std::string bytes = on_files ? ReadFile(path) : document;
    benchmark::DoNotOptimize(
        xmlSAXUserParseMemory(&handler, nullptr, bytes.data(), static_cast<int>(bytes.size())));
  }
  state.SetComplexityN(state.range(0));
}

void CountRecords(benchmark::State& state) {
  Bench bench(true, xml_store_kind::kUsageData);
  bench.Plant(6, "p1.inst.bin", RecordFile(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    XmlStoreResultList* list = nullptr;
    XmlStoreListGroup(bench.store(), &list, bench.err());
    if (list == nullptr || list->count != state.range(0)) state.SkipWithError("count failed");
    FreeGroupResult(&list, bench.err());
  }
  state.SetComplexityN(state.range(0));
}

void ReadFloor(benchmark::State& state) {
  Bench bench(true, xml_store_kind::kUsageData);
  bench.Plant(6, "p1.inst.bin", RecordFile(static_cast<int>(state.range(0))));
  const std::string path = bench.PathOf("p1.inst.bin");
  for (auto _ : state) benchmark::DoNotOptimize(ReadFile(path));
  state.SetComplexityN(state.range(0));
}

// Drops the first record and appends one again, so that the file keeps its size.
void DropRecord(benchmark::State& state) {
  Bench bench(true, xml_store_kind::kUsageData);
  bench.Plant(6, "p1.inst.bin", RecordFile(static_cast<int>(state.range(0))));
  const std::string data(80, 'r');
  XmlStoreSetRecordPosition(bench.store(), 0, 1, bench.err());
  for (auto _ : state) {
    if (!XmlStoreDelete(bench.store(), bench.err()) ||
        !XmlStoreSetAttribute(bench.store(), data.data(), 80, 0, 0, bench.err())) {
      state.SkipWithError("drop failed");
    }
  }
  state.SetComplexityN(state.range(0));
}

void RewriteFloor(benchmark::State& state) {
  Bench bench(true, xml_store_kind::kUsageData);
  bench.Plant(6, "p1.inst.bin", RecordFile(static_cast<int>(state.range(0))));
  const std::string path = bench.PathOf("p1.inst.bin");
  for (auto _ : state) {
    const std::string bytes = ReadFile(path);
    WriteDurably(path, bytes.data(), bytes.size());
  }
  state.SetComplexityN(state.range(0));
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10)
      ->Arg(100)
      ->Arg(1000)
      ->Arg(10000)
      ->Complexity(benchmark::oN)
      ->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(SetAttribute, Files, true)->Apply(Sizes);
BENCHMARK_CAPTURE(ReadSaveFloor, Files, true)->Apply(Sizes);
BENCHMARK_CAPTURE(SetAttribute, Memory, false)->Apply(Sizes);
BENCHMARK_CAPTURE(ReadSaveFloor, Memory, false)->Apply(Sizes);
BENCHMARK_CAPTURE(GetAttribute, Files, true)->Apply(Sizes);
BENCHMARK_CAPTURE(SaxFloor, Files, true)->Apply(Sizes);
BENCHMARK_CAPTURE(GetAttribute, Memory, false)->Apply(Sizes);
BENCHMARK_CAPTURE(SaxFloor, Memory, false)->Apply(Sizes);
BENCHMARK(CountRecords)->Apply(Sizes);
BENCHMARK(ReadFloor)->Apply(Sizes);
BENCHMARK(DropRecord)->Apply(Sizes);
BENCHMARK(RewriteFloor)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
