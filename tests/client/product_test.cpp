// Products on a current session, on files and in memory: registration and its comparisons,
// what "productconfig.xml" holds, opening, unregistering, the language rule, and how a
// product and its client let go of each other in either order.
#include "client/product.h"

#include <gtest/gtest.h>

#include <string>

#include "client/client.h"
#include "client/update_list.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "tests/client/store_fixture.h"
#include "tests/support/tracked_text.h"

namespace {

constexpr std::uint16_t kUnitProduct = 0x2001;

using zyk::test::Take;

std::string ProductConfig(const std::string& collections) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProductConfig>" + collections +
         "</ProductConfig>\n";
}

std::string IdEntry(const std::string& code, const std::string& attributes) {
  return "<Collection name=\"Product\" id=\"" + code + "\"><Group name=\"ProductId\">" +
         attributes + "</Group></Collection>";
}

std::string Attribute(const std::string& name, const std::string& value) {
  return "<Attribute name=\"" + name + "\">" + value + "</Attribute>";
}

class ProductTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_EQ(context_.SetCustomHostId("host-1", err_), 1);
    ASSERT_EQ(ClientCreate(&client_, err_), 1);
  }
  void TearDown() override {
    for (Product** product : {&product_, &other_}) {
      if (*product != nullptr) {
        EXPECT_EQ(ProductDestroy(product, client_, nullptr), 1);
      }
    }
    if (client_ != nullptr) {
      EXPECT_EQ(ClientDestroy(&client_, nullptr), 1);
    }
    StoreFixture::TearDown();
  }

  int Register(Product** out, const char* code, const char* version, const char* language = nullptr,
               const char* platform = nullptr) {
    return ProductRegister(out, client_, code, version, language, platform, err_);
  }

  std::string Get(int (*getter)(const Product*, char**, ErrorRecord*), const Product* product) {
    char* text = nullptr;
    if (!getter(product, &text, err_)) return "(failed)";
    return Take(text);
  }

  UpdateClient* client_ = nullptr;
  Product* product_ = nullptr;
  Product* other_ = nullptr;
};

// The code keeps every byte but a-f, which become upper case; an open finds it under either
// spelling of those letters only.
TEST_P(ProductTest, CodesAreStoredWithUpperCaseHexLetters) {
  ASSERT_EQ(Register(&product_, "ab12cdef-xyz", "1.0"), 1);
  EXPECT_EQ(Get(ProductGetCode, product_), "AB12CDEF-xyz");
  EXPECT_EQ(
      Bytes(kProductConfigFile),
      ProductConfig(IdEntry("AB12CDEF-xyz",
                            Attribute("code", "AB12CDEF-xyz") + Attribute("version", "1.0") +
                                Attribute("language", "1033") + Attribute("platform", "WIN64"))));
  ASSERT_EQ(ProductDestroy(&product_, client_, err_), 1);

  for (const char* spelling : {"ab12cdef-xyz", "AB12CDEF-xyz", "Ab12cDeF-xyz"}) {
    SCOPED_TRACE(spelling);
    ASSERT_EQ(ProductOpen(&product_, client_, spelling, err_), 1);
    EXPECT_EQ(Get(ProductGetCode, product_), "AB12CDEF-xyz");
    EXPECT_EQ(Get(ProductGetVersion, product_), "1.0");
    EXPECT_EQ(Get(ProductGetLanguage, product_), "1033");
    EXPECT_EQ(Get(ProductGetPlatform, product_), "WIN64");
    ASSERT_EQ(ProductDestroy(&product_, client_, err_), 1);
  }
  product_ = reinterpret_cast<Product*>(&product_);
  EXPECT_EQ(ProductOpen(&product_, client_, "AB12CDEF-XYZ", err_), 0);
  EXPECT_EQ(product_, nullptr);
  ExpectError(0x6000000F, 605, kUnitProduct);
}

