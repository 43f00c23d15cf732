// The client and product opcodes through the exported marshall(): what an application sees,
// what "update.xml" and "productconfig.xml" hold afterwards, and the publisher's lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/opcodes.h"
#include "tests/support/product_session.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/server_side.h"
#include "tests/support/xml_tree.h"

namespace zyk::test {
namespace {

using Op = tzv::Opcode;
using Lines = std::vector<std::string>;

constexpr std::uint16_t kUnitClient = 0x2000;
constexpr std::uint16_t kUnitProduct = 0x2001;
constexpr std::uint16_t kUnitXmlStorage = 0x400A;

// A text field, and the field of no text.
struct Str {
  const char* text;
};
Fields& operator<<(Fields& fields, Str s) {
  return s.text != nullptr ? fields.String(s.text) : fields.NoString();
}

// The files of a store folder: their bytes and identity, to tell whether they were written.
std::string Stamp(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return "none";
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return std::to_string(info.st_ino) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec) + ":" + bytes;
}

std::filesystem::path LockFileOf(const std::string& publisher) {
  return "/run/lock/Global%5CQDX-A5EACD31F1FB47de837D2F12CC700FBD-" + publisher;
}

// Whatever a test leaves registered goes with the session.
class ClientHandlersTest : public ProductSessionTest {
 protected:
  static std::uint32_t MakeRecord(const ApiSession& session) {
    ReplyFields reply(session.Call(Fields().U16(Op::kErrCreate).U32(0)));
    EXPECT_EQ(reply.Status(), 0);
    EXPECT_EQ(reply.U8(), 1);
    return reply.U32();
  }

  std::uint32_t CreateClient() const {
    return NewHandle(Fields().U16(Op::kClientCreate).U32(record_));
  }
  std::uint32_t Register(std::uint32_t client, Str code, Str version, Str language = {nullptr},
                         Str platform = {nullptr}) const {
    Fields request;
    request.U16(Op::kProductRegister).U32(client);
    request << code << version << language << platform;
    return NewHandle(request.U32(record_));
  }
  std::uint32_t Open(std::uint32_t client, const char* code) const {
    return NewHandle(Fields().U16(Op::kProductOpen).U32(client).String(code).U32(record_));
  }

  // A getter's text, or "(failed)" for ok 0.
  std::string Text(tzv::Opcode opcode, std::uint32_t handle) const {
    return TextOf(Fields().U16(opcode).U32(handle).U32(record_));
  }
  std::string TextOf(const Fields& request) const {
    ReplyFields reply(session_.Call(request));
    EXPECT_EQ(reply.Status(), 0);
    if (reply.U8() == 0) return "(failed)";
    std::string text = reply.String();
    EXPECT_TRUE(reply.AtEnd());
    EXPECT_EQ(text.back(), '\0');
    text.pop_back();
    return text;
  }
  Bytes Destroy(tzv::Opcode opcode, std::uint32_t product, std::uint32_t client) const {
    return session_.Call(Fields().U16(opcode).U32(product).U32(client).U32(record_));
  }

