// Processes of one publisher writing product attributes into one storage folder at once,
// each through its own session of the real libZykorin64.so. Every write runs under the
// publisher's lock; afterwards every attribute must be in the store.
//
//   client_stress [--processes N] [--writes M] [--folder DIR]
//
// Defaults: 16 processes of 1,000 writes each, in a new temporary folder that is removed
// afterwards (a folder given is kept). Prints the time per write and how it grows with the
// number of attributes the store holds; exits 0 when every process did all its writes and
// every attribute reads back as written. tools/run-client-stress builds and runs it.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/opcodes.h"
#include "tests/support/api_session.h"
#include "tests/support/server_side.h"

namespace {

using zyk::test::ApiSession;
using zyk::test::Fields;
using zyk::test::Library;
using zyk::test::ReplyFields;
using Op = tzv::Opcode;

constexpr char kProductCode[] = "STRESS-1";
constexpr char kGroup[] = "Stress";

struct Options {
  int processes = 16;
  int writes = 1000;
  std::string folder;
  std::string publisher;
  int worker = -1;  // the worker's index, or -1 for the driver
  int report_fd = -1;
};

std::uint64_t NowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// "<prefix><a><separator><b>", with b left out when negative.
std::string Join(const char* prefix, int a, const char* separator = "", int b = -1) {
  std::string text = prefix;
  text.append(std::to_string(a));
  if (b >= 0) text.append(separator).append(std::to_string(b));
  return text;
}
std::string AttributeName(int worker, int i) {
  return Join("w", worker, "_", i);
}
std::string ValueOf(int worker, int i) {
  return Join("", worker, ":", i);
}

// One session of the library, set up as an application of the publisher sets it up.
class Client {
 public:
  Client(const Library& library, const Options& options, const std::string& host_id)
      : session_(library) {
    record_ = Handle(Fields().U16(Op::kErrCreate).U32(0));
    Ok(Fields().U16(Op::kSetStorageDirectory).String(options.folder).U32(record_));
    zyk::test::server::Identity identity;
    identity.publisher = options.publisher;
    identity_ = Handle(
        Fields().U16(Op::kIdentityCreate).Blob(zyk::test::server::IdentityBlob(identity)).U32(0));
    Ok(Fields().U16(Op::kSetCustomHostId).String(host_id).U32(record_));
    client_ = Handle(Fields().U16(Op::kClientCreate).U32(record_));
    product_ = Handle(Fields()
                          .U16(Op::kProductRegister)
                          .U32(client_)
                          .String(kProductCode)
                          .String("1.0")
                          .NoString()
                          .NoString()
                          .U32(record_));
  }
  ~Client() {
    session_.Call(Fields().U16(Op::kProductDestroy).U32(product_).U32(client_).U32(0));
    session_.Call(Fields().U16(Op::kClientDestroy).U32(client_).U32(0));
    session_.Call(Fields().U16(Op::kIdentityDestroy).U32(identity_).U32(0));
  }

  bool ok() const { return failed_.empty(); }
  const std::string& failure() const { return failed_; }

  bool SetAttribute(const std::string& name, const std::string& value) {
    return Ok(Fields()
                  .U16(Op::kProductSetAttribute)
                  .U32(product_)
                  .String(kGroup)
                  .String(name)
                  .String(value)
                  .U32(record_));
  }
  // The attribute's value, or "(failed)".
  std::string GetAttribute(const std::string& name) {
    ReplyFields reply(session_.Call(Fields()
                                        .U16(Op::kProductGetAttribute)
                                        .U32(product_)
                                        .String(kGroup)
                                        .String(name)
                                        .U32(record_)));
    if (reply.Status() != 0 || reply.U8() != 1) return "(failed)";
    std::string text = reply.String();
    if (!text.empty()) text.pop_back();
    return text;
  }

 private:
  // A call that answers status 0 and ok 1, then a handle when it makes one.
  std::uint32_t Handle(const Fields& request) {
    if (!ok()) return 0;
    ReplyFields reply(session_.Call(request));
    if (reply.Status() == 0 && reply.U8() == 1) return reply.U32();
    Fail(request);
    return 0;
  }
  bool Ok(const Fields& request) {
    if (!ok()) return false;
    ReplyFields reply(session_.Call(request));
    if (reply.Status() == 0 && reply.U8() == 1) return true;
    Fail(request);
    return false;
  }
  void Fail(const Fields& request) {
    const std::uint16_t opcode =
        static_cast<std::uint16_t>(request.bytes()[6] << 8 | request.bytes()[7]);
    ReplyFields error(session_.Call(Fields().U16(Op::kErrGetSummary).U32(record_)));
    error.Status();
    error.I32();
    const auto code = static_cast<std::uint32_t>(error.I32());
    error.I32();
    error.I32();
    const std::uint16_t unit = error.U16();
    const std::uint16_t line = error.U16();
    char text[96];
    std::snprintf(text, sizeof text, "opcode 0x%02x failed: 0x%08x, unit 0x%04x, line %u", opcode,
                  code, unit, line);
    failed_ = text;
  }

