// A minimal wrapper of the kind applications use: load libZykorin64.so, find marshall, open a
// session of the "QDX1" service, print what the library answers, and close it again.
//
//   example_client [path/to/libZykorin64.so]
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Marshall = std::uint32_t (*)(std::uint8_t*, std::uint32_t);

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v >> 16));
  Put16(out, static_cast<std::uint16_t>(v));
}

std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{Get16(p)} << 16 | Get16(p + 2);
}

// An open-session request for "QDX1" whose payload offers API protocol 0x01000001.
std::vector<std::uint8_t> OpenRequest() {
  std::vector<std::uint8_t> payload;
  for (int i = 0; i < 2; ++i) {  // lowest and highest protocol version, u32 fields
    Put16(payload, 4);
    Put32(payload, 4);
    Put32(payload, 0x01000001);
  }
  std::vector<std::uint8_t> request;
  Put16(request, 1);           // open session
  Put16(request, 1);           // request id
  Put16(request, 1);           // lowest envelope version
  Put16(request, 1);           // highest envelope version
  Put32(request, 0x12345678);  // cookie
  Put32(request, 4);
  for (char c : {'Q', 'D', 'X', '1'}) request.push_back(static_cast<std::uint8_t>(c));
  Put32(request, static_cast<std::uint32_t>(payload.size()));
  request.insert(request.end(), payload.begin(), payload.end());
  return request;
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

  std::vector<std::uint8_t> buffer = OpenRequest();
  buffer.resize(256);
  const std::uint32_t result = marshall(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  std::printf("marshall result: %u\n", result);
  if (result != 0) return 1;

  const std::uint8_t* reply = buffer.data();
  const std::uint16_t type = Get16(reply);
  if (type == 4) {
    const std::uint16_t session = Get16(reply + 10);
    std::printf("session %u opened (cookie %08X, envelope version %u, %u payload bytes)\n", session,
                Get32(reply + 4), Get16(reply + 8), Get32(reply + 12));
    std::vector<std::uint8_t> close = {0, 2, static_cast<std::uint8_t>(session >> 8),
                                       static_cast<std::uint8_t>(session)};
    close.resize(12);
    marshall(close.data(), static_cast<std::uint32_t>(close.size()));
    std::printf("session closed: reply type %u\n", Get16(close.data()));
  } else if (type == 0) {
    static const char* const kKinds[] = {"",
                                         "protocol version not supported",
                                         "no such service",
                                         "the service refused",
                                         "unknown session",
                                         "exception"};
    const std::uint16_t kind = Get16(reply + 4);
    std::printf("open refused: error kind %u (%s)\n", kind, kind <= 5 ? kKinds[kind] : "?");
  } else {
    std::printf("reply type %u\n", type);
  }

  marshall(nullptr, 0);  // release the library's sessions
  dlclose(library);
  return 0;
}
