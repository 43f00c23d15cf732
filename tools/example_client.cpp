// A minimal wrapper of the kind applications use: load libZykorin64.so, find marshall, open a
// session of the "QDX1" service, ask for the library's version, make an error record, set a
// callout error on it and print its text form; then create the update client in a storage
// folder, print what it learnt of this machine, register a product, print its stored settings
// and the two store files; write and read a product attribute and a profile attribute, store
// a usage-data record and count the store, and read the error record of a call that fails;
// then run an update check against the example server (started as a child process, spoken to
// over pipes): attach the publisher identity the server issues, build the request, print the
// machine attributes of the product's profile that it carries, hand it to the server, process
// the signed response, print the kept items and the status reports, and clean up.
//
// The envelopes, fields and opcodes it uses are described in docs/api.md, whose worked calls
// are the ones made here.
//
//   example_client [path/to/libZykorin64.so [storage folder]]
//
// Without a storage folder the example uses a new temporary one and removes it afterwards.
// The server is the example_server next to this program.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Marshall = std::uint32_t (*)(std::uint8_t*, std::uint32_t);

// Field types of the wire format (docs/api.md, "Fields").
constexpr std::uint16_t kFieldU8 = 0;
constexpr std::uint16_t kFieldU16 = 2;
constexpr std::uint16_t kFieldU32 = 4;
constexpr std::uint16_t kFieldI32 = 5;
constexpr std::uint16_t kFieldBlob = 20;
constexpr std::uint16_t kFieldString = 30;

void Put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void Put32(Bytes& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v >> 16));
  Put16(out, static_cast<std::uint16_t>(v));
}
std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{Get16(p)} << 16 | Get16(p + 2);
}

// Request fields: type, length, value.
struct Fields {
  Bytes bytes;
  Fields& U16(std::uint16_t v) {
    Put16(bytes, kFieldU16), Put32(bytes, 2), Put16(bytes, v);
    return *this;
  }
  Fields& U32(std::uint32_t v, std::uint16_t type = kFieldU32) {
    Put16(bytes, type), Put32(bytes, 4), Put32(bytes, v);
    return *this;
  }
  Fields& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v), kFieldI32); }
  // A text with its NUL; none is a field without bytes.
  Fields& Text(const char* text) {
    const std::string value = text != nullptr ? std::string(text) + '\0' : std::string();
    Put16(bytes, kFieldString), Put32(bytes, static_cast<std::uint32_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
    return *this;
  }
  Fields& Blob(const Bytes& value) {
    Put16(bytes, kFieldBlob), Put32(bytes, static_cast<std::uint32_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
    return *this;
  }
};

// Reply fields, read in order; nullopt once a field is missing or of another type.
class Reader {
 public:
  explicit Reader(Bytes bytes) : bytes_(std::move(bytes)) {}
  std::optional<std::uint32_t> Number(std::uint16_t type) {
    const auto value = Field(type);
    if (!value) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : *value) n = n << 8 | static_cast<std::uint8_t>(c);
    return n;
  }
  std::optional<std::string> Text() {
    auto value = Field(kFieldString);
    if (value && !value->empty()) value->pop_back();  // the terminating NUL
    return value;
  }
  std::optional<Bytes> Blob() {
    const auto value = Field(kFieldBlob);
    if (!value) return std::nullopt;
    return Bytes(value->begin(), value->end());
  }

 private:
  std::optional<std::string> Field(std::uint16_t type) {
    if (bytes_.size() - at_ < 6 || Get16(&bytes_[at_]) != type) return std::nullopt;
    const std::uint32_t length = Get32(&bytes_[at_ + 2]);
    if (bytes_.size() - at_ - 6 < length) return std::nullopt;
    std::string value(bytes_.begin() + static_cast<long>(at_ + 6),
                      bytes_.begin() + static_cast<long>(at_ + 6 + length));
    at_ += 6 + length;
    return value;
  }
  Bytes bytes_;
  std::size_t at_ = 0;
};

class Session {
 public:
  explicit Session(Marshall marshall) : marshall_(marshall) {}

