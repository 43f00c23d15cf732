// The update server of the example, on the server side of the tests: it issues a publisher
// identity, checks an update-check request (each message's checksum and MAC) and answers it
// with a signed update response whose items have met and unmet conditions; then it checks the
// status reports the client sends back.
//
// It talks over its standard input and output in frames, each a big-endian u32 length and
// the bytes: it writes the identity blob, then reads the request and writes the response and
// a line of text about the request; then it reads the reports and writes a text about them.
// Both texts are for the client to print.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/server_side.h"

namespace {

namespace server = zyk::test::server;
using Bytes = server::Bytes;

constexpr std::uint32_t kSuccess = 16384;

bool ReadAll(std::uint8_t* data, std::size_t size) {
  return std::fread(data, 1, size, stdin) == size;
}

bool ReadFrame(Bytes* frame) {
  std::uint8_t length[4];
  if (!ReadAll(length, 4)) return false;
  frame->resize(static_cast<std::size_t>(length[0]) << 24 | length[1] << 16 | length[2] << 8 |
                length[3]);
  return frame->empty() || ReadAll(frame->data(), frame->size());
}

bool WriteFrame(const Bytes& frame) {
  const auto size = static_cast<std::uint32_t>(frame.size());
  const std::uint8_t length[4] = {
      static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
      static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  return std::fwrite(length, 1, 4, stdout) == 4 &&
         std::fwrite(frame.data(), 1, frame.size(), stdout) == frame.size() &&
         std::fflush(stdout) == 0;
}

bool WriteText(const std::string& text) {
  return WriteFrame(Bytes(text.begin(), text.end()));
}

// Messages back to back, as a request or the reports travel.
std::vector<Bytes> SplitMessages(const Bytes& bytes) {
  std::vector<Bytes> messages;
  std::size_t offset = 0;
  while (bytes.size() - offset >= 12) {
    const std::size_t length = static_cast<std::size_t>(bytes[offset]) << 24 |
                               bytes[offset + 1] << 16 | bytes[offset + 2] << 8 | bytes[offset + 3];
    if (length < 12 || length > bytes.size() - offset) break;
    messages.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                          bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
    offset += length;
  }
  if (offset != bytes.size()) throw std::runtime_error("messages are not back to back");
  return messages;
}

// One condition {id, keyword, operator, arguments...}.
Bytes Condition(const std::string& id, const std::string& keyword, const std::string& op,
                const std::vector<std::string>& args) {
  std::vector<Bytes> fields{server::Text(0x4061, id), server::Text(0x4062, keyword),
                            server::Text(0x4063, op)};
  for (std::size_t i = 0; i < args.size(); ++i) {
    fields.push_back(server::Text(static_cast<std::uint16_t>(0x4064 + i), args[i]));
  }
  return server::List(0x4070, fields);
}

// The conditions, all of which must hold: one group naming every one.
Bytes AllOf(const std::vector<Bytes>& conditions) {
  std::vector<Bytes> ids;
  for (std::size_t i = 1; i <= conditions.size(); ++i) {
    ids.push_back(server::Text(0x4068, std::to_string(i)));
  }
  return server::List(0x405E, {server::List(0x405F, conditions), server::List(0x4067, ids)});
}

Bytes Item(const std::string& id, const std::string& kind, std::uint32_t type,
           const std::string& title, const std::string& path, Bytes conditions) {
  return server::List(
      0x4031, {server::Text(0x4030, id), server::Text(0x403C, kind), server::U32(0x4037, type),
               server::Text(0x402B, title), server::Text(0x4041, path),
               server::Text(0x4055, "key-" + id), std::move(conditions)});
}

// The offer: two items whose conditions hold on any machine running the library, and two
// whose conditions cannot hold on Linux.
std::vector<Bytes> Offer() {
  return {
      server::U32(1, 0x4001),
      server::U32(36, kSuccess),
      server::List(
          0x401C,
          {Item("upd-1001", "U", 3, "Example update 1.1", "<TARGETDIR>\\example-1.1.exe",
                AllOf({Condition("1", "M-PLATFORM", "1", {"WIN64"}),
                       Condition("2", "FILEEXISTS", "6", {"<TARGETDIR>\\example-1.1.exe"})})),
           Item("upd-1002", "U", 3, "Example update for 32-bit Windows", "setup32.exe",
                AllOf({Condition("1", "M-ARCH", "1", {"WIN32"})})),
           Item("msg-1003", "M", 1, "A message for Windows machines", "",
                AllOf({Condition("1", "PROFILE", "1", {"Default", "OS_NAME", "WINDOWS"})})),
           Item("upd-1004", "U", 3, "A fix of a file in the Windows folder", "fix.exe",
                AllOf({Condition("1", "FILEEXISTS", "5", {"<WINDIR>\\system32\\kernel32.dll"})}))}),
  };
}

// Checks every message of the request as the server must before answering.
std::string CheckRequest(const Bytes& request, const server::Identity& identity) {
  const std::vector<Bytes> messages = SplitMessages(request);
  std::string types;
  for (const Bytes& message : messages) {
    const server::Parsed parsed = server::ParseMessage(message);  // length and checksum
    if (!server::VerifyRequestMac(message, identity.mac_name, identity.mac_key)) {
      throw std::runtime_error("a request message has a wrong MAC");
    }
    char type[16];
    std::snprintf(type, sizeof type, "%s0x%04X", types.empty() ? "" : ", ", parsed.Child(1).U32());
    types += type;
  }
  const server::Parsed check = server::ParseMessage(messages.back());
  if (check.Child(1).U32() != 0x4000) throw std::runtime_error("no update check last");
  return "server: request of " + std::to_string(messages.size()) + " messages (" + types +
         "), checksums and MACs good; product " + check.Child(0x4002).Child(0x4003).Text() +
         "\nserver: offering upd-1001 (WIN64, no file yet), upd-1002 (WIN32 only), msg-1003 "
         "(profile OS_NAME is WINDOWS) and upd-1004 (a file in the Windows folder)";
}

std::string CheckReports(const Bytes& reports, const server::Identity& identity) {
  std::string text;
  for (const Bytes& message : SplitMessages(reports)) {
    const server::Parsed report = server::ParseMessage(message);
    const bool mac = server::VerifyRequestMac(message, identity.mac_name, identity.mac_key);
    const server::Parsed& body = report.Child(0x405A);
    text += "server: report 0x" +
            [&] {
              char type[8];
              std::snprintf(type, sizeof type, "%04X", report.Child(1).U32());
              return std::string(type);
            }() +
            " for item " + body.Child(0x4030).Text() + ", event " +
            std::to_string(body.Child(0x405B).U32()) + ", MAC " + (mac ? "good" : "WRONG") + "\n";
  }
  return text.empty() ? "server: no reports\n" : text;
}

int Serve() {
  const auto signer = server::MakeRsaSigner("SHA256", 2048);
  server::Identity identity;
  identity.publisher = "Example";
  identity.signature_type = 3;
  identity.algorithm_id = 16;
  identity.slot0 = signer->PublicKey();
  identity.text = "example-desktop";
  std::random_device random;
  for (auto& byte : identity.mac_key) byte = static_cast<std::uint8_t>(random());
  if (!WriteFrame(server::IdentityBlob(identity))) return 1;

  Bytes request;
  if (!ReadFrame(&request)) return 1;
  const std::string checked = CheckRequest(request, identity);
  const server::SignatureFields fields{identity.signature_type, identity.algorithm_id, 0, 0, 0};
  if (!WriteFrame(server::SignedResponse(Offer(), *signer, fields)) || !WriteText(checked)) {
    return 1;
  }

  Bytes reports;
  if (!ReadFrame(&reports)) return 1;
  return WriteText(CheckReports(reports, identity)) ? 0 : 1;
}

}  // namespace

int main() {
  try {
    return Serve();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "example_server: %s\n", e.what());
    return 1;
  }
}