// Registering again with the same values opens the product and writes nothing; a value that
// differs is refused, the first difference in the order version, platform, language.
TEST_P(ProductTest, ASecondRegistrationComparesAndRewritesNothing) {
  ASSERT_EQ(Register(&product_, "P1", "2.0", "0409", "X64"), 1);
  ASSERT_EQ(ProductDestroy(&product_, client_, err_), 1);
  MarkUnwritten(kProductConfigFile);
  const std::string before = Bytes(kProductConfigFile).value_or("");
  ASSERT_EQ(Register(&product_, "P1", "2.0", "0409", "X64"), 1);
  EXPECT_FALSE(Written(kProductConfigFile));
  ASSERT_EQ(ProductDestroy(&product_, client_, err_), 1);

  struct Case {
    const char* name;
    const char* version;
    const char* language;
    const char* platform;
    std::uint32_t code;
    std::uint16_t line;
  };
  const Case cases[] = {
      {"version", "2.1", "0409", "X64", 0x6000000C, 1110},
      {"platform", "2.0", "0409", "x64", 0x6000000E, 1120},
      {"language", "2.0", "1033", "X64", 0x6000000D, 1130},
      {"the version first", "3.0", "1033", "ARM", 0x6000000C, 1110},
      {"the platform before the language", "2.0", nullptr, "ARM", 0x6000000E, 1120},
  };
  const std::uint32_t in_use = TrackedGetBytesInUse();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    product_ = reinterpret_cast<Product*>(&product_);
    EXPECT_EQ(Register(&product_, "P1", c.version, c.language, c.platform), 0);
    EXPECT_EQ(product_, nullptr);
    ExpectError(c.code, c.line, kUnitProduct);
    EXPECT_EQ(TrackedGetBytesInUse(), in_use) << "a refused product was left behind";
  }
  EXPECT_EQ(Bytes(kProductConfigFile), before);
}

// A stored entry is compared only where it can be read; what is missing is written in.
TEST_P(ProductTest, RegistrationFillsInWhatTheEntryLacks) {
  Plant(kProductConfigFile, ProductConfig(IdEntry("P2", Attribute("version", "1.0")) +
                                          "<Collection name=\"Product\" id=\"P3\"/>"));
  ASSERT_EQ(Register(&product_, "P2", "1.0", "0407"), 1);
  EXPECT_EQ(Bytes(kProductConfigFile),
            ProductConfig(IdEntry("P2", Attribute("version", "1.0") + Attribute("code", "P2") +
                                            Attribute("language", "0407") +
                                            Attribute("platform", "WIN64")) +
                          "<Collection name=\"Product\" id=\"P3\"/>"));
}

// A registration reads the whole product configuration: on one that does not parse, also
// after the product's own entry, it fails as an open or an attribute write does, and writes
// neither store.
TEST_P(ProductTest, ARegistrationOnAStoreThatDoesNotParseFailsAndWritesNothing) {
  const std::string cut = "<ProductConfig><Collection name=\"Product\" id=\"P0\">";
  Plant(kProductConfigFile, cut);
  EXPECT_EQ(Register(&product_, "P1", "1.0"), 0);
  ExpectError(0x730000A6, 10053, kUnitXmlStorage);
  EXPECT_EQ(Bytes(kProductConfigFile), cut);
  EXPECT_EQ(Bytes(kClientConfigFile), "<ClientConfig/>") << "the client's settings were written";

  Plant(kProductConfigFile, ProductConfig(""));
  ASSERT_EQ(Register(&product_, "P1", "1.0"), 1);
  const std::string entry =
      IdEntry("P1", Attribute("code", "P1") + Attribute("version", "1.0") +
                        Attribute("language", "1033") + Attribute("platform", "WIN64"));
  const std::string client = Bytes(kClientConfigFile).value_or("");
  const std::string broken[] = {
      "<ProductConfig>" + entry + "<Collection name=\"Product\" id=\"P2\">",
      "<ProductConfig>" + entry + "</Group></ProductConfig>",
      "<ProductConfig>" + entry + "&undeclared;</ProductConfig>",
      "<ProductConfig><Collection id=\"P0\"></Group>" + entry + "</ProductConfig>",
  };
  for (const std::string& bytes : broken) {
    SCOPED_TRACE(bytes);
    Plant(kProductConfigFile, bytes);
    for (const char* version : {"1.0", "2.0"}) {
      EXPECT_EQ(Register(&other_, "P1", version), 0);
      ExpectError(0x730000A6, 10053, kUnitXmlStorage);
      EXPECT_EQ(other_, nullptr);
    }
    EXPECT_EQ(ProductOpen(&other_, client_, "P1", err_), 0);
    EXPECT_EQ(ErrGetCode(err_), 0x730000A6u);
    EXPECT_EQ(ProductSetAttribute(product_, "G", "a", "v", err_), 0);
    EXPECT_EQ(ErrGetCode(err_), 0x730000A6u);
    EXPECT_EQ(Bytes(kProductConfigFile), bytes);
    EXPECT_EQ(Bytes(kClientConfigFile), client);
  }
}