  static Bytes Done() { return Concat({Fields().U16(0).U8(1).U32(0)}); }
  static Bytes Refused() { return Concat({Fields().U16(0).U8(0)}); }
};

// A session with a storage folder and a custom host id, and a client.
class StoredClientTest : public ClientHandlersTest {
 protected:
  void SetUp() override {
    ClientHandlersTest::SetUp();
    UseFolder(folder_.root().string());
    UseHostId("host-1");
    client_ = CreateClient();
    ASSERT_NE(client_, 0u);
  }
  std::filesystem::path File(const char* name) const { return folder_.root() / name; }
};

TEST_F(StoredClientTest, RegisteringStoresTheProductAndTheClientsSettings) {
  EXPECT_EQ(zyk_test::XmlElements(File("update.xml").string()), Lines{"ClientConfig"})
      << "a new client writes its host id only with the first registration";
  const std::uint32_t product = Register(client_, {"ab12cdef-xyz"}, {"1.0"});
  ASSERT_NE(product, 0u);

  EXPECT_EQ(Text(Op::kProductGetCode, product), "AB12CDEF-xyz");
  EXPECT_EQ(Text(Op::kProductGetVersion, product), "1.0");
  EXPECT_EQ(Text(Op::kProductGetLanguage, product), "1033");
  EXPECT_EQ(Text(Op::kProductGetPlatform, product), "WIN64");
  EXPECT_EQ(Text(Op::kClientGetOsVersion, client_), "Windows {0.0.0}");
  // The text field counts the text and its NUL.
  EXPECT_EQ(session_.Call(Fields().U16(Op::kClientGetHostId).U32(client_).U32(record_)),
            Concat({Fields().U16(0).U8(1), BE16(30), BE32(9),
                    Bytes{'8', ':', 'h', 'o', 's', 't', '-', '1', 0}}));

  EXPECT_EQ(OkOf(Fields()
                     .U16(Op::kClientSetAttribute)
                     .U32(client_)
                     .String("Settings")
                     .String("proxy")
                     .String("none")
                     .U32(record_)),
            1);
  EXPECT_EQ(OkOf(Fields()
                     .U16(Op::kProductSetAttribute)
                     .U32(product)
                     .String("Install")
                     .String("folder")
                     .String("C:\\Apps\\Ab")
                     .U32(record_)),
            1);
  EXPECT_EQ(OkOf(Fields()
                     .U16(Op::kProductSetServer)
                     .U32(product)
                     .String("https://updates.example/")
                     .U32(record_)),
            1);
  EXPECT_EQ(TextOf(Fields()
                       .U16(Op::kClientGetAttribute)
                       .U32(client_)
                       .String("Settings")
                       .String("proxy")
                       .U32(record_)),
            "none");
  EXPECT_EQ(TextOf(Fields()
                       .U16(Op::kProductGetAttribute)
                       .U32(product)
                       .String("Install")
                       .String("folder")
                       .U32(record_)),
            "C:\\Apps\\Ab");
  EXPECT_EQ(Text(Op::kProductGetServer, product), "https://updates.example/");

  EXPECT_EQ(zyk_test::XmlElements(File("update.xml").string()),
            (Lines{
                "ClientConfig",
                "ClientConfig/Collection name=Client id=Default",
                "ClientConfig/Collection/Group name=HostID",
                "ClientConfig/Collection/Group/Attribute name=id = 8:host-1",
                "ClientConfig/Collection/Group name=MachineOS",
                "ClientConfig/Collection/Group/Attribute name=version = Windows {0.0.0}",
                "ClientConfig/Collection/Group name=Settings",
                "ClientConfig/Collection/Group/Attribute name=proxy = none",
            }));
  EXPECT_EQ(zyk_test::XmlElements(File("productconfig.xml").string()),
            (Lines{
                "ProductConfig",
                "ProductConfig/Collection name=Product id=AB12CDEF-xyz",
                "ProductConfig/Collection/Group name=ProductId",
                "ProductConfig/Collection/Group/Attribute name=code = AB12CDEF-xyz",
                "ProductConfig/Collection/Group/Attribute name=version = 1.0",
                "ProductConfig/Collection/Group/Attribute name=language = 1033",
                "ProductConfig/Collection/Group/Attribute name=platform = WIN64",
                "ProductConfig/Collection/Group name=Install",
                "ProductConfig/Collection/Group/Attribute name=folder = C:\\Apps\\Ab",
                "ProductConfig/Collection/Group name=Server",
                "ProductConfig/Collection/Group/Attribute name=server1 = https://updates.example/",
            }));
}

// The same registration again opens the product and writes neither file; another version,
// or a language that is not one, is refused and registers no handle.
TEST_F(StoredClientTest, ASecondRegistrationRewritesNothingAndARefusedOneLeavesNoHandle) {
  const std::uint32_t first = Register(client_, {"P-1"}, {"2.0"}, {"0409"}, {"X64"});
  ASSERT_NE(first, 0u);
  const std::string client_file = Stamp(File("update.xml"));
  const std::string product_file = Stamp(File("productconfig.xml"));
  const std::uint32_t again = Register(client_, {"P-1"}, {"2.0"}, {"0409"}, {"X64"});
  ASSERT_NE(again, 0u);
  EXPECT_NE(again, first);
  EXPECT_EQ(Stamp(File("update.xml")), client_file);
  EXPECT_EQ(Stamp(File("productconfig.xml")), product_file);

  const std::uint32_t handles = Counter(Op::kGetHandleCount);
  struct Case {
    const char* name;
    const char* version;
    const char* language;
    const char* platform;
    ErrorAt error;
  };
  const Case cases[] = {
      {"another version", "2.1", "0409", "X64", {0x6000000C, kUnitProduct, 1110}},
      {"another platform", "2.0", "0409", "WIN64", {0x6000000E, kUnitProduct, 1120}},
      {"another language", "2.0", "1033", "X64", {0x6000000D, kUnitProduct, 1130}},
      {"language 0000", "2.0", "0000", "X64", {0x60000001, kUnitProduct, 1085}},
      {"language 12345", "2.0", "12345", "X64", {0x60000001, kUnitProduct, 1085}},
      {"no version", nullptr, "0409", "X64", {0x70000001, kUnitProduct, 1054}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Register(client_, {"P-1"}, {c.version}, {c.language}, {c.platform}), 0u);
    EXPECT_EQ(Error(), c.error);
    EXPECT_EQ(Counter(Op::kGetHandleCount), handles);
  }
  EXPECT_EQ(Stamp(File("productconfig.xml")), product_file);
}

// Opening finds the code under either case of a-f only; destroying a product leaves its
// registration; unregistering removes it, and its handle with it.
TEST_F(StoredClientTest, OpenDestroyAndUnregister) {
  const std::uint32_t product = Register(client_, {"ab12cdef-xyz"}, {"1.0"});
  ASSERT_NE(product, 0u);
  const std::uint32_t handles = Counter(Op::kGetHandleCount);
  EXPECT_EQ(Open(client_, "AB12CDEF-XYZ"), 0u);
  EXPECT_EQ(Error(), (ErrorAt{0x6000000F, kUnitProduct, 605}));
  EXPECT_EQ(Counter(Op::kGetHandleCount), handles);

  const std::uint32_t opened = Open(client_, "AB12cdef-xyz");
  ASSERT_NE(opened, 0u);
  EXPECT_EQ(Text(Op::kProductGetCode, opened), "AB12CDEF-xyz");
  EXPECT_EQ(Destroy(Op::kProductDestroy, opened, client_), Done());
  EXPECT_EQ(Counter(Op::kGetHandleCount), handles);

  // Destroyed but still registered: it opens again; unregistered: it does not.
  const std::uint32_t reopened = Open(client_, "ab12cdef-xyz");
  ASSERT_NE(reopened, 0u);
  EXPECT_EQ(Destroy(Op::kProductUnregister, reopened, client_), Done());
  EXPECT_EQ(session_.Call(Fields().U16(Op::kProductGetCode).U32(reopened).U32(record_)),
            Concat({Fields().U16(6).NoString().U32(reopened)}));
  EXPECT_EQ(Open(client_, "ab12cdef-xyz"), 0u);
  EXPECT_EQ(Error(), (ErrorAt{0x6000000F, kUnitProduct, 605}));
  EXPECT_EQ(zyk_test::XmlElements(File("productconfig.xml").string()), Lines{"ProductConfig"});

  // The first handle still names a live product, whose registration is gone.
  EXPECT_EQ(Text(Op::kProductGetCode, product), "AB12CDEF-xyz");
  EXPECT_EQ(Destroy(Op::kProductDestroy, product, client_), Done());
  EXPECT_EQ(Counter(Op::kGetHandleCount), handles - 1);
}

TEST_F(StoredClientTest, DefaultsAndSetters) {
  const std::uint32_t product = Register(client_, {"P-2"}, {"1.0"}, {"0407"}, {"ARM64"});
  ASSERT_NE(product, 0u);
  struct Case {
    const char* name;
    tzv::Opcode setter;
    const char* value;
    std::uint8_t ok;
    tzv::Opcode getter;
    const char* result;
  };
  const Case cases[] = {
      {"no language", Op::kProductSetLanguage, nullptr, 1, Op::kProductGetLanguage, "1033"},
      {"a language", Op::kProductSetLanguage, "0409", 1, Op::kProductGetLanguage, "0409"},
      {"language 12345", Op::kProductSetLanguage, "12345", 0, Op::kProductGetLanguage, "0409"},
      {"no platform", Op::kProductSetPlatform, nullptr, 1, Op::kProductGetPlatform, "WIN64"},
      {"a platform", Op::kProductSetPlatform, "X86", 1, Op::kProductGetPlatform, "X86"},
      {"a version", Op::kProductSetVersion, "1.1", 1, Op::kProductGetVersion, "1.1"},
      {"no version", Op::kProductSetVersion, nullptr, 0, Op::kProductGetVersion, "1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fields request;
    request.U16(c.setter).U32(product);
    request << Str{c.value};
    EXPECT_EQ(OkOf(request.U32(record_)), c.ok);
    EXPECT_EQ(Text(c.getter, product), c.result);
  }
  EXPECT_EQ(OkOf(Fields().U16(Op::kProductSetLanguage).U32(product).String("12345").U32(record_)),
            0);
  EXPECT_EQ(Error(), (ErrorAt{0x60000001, kUnitProduct, 824}));
  // The setters change the product, not its registration.
  EXPECT_EQ(zyk_test::XmlElements(File("productconfig.xml").string())[5],
            "ProductConfig/Collection/Group/Attribute name=language = 0407");
}

TEST_F(StoredClientTest, AnEmptyClientValueCountsAsMissing) {
  for (const Str value : {Str{nullptr}, Str{""}}) {
    Fields request;
    request.U16(Op::kClientSetAttribute).U32(client_).String("Settings").String("proxy");
    request << value;
    EXPECT_EQ(OkOf(request.U32(record_)), 0);
    EXPECT_EQ(Error(), (ErrorAt{0x70000001, kUnitClient, 511}));
  }
  EXPECT_EQ(TextOf(Fields()
                       .U16(Op::kClientGetAttribute)
                       .U32(client_)
                       .String("Settings")
                       .String("proxy")
                       .U32(record_)),
            "(failed)");
  EXPECT_EQ(Error(), (ErrorAt{0x730000A5, kUnitXmlStorage, 10085}));
}

TEST_F(StoredClientTest, HandlesOfAnotherKindAreRefused) {
  const std::uint32_t product = Register(client_, {"P-3"}, {"1.0"});
  ASSERT_NE(product, 0u);
  EXPECT_EQ(session_.Call(Fields().U16(Op::kClientDestroy).U32(product).U32(record_)),
            Concat({Fields().U16(7).NoString().U32(product).U32(6).U32(5)}));
  EXPECT_EQ(session_.Call(Fields().U16(Op::kProductGetCode).U32(client_).U32(record_)),
            Concat({Fields().U16(7).NoString().U32(client_).U32(5).U32(6)}));
  EXPECT_EQ(Destroy(Op::kProductUnregister, product, product),
            Concat({Fields().U16(7).NoString().U32(product).U32(6).U32(5)}));
  EXPECT_EQ(Text(Op::kProductGetCode, product), "P-3") << "nothing was done";
}

// A product whose registration cannot be removed stays, and so does its handle.
TEST_F(StoredClientTest, AFailedUnregisterKeepsTheProductAndItsHandle) {
  const std::uint32_t product = Register(client_, {"P-4"}, {"1.0"});
  ASSERT_NE(product, 0u);
  const std::string unreadable = "<ProductConfig><Collection name=\"Product\" id=\"P-4\">";
  std::ofstream(File("productconfig.xml"), std::ios::trunc) << unreadable;
  EXPECT_EQ(Destroy(Op::kProductUnregister, product, client_), Refused());
  EXPECT_EQ(Error().code, 0x730000A6u);
  EXPECT_EQ(Text(Op::kProductGetCode, product), "P-4");

  std::ofstream(File("productconfig.xml"), std::ios::trunc) << "<ProductConfig/>";
  EXPECT_EQ(Destroy(Op::kProductUnregister, product, client_), Done()) << "gone already";
  EXPECT_EQ(session_.Call(Fields().U16(Op::kProductGetCode).U32(product).U32(record_)),
            Concat({Fields().U16(6).NoString().U32(product)}));
}

// On a product configuration that does not parse past the product's own entry, registering
// the product again fails as opening it and setting its attribute do, and writes nothing.
TEST_F(StoredClientTest, RegisteringOnAStoreThatDoesNotParseFails) {
  const std::uint32_t product = Register(client_, {"P-5"}, {"1.0"});
  ASSERT_NE(product, 0u);
  std::string bytes;
  {
    std::ifstream in(File("productconfig.xml"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t end = bytes.rfind("</ProductConfig>");
  ASSERT_NE(end, std::string::npos);
  std::ofstream(File("productconfig.xml"), std::ios::trunc | std::ios::binary)
      << bytes.substr(0, end) << "<Collection name=\"Product\" id=\"P-6\">";
  const std::string client_file = Stamp(File("update.xml"));
  const std::string product_file = Stamp(File("productconfig.xml"));
  const std::uint32_t handles = Counter(Op::kGetHandleCount);
  const ErrorAt unreadable{0x730000A6, kUnitXmlStorage, 10053};

  EXPECT_EQ(Register(client_, {"P-5"}, {"1.0"}), 0u);
  EXPECT_EQ(Error(), unreadable);
  EXPECT_EQ(Open(client_, "P-5"), 0u);
  EXPECT_EQ(Error().code, 0x730000A6u);
  EXPECT_EQ(OkOf(Fields()
                     .U16(Op::kProductSetAttribute)
                     .U32(product)
                     .String("G")
                     .String("a")
                     .String("v")
                     .U32(record_)),
            0);
  EXPECT_EQ(Error().code, 0x730000A6u);
  EXPECT_EQ(Counter(Op::kGetHandleCount), handles);
  EXPECT_EQ(Stamp(File("update.xml")), client_file);
  EXPECT_EQ(Stamp(File("productconfig.xml")), product_file);
}

// An identity that a client refers to cannot be destroyed until the client lets it go.
TEST_F(StoredClientTest, AnIdentityInUseIsKept) {
  server::Identity identity;
  identity.publisher = OwnPublisher('I');
  const std::uint32_t handle = NewHandle(
      Fields().U16(Op::kIdentityCreate).Blob(server::IdentityBlob(identity)).U32(record_));
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(OkOf(Fields().U16(Op::kClientSetIdentity).U32(client_).U32(handle).U32(record_)), 1);
  EXPECT_EQ(session_.Call(Fields().U16(Op::kIdentityDestroy).U32(handle).U32(record_)), Refused());
  EXPECT_EQ(Error().code, 0x70000031u);
  EXPECT_EQ(Error().unit, 11);
  EXPECT_EQ(session_.Call(Fields().U16(Op::kIdentityGetVendorName).U32(handle)),
            Concat({Fields().U16(0).String(identity.publisher)}));
  EXPECT_EQ(OkOf(Fields().U16(Op::kClientSetIdentity).U32(client_).U32(0).U32(record_)), 0)
      << "no identity";
  EXPECT_EQ(Error(), (ErrorAt{0x70000001, kUnitClient, 462}));

  EXPECT_EQ(session_.Call(Fields().U16(Op::kClientDestroy).U32(client_).U32(record_)),
            Concat({Fields().U16(0).U8(1).U32(0)}));
  EXPECT_EQ(session_.Call(Fields().U16(Op::kIdentityDestroy).U32(handle).U32(record_)),
            Concat({Fields().U16(0).U8(1).U32(0)}));
  std::filesystem::remove(LockFileOf(identity.publisher));
}

// What a session leaves registered goes with it: products, then clients, then identities, so
// that nothing is freed while another object still names it.
TEST_F(ClientHandlersTest, ASessionThatEndsDestroysItsProductsThenClientsThenIdentities) {
  const std::uint32_t before = Counter(Op::kTrackedGetBytesInUse);
  {
    ApiSession other(lib_);
    const std::uint32_t record = MakeRecord(other);
    other.Call(Fields().U16(Op::kSetCustomHostId).String("host-2").U32(record));
    server::Identity identity;
    ReplyFields made(
        other.Call(Fields().U16(Op::kIdentityCreate).Blob(server::IdentityBlob(identity)).U32(0)));
    made.Status();
    ASSERT_EQ(made.U8(), 1);
    const std::uint32_t identity_handle = made.U32();
    ReplyFields created(other.Call(Fields().U16(Op::kClientCreate).U32(0)));
    created.Status();
    ASSERT_EQ(created.U8(), 1);
    const std::uint32_t client = created.U32();
    ReplyFields attached(
        other.Call(Fields().U16(Op::kClientSetIdentity).U32(client).U32(identity_handle).U32(0)));
    attached.Status();
    ASSERT_EQ(attached.U8(), 1);
    for (const char* code : {"S-1", "S-2"}) {
      ReplyFields registered(other.Call(Fields()
                                            .U16(Op::kProductRegister)
                                            .U32(client)
                                            .String(code)
                                            .String("1")
                                            .NoString()
                                            .NoString()
                                            .U32(0)));
      registered.Status();
      ASSERT_EQ(registered.U8(), 1);
    }
    ASSERT_GT(Counter(Op::kTrackedGetBytesInUse), before);
  }
  EXPECT_EQ(Counter(Op::kTrackedGetBytesInUse), before) << "the session left objects behind";
}

// Without a storage folder the stores live in the session: another session does not see them.
TEST_F(ClientHandlersTest, WithoutAStorageFolderTheStoresLiveInTheSession) {
  UseHostId("host-3");
  const std::uint32_t client = CreateClient();
  ASSERT_NE(client, 0u);
  const std::uint32_t product = Register(client, {"M-1"}, {"1.0"});
  ASSERT_NE(product, 0u);
  EXPECT_EQ(OkOf(Fields()
                     .U16(Op::kProductSetAttribute)
                     .U32(product)
                     .String("G")
                     .String("a")
                     .String("v")
                     .U32(record_)),
            1);
  EXPECT_EQ(Destroy(Op::kProductDestroy, product, client), Done());
  const std::uint32_t opened = Open(client, "M-1");
  ASSERT_NE(opened, 0u);
  EXPECT_EQ(
      TextOf(
          Fields().U16(Op::kProductGetAttribute).U32(opened).String("G").String("a").U32(record_)),
      "v");
  EXPECT_EQ(Text(Op::kClientGetHostId, client), "8:host-3");

  ApiSession other(lib_);
  other.Call(Fields().U16(Op::kSetCustomHostId).String("host-4").U32(0));
  ReplyFields created(other.Call(Fields().U16(Op::kClientCreate).U32(0)));
  created.Status();
  ASSERT_EQ(created.U8(), 1);
  const std::uint32_t other_client = created.U32();
  EXPECT_EQ(other.Call(Fields().U16(Op::kProductOpen).U32(other_client).String("M-1").U32(0)),
            Refused());
}

// Names, values and product codes that hold markup characters or characters beyond ASCII,
// in a session with a storage folder and in one without.
class MarkupNamesTest : public ClientHandlersTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ClientHandlersTest::SetUp();
    if (GetParam()) UseFolder(folder_.root().string());
    UseHostId("host-1");
    client_ = CreateClient();
    ASSERT_NE(client_, 0u);
  }

  std::uint8_t SetAttribute(tzv::Opcode opcode, std::uint32_t handle, const std::string& name,
                            const std::string& value) const {
    return OkOf(
        Fields().U16(opcode).U32(handle).String(name).String(name).String(value).U32(record_));
  }
  std::string GetAttribute(tzv::Opcode opcode, std::uint32_t handle,
                           const std::string& name) const {
    return TextOf(Fields().U16(opcode).U32(handle).String(name).String(name).U32(record_));
  }
};

std::string StoresName(const ::testing::TestParamInfo<bool>& param) {
  return param.param ? "Files" : "Memory";
}
INSTANTIATE_TEST_SUITE_P(Stores, MarkupNamesTest, ::testing::Bool(), StoresName);

constexpr const char* kMarkupNames[] = {"R&D", "a<b>c", "say \"hi\"", "it's",
                                        "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"};

TEST_P(MarkupNamesTest, ClientAndProductAttributesAreFoundUnderTheirNames) {
  const std::uint32_t product = Register(client_, {"P-M"}, {"1.0"});
  ASSERT_NE(product, 0u);
  for (const std::string name : kMarkupNames) {
    SCOPED_TRACE(name);
    for (const char* value : {"first", "second & <last>"}) {
      const std::string text = name + " " + value;
      EXPECT_EQ(SetAttribute(Op::kClientSetAttribute, client_, name, text), 1);
      EXPECT_EQ(GetAttribute(Op::kClientGetAttribute, client_, name), text);
      EXPECT_EQ(SetAttribute(Op::kProductSetAttribute, product, name, text), 1);
      EXPECT_EQ(GetAttribute(Op::kProductGetAttribute, product, name), text);
    }
  }
}

// A product code is found again: it opens, and a registration compares with what is stored.
TEST_P(MarkupNamesTest, ProductCodesAreFoundAgain) {
  for (const std::string name : kMarkupNames) {
    SCOPED_TRACE(name);
    const std::string code = "Q" + name;
    ASSERT_NE(Register(client_, {code.c_str()}, {"1.0"}), 0u);
    const std::uint32_t opened = Open(client_, code.c_str());
    ASSERT_NE(opened, 0u) << Error();
    std::string stored = code;
    for (char& c : stored) {
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    EXPECT_EQ(Text(Op::kProductGetCode, opened), stored);
    EXPECT_EQ(Text(Op::kProductGetVersion, opened), "1.0");
    EXPECT_EQ(Register(client_, {code.c_str()}, {"2.0"}), 0u);
    EXPECT_EQ(Error(), (ErrorAt{0x6000000C, kUnitProduct, 1110}));
    EXPECT_NE(Register(client_, {code.c_str()}, {"1.0"}), 0u);
    EXPECT_EQ(Text(Op::kProductGetVersion, Open(client_, code.c_str())), "1.0");
  }
}

// ---------------------------------------------------------------------------------------
// The publisher's lock.

// Another process that holds a publisher's lock until told to let it go.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& lock_file) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      char c = 'h';
      if (::write(from_child[1], &c, 1) != 1) ::_exit(2);
      while (::read(to_child[0], &c, 1) < 0) {
      }
      ::_exit(0);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    release_ = to_child[1];
    char c = 0;
    held_ = ::read(from_child[0], &c, 1) == 1;
    ::close(from_child[0]);
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  void Release() {
    if (release_ < 0) return;
    ::close(release_);
    release_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// True when nobody holds the lock file's lock: a fresh open of this process can take it.
bool LockIsFree(const std::filesystem::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

class ClientLockTest : public StoredClientTest {
 protected:
  void SetUp() override {
    StoredClientTest::SetUp();
    server::Identity identity;
    identity.publisher = publisher_;
    identity_ = NewHandle(
        Fields().U16(Op::kIdentityCreate).Blob(server::IdentityBlob(identity)).U32(record_));
    ASSERT_NE(identity_, 0u);
    ASSERT_TRUE(std::filesystem::exists(lock_file_)) << "the session made no lock";
    product_ = Register(client_, {"L-1"}, {"1.0"});
    ASSERT_NE(product_, 0u);
  }
  void TearDown() override { std::filesystem::remove(lock_file_); }

  // Runs `request` on another thread; its reply once it is answered within `wait`.
  std::future<Bytes> Start(const Fields& request) {
    Bytes copy = request;
    return std::async(std::launch::async, [this, copy] { return session_.Call(copy); });
  }

  const std::string publisher_ = OwnPublisher('L');
  const std::filesystem::path lock_file_ = LockFileOf(publisher_);
  std::uint32_t identity_ = 0;
};

TEST_F(ClientLockTest, ALockedHandlerWaitsForTheOtherProcess) {
  LockHolder other(lock_file_);
  ASSERT_TRUE(other.held());
  auto reply = Start(Fields().U16(Op::kClientGetHostId).U32(client_).U32(record_));
  EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "answered while another process held the lock";
  other.Release();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(reply.get(), Concat({Fields().U16(0).U8(1).String("8:host-1")}));
  EXPECT_TRUE(LockIsFree(lock_file_)) << "the handler kept the lock";
}

// Attaching an identity and destroying a product touch no store and do not wait.
TEST_F(ClientLockTest, AttachingAnIdentityAndDestroyingAProductDoNotWait) {
  LockHolder other(lock_file_);
  ASSERT_TRUE(other.held());
  const Fields requests[] = {
      Fields().U16(Op::kClientSetIdentity).U32(client_).U32(identity_).U32(record_),
      Fields().U16(Op::kProductDestroy).U32(product_).U32(client_).U32(record_),
  };
  for (const Fields& request : requests) {
    auto reply = Start(request);
    const bool answered = reply.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!answered) other.Release();
    ASSERT_TRUE(answered) << "opcode " << int{request.bytes()[7]} << " waited for the lock";
    ReplyFields fields(reply.get());
    EXPECT_EQ(fields.Status(), 0);
    EXPECT_EQ(fields.U8(), 1);
  }
}

// A locked handler that throws, for a bad field or handle, lets the lock go all the same.
TEST_F(ClientLockTest, AHandlerThatThrowsReleasesTheLock) {
  const Bytes replies[] = {
      session_.Call(Fields().U16(Op::kClientDestroy).U32(product_).U32(record_)),
      session_.Call(Fields().U16(Op::kProductGetCode).U32(12345).U32(record_)),
      session_.Call(Fields().U16(Op::kProductRegister).U32(client_).U32(7)),
  };
  const std::uint16_t statuses[] = {7, 6, 3};
  for (std::size_t i = 0; i < std::size(replies); ++i) {
    ReplyFields fields(replies[i]);
    EXPECT_EQ(fields.Status(), statuses[i]);
  }
  EXPECT_TRUE(LockIsFree(lock_file_));
  EXPECT_EQ(Text(Op::kProductGetCode, product_), "L-1") << "and the next call takes it";
}

// Without a storage folder a session has no lock to take, whatever another process holds.
TEST_F(ClientHandlersTest, WithoutAStorageFolderNothingIsLocked) {
  const std::string publisher = OwnPublisher('N');
  ApiSession with_folder(lib_);
  zyk_test::ScratchFolder folder;
  server::Identity identity;
  identity.publisher = publisher;
  with_folder.Call(Fields().U16(Op::kSetStorageDirectory).String(folder.root().string()).U32(0));
  with_folder.Call(Fields().U16(Op::kIdentityCreate).Blob(server::IdentityBlob(identity)).U32(0));
  ASSERT_TRUE(std::filesystem::exists(LockFileOf(publisher)));

  LockHolder other(LockFileOf(publisher));
  ASSERT_TRUE(other.held());
  UseHostId("host-5");
  ASSERT_NE(
      NewHandle(
          Fields().U16(Op::kIdentityCreate).Blob(server::IdentityBlob(identity)).U32(record_)),
      0u);
  auto reply = std::async(std::launch::async,
                          [this] { return session_.Call(Fields().U16(Op::kClientCreate).U32(0)); });
  const bool answered = reply.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!answered) other.Release();
  ASSERT_TRUE(answered) << "a session without storage folder waited for the lock";
  ReplyFields fields(reply.get());
  EXPECT_EQ(fields.Status(), 0);
  EXPECT_EQ(fields.U8(), 1);
  other.Release();
  std::filesystem::remove(LockFileOf(publisher));
}

}  // namespace
}  // namespace zyk::test