  // Opens a "QDX1" session that speaks API protocol 0x01000001.
  bool Open() {
    const Fields versions = Fields().U32(0x01000001).U32(0x01000001);
    Bytes request;
    Put16(request, 1);           // open session
    Put16(request, 1);           // request id
    Put16(request, 1);           // lowest envelope version
    Put16(request, 1);           // highest envelope version
    Put32(request, 0x12345678);  // cookie
    Put32(request, 4);
    for (char c : {'Q', 'D', 'X', '1'}) request.push_back(static_cast<std::uint8_t>(c));
    Put32(request, static_cast<std::uint32_t>(versions.bytes.size()));
    request.insert(request.end(), versions.bytes.begin(), versions.bytes.end());
    const Bytes reply = Exchange(request);
    if (reply.size() < 12 || Get16(reply.data()) != 4) {
      std::printf("open refused: reply type %u\n", reply.size() < 2 ? 0 : Get16(reply.data()));
      return false;
    }
    id_ = Get16(&reply[10]);
    std::printf("session %u opened\n", id_);
    return true;
  }

  // One API call: the reply's fields after its status, which must be 0.
  std::optional<Reader> Call(const Fields& request) {
    Bytes envelope;
    Put16(envelope, 3);  // call
    Put16(envelope, id_);
    Put32(envelope, static_cast<std::uint32_t>(request.bytes.size()));
    envelope.insert(envelope.end(), request.bytes.begin(), request.bytes.end());
    const Bytes reply = Exchange(envelope);
    if (reply.size() < 8 || Get16(reply.data()) != 4) return std::nullopt;
    Reader fields(Bytes(reply.begin() + 8, reply.end()));
    const auto status = fields.Number(kFieldU16);
    if (status != 0u) {
      std::printf("call failed with status %u\n", status.value_or(0xFFFF));
      return std::nullopt;
    }
    return fields;
  }

  void Close() {
    Bytes request;
    Put16(request, 2);  // close session
    Put16(request, id_);
    Exchange(request);
  }

 private:
  // Room for the largest reply of the example: an update response and its reports.
  static constexpr std::size_t kBufferSize = 64 * 1024;

  Bytes Exchange(Bytes request) {
    if (request.size() < kBufferSize) request.resize(kBufferSize);
    if (marshall_(request.data(), static_cast<std::uint32_t>(request.size())) != 0) return {};
    return request;
  }
  Marshall marshall_;
  std::uint16_t id_ = 0;
};

constexpr std::uint16_t kCreateErrorRecord = 0x00;
constexpr std::uint16_t kDestroyErrorRecord = 0x01;
constexpr std::uint16_t kErrorText = 0x0a;
constexpr std::uint16_t kIdentityCreate = 0x0b;
constexpr std::uint16_t kIdentityDestroy = 0x0c;
constexpr std::uint16_t kSetCalloutError = 0x0f;
constexpr std::uint16_t kLibraryVersion = 0x5c;
constexpr std::uint16_t kErrorSummary = 0x59;
constexpr std::uint16_t kSetStorageDirectory = 0x51;
constexpr std::uint16_t kSetCustomHostId = 0x84;
constexpr std::uint16_t kClientCreate = 0x13;
constexpr std::uint16_t kClientDestroy = 0x14;
constexpr std::uint16_t kClientGetHostId = 0x15;
constexpr std::uint16_t kClientGetOsVersion = 0x16;
constexpr std::uint16_t kClientSetIdentity = 0x17;
constexpr std::uint16_t kProductDestroy = 0x1c;
constexpr std::uint16_t kProductGetCode = 0x1d;
constexpr std::uint16_t kProductGetVersion = 0x1f;
constexpr std::uint16_t kProductGetLanguage = 0x21;
constexpr std::uint16_t kProductGetPlatform = 0x23;
constexpr std::uint16_t kProductRegister = 0x24;
constexpr std::uint16_t kProductSetAttribute = 0x26;
constexpr std::uint16_t kProductGetAttribute = 0x27;
constexpr std::uint16_t kProductSetServer = 0x28;
constexpr std::uint16_t kProductGetServer = 0x29;
constexpr std::uint16_t kItemGetKind = 0x2a;
constexpr std::uint16_t kItemGetExpandedPath = 0x2c;
constexpr std::uint16_t kItemGetField = 0x2e;
constexpr std::uint16_t kBuildCheckRequest = 0x37;
constexpr std::uint16_t kProcessResponse = 0x38;
constexpr std::uint16_t kListGetCount = 0x3a;
constexpr std::uint16_t kUsageStoreGetCount = 0x3c;
constexpr std::uint16_t kUsageRecordCreate = 0x3d;
constexpr std::uint16_t kUsageRecordDestroy = 0x3e;
constexpr std::uint16_t kUsageRecordStore = 0x3f;
constexpr std::uint16_t kUsageRecordAddEntry = 0x40;
constexpr std::uint16_t kProfileSetAttribute = 0x47;
constexpr std::uint16_t kProfileGetAttribute = 0x48;
constexpr std::uint16_t kProfileCreate = 0x4c;