TEST_P(ProductTest, OpeningAnEntryThatLacksAValueFails) {
  struct Case {
    const char* code;
    std::string attributes;
    std::uint16_t line;
  };
  const Case cases[] = {
      {"NO-VERSION", Attribute("platform", "WIN64") + Attribute("language", "1033"), 613},
      {"NO-PLATFORM", Attribute("version", "1") + Attribute("language", "1033"), 621},
      {"NO-LANGUAGE", Attribute("version", "1") + Attribute("platform", "WIN64"), 629},
      {"EMPTY-VERSION", Attribute("version", "") + Attribute("platform", "WIN64"), 613},
  };
  std::string entries;
  for (const Case& c : cases) entries += IdEntry(c.code, c.attributes);
  Plant(kProductConfigFile, ProductConfig(entries));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ProductOpen(&product_, client_, c.code, err_), 0);
    EXPECT_EQ(product_, nullptr);
    ExpectError(0x6000000F, c.line, kUnitProduct);
  }
  // A store that cannot be read is its own failure, not an unregistered product.
  Plant(kProductConfigFile, "<Client/>");
  EXPECT_EQ(ProductOpen(&product_, client_, "NO-VERSION", err_), 0);
  EXPECT_NE(ErrGetCode(err_), 0x6000000Fu);
  EXPECT_EQ(ErrGetUnit(err_), kUnitXmlStorage);
}

