#include "client/xml_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "tests/client/store_fixture.h"

namespace {

constexpr std::uint32_t kConstraint = 0x73000001;
constexpr std::uint32_t kUnexpectedEnum = 0x73000002;
constexpr std::uint32_t kPathGeneration = 0x73000071;
constexpr std::uint32_t kUnknownStorage = 0x730000A1;
constexpr std::uint32_t kNoCollection = 0x730000A2;
constexpr std::uint32_t kCollectionNotCreated = 0x730000A3;
constexpr std::uint32_t kAttributeNotSet = 0x730000A4;
constexpr std::uint32_t kNoAttribute = 0x730000A5;
constexpr std::uint32_t kParseError = 0x730000A6;

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string Document(const std::string& body) {
  return kDeclaration + body + "\n";
}

class XmlStoreTest : public StoreFixture {
 protected:
  void OpenProfile() {
    ASSERT_EQ(XmlStoreOpen(&store_, xml_store_kind::kProductProfile, "p1", nullptr, err_), 1);
  }

  // The selected attribute's value and status, or "<error code>".
  std::string Get(std::uint32_t* status = nullptr) {
    char* value = nullptr;
    std::uint32_t length = 0;
    if (!XmlStoreGetAttribute(store_, &value, &length, status, err_)) {
      EXPECT_EQ(value, nullptr);
      return "<error>";
    }
    std::string text(value, length);
    TrackedFree(value);
    return text;
  }

  int Set(const std::string& value, std::uint32_t status = 0, std::uint32_t cdata = 0) {
    return XmlStoreSetAttribute(store_, value.c_str(), static_cast<std::uint32_t>(value.size()),
                                cdata, status, err_);
  }

  // name=value(status) of every listed attribute of the selected group.
  std::string ListGroup() {
    XmlStoreResultList* list = nullptr;
    if (!XmlStoreListGroup(store_, &list, err_)) return "<error>";
    std::string text = Listing(list);
    EXPECT_EQ(FreeGroupResult(&list, err_), 1);
    return text;
  }

  // The listing of every group of the selected collection, " | " between groups.
  std::string ListGroups() {
    XmlStoreGroupList* groups = nullptr;
    if (!XmlStoreListGroups(store_, &groups, err_)) return "<error>";
    std::uint32_t count = 0;
    EXPECT_EQ(GetGroupCount(groups, &count, err_), 1);
    std::string text;
    for (std::uint32_t i = 0; i < count; ++i) {
      XmlStoreResultList* group = nullptr;
      EXPECT_EQ(GetGroupItem(groups, i, &group, err_), 1);
      text += (i == 0 ? "" : " | ") + Listing(group);
    }
    EXPECT_EQ(FreeGroupList(&groups, err_), 1);
    return text;
  }