// The ok field of a reply, and the new handle behind it; 0 when the call failed.
std::uint32_t NewHandle(std::optional<Reader> reply) {
  if (!reply || reply->Number(kFieldU8) != 1u) return 0;
  return reply->Number(kFieldU32).value_or(0);
}

// The text a getter answers after its ok field; "?" when the call failed.
std::string TextOf(std::optional<Reader> reply) {
  if (!reply || reply->Number(kFieldU8) != 1u) return "?";
  return reply->Text().value_or("?");
}

void PrintError(Session& session, std::uint32_t record, const char* what) {
  auto summary = session.Call(Fields().U16(kErrorSummary).U32(record));
  if (!summary) return;
  summary->Number(kFieldI32);  // class
  const auto code = summary->Number(kFieldI32).value_or(0);
  const auto sub_code = summary->Number(kFieldI32).value_or(0);
  summary->Number(kFieldI32);  // location
  const auto unit = summary->Number(kFieldU16).value_or(0);
  const auto line = summary->Number(kFieldU16).value_or(0);
  std::printf("%s failed: error %08X, sub-code %u, unit %04X, line %u\n", what, code, sub_code,
              unit, line);
}

void PrintFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::printf("%s:\n%s%s", file.filename().c_str(), text.c_str(),
              !text.empty() && text.back() == '\n' ? "" : "\n");
}