// A language is four characters that read as a decimal number other than 0.
TEST_P(ProductTest, LanguagesFollowTheRule) {
  ASSERT_EQ(Register(&product_, "P1", "1.0"), 1);
  struct Case {
    const char* language;
    bool valid;
  };
  const Case cases[] = {
      {"1033", true},   {"0409", true}, {"0000", false}, {"103a", false}, {"10330", false},
      {"12345", false}, {"103", false}, {"", false},     {" 103", false}, {"-103", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    ASSERT_EQ(ProductSetLanguage(product_, "0407", err_), 1);
    EXPECT_EQ(ProductSetLanguage(product_, c.language, err_), c.valid ? 1 : 0);
    if (!c.valid) ExpectError(0x60000001, 824, kUnitProduct);
    EXPECT_EQ(Get(ProductGetLanguage, product_), c.valid ? c.language : "0407");
    EXPECT_EQ(Register(&other_, "P2", "1.0", c.language), c.valid ? 1 : 0);
    if (!c.valid) ExpectError(0x60000001, 1085, kUnitProduct);
    if (other_ != nullptr) {
      ASSERT_EQ(ProductUnregister(&other_, client_, err_), 1);
    }
  }
  ASSERT_EQ(ProductSetLanguage(product_, nullptr, err_), 1);
  EXPECT_EQ(Get(ProductGetLanguage, product_), "1033");
  ASSERT_EQ(ProductSetPlatform(product_, "ARM64", err_), 1);
  ASSERT_EQ(ProductSetPlatform(product_, nullptr, err_), 1);
  EXPECT_EQ(Get(ProductGetPlatform, product_), "WIN64");

  // A language read from the store is checked when it is asked for.
  Plant(kProductConfigFile,
        ProductConfig(IdEntry("P3", Attribute("version", "1") + Attribute("platform", "WIN64") +
                                        Attribute("language", "EN"))));
  ASSERT_EQ(ProductOpen(&other_, client_, "P3", err_), 1);
  EXPECT_EQ(Get(ProductGetLanguage, other_), "(failed)");
  ExpectError(0x60000001, 865, kUnitProduct);
}

// The setters change the object; an attribute written stores the code and version again.
TEST_P(ProductTest, AttributesAndTheServerLiveInTheProductsCollection) {
  ASSERT_EQ(Register(&product_, "P1", "1.0"), 1);
  ASSERT_EQ(ProductSetVersion(product_, "1.1", err_), 1);
  EXPECT_EQ(Get(ProductGetVersion, product_), "1.1");
  ASSERT_EQ(ProductSetServer(product_, "https://updates.example/", err_), 1);
  ASSERT_EQ(ProductSetAttribute(product_, "Install", "folder", "C:\\Apps\\P1", err_), 1);
  char* text = nullptr;
  ASSERT_EQ(ProductGetServer(product_, &text, err_), 1);
  EXPECT_EQ(Take(text), "https://updates.example/");
  ASSERT_EQ(ProductGetAttribute(product_, "Install", "folder", &text, err_), 1);
  EXPECT_EQ(Take(text), "C:\\Apps\\P1");
  EXPECT_EQ(Bytes(kProductConfigFile),
            ProductConfig("<Collection name=\"Product\" id=\"P1\"><Group name=\"ProductId\">" +
                          Attribute("code", "P1") + Attribute("version", "1.1") +
                          Attribute("language", "1033") + Attribute("platform", "WIN64") +
                          "</Group><Group name=\"Server\">" +
                          Attribute("server1", "https://updates.example/") +
                          "</Group><Group name=\"Install\">" + Attribute("folder", "C:\\Apps\\P1") +
                          "</Group></Collection>"));

  EXPECT_EQ(ProductGetAttribute(product_, "Install", "missing", &text, err_), 0);
  ExpectError(0x730000A5, 10085, kUnitXmlStorage);
  EXPECT_EQ(ProductSetAttribute(product_, "Install", nullptr, "v", err_), 0);
  ExpectError(0x70000001, 1207, kUnitProduct);
  EXPECT_EQ(ProductGetAttribute(product_, nullptr, "folder", &text, err_), 0);
  ExpectError(0x70000001, 1248, kUnitProduct);
}

// Unregistering removes the entry, also one gone already; a registration that cannot be
// removed keeps the product, so that its handle goes on naming a live object.
TEST_P(ProductTest, UnregisterReportsWhetherItRemovedTheEntry) {
  ASSERT_EQ(Register(&product_, "P1", "1.0"), 1);
  ASSERT_EQ(Register(&other_, "P2", "1.0"), 1);
  const std::string with_p2 =
      IdEntry("P2", Attribute("code", "P2") + Attribute("version", "1.0") +
                        Attribute("language", "1033") + Attribute("platform", "WIN64"));
  ASSERT_EQ(ProductUnregister(&product_, client_, err_), 1);
  EXPECT_EQ(product_, nullptr);
  EXPECT_EQ(Bytes(kProductConfigFile), ProductConfig(with_p2));
  EXPECT_EQ(ProductOpen(&product_, client_, "P1", err_), 0);
  ExpectError(0x6000000F, 605, kUnitProduct);

  const std::string unreadable = "<ProductConfig><Collection id=\"P2\">";
  Plant(kProductConfigFile, unreadable);
  EXPECT_EQ(ProductUnregister(&other_, client_, err_), 0);
  ExpectError(0x730000A6, 10016, kUnitXmlStorage);
  ASSERT_NE(other_, nullptr);
  EXPECT_EQ(Get(ProductGetCode, other_), "P2");
  EXPECT_EQ(Bytes(kProductConfigFile), unreadable);

  Plant(kProductConfigFile, ProductConfig(""));
  EXPECT_EQ(ProductUnregister(&other_, client_, err_), 1) << "an entry gone already";
  EXPECT_EQ(other_, nullptr);
  EXPECT_EQ(ProductUnregister(&other_, client_, err_), 1) << "no product";
  EXPECT_EQ(ProductUnregister(nullptr, client_, err_), 0);
  ExpectError(0x70000001, 1174, kUnitProduct);
}

// The current product is the one registered last; product and client unlink each other,
// whichever goes first and whatever client the destroy names.
TEST_P(ProductTest, ProductAndClientLetGoOfEachOtherInEitherOrder) {
  ASSERT_EQ(Register(&product_, "P1", "1.0"), 1);
  EXPECT_EQ(client_->current_product, product_);
  ASSERT_EQ(ProductOpen(&other_, client_, "P1", err_), 1);
  EXPECT_EQ(client_->current_product, product_) << "opening does not make it current";
  ASSERT_EQ(ProductDestroy(&other_, client_, err_), 1);
  EXPECT_EQ(client_->current_product, product_) << "destroying another product unlinked it";

  EXPECT_EQ(Register(&other_, "P1", "9.9"), 0);
  EXPECT_EQ(client_->current_product, product_) << "a refused registration unlinked it";
  ASSERT_EQ(Register(&other_, "P2", "1.0"), 1);
  EXPECT_EQ(client_->current_product, other_);
  EXPECT_EQ(product_->current_of, nullptr);

  // Destroyed without its client, as a session that ends destroys it.
  ASSERT_EQ(ProductDestroy(&other_, nullptr, err_), 1);
  EXPECT_EQ(client_->current_product, nullptr);

  ASSERT_EQ(Register(&other_, "P2", "1.0"), 1);
  ASSERT_EQ(ClientDestroy(&client_, err_), 1);
  EXPECT_EQ(other_->current_of, nullptr);
  EXPECT_EQ(ProductDestroy(&other_, nullptr, err_), 1);  // no client left to touch
  EXPECT_EQ(ProductDestroy(&other_, nullptr, err_), 0);
  ExpectError(0x70000001, 658, kUnitProduct);
}

// The parts another component hangs on a product: a product that holds one it cannot free
// is kept.
TEST_P(ProductTest, TheUpdateListIsTheProducts) {
  ASSERT_EQ(Register(&product_, "P1", "1.0"), 1);
  UpdateList* list = nullptr;
  ASSERT_EQ(UpdateListCreate(&list, err_), 1);
  UpdateItem* item = nullptr;
  ASSERT_EQ(ItemCreate(&item, err_), 1);
  ASSERT_EQ(ItemSetText(item, item_prop::kItemId, "id", 2, err_), 1);
  ASSERT_EQ(UpdateListAppendItem(list, item, err_), 1);
  UpdateList* found = list;
  EXPECT_EQ(ProductGetUpdateList(&found, product_, err_), 0);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(ErrGetCode(err_), 0u) << "no list is no error";
  ASSERT_EQ(ProductAttachUpdateList(list, product_, err_), 1);
  ASSERT_EQ(ProductGetUpdateList(&found, product_, err_), 1);
  EXPECT_EQ(found, list);
  ASSERT_EQ(ProductDetachUpdateList(product_, err_), 1);
  EXPECT_EQ(ProductGetUpdateList(&found, product_, err_), 0);
  // The product frees the list it holds when it goes (the heap check catches a leak).
  ASSERT_EQ(ProductAttachUpdateList(list, product_, err_), 1);
  EXPECT_EQ(ProductDestroy(&product_, client_, err_), 1);
  EXPECT_EQ(product_, nullptr);
}

TEST_P(ProductTest, StoreEntriesAreFoundByName) {
  ASSERT_EQ(Register(&product_, "P1", "1.0"), 1);
  InstrStoreRef* refs[3] = {reinterpret_cast<InstrStoreRef*>(&refs[0]),
                            reinterpret_cast<InstrStoreRef*>(&refs[1]),
                            reinterpret_cast<InstrStoreRef*>(&refs[2])};
  ProductInstrStore named{const_cast<char*>("errors"), refs[0]};
  ProductInstrStore unnamed{nullptr, refs[1]};
  ProductInstrStore second_unnamed{nullptr, refs[2]};
  ProductInstrStore* entries[] = {&named, &unnamed, &second_unnamed};
  InstrStoreRef* found = nullptr;
  EXPECT_EQ(ProductFindStoreEntry(&found, product_, nullptr), 0) << "an empty list";
  product_->instr_stores = entries;
  product_->instr_store_count = product_->instr_store_capacity = 3;
  struct Case {
    const char* name;
    InstrStoreRef* found;
  };
  const Case cases[] = {
      {"errors", refs[0]}, {nullptr, refs[1]}, {"Errors", nullptr}, {"", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    EXPECT_EQ(ProductFindStoreEntry(&found, product_, c.name), c.found != nullptr ? 1 : 0);
    EXPECT_EQ(found, c.found);
  }
  product_->instr_stores = nullptr;
  product_->instr_store_count = product_->instr_store_capacity = 0;
}

INSTANTIATE_TEST_SUITE_P(Backends, ProductTest, ::testing::Bool(), BackendName);

}  // namespace
