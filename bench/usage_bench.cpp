// Usage data against the least the same work costs with plain file calls, side by side in one
// run, for 100 to 10,000 records of 100 bytes (120 in the file):
//   StoreRecords       vs AppendFloor:       one record at a time, each an open, an append and
//                                            a close of the file, as every store operation
//                                            makes;
//   BuildStoredRequest vs ReadAndMacFloor:   every record of the store into one signed request,
//                                            against reading the file's bytes once and an
//                                            HMAC-SHA1 of the request's bytes with OpenSSL
//                                            alone (ReadFloor: the read alone).
// All should grow linearly with the number of records.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "client/records.h"
#include "client/usage_data.h"
#include "client/usage_store.h"
#include "client/xml_store.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/signing/identity_data.h"
#include "session/session_context.h"
#include "tests/support/server_side.h"

namespace {

namespace fs = std::filesystem;
namespace server = zyk::test::server;

void Sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(100)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);
}

// A session on a fresh storage folder, a client with an identity and a product.
class Bench {
 public:
  Bench() {
    ErrCreate(&err_, 0);
    const server::Identity identity;
    mac_key_ = identity.mac_key;
    dir_ = fs::temp_directory_path() / ("zyk_usage_bench_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    context_.SetStorageDirectory(dir_.c_str(), err_);
    SessionActivateContext(&context_);
    const server::Bytes blob = server::IdentityBlob(server::Identity{});
    IdentityCreate(&identity_, blob.data(), static_cast<std::uint32_t>(blob.size()), err_);
    client_.identity = identity_;
    client_.host_id = host_id_;
    client_.os_version = os_version_;
    product_.code = code_;
    product_.version = version_;
    product_.language = language_;
    product_.platform = platform_;
    InstrRecordCreate(&record_, &product_, &client_, "first caller text", "second text", "third",
                      err_);
  }
  ~Bench() {
    InstrRecordDestroy(&record_, err_);
    for (std::uint32_t i = 0; i < product_.instr_store_count; ++i) {
      InstrStoreClose(&product_.instr_stores[i]->store, err_);
      TrackedFree(product_.instr_stores[i]->name);
      TrackedFree(product_.instr_stores[i]);
    }
    TrackedFree(product_.instr_stores);
    IdentityDestroy(&identity_, err_);
    SessionActivateContext(nullptr);
    ErrDestroy(&err_);
    fs::remove_all(dir_);
  }

  // Stores the record `count` times into a store emptied first.
  bool Fill(std::int64_t count) {
    fs::remove(File());
    for (std::int64_t i = 0; i < count; ++i) {
      if (!InstrRecordStore(record_, &product_, &client_, nullptr, err_)) return false;
    }
    return true;
  }
  std::string File() const { return (dir_ / "ABC.inst.bin").string(); }
  const server::Bytes& MacKey() const { return mac_key_; }

  Product* product() { return &product_; }
  UpdateClient* client() { return &client_; }
  ErrorRecord* err() { return err_; }

 private:
  SessionContext context_;
  ErrorRecord* err_ = nullptr;
  IdentityData* identity_ = nullptr;
  char host_id_[8] = "8:bench";
  char os_version_[16] = "Windows {0.0.0}";
  char code_[4] = "ABC";
  char version_[4] = "1.0";
  char language_[5] = "1033";
  char platform_[6] = "WIN64";
  UpdateClient client_{};
  Product product_{};
  InstrRecord* record_ = nullptr;
  server::Bytes mac_key_;
  fs::path dir_;
};

// The file's bytes, read once as a walk over it would at least.
void ReadOnce(const std::string& path, std::string* bytes) {
  bytes->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char block[65536];
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) bytes->append(block, n);
  ::close(fd);
}

void StoreRecords(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    if (!bench.Fill(state.range(0))) state.SkipWithError("store failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

void AppendFloor(benchmark::State& state) {
  Bench bench;
  const std::string record(120, 'r');
  for (auto _ : state) {
    fs::remove(bench.File());
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      const int fd = ::open(bench.File().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, record.data(), record.size()) != 120) {
        state.SkipWithError("append failed");
      }
      ::close(fd);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

void BuildStoredRequest(benchmark::State& state) {
  Bench bench;
  if (!bench.Fill(state.range(0))) state.SkipWithError("store failed");
  for (auto _ : state) {
    ByteBuffer* request = nullptr;
    if (!InstrBuildStoredRequest(bench.product(), bench.client(), nullptr, &request, 0,
                                 bench.err())) {
      state.SkipWithError("build failed");
    }
    benchmark::DoNotOptimize(BufferGetData(request));
    BufferFree(&request, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

void ReadFloor(benchmark::State& state) {
  Bench bench;
  if (!bench.Fill(state.range(0))) state.SkipWithError("store failed");
  std::string bytes;
  for (auto _ : state) {
    ReadOnce(bench.File(), &bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

// The floor of a stored request: the file read once, and the request's bytes (as the build
// makes them) through HMAC-SHA1 with the identity's key.
void ReadAndMacFloor(benchmark::State& state) {
  Bench bench;
  if (!bench.Fill(state.range(0))) state.SkipWithError("store failed");
  ByteBuffer* request = nullptr;
  if (!InstrBuildStoredRequest(bench.product(), bench.client(), nullptr, &request, 0,
                               bench.err())) {
    state.SkipWithError("build failed");
    return;
  }
  const server::Bytes message(BufferGetData(request),
                              BufferGetData(request) + BufferGetLength(request));
  BufferFree(&request, nullptr);
  const server::Bytes& key = bench.MacKey();
  std::string bytes;
  unsigned char mac[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    ReadOnce(bench.File(), &bytes);
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), mac,
         &length);
    benchmark::DoNotOptimize(bytes.data());
    benchmark::DoNotOptimize(mac);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(StoreRecords)->Apply(Sizes);
BENCHMARK(AppendFloor)->Apply(Sizes);
BENCHMARK(BuildStoredRequest)->Apply(Sizes);
BENCHMARK(ReadFloor)->Apply(Sizes);
BENCHMARK(ReadAndMacFloor)->Apply(Sizes);

BENCHMARK_MAIN();