  static std::string Listing(const XmlStoreResultList* list) {
    const char* head = nullptr;
    EXPECT_EQ(GetListHead(list, &head, nullptr), 1);
    std::uint32_t count = 0;
    EXPECT_EQ(GetListField(list, &count, nullptr), 1);
    std::string text = std::string(head != nullptr ? head : "") + ":";
    for (std::uint32_t i = 0; i < count; ++i) {
      const char* group = nullptr;
      const char* name = nullptr;
      const char* value = nullptr;
      std::uint32_t status = 9;
      EXPECT_EQ(GetGroupItemFields(list, i, &group, &name, &value, &status, nullptr), 1);
      text += std::string(" ") + name + "=" + value + "(" + std::to_string(status) + ")";
    }
    return text;
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, XmlStoreTest, ::testing::Bool(), BackendName);

TEST_P(XmlStoreTest, OpenWritesTheBareRootIntoANewFileAndLeavesAnExistingOneAlone) {
  const struct {
    std::uint32_t kind;
    const char* name;
    StoreFileRef file;
    const char* bare;
  } kinds[] = {
      {xml_store_kind::kClientConfig, nullptr, kClientConfigFile, "<ClientConfig/>"},
      {xml_store_kind::kProductConfig, "p1", kProductConfigFile, "<ProductConfig/>"},
      {xml_store_kind::kProductProfile, "p1", kProfileFile, "<ProductProfile/>"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.bare);
    ASSERT_EQ(XmlStoreOpen(&store_, k.kind, k.name, nullptr, err_), 1);
    EXPECT_EQ(Bytes(k.file), k.bare);
    MarkUnwritten(k.file);
    // Opened again with the same holder: the object is reused and the file untouched.
    XmlStore* const first = store_;
    ASSERT_EQ(XmlStoreOpen(&store_, k.kind, k.name, nullptr, err_), 1);
    EXPECT_EQ(store_, first);
    EXPECT_FALSE(Written(k.file));
    // An emptied file gets its root again.
    Plant(k.file, "");
    ASSERT_EQ(XmlStoreOpen(&store_, k.kind, k.name, nullptr, err_), 1);
    EXPECT_EQ(Bytes(k.file), k.bare);
    ASSERT_EQ(XmlStoreClose(&store_, 0, err_), 1);
    EXPECT_EQ(store_, nullptr);
  }
  // A record file is made by its first record.
  ASSERT_EQ(XmlStoreOpen(&store_, xml_store_kind::kUsageData, "p1", nullptr, err_), 1);
  EXPECT_EQ(Bytes(kRecordsFile), std::nullopt);
  EXPECT_EQ(std::string(store_->file_name), "p1.inst.bin");
}

TEST_P(XmlStoreTest, OpenRefusesUnknownKindsAndNamesThatDoNotFit) {
  EXPECT_EQ(XmlStoreOpen(&store_, 4, "p1", nullptr, err_), 0);
  ExpectError(kUnknownStorage, 10002);
  EXPECT_EQ(store_, nullptr);

  // 255 bytes fit the store's name; one more is refused rather than cut. A storage folder
  // leaves no room for such a name in a path, which fails as cleanly.
  const std::string fits(255 - 3, 'n');
  ErrClear(err_);
  EXPECT_EQ(XmlStoreOpen(&store_, xml_store_kind::kProductProfile, fits.c_str(), nullptr, err_),
            OnFiles() ? 0 : 1);
  if (OnFiles()) ExpectError(0x72000040, 1017, 0x4006);
  ASSERT_NE(store_, nullptr);
  EXPECT_EQ(std::string(store_->file_name), fits + ".pf");
  ASSERT_EQ(XmlStoreClose(&store_, 0, err_), 1);
  const std::string too_long = fits + "n";
  EXPECT_EQ(XmlStoreOpen(&store_, xml_store_kind::kProductProfile, too_long.c_str(), nullptr, err_),
            0);
  ExpectError(kPathGeneration, 10004);
  EXPECT_EQ(store_, nullptr);
  ErrClear(err_);
  EXPECT_EQ(
      XmlStoreOpen(&store_, xml_store_kind::kUsageData, "p1", std::string(250, 's').c_str(), err_),
      0);
  ExpectError(kPathGeneration, 10004);

  ErrClear(err_);
  EXPECT_EQ(XmlStoreOpen(nullptr, 0, nullptr, nullptr, err_), 0);
  ExpectError(kConstraint, 10001);
  ErrClear(err_);
  EXPECT_EQ(XmlStoreClose(&store_, 0, err_), 0);
  ExpectError(kConstraint, 10005);
}

TEST_P(XmlStoreTest, RecordFileNamesTakeTheSuffixAndAReusedStoreKeepsItsFirstName) {
  ASSERT_EQ(XmlStoreOpen(&store_, xml_store_kind::kUsageData, "p1", "daily", err_), 1);
  EXPECT_EQ(std::string(store_->file_name), "p1-daily.inst.bin");
  ASSERT_EQ(XmlStoreOpen(&store_, xml_store_kind::kUsageData, "p2", nullptr, err_), 1);
  EXPECT_EQ(std::string(store_->file_name), "p1-daily.inst.bin");
}

TEST_P(XmlStoreTest, ACollectionIsCreatedOnceAndTheFirstRewriteWritesTheDeclaration) {
  ASSERT_EQ(XmlStoreOpen(&store_, xml_store_kind::kClientConfig, nullptr, nullptr, err_), 1);
  ASSERT_EQ(XmlStoreSetCollectionName(store_, "Client", err_), 1);
  ASSERT_EQ(XmlStoreSetCollectionId(store_, "Default", err_), 1);
  EXPECT_EQ(XmlStoreCollectionExists(store_, err_), 0);
  ExpectError(kNoCollection, 10023);
  ASSERT_EQ(XmlStoreCreateCollection(store_, err_), 1);
  const std::string once =
      Document("<ClientConfig><Collection name=\"Client\" id=\"Default\"/></ClientConfig>");
  EXPECT_EQ(Bytes(kClientConfigFile), once);
  MarkUnwritten(kClientConfigFile);
  ASSERT_EQ(XmlStoreCreateCollection(store_, err_), 1);
  EXPECT_EQ(Bytes(kClientConfigFile), once);
  EXPECT_FALSE(Written(kClientConfigFile));
  ErrClear(err_);
  EXPECT_EQ(XmlStoreCollectionExists(store_, err_), 1);
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

TEST_P(XmlStoreTest, SettingAttributesWritesOnlyWhatChanged) {
  OpenProfile();
  Select("Default", "Sys", "Lang");
  // No collection: nothing is created, and the call succeeds.
  ASSERT_EQ(Set("en"), 1);
  EXPECT_EQ(Bytes(kProfileFile), "<ProductProfile/>");

  ASSERT_EQ(XmlStoreCreateCollection(store_, err_), 1);
  const std::string collection = "<ProductProfile><Collection name=\"Default\" id=\"Default\">";
  // Statuses 0 and 3 are not written for a new attribute; 1 and 2 are.
  ASSERT_EQ(Set("en", 3), 1);
  ASSERT_EQ(XmlStoreSetAttributeName(store_, "Os", err_), 1);
  ASSERT_EQ(Set("linux", 1), 1);
  EXPECT_EQ(Bytes(kProfileFile),
            Document(collection + "<Group name=\"Sys\"><Attribute name=\"Lang\">en</Attribute>"
                                  "<Attribute name=\"Os\" status=\"1\">linux</Attribute></Group>"
                                  "</Collection></ProductProfile>"));
  std::uint32_t status = 9;
  ASSERT_EQ(XmlStoreSetAttributeName(store_, "Lang", err_), 1);
  EXPECT_EQ(Get(&status), "en");
  EXPECT_EQ(status, 0u);

  // The same value and status: no write at all.
  MarkUnwritten(kProfileFile);
  ASSERT_EQ(Set("en", 0), 1);
  EXPECT_FALSE(Written(kProfileFile));
  // The same value with another status rewrites only the status; status 3 reads back as 0.
  ASSERT_EQ(Set("en", 3), 1);
  EXPECT_EQ(Bytes(kProfileFile),
            Document(collection +
                     "<Group name=\"Sys\"><Attribute name=\"Lang\" status=\"3\">en</Attribute>"
                     "<Attribute name=\"Os\" status=\"1\">linux</Attribute></Group>"
                     "</Collection></ProductProfile>"));
  EXPECT_EQ(Get(&status), "en");
  EXPECT_EQ(status, 0u);
  MarkUnwritten(kProfileFile);
  ASSERT_EQ(Set("en", 3), 1);
  EXPECT_FALSE(Written(kProfileFile));

  // A CDATA value replaces a text value and reads back exactly.
  ASSERT_EQ(Set("a <b> & ]]> c", 3, 1), 1);
  EXPECT_EQ(Get(), "a <b> & ]]> c");
  EXPECT_NE(Bytes(kProfileFile)->find("<![CDATA[a <b> & ]]]]><![CDATA[> c]]>"), std::string::npos);
  // Text keeps markup characters as they are.
  ASSERT_EQ(Set("x&y<z\"", 2), 1);
  EXPECT_EQ(Get(&status), "x&y<z\"");
  EXPECT_EQ(status, 2u);
  EXPECT_EQ(ListGroup(), "Sys: Lang=x&y<z\"(2) Os=linux(1)");
}

// Ids and names are compared and handed out as the caller gave them, whatever markup
// characters they hold: the readers see them as the writers wrote them.
TEST_P(XmlStoreTest, NamesHoldingMarkupCharactersAreFoundAgain) {
  OpenProfile();
  const char* const names[] = {"R&D", "a<b>c", "say \"hi\"", "it's",
                               "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
                               // References written as text stay text.
                               "&#38;", "&amp;"};
  for (const std::string name : names) {
    SCOPED_TRACE(name);
    Select(name.c_str(), name.c_str(), name.c_str());
    ErrClear(err_);
    ASSERT_EQ(XmlStoreCreateCollection(store_, err_), 1);
    EXPECT_EQ(XmlStoreCollectionExists(store_, err_), 1);
    ASSERT_EQ(Set("v " + name, 1), 1);
    std::uint32_t status = 9;
    EXPECT_EQ(Get(&status), "v " + name);
    EXPECT_EQ(status, 1u);
    const std::string listed = name + ": " + name + "=v " + name + "(1)";
    EXPECT_EQ(ListGroup(), listed);
    EXPECT_EQ(ListGroups(), listed);
    // The writers find what is there: nothing is added or rewritten.
    MarkUnwritten(kProfileFile);
    ASSERT_EQ(XmlStoreCreateCollection(store_, err_), 1);
    ASSERT_EQ(Set("v " + name, 1), 1);
    EXPECT_FALSE(Written(kProfileFile));
    ASSERT_EQ(XmlStoreDelete(store_, err_), 1);
    EXPECT_EQ(ListGroup(), name + ":");
  }

  // References of a planted file read as the characters they stand for.
  Plant(kProfileFile,
        "<ProductProfile><Collection id=\"R&#38;D\"><Group name=\"a&#x26;b&amp;c\">"
        "<Attribute name=\"&lt;caf&#233;&gt;&quot;&apos;\" status=\"1\">x&#38;y&#x3C;&amp;"
        "</Attribute></Group></Collection></ProductProfile>");
  Select("R&D", "a&b&c", "<caf\xC3\xA9>\"'");
  ErrClear(err_);
  EXPECT_EQ(XmlStoreCollectionExists(store_, err_), 1);
  EXPECT_EQ(Get(), "x&y<&");
  EXPECT_EQ(ListGroups(), "a&b&c: <caf\xC3\xA9>\"'=x&y<&(1)");
}

TEST_P(XmlStoreTest, ValuesAndNamesThatXmlCannotHoldAreRefusedAndTheStoreStaysReadable) {
  OpenProfile();
  Select("Default", "Sys", "Lang");
  ASSERT_EQ(XmlStoreCreateCollection(store_, err_), 1);
  const std::string before = *Bytes(kProfileFile);
  for (const std::string bad : {"a\x01z", "bad\xC0\xAF", "\xED\xA0\x80", "\xEF\xBF\xBF"}) {
    ErrClear(err_);
    EXPECT_EQ(Set(bad), 0);
    ExpectError(kAttributeNotSet, 10077);
  }
  ASSERT_EQ(XmlStoreSetAttributeName(store_, "N\x02", err_), 1);
  EXPECT_EQ(Set("v"), 0);
  ExpectError(kAttributeNotSet, 10077);
  EXPECT_EQ(Bytes(kProfileFile), before);
  // Tabs, line breaks and characters beyond ASCII are text.
  ASSERT_EQ(XmlStoreSetAttributeName(store_, "Lang", err_), 1);
  ASSERT_EQ(Set("t\tl\nc\r \xC3\xA9\xF0\x9F\x98\x80"), 1);
  EXPECT_EQ(Get(), "t\tl\nc\r \xC3\xA9\xF0\x9F\x98\x80");

  ErrClear(err_);
  EXPECT_EQ(Set("v", 4), 0);
  ExpectError(kUnexpectedEnum, 10077);
  ErrClear(err_);
  EXPECT_EQ(XmlStoreSetAttribute(store_, "v", 0, 0, 0, err_), 0);
  ExpectError(kConstraint, 10075);
  ErrClear(err_);
  ASSERT_EQ(XmlStoreSetCollectionId(store_, "bad\x03", err_), 1);
  EXPECT_EQ(XmlStoreCreateCollection(store_, err_), 0);
  ExpectError(kCollectionNotCreated, 10013);
}

TEST_P(XmlStoreTest, ReadingAttributes) {
  OpenProfile();
  Plant(kProfileFile,
        "<ProductProfile><Collection name=\"C\" id=\"C\"><Group name=\"G\">"
        "<Attribute name=\"Empty\"/>"
        "<Attribute name=\"Gone\" status=\"2\">old</Attribute>"
        "<Attribute status=\"1\" name=\"Late\">v</Attribute>"
        "<Attribute name=\"Twice\">a</Attribute><Attribute name=\"Twice\">b</Attribute>"
        "<Attribute name=\"Split\">x<![CDATA[<y>]]>&amp;z</Attribute>"
        "</Group><Group><Attribute name=\"Nameless\">n</Attribute></Group>"
        "</Collection></ProductProfile>");
  Select("C", "G", "Empty");
  // No text is no value.
  EXPECT_EQ(Get(), "<error>");
  ExpectError(kNoAttribute, 10085);
  // Deleted: the value comes with status 2 and the error that says so, also when the status
  // is not asked for.
  for (const bool ask : {true, false}) {
    ErrClear(err_);
    std::uint32_t status = 9;
    ASSERT_EQ(XmlStoreSetAttributeName(store_, "Gone", err_), 1);
    EXPECT_EQ(Get(ask ? &status : nullptr), "old");
    EXPECT_EQ(status, ask ? 2u : 9u);
    ExpectError(kNoAttribute, 10083);
  }
  const struct {
    const char* name;
    const char* value;
    std::uint32_t status;
  } reads[] = {
      {"Late", "v", 0},  // a status before the name is not seen
      {"Twice", "ab", 0},
      {"Split", "x<y>&z", 0},
  };
  for (const auto& r : reads) {
    ErrClear(err_);
    std::uint32_t status = 9;
    ASSERT_EQ(XmlStoreSetAttributeName(store_, r.name, err_), 1);
    EXPECT_EQ(Get(&status), r.value) << r.name;
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(ErrGetCode(err_), 0u);
  }
  // Without text an attribute is not listed; without a name a group is not.
  EXPECT_EQ(ListGroup(), "G: Gone=old(2) Late=v(1) Twice=a(0) Twice=b(0) Split=x<y>&z(0)");
  XmlStoreGroupList* groups = nullptr;
  ASSERT_EQ(XmlStoreListGroups(store_, &groups, err_), 1);
  std::uint32_t count = 0;
  ASSERT_EQ(GetGroupCount(groups, &count, err_), 1);
  ASSERT_EQ(count, 1u);
  XmlStoreResultList* group = nullptr;
  ASSERT_EQ(GetGroupItem(groups, 0, &group, err_), 1);
  EXPECT_EQ(Listing(group), "G: Gone=old(2) Late=v(1) Twice=a(0) Twice=b(0) Split=x<y>&z(0)");
  EXPECT_EQ(GetGroupItem(groups, 1, &group, err_), 0);
  EXPECT_EQ(group, nullptr);
  ExpectError(kConstraint, 10040);
  ASSERT_EQ(FreeGroupList(&groups, err_), 1);
  EXPECT_EQ(groups, nullptr);

  // Missing pieces.
  ErrClear(err_);
  ASSERT_EQ(XmlStoreSetGroupName(store_, "Other", err_), 1);
  XmlStoreResultList* list = nullptr;
  EXPECT_EQ(XmlStoreListGroup(store_, &list, err_), 0);
  EXPECT_EQ(list, nullptr);
  ExpectError(kConstraint, 10070);
  ErrClear(err_);
  ASSERT_EQ(XmlStoreSetGroupName(store_, nullptr, err_), 1);
  EXPECT_EQ(XmlStoreListGroup(store_, &list, err_), 0);
  ExpectError(kConstraint, 10051);
  ErrClear(err_);
  ASSERT_EQ(XmlStoreSetCollectionId(store_, "None", err_), 1);
  EXPECT_EQ(XmlStoreListGroups(store_, &groups, err_), 0);
  EXPECT_EQ(groups, nullptr);
  ExpectError(kNoCollection, 10033);
  // An empty file has nothing.
  Plant(kProfileFile, "");
  ErrClear(err_);
  ASSERT_EQ(XmlStoreSetGroupName(store_, "G", err_), 1);
  EXPECT_EQ(Get(), "<error>");
  ExpectError(kNoAttribute, 10081);
  ErrClear(err_);
  EXPECT_EQ(XmlStoreCollectionExists(store_, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

TEST_P(XmlStoreTest, DeletingTheDeepestSelectedLevel) {
  OpenProfile();
  const std::string document =
      "<ProductProfile><Collection name=\"C\" id=\"C\"><Group name=\"G\">"
      "<Attribute name=\"A\">1</Attribute><Attribute name=\"B\">2</Attribute></Group>"
      "<Group name=\"H\"><Attribute name=\"A\">3</Attribute></Group></Collection>"
      "<Collection name=\"D\" id=\"D\"/></ProductProfile>";
  Plant(kProfileFile, document);
  Select("C", "G", "Missing");
  EXPECT_EQ(XmlStoreDelete(store_, err_), 0);
  ExpectError(kNoAttribute, 10101);
  EXPECT_EQ(Bytes(kProfileFile), document);

  ErrClear(err_);
  ASSERT_EQ(XmlStoreSetAttributeName(store_, "A", err_), 1);
  ASSERT_EQ(XmlStoreDelete(store_, err_), 1);
  EXPECT_EQ(ListGroup(), "G: B=2(0)");
  ASSERT_EQ(XmlStoreSetAttributeName(store_, nullptr, err_), 1);
  ASSERT_EQ(XmlStoreDelete(store_, err_), 1);
  ASSERT_EQ(XmlStoreSetGroupName(store_, nullptr, err_), 1);
  EXPECT_EQ(Bytes(kProfileFile),
            Document("<ProductProfile><Collection name=\"C\" id=\"C\"><Group name=\"H\">"
                     "<Attribute name=\"A\">3</Attribute></Group></Collection>"
                     "<Collection name=\"D\" id=\"D\"/></ProductProfile>"));
  ASSERT_EQ(XmlStoreDelete(store_, err_), 1);
  EXPECT_EQ(Bytes(kProfileFile),
            Document("<ProductProfile><Collection name=\"D\" id=\"D\"/></ProductProfile>"));
  // Deleting a collection that is not there is no error; deleting it as a level is.
  ASSERT_EQ(XmlStoreDeleteCollection(store_, err_), 1);
  EXPECT_EQ(XmlStoreDelete(store_, err_), 0);
  ExpectError(kNoAttribute, 10101);
  ErrClear(err_);
  ASSERT_EQ(XmlStoreSetCollectionId(store_, "D", err_), 1);
  ASSERT_EQ(XmlStoreDeleteCollection(store_, err_), 1);
  EXPECT_EQ(Bytes(kProfileFile), Document("<ProductProfile/>"));
}

TEST_P(XmlStoreTest, AForeignRootIsRefusedByTheReadersAndGetsNothingWritten) {
  OpenProfile();
  const std::string client =
      "<Client><Collection name=\"C\" id=\"C\"><Group name=\"G\">"
      "<Attribute name=\"A\">1</Attribute></Group></Collection></Client>";
  Plant(kProfileFile, client);
  Select("C", "G", "A");
  EXPECT_EQ(XmlStoreCollectionExists(store_, err_), 0);
  ExpectError(kUnknownStorage, 10022);
  EXPECT_EQ(Get(), "<error>");
  ExpectError(kUnknownStorage, 10084);
  EXPECT_EQ(ListGroup(), "<error>");
  ExpectError(kUnknownStorage, 10053);
  XmlStoreGroupList* groups = nullptr;
  EXPECT_EQ(XmlStoreListGroups(store_, &groups, err_), 0);
  ExpectError(kUnknownStorage, 10032);
  // The writers find no collection of theirs under it.
  ErrClear(err_);
  EXPECT_EQ(Set("2"), 1);
  EXPECT_EQ(XmlStoreCreateCollection(store_, err_), 0);
  ExpectError(kCollectionNotCreated, 10013);
  EXPECT_EQ(Bytes(kProfileFile), client);
  // Any of the three roots is read, whatever the store.
  Plant(kProfileFile, "<ClientConfig><Collection id=\"C\"/></ClientConfig>");
  ErrClear(err_);
  EXPECT_EQ(XmlStoreCollectionExists(store_, err_), 1);
}

// Store files that do not parse, or that try what no store file does, are refused by every
// operation and stay as they are.
TEST_P(XmlStoreTest, DocumentsThatDoNotParseOrCarryADoctypeAreRefused) {
  std::string deep = "<ProductProfile><Collection id=\"C\"><Group name=\"G\">";
  for (int i = 0; i < 300; ++i) deep += "<Attribute name=\"A\">";
  std::string secret_path = dir_.empty() ? "/etc/hostname" : (dir_ / "secret").string();
  if (!dir_.empty()) std::ofstream(dir_ / "secret") << "SECRET";
  const std::string planted[] = {
      "<ProductProfile><Collection id=\"C\">",  // cut short
      "<ProductProfile><Collection id=\"C\"></Group></ProductProfile>",
      "<ProductProfile>&undeclared;</ProductProfile>",
      "<!DOCTYPE ProductProfile [<!ENTITY e SYSTEM \"file://" + secret_path +
          "\">]><ProductProfile><Collection id=\"C\"><Group name=\"G\"><Attribute "
          "name=\"A\">&e;</Attribute></Group></Collection></ProductProfile>",
      "<!DOCTYPE ProductProfile [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;\">]><ProductProfile><Collection id=\"C\"><Group "
      "name=\"G\"><Attribute name=\"A\">&c;</Attribute></Group></Collection></ProductProfile>",
      "<!DOCTYPE ProductProfile SYSTEM \"http://127.0.0.1:9/x.dtd\"><ProductProfile/>",
      deep,
  };
  OpenProfile();
  Select("C", "G", "A");
  for (const std::string& bytes : planted) {
    SCOPED_TRACE(bytes.substr(0, 60));
    Plant(kProfileFile, bytes);
    const struct {
      int (*call)(XmlStore*, ErrorRecord*);
      std::uint32_t code;
      std::uint16_t line;
    } writers[] = {
        {XmlStoreCreateCollection, kParseError, 10012},
        {XmlStoreDeleteCollection, kParseError, 10016},
        {[](XmlStore* s, ErrorRecord* e) { return XmlStoreSetAttribute(s, "v", 1, 0, 0, e); },
         kParseError, 10076},
        {XmlStoreDelete, kNoAttribute, 10101},
    };
    for (const auto& w : writers) {
      ErrClear(err_);
      EXPECT_EQ(w.call(store_, err_), 0);
      ExpectError(w.code, w.line);
    }
    EXPECT_EQ(Bytes(kProfileFile), bytes);
    ErrClear(err_);
    EXPECT_EQ(Get(), "<error>");
    ExpectError(kParseError, 10084);
    EXPECT_EQ(ListGroup(), "<error>");
    ExpectError(kParseError, 10053);
    XmlStoreGroupList* groups = nullptr;
    EXPECT_EQ(XmlStoreListGroups(store_, &groups, err_), 0);
    ExpectError(kParseError, 10032);
  }
}

// The readers that stop at their answer take a document that breaks after it; the group read
// for callers that act on what the store holds reads the document whole and refuses it.
TEST_P(XmlStoreTest, OnlyTheWholeGroupReadRefusesADocumentBrokenAfterTheGroup) {
  OpenProfile();
  const std::string head =
      "<ProductProfile><Collection id=\"C\"><Group name=\"G\">"
      "<Attribute name=\"A\">1</Attribute></Group>";
  Plant(kProfileFile, head + "</Group></ProductProfile>");
  Select("C", "G", "A");
  EXPECT_EQ(XmlStoreCollectionExists(store_, err_), 1);
  EXPECT_EQ(ListGroup(), "G: A=1(0)");
  XmlStoreResultList* list = nullptr;
  EXPECT_EQ(XmlStoreFindGroup(store_, &list, err_), 0);
  EXPECT_EQ(list, nullptr);
  ExpectError(kParseError, 10053);

  Plant(kProfileFile, head + "</Collection></ProductProfile>");
  ErrClear(err_);
  ASSERT_EQ(XmlStoreFindGroup(store_, &list, err_), 1);
  EXPECT_EQ(Listing(list), "G: A=1(0)");
  ASSERT_EQ(FreeGroupResult(&list, err_), 1);
  // A group or collection that is not there is no failure.
  for (const char* collection : {"C", "D"}) {
    Select(collection, "H", nullptr);
    EXPECT_EQ(XmlStoreFindGroup(store_, &list, err_), 1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(ErrGetCode(err_), 0u);
  }
}

TEST_P(XmlStoreTest, ClosingWithClearEmptiesTheFile) {
  OpenProfile();
  Select("C", nullptr, nullptr);
  ASSERT_EQ(XmlStoreCreateCollection(store_, err_), 1);
  ASSERT_EQ(XmlStoreClose(&store_, 1, err_), 1);
  EXPECT_EQ(store_, nullptr);
  EXPECT_EQ(Bytes(kProfileFile).value_or(""), "");
  // Probing the size of an empty store deletes its file.
  OpenProfile();
  std::uint32_t size = 0;
  ASSERT_EQ(StorageFileSize(store_, &size, err_), 1);
  EXPECT_EQ(size, 17u);  // "<ProductProfile/>"
  Plant(kProfileFile, "");
  size = 9;
  ASSERT_EQ(StorageFileSize(store_, &size, err_), 1);
  EXPECT_EQ(size, 0u);
  if (OnFiles()) {
    EXPECT_FALSE(std::filesystem::exists(dir_ / "p1.pf.xml"));
  }
}

TEST_P(XmlStoreTest, MissingStoresSelectorsAndOutputs) {
  const struct {
    int result;
    std::uint16_t line;
  } calls[] = {
      {XmlStoreCreateCollection(nullptr, err_), 10011},
      {XmlStoreDeleteCollection(nullptr, err_), 10015},
      {XmlStoreCollectionExists(nullptr, err_), 10020},
      {XmlStoreListGroups(nullptr, nullptr, err_), 10030},
      {XmlStoreListGroup(nullptr, nullptr, err_), 10050},
      {XmlStoreSetAttribute(nullptr, "v", 1, 0, 0, err_), 10075},
      {XmlStoreGetAttribute(nullptr, nullptr, nullptr, nullptr, err_), 10080},
      {XmlStoreSetRecordPosition(nullptr, 0, 0, err_), 10090},
      {XmlStoreSetCollectionName(nullptr, "x", err_), 10091},
      {XmlStoreSetCollectionId(nullptr, "x", err_), 10092},
      {XmlStoreSetGroupName(nullptr, "x", err_), 10095},
      {XmlStoreSetAttributeName(nullptr, "x", err_), 10096},
      {XmlStoreDelete(nullptr, err_), 10100},
      {StorageFileSize(nullptr, nullptr, err_), 10010},
      {GetGroupCount(nullptr, nullptr, err_), 10035},
      {GetListField(nullptr, nullptr, err_), 10055},
      {GetListHead(nullptr, nullptr, err_), 10060},
      {GetGroupItemFields(nullptr, 0, nullptr, nullptr, nullptr, nullptr, err_), 10065},
      {FreeGroupResult(nullptr, err_), 10070},
      {FreeGroupList(nullptr, err_), 10045},
  };
  for (const auto& c : calls) {
    EXPECT_EQ(c.result, 0) << c.line;
  }
  // The calls ran in order: each pushed the one before.
  ErrorNode* node = err_->chain;
  EXPECT_EQ(ErrGetLine(err_), 10045);
  for (std::size_t i = std::size(calls) - 1; i-- > 0; node = node->next) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->code, kConstraint);
    EXPECT_EQ(node->location & 0xFFFF, calls[i].line);
  }

  // An open store with nothing selected.
  ErrClear(err_);
  OpenProfile();
  EXPECT_EQ(XmlStoreCollectionExists(store_, err_), 0);
  ExpectError(kConstraint, 10020);
  ErrClear(err_);
  ASSERT_EQ(XmlStoreSetCollectionId(store_, "C", err_), 1);
  EXPECT_EQ(XmlStoreSetAttribute(store_, "v", 1, 0, 0, err_), 0);
  ExpectError(kConstraint, 10075);
}

TEST_P(XmlStoreTest, WithoutACurrentSessionNoStoreOpens) {
  SessionActivateContext(nullptr);
  EXPECT_EQ(XmlStoreOpen(&store_, xml_store_kind::kClientConfig, nullptr, nullptr, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0x7200007Cu);
}

}  // namespace
