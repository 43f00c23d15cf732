// A service for dispatcher tests. Open refuses an empty payload (answering DE AD), throws
// for "T", and opens a session otherwise. A session's call acts on its first payload byte:
// 'E' echoes the rest, 'B' answers with as many bytes as the u32 that follows says, 'T'
// throws std::runtime_error with the rest as text, 'X' throws a non-standard exception.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/marshal_service.h"

namespace tzv::test {

using Events = std::vector<std::string>;

class FakeSession final : public MarshalSession {
 public:
  FakeSession(Events* events, int number) : events_(events), number_(number) {}
  ~FakeSession() override { Log("destroy"); }
  void Activate() override { Log("activate"); }
  void Deactivate() override { Log("deactivate"); }
  void Call(std::span<const std::uint8_t> request, ReplyBuffer& reply) override {
    Log("call");
    if (request.empty()) return;
    const std::string rest(request.begin() + 1, request.end());
    switch (request[0]) {
      case 'E':
        reply.assign(request.subspan(1));
        return;
      case 'B': {
        std::uint32_t n = 0;
        for (std::size_t i = 1; i < 5 && i < request.size(); ++i) n = n << 8 | request[i];
        reply.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) reply[i] = static_cast<std::uint8_t>(i);
        return;
      }
      case 'T':
        throw std::runtime_error(rest);
      case 'X':
        throw 42;
    }
  }

 private:
  void Log(const char* what) {
    events_->push_back(std::string(what) + " " + std::to_string(number_));
  }

  Events* events_;
  int number_;
};

class FakeService final : public MarshalService {
 public:
  explicit FakeService(Events* events, std::string name = "service")
      : events_(events), name_(std::move(name)) {}
  ~FakeService() override { events_->push_back(name_ + " destroyed"); }
  std::unique_ptr<MarshalSession> Open(std::span<const std::uint8_t> request,
                                       std::vector<std::uint8_t>& reply) override {
    if (request.empty()) {
      reply = {0xDE, 0xAD};
      return nullptr;
    }
    if (request[0] == 'T') throw std::runtime_error("open failed");
    reply.assign(request.begin(), request.end());
    return std::make_unique<FakeSession>(events_, ++opened_);
  }

 private:
  Events* events_;
  std::string name_;
  int opened_ = 0;
};

}  // namespace tzv::test