  ApiSession session_;
  std::uint32_t record_ = 0;
  std::uint32_t identity_ = 0;
  std::uint32_t client_ = 0;
  std::uint32_t product_ = 0;
  std::string failed_;
};

int RunWorker(const Options& options) {
  Library library;
  Client client(library, options, Join("stress-", options.worker));
  for (int i = 0; i < options.writes && client.ok(); ++i) {
    if (!client.SetAttribute(AttributeName(options.worker, i), ValueOf(options.worker, i))) break;
    const std::uint64_t done = NowNs();
    if (::write(options.report_fd, &done, sizeof done) != sizeof done) return 4;
  }
  if (!client.ok()) {
    std::fprintf(stderr, "worker %d: %s\n", options.worker, client.failure().c_str());
    return 3;
  }
  return 0;
}

struct Worker {
  pid_t pid;
  int reports;
};

Worker StartWorker(const Options& options, int index) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, -1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string args[] = {"client_stress",
                                "--worker",
                                std::to_string(index),
                                "--writes",
                                std::to_string(options.writes),
                                "--folder",
                                options.folder,
                                "--publisher",
                                options.publisher,
                                "--report",
                                std::to_string(fds[1])};
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// Every completion time the workers report, until each pipe ends.
std::vector<std::uint64_t> Collect(std::vector<Worker>& workers) {
  std::vector<std::uint64_t> done;
  std::vector<pollfd> open;
  for (const Worker& worker : workers) open.push_back({worker.reports, POLLIN, 0});
  while (!open.empty()) {
    if (::poll(open.data(), open.size(), -1) < 0) break;
    for (std::size_t i = 0; i < open.size();) {
      if (open[i].revents == 0) {
        ++i;
        continue;
      }
      std::uint64_t buffer[512];
      const ssize_t n = ::read(open[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(open[i].fd);
        open.erase(open.begin() + static_cast<long>(i));
        continue;
      }
      done.insert(done.end(), buffer, buffer + n / static_cast<ssize_t>(sizeof(std::uint64_t)));
      open[i].revents = 0;
      ++i;
    }
  }
  return done;
}

void PrintGrowth(std::vector<std::uint64_t> done, std::uint64_t start) {
  std::sort(done.begin(), done.end());
  // The writes run one at a time under the lock: the time between two completions is what
  // one write took with the store as large as the writes before it made it.
  const std::size_t slices = std::min<std::size_t>(10, done.size());
  if (slices == 0) return;
  std::printf("%12s %12s %16s\n", "attributes", "writes", "ms per write");
  std::uint64_t previous = start;
  for (std::size_t slice = 0; slice < slices; ++slice) {
    const std::size_t first = done.size() * slice / slices;
    const std::size_t last = done.size() * (slice + 1) / slices;
    const std::uint64_t elapsed = done[last - 1] - previous;
    previous = done[last - 1];
    std::printf("%5zu-%-6zu %12zu %16.3f\n", first, last, last - first,
                static_cast<double>(elapsed) / 1e6 / static_cast<double>(last - first));
  }
}

int RunDriver(Options options) {
  namespace fs = std::filesystem;
  const bool own_folder = options.folder.empty();
  if (own_folder) {
    std::string pattern = (fs::temp_directory_path() / "zyk-stress-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 2;
    options.folder = pattern;
  }
  char publisher[11];
  std::snprintf(publisher, sizeof publisher, "S%u", static_cast<unsigned>(::getpid()) % 100000000u);
  options.publisher = publisher;

  const std::uint64_t start = NowNs();
  std::vector<Worker> workers;
  for (int k = 0; k < options.processes; ++k) workers.push_back(StartWorker(options, k));
  std::vector<std::uint64_t> done = Collect(workers);
  int failed = 0;
  for (const Worker& worker : workers) {
    int status = 0;
    if (worker.pid < 0 || ::waitpid(worker.pid, &status, 0) != worker.pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  const std::uint64_t end = NowNs();

  const double seconds = static_cast<double>(end - start) / 1e9;
  std::printf("%d processes x %d writes: %zu writes in %.2f s, %.3f ms per write\n",
              options.processes, options.writes, done.size(), seconds,
              seconds * 1e3 / static_cast<double>(std::max<std::size_t>(done.size(), 1)));
  PrintGrowth(done, start);

  int lost = 0;
  {
    Library library;
    Client check(library, options, "stress-check");
    for (int k = 0; k < options.processes && check.ok(); ++k) {
      for (int i = 0; i < options.writes; ++i) {
        if (check.GetAttribute(AttributeName(k, i)) != ValueOf(k, i)) ++lost;
      }
    }
    if (!check.ok()) {
      std::fprintf(stderr, "check: %s\n", check.failure().c_str());
      ++failed;
    }
  }
  std::error_code ignored;
  std::printf("store: %ju bytes; %d processes failed, %d attributes lost\n",
              static_cast<std::uintmax_t>(
                  fs::file_size(fs::path(options.folder) / "productconfig.xml", ignored)),
              failed, lost);
  std::string lock_name = "Global%5CQDX-A5EACD31F1FB47de837D2F12CC700FBD-";
  lock_name.append(options.publisher);
  fs::remove(fs::path("/run/lock") / lock_name, ignored);
  if (own_folder) fs::remove_all(options.folder, ignored);
  return failed == 0 && lost == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--processes") {
      options.processes = std::atoi(value);
    } else if (flag == "--writes") {
      options.writes = std::atoi(value);
    } else if (flag == "--folder") {
      options.folder = value;
    } else if (flag == "--publisher") {
      options.publisher = value;
    } else if (flag == "--worker") {
      options.worker = std::atoi(value);
    } else if (flag == "--report") {
      options.report_fd = std::atoi(value);
    } else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  if (options.processes < 1 || options.writes < 1) return 2;
  return options.worker >= 0 ? RunWorker(options) : RunDriver(options);
}
