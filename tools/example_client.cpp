// A minimal wrapper of the kind applications use: load libZykorin64.so, find marshall, open a
// session of the "QDX1" service, ask for the library's version, make an error record, set a
// callout error on it and print its text form; then create the update client in a storage
// folder, print what it learnt of this machine, register a product, print its stored settings
// and the two store files, and clean up.
//
//   example_client [path/to/libZykorin64.so [storage folder]]
//
// Without a storage folder the example uses a new temporary one and removes it afterwards.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Marshall = std::uint32_t (*)(std::uint8_t*, std::uint32_t);

// Field types of the wire format (include/zykorin64.h).
constexpr std::uint16_t kFieldU8 = 0;
constexpr std::uint16_t kFieldU16 = 2;
constexpr std::uint16_t kFieldU32 = 4;
constexpr std::uint16_t kFieldI32 = 5;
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
  Bytes Exchange(Bytes request) {
    request.resize(4096);
    if (marshall_(request.data(), static_cast<std::uint32_t>(request.size())) != 0) return {};
    return request;
  }
  Marshall marshall_;
  std::uint16_t id_ = 0;
};

constexpr std::uint16_t kCreateErrorRecord = 0x00;
constexpr std::uint16_t kDestroyErrorRecord = 0x01;
constexpr std::uint16_t kErrorText = 0x0a;
constexpr std::uint16_t kSetCalloutError = 0x0f;
constexpr std::uint16_t kLibraryVersion = 0x5c;
constexpr std::uint16_t kErrorSummary = 0x59;
constexpr std::uint16_t kSetStorageDirectory = 0x51;
constexpr std::uint16_t kSetCustomHostId = 0x84;
constexpr std::uint16_t kClientCreate = 0x13;
constexpr std::uint16_t kClientDestroy = 0x14;
constexpr std::uint16_t kClientGetHostId = 0x15;
constexpr std::uint16_t kClientGetOsVersion = 0x16;
constexpr std::uint16_t kProductDestroy = 0x1c;
constexpr std::uint16_t kProductGetCode = 0x1d;
constexpr std::uint16_t kProductGetVersion = 0x1f;
constexpr std::uint16_t kProductGetLanguage = 0x21;
constexpr std::uint16_t kProductGetPlatform = 0x23;
constexpr std::uint16_t kProductRegister = 0x24;
constexpr std::uint16_t kProductSetServer = 0x28;
constexpr std::uint16_t kProductGetServer = 0x29;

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

// The update client and a product, stored in `folder`.
int RunClient(Session& session, std::uint32_t record, const std::string& folder) {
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

  const bool destroyed =
      session.Call(Fields().U16(kProductDestroy).U32(product).U32(client).U32(record)) &&
      session.Call(Fields().U16(kClientDestroy).U32(client).U32(record));
  return destroyed ? 0 : 1;
}

int Run(Session& session, const char* folder) {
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
  const int result = RunClient(session, record, storage);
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
    result = Run(session, argc > 2 ? argv[2] : nullptr);
    session.Close();
    std::printf("session closed\n");
  }
  marshall(nullptr, 0);  // release the library's sessions
  dlclose(library);
  return result;
}