// The example server, a child process spoken to in frames (a big-endian u32 length, then the
// bytes) over its standard input and output.
class ServerProcess {
 public:
  ~ServerProcess() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  bool Start(const std::string& program) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0) return false;
    if (::pipe(out) != 0) {
      ::close(in[0]), ::close(in[1]);
      return false;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      std::fprintf(stderr, "cannot run %s\n", program.c_str());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (pid_ < 0) return false;
    // A server that ends early makes a write fail rather than end this process.
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }

  bool Send(const Bytes& frame) {
    Bytes bytes;
    Put32(bytes, static_cast<std::uint32_t>(frame.size()));
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(to_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::optional<Bytes> Receive() {
    std::uint8_t length[4];
    if (!ReadAll(length, 4)) return std::nullopt;
    Bytes frame(Get32(length));
    if (!ReadAll(frame.data(), frame.size())) return std::nullopt;
    return frame;
  }

  // A frame of text, printed as it is.
  bool PrintReceived() {
    const auto text = Receive();
    if (!text) return false;
    std::printf("%.*s%s", static_cast<int>(text->size()),
                reinterpret_cast<const char*>(text->data()),
                !text->empty() && text->back() == '\n' ? "" : "\n");
    return true;
  }

 private:
  bool ReadAll(std::uint8_t* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::read(from_, data + done, size - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// Messages back to back: a request or the status reports.
std::vector<Bytes> SplitMessages(const Bytes& bytes) {
  std::vector<Bytes> messages;
  for (std::size_t at = 0; bytes.size() - at >= 12;) {
    const std::uint32_t length = Get32(&bytes[at]);
    if (length < 12 || length > bytes.size() - at) break;
    messages.emplace_back(bytes.begin() + static_cast<long>(at),
                          bytes.begin() + static_cast<long>(at + length));
    at += length;
  }
  return messages;
}

// The elements of a message body or of a list, printed one a line: numbers, texts, lists
// opened, blobs by their size; only the tags in `shown` when there are any.
void PrintElements(const std::uint8_t* data, std::size_t size, int depth,
                   std::initializer_list<std::uint16_t> shown = {}) {
  for (std::size_t at = 0; size - at >= 7;) {
    const std::uint32_t length = Get32(data + at);
    if (length < 7 || length > size - at) return;
    const std::uint16_t tag = Get16(data + at + 4);
    if (shown.size() != 0 && std::find(shown.begin(), shown.end(), tag) == shown.end()) {
      at += length;
      continue;
    }
    const std::uint8_t type = data[at + 6];
    const std::uint8_t* value = data + at + 7;
    const std::size_t value_size = length - 7;
    std::printf("%*s0x%04X: ", 4 + 2 * depth, "", tag);
    if (type == 0 && value_size == 4) {
      std::printf("%u\n", Get32(value));
    } else if (type == 2 && value_size != 0) {
      std::printf("\"%.*s\"\n", static_cast<int>(value_size - 1),
                  reinterpret_cast<const char*>(value));
    } else if (type == 5) {
      std::printf("\n");
      PrintElements(value, value_size, depth + 1);
    } else {
      std::printf("%zu bytes\n", value_size);
    }
    at += length;
  }
}

// The attributes of the profile's "Default" group that describe this machine and the product.
constexpr const char* kDefaultAttributes[] = {
    "MACHINE_NAME",   "MACHINE_IP",  "OS_NAME",           "OS",           "OS_VERSION",
    "LANGUAGE",       "SEGMENT",     "QDX:TIMEZONE",      "QDX:LOCALE",   "QDX:OS",
    "QDX:OS_DETAILS", "QDX:BROWSER", "TARGETING_PROFILE", "PRODUCT_GUID", "PRODUCT_VERSION",
};

// An update check of `product` against the example server.
int UpdateCheck(Session& session, std::uint32_t record, std::uint32_t client, std::uint32_t product,
                ServerProcess& server) {
  const Bytes request = [&] {
    auto built =
        session.Call(Fields().U16(kBuildCheckRequest).U32(product).U32(client).U32(record));
    if (!built || built->Number(kFieldU8) != 1u) return Bytes();
    return built->Blob().value_or(Bytes());
  }();
  if (request.empty()) {
    PrintError(session, record, "building the update-check request");
    return 1;
  }
  std::printf("update-check request: %zu bytes in %zu signed messages\n", request.size(),
              SplitMessages(request).size());

  // Building the request wrote the system attributes into the profile, to send them with the
  // machine attributes and the application's own.
  std::printf("attributes of this machine (profile group \"Default\"):\n");
  for (const char* name : kDefaultAttributes) {
    const std::string value = TextOf(session.Call(Fields()
                                                      .U16(kProfileGetAttribute)
                                                      .U32(product)
                                                      .U32(client)
                                                      .Text("Default")
                                                      .Text(name)
                                                      .U32(record)));
    std::printf("    %-17s %s\n", name, value == "?" ? "(not set)" : value.c_str());
  }

  // The server answers with the response, then a line about what it checked.
  const auto response = server.Send(request) ? server.Receive() : std::nullopt;
  if (!response || !server.PrintReceived()) {
    std::printf("the server sent no response\n");
    return 1;
  }
  std::printf("signed update response: %zu bytes\n", response->size());

  auto processed = session.Call(Fields()
                                    .U16(kProcessResponse)
                                    .U32(product)
                                    .U32(client)
                                    .Blob(*response)
                                    .I32(0)
                                    .U32(0)
                                    .U32(record));
  if (!processed || processed->Number(kFieldU8) != 1u) {
    PrintError(session, record, "processing the response");
    return 1;
  }
  const auto status = processed->Number(kFieldI32).value_or(0);
  const Bytes reports = processed->Blob().value_or(Bytes());

  auto counted = session.Call(Fields().U16(kListGetCount).U32(client).U32(product).U32(record));
  const std::uint32_t count =
      counted && counted->Number(kFieldU8) == 1u ? counted->Number(kFieldU32).value_or(0) : 0;
  std::printf("response status %u; %u items kept of the offer:\n", status, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto kind =
        session.Call(Fields().U16(kItemGetKind).U32(client).U32(product).U32(i).U32(record));
    const auto kind_value =
        kind && kind->Number(kFieldU8) == 1u ? kind->Number(kFieldU32).value_or(2) : 2;
    std::printf("  item %u, %s:\n", i,
                kind_value == 0   ? "an update"
                : kind_value == 1 ? "a message"
                                  : "of no kind");
    // Every property the item has; an empty one reads as a failure.
    for (std::uint32_t field = 0; field <= 32; ++field) {
      auto value = session.Call(
          Fields().U16(kItemGetField).U32(client).U32(product).U32(i).U32(field).U32(record));
      if (!value || value->Number(kFieldU8) != 1u) continue;
      std::printf("    field %2u: %s\n", field, value->Text().value_or("?").c_str());
    }
    auto path = session.Call(
        Fields().U16(kItemGetExpandedPath).U32(client).U32(product).U32(i).U32(record));
    if (path && path->Number(kFieldU8) == 1u) {
      std::printf("    path:     %s\n", path->Text().value_or("?").c_str());
    }
  }

  const std::vector<Bytes> messages = SplitMessages(reports);
  std::printf("%zu status reports, %zu bytes:\n", messages.size(), reports.size());
  // Of each report its type, its MAC element, the product and the report proper.
  for (const Bytes& message : messages) {
    std::printf("  message of %zu bytes:\n", message.size());
    PrintElements(message.data() + 12, message.size() - 12, 0, {0x0001, 0x006A, 0x4002, 0x405A});
  }
  if (!server.Send(reports) || !server.PrintReceived()) {
    std::printf("the server did not check the reports\n");
    return 1;
  }
  return 0;
}

// An attribute of the product's own group, one of its profile (sent to the server with the
// update check) and a usage-data record in the product's store without a name; then a read
// that fails, and what the error record says of it.
int ProductData(Session& session, std::uint32_t record, std::uint32_t client,
                std::uint32_t product) {
  const auto ok = [](std::optional<Reader> reply) {
    return reply && reply->Number(kFieldU8) == 1u;
  };
  if (!ok(session.Call(Fields()
                           .U16(kProductSetAttribute)
                           .U32(product)
                           .Text("Settings")
                           .Text("Channel")
                           .Text("beta")
                           .U32(record)))) {
    PrintError(session, record, "writing a product attribute");
    return 1;
  }
  std::printf("product attribute Settings/Channel: %s\n",
              TextOf(session.Call(Fields()
                                      .U16(kProductGetAttribute)
                                      .U32(product)
                                      .Text("Settings")
                                      .Text("Channel")
                                      .U32(record)))
                  .c_str());

  // The profile, with the machine attributes in "Default"; the request adds the system ones.
  // Its opcodes take the product before the client.
  if (!ok(session.Call(Fields().U16(kProfileCreate).U32(product).U32(client).U32(record))) ||
      !ok(session.Call(Fields()
                           .U16(kProfileSetAttribute)
                           .U32(product)
                           .U32(client)
                           .Text("Default")
                           .Text("EDITION")
                           .Text("Home")
                           .U32(record)))) {
    PrintError(session, record, "writing the profile");
    return 1;
  }
  std::printf("profile attribute Default/EDITION: %s\n",
              TextOf(session.Call(Fields()
                                      .U16(kProfileGetAttribute)
                                      .U32(product)
                                      .U32(client)
                                      .Text("Default")
                                      .Text("EDITION")
                                      .U32(record)))
                  .c_str());

  const std::uint32_t usage = NewHandle(session.Call(Fields()
                                                         .U16(kUsageRecordCreate)
                                                         .U32(product)
                                                         .U32(client)
                                                         .Text("started")
                                                         .Text("1.0")
                                                         .Text("example")
                                                         .U32(record)));
  const Bytes duration = {0, 0, 0, 42};
  const bool stored = usage != 0 &&
                      ok(session.Call(Fields()
                                          .U16(kUsageRecordAddEntry)
                                          .U32(usage)
                                          .Text("duration")
                                          .Blob(duration)
                                          .U32(1)
                                          .U32(record))) &&
                      ok(session.Call(Fields()
                                          .U16(kUsageRecordStore)
                                          .U32(usage)
                                          .U32(product)
                                          .U32(client)
                                          .Text(nullptr)
                                          .U32(record)));
  auto counted = stored ? session.Call(Fields()
                                           .U16(kUsageStoreGetCount)
                                           .U32(product)
                                           .U32(client)
                                           .Text(nullptr)
                                           .U32(record))
                        : std::nullopt;
  const bool have_count = counted && counted->Number(kFieldU8) == 1u;
  if (!have_count) PrintError(session, record, "storing a usage-data record");
  // A stored record is still the application's to destroy.
  if (usage != 0) session.Call(Fields().U16(kUsageRecordDestroy).U32(usage).U32(record));
  if (!have_count) return 1;
  const auto size = counted->Number(kFieldU32).value_or(0);
  const auto records = counted->Number(kFieldU32).value_or(0);
  std::printf("usage data: the product's store holds %u record%s in %u bytes\n", records,
              records == 1 ? "" : "s", size);

  // A failed call answers ok 0; the error record says why.
  if (ok(session.Call(Fields()
                          .U16(kProductGetAttribute)
                          .U32(product)
                          .Text("Settings")
                          .Text("Missing")
                          .U32(record)))) {
    return 1;
  }
  PrintError(session, record, "reading the missing product attribute Settings/Missing");
  return 0;
}

// The update client and a product, stored in `folder`.
int RunClient(Session& session, std::uint32_t record, const std::string& folder,
              const std::string& server_program) {
  if (!session.Call(Fields().U16(kSetStorageDirectory).Text(folder.c_str()).U32(record))) return 1;
  std::printf("storage folder %s\n", folder.c_str());

  // The host id comes from the first physical network adapter; a machine without one (a
  // container, say) needs the application's own.
  std::uint32_t client = NewHandle(session.Call(Fields().U16(kClientCreate).U32(record)));
  if (client == 0) {
    PrintError(session, record, "creating the client");
    if (!session.Call(Fields().U16(kSetCustomHostId).Text("example-host").U32(record))) return 1;
    std::printf("using the custom host id \"example-host\"\n");
    client = NewHandle(session.Call(Fields().U16(kClientCreate).U32(record)));
    if (client == 0) {
      PrintError(session, record, "creating the client");
      return 1;
    }
  }
  std::printf(
      "client %08X: host id %s, OS version %s\n", client,
      TextOf(session.Call(Fields().U16(kClientGetHostId).U32(client).U32(record))).c_str(),
      TextOf(session.Call(Fields().U16(kClientGetOsVersion).U32(client).U32(record))).c_str());

  // No language and no platform: the product takes "1033" and the machine's platform.
  const std::uint32_t product = NewHandle(session.Call(Fields()
                                                           .U16(kProductRegister)
                                                           .U32(client)
                                                           .Text("ab12cdef-example")
                                                           .Text("1.0")
                                                           .Text(nullptr)
                                                           .Text(nullptr)
                                                           .U32(record)));
  if (product == 0) {
    PrintError(session, record, "registering the product");
    return 1;
  }
  session.Call(Fields()
                   .U16(kProductSetServer)
                   .U32(product)
                   .Text("https://updates.example.com/")
                   .U32(record));
  const auto text = [&](std::uint16_t getter) {
    return TextOf(session.Call(Fields().U16(getter).U32(product).U32(record)));
  };
  std::printf("product %08X: code %s, version %s, language %s, platform %s, server %s\n", product,
              text(kProductGetCode).c_str(), text(kProductGetVersion).c_str(),
              text(kProductGetLanguage).c_str(), text(kProductGetPlatform).c_str(),
              text(kProductGetServer).c_str());
  PrintFile(std::filesystem::path(folder) / "update.xml");
  PrintFile(std::filesystem::path(folder) / "productconfig.xml");

  // The publisher identity comes from the publisher's server.
  int result = ProductData(session, record, client, product);
  std::uint32_t identity = 0;
  ServerProcess server;
  if (result == 0 && !server.Start(server_program)) {
    result = 1;
    std::printf("cannot start %s\n", server_program.c_str());
  }
  if (result == 0) {
    const auto blob = server.Receive();
    if (blob) {
      identity = NewHandle(session.Call(Fields().U16(kIdentityCreate).Blob(*blob).U32(record)));
    }
    if (identity == 0) {
      result = 1;
      std::printf("no publisher identity from %s\n", server_program.c_str());
    } else if (!session.Call(
                   Fields().U16(kClientSetIdentity).U32(client).U32(identity).U32(record))) {
      result = 1;
      PrintError(session, record, "attaching the identity");
    } else {
      std::printf("publisher identity %08X from the example server attached\n", identity);
      result = UpdateCheck(session, record, client, product, server);
    }
  }

  const bool destroyed =
      session.Call(Fields().U16(kProductDestroy).U32(product).U32(client).U32(record)) &&
      session.Call(Fields().U16(kClientDestroy).U32(client).U32(record)) &&
      (identity == 0 || session.Call(Fields().U16(kIdentityDestroy).U32(identity).U32(record)));
  return destroyed ? result : 1;
}

int Run(Session& session, const char* folder, const std::string& server_program) {
  auto version = session.Call(Fields().U16(kLibraryVersion));
  if (!version) return 1;
  const auto major = version->Number(kFieldI32);
  const auto minor = version->Number(kFieldI32);
  const auto patch = version->Number(kFieldI32);
  const auto build = version->Text();
  const auto date = version->Text();
  std::printf("library version %u.%u.%u, build %s of %s\n", major.value_or(0), minor.value_or(0),
              patch.value_or(0), build.value_or("?").c_str(), date.value_or("?").c_str());

  auto created = session.Call(Fields().U16(kCreateErrorRecord).U32(0));
  if (!created) return 1;
  const bool made = created->Number(kFieldU8) == 1u;
  const std::uint32_t record = created->Number(kFieldU32).value_or(0);  // 0 is never a handle
  if (!made || record == 0) return 1;
  std::printf("error record %08X created\n", record);

  // Out of memory (0x73000021) with Windows error 8, in unit 0x4001 at line 42.
  if (!session.Call(
          Fields().U16(kSetCalloutError).U32(record).I32(0x73000021).I32(8).U16(0x4001).U16(42))) {
    return 1;
  }
  auto text = session.Call(Fields().U16(kErrorText).U32(record));
  const auto serialized = text ? text->Text() : std::nullopt;
  if (!serialized) return 1;
  std::printf("error record text: %s\n", serialized->c_str());

  std::string storage = folder != nullptr ? folder : "";
  if (storage.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyk-example-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    storage = pattern;
  }
  const int result = RunClient(session, record, storage, server_program);
  if (folder == nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(storage, ignored);
  }
  if (!session.Call(Fields().U16(kDestroyErrorRecord).U32(record))) return 1;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "libZykorin64.so";
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  auto marshall = reinterpret_cast<Marshall>(dlsym(library, "marshall"));
  if (marshall == nullptr) {
    std::fprintf(stderr, "%s does not export marshall\n", path);
    return 1;
  }

  Session session(marshall);
  int result = 1;
  if (session.Open()) {
    std::error_code ignored;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    result = Run(session, argc > 2 ? argv[2] : nullptr,
                 (self.parent_path() / "example_server").string());
    session.Close();
    std::printf("session closed\n");
  }
  marshall(nullptr, 0);  // release the library's sessions
  dlclose(library);
  return result;
}
