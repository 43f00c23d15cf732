#include "client/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstring>
#include <string_view>

#include "client/store_file.h"
#include "client/store_results.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"
#include "services/store/store_types.h"

namespace {

constexpr std::uint32_t kOutOfMemory = 0x73000021;
constexpr std::uint32_t kUnknownStorage = 0x730000A1;
constexpr std::uint32_t kNoCollection = 0x730000A2;
constexpr std::uint32_t kCollectionNotCreated = 0x730000A3;
constexpr std::uint32_t kAttributeNotSet = 0x730000A4;
constexpr std::uint32_t kNoAttribute = 0x730000A5;
constexpr std::uint32_t kParseError = 0x730000A6;
constexpr std::uint32_t kStorageError = 0x730000A8;

constexpr ErrorSite kSite{unit::kXmlStorage};

constexpr std::uint16_t kLineBareRoot = 10003;
constexpr std::uint16_t kLineCreateParse = 10012;
constexpr std::uint16_t kLineCreateRefused = 10013;
constexpr std::uint16_t kLineCreateSave = 10014;
constexpr std::uint16_t kLineDeleteCollectionParse = 10016;
constexpr std::uint16_t kLineDeleteCollectionSave = 10017;
constexpr std::uint16_t kLineExistsParser = 10021;
constexpr std::uint16_t kLineExistsReader = 10022;
constexpr std::uint16_t kLineExistsMissing = 10023;
constexpr std::uint16_t kLineGroupsParser = 10031;
constexpr std::uint16_t kLineGroupsReader = 10032;
constexpr std::uint16_t kLineGroupsMissing = 10033;
constexpr std::uint16_t kLineGroupParser = 10052;
constexpr std::uint16_t kLineGroupReader = 10053;
constexpr std::uint16_t kLineSetParse = 10076;
constexpr std::uint16_t kLineSetRefused = 10077;
constexpr std::uint16_t kLineSetSave = 10079;
constexpr std::uint16_t kLineGetEmpty = 10081;
constexpr std::uint16_t kLineGetParser = 10082;
constexpr std::uint16_t kLineGetDeleted = 10083;
constexpr std::uint16_t kLineGetReader = 10084;
constexpr std::uint16_t kLineGetNoValue = 10085;
constexpr std::uint16_t kLineDeleteMissing = 10101;
constexpr std::uint16_t kLineDeleteSave = 10102;

constexpr std::uint32_t kStatusDeleted = 2;
constexpr std::uint32_t kStatusMax = 3;
constexpr std::uint32_t kFirstPiece = 4;
// The file is read and handed to the parser in blocks of this size: the push parser costs
// more for each piece it is handed, and stops within a block as soon as the reader is done.
constexpr std::uint32_t kReadBlock = 4096;

constexpr char kCollection[] = "Collection";
constexpr char kGroup[] = "Group";
constexpr char kAttribute[] = "Attribute";
constexpr char kName[] = "name";
constexpr char kId[] = "id";
constexpr char kStatus[] = "status";

// The bare root of a new file is written into a buffer of this size.
constexpr std::uint32_t kBareRootMax = 64;

constexpr bool RootsFitTheBareRoot() {
  for (const StoreTypeRow& row : kStoreTypes) {
    if (row.root_element == nullptr) continue;
    std::uint32_t length = 0;
    while (row.root_element[length] != '\0') ++length;
    if (length + 3 > kBareRootMax) return false;  // "<", the name, "/>"
  }
  return true;
}
static_assert(RootsFitTheBareRoot(), "every root element fits in the bare root's buffer");

// No network, no DTD, no entities replaced; errors go to the handler below, not stderr.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void IgnoreError(void* /*user*/, xmlErrorPtr /*error*/) {}

void InitLibxml() {
  // Once for the process: cleaning up would take an application's own parser state with it.
  static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialised;
}

const xmlChar* X(const char* text) {
  return reinterpret_cast<const xmlChar*>(text);
}
const char* C(const xmlChar* text) {
  return reinterpret_cast<const char*>(text);
}

bool Same(const xmlChar* a, const char* b) {
  return a != nullptr && b != nullptr && std::strcmp(C(a), b) == 0;
}

// The digit rule of the readers: "1" is 1, "2" is 2, anything else 0.
std::uint32_t StatusOfDigit(char digit) {
  return digit == '1' ? 1 : digit == '2' ? 2 : 0;
}

// Whether `text` is UTF-8 made only of characters that XML 1.0 text may hold. libxml2
// writes other bytes as they are, and the store would no longer parse.
bool IsXmlText(const char* text) {
  if (text == nullptr) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    std::uint32_t c = *p;
    int extra = 0;
    if (c < 0x80) {
      if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) return false;
      ++p;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      c &= 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      c &= 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      c &= 0x07;
      extra = 3;
    } else {
      return false;
    }
    ++p;
    for (int i = 0; i < extra; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      c = c << 6 | (*p & 0x3F);
    }
    constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE ||
        c == 0xFFFF) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Readers

enum ReaderMode : std::uint32_t {
  kModeGet = 0,
  kModeExists = 1,
  kModeListGroup = 2,
  kModeListGroups = 3,
};

// A growing text on the tracked heap.
struct Text {
  char* bytes;
  std::uint32_t length;
  std::uint32_t capacity;
};

bool Append(Text* text, const xmlChar* chars, int count) {
  if (count <= 0) return true;
  const auto add = static_cast<std::uint32_t>(count);
  if (text->length + add + 1 > text->capacity) {
    std::uint64_t capacity = text->capacity == 0 ? 64 : text->capacity;
    while (capacity < static_cast<std::uint64_t>(text->length) + add + 1) capacity *= 2;
    if (capacity > UINT32_MAX) return false;
    auto* bigger = static_cast<char*>(TrackedAlloc(static_cast<std::uint32_t>(capacity), nullptr));
    if (bigger == nullptr) return false;
    if (text->length != 0) std::memcpy(bigger, text->bytes, text->length);
    TrackedFree(text->bytes);
    text->bytes = bigger;
    text->capacity = static_cast<std::uint32_t>(capacity);
  }
  std::memcpy(text->bytes + text->length, chars, add);
  text->length += add;
  text->bytes[text->length] = '\0';
  return true;
}

// The state of one SAX pass.
struct XmlStoreReader {
  std::uint32_t root_kind;  // the root's client store kind + 1; 0 not seen
  std::uint32_t mode;
  const XmlStoreSelector* selector;
  std::uint32_t depth;
  std::uint32_t done;
  std::uint32_t in_collection;
  XmlStoreGroupList** groups;  // mode 3: the caller's holder
  std::uint32_t in_group;
  XmlStoreResultList** group;  // mode 2: the caller's holder
  XmlStoreResultList* current_group;
  XmlStoreResult* current;  // modes 2 and 3: the Attribute being read
  Text current_value;
  std::uint32_t current_listed;
  std::uint32_t name_matched;  // mode 0
  Text* value;                 // mode 0: the caller's value
  std::uint32_t status_seen;   // mode 0
  char status_digit;           // mode 0: the first character of the status text
  std::uint32_t named;         // mode 0: the current Attribute's name is the one selected
  std::uint32_t error;
  xmlParserCtxtPtr parser;
  std::uint32_t whole;    // the pass goes on after the answer, to see that the rest parses
  std::uint32_t stopped;  // the parser was stopped
};

void Stop(XmlStoreReader* reader) {
  reader->done = 1;
  reader->stopped = 1;
  if (reader->parser != nullptr) xmlStopParser(reader->parser);
}

// The answer is complete; the events that follow are not looked at.
void Answered(XmlStoreReader* reader) {
  if (reader->whole) {
    reader->done = 1;
  } else {
    Stop(reader);
  }
}

void Fail(XmlStoreReader* reader, std::uint32_t code) {
  if (reader->error == 0) reader->error = code;
  Stop(reader);
}

// Ends the Attribute being read: a result that never got text is not listed and goes.
void DropCurrent(XmlStoreReader* reader) {
  if (reader->current != nullptr && !reader->current_listed) FreeAttributeResult(reader->current);
  reader->current = nullptr;
  reader->current_listed = 0;
  reader->current_value = Text{};
}

// With entities not substituted, libxml2 hands an attribute value over with every reference
// replaced by its character, except that an '&' (written "&amp;", "&#38;" or "&#x26;") stays
// the reference "&#38;", so that every '&' it hands over begins one. Text content arrives
// with '&' itself.
constexpr std::string_view kAmpersandRef = "&#38;";

// The character of an attribute value that begins at `*at`; moves `*at` past it.
char NextOfValue(std::string_view raw, std::size_t* at) {
  const char c = raw[*at];
  const bool ref = c == '&' && raw.compare(*at, kAmpersandRef.size(), kAmpersandRef) == 0;
  *at += ref ? kAmpersandRef.size() : 1;
  return c;
}

// Whether the attribute value as libxml2 hands it over reads `text`.
bool ValueIs(std::string_view raw, const char* text) {
  if (text == nullptr) return false;
  for (std::size_t at = 0; at < raw.size(); ++text) {
    if (NextOfValue(raw, &at) != *text) return false;
  }
  return *text == '\0';
}

// A copy of the attribute value as the text it stands for.
char* CopyValue(std::string_view raw) {
  auto* copy =
      static_cast<char*>(TrackedAlloc(static_cast<std::uint32_t>(raw.size()) + 1, nullptr));
  if (copy == nullptr) return nullptr;
  const void* ampersand = std::memchr(raw.data(), '&', raw.size());
  std::size_t length =
      ampersand == nullptr
          ? raw.size()
          : static_cast<std::size_t>(static_cast<const char*>(ampersand) - raw.data());
  std::memcpy(copy, raw.data(), length);
  for (std::size_t at = length; at < raw.size();) copy[length++] = NextOfValue(raw, &at);
  copy[length] = '\0';
  return copy;
}

// SAX2 hands attributes over as {localname, prefix, URI, value, end} each.
struct AttributeView {
  const xmlChar** at;
  int count;

  const xmlChar* LocalName(int i) const { return at[5 * i]; }
  bool Plain(int i) const { return at[5 * i + 1] == nullptr; }
  std::string_view Value(int i) const {
    return {C(at[5 * i + 3]), static_cast<std::size_t>(at[5 * i + 4] - at[5 * i + 3])};
  }
  // The value of the attribute `name` without a namespace; absent: false.
  bool Find(const char* name, std::string_view* value) const {
    for (int i = 0; i < count; ++i) {
      if (Plain(i) && Same(LocalName(i), name)) {
        *value = Value(i);
        return true;
      }
    }
    return false;
  }
  bool Is(const char* name, const char* expected) const {
    std::string_view value;
    return expected != nullptr && Find(name, &value) && ValueIs(value, expected);
  }
};

void OnAttributeElement(XmlStoreReader* reader, const AttributeView& attributes) {
  if (reader->mode == kModeGet) {
    reader->named = 0;
    // A status counts only after the selected name, as the writers put them.
    for (int i = 0; i < attributes.count; ++i) {
      if (!attributes.Plain(i)) continue;
      if (!reader->name_matched && Same(attributes.LocalName(i), kName)) {
        const char* selected = reader->selector->attribute_name;
        reader->named = ValueIs(attributes.Value(i), selected);
        reader->name_matched = reader->named;
      } else if (reader->name_matched && Same(attributes.LocalName(i), kStatus)) {
        const std::string_view status = attributes.Value(i);
        reader->status_digit = status.empty() ? '\0' : status[0];
        reader->status_seen = 1;
        reader->name_matched = 0;
      }
    }
    return;
  }
  DropCurrent(reader);
  auto* result = static_cast<XmlStoreResult*>(TrackedAllocZero(sizeof(XmlStoreResult), nullptr));
  if (result == nullptr) return Fail(reader, kOutOfMemory);
  reader->current = result;
  std::string_view value;
  if (attributes.Find(kName, &value) && (result->name = CopyValue(value)) == nullptr) {
    return Fail(reader, kOutOfMemory);
  }
  if (attributes.Find(kStatus, &value) && !value.empty()) result->status = StatusOfDigit(value[0]);
}

void StartElement(void* user, const xmlChar* localname, const xmlChar* /*prefix*/,
                  const xmlChar* uri, int /*nb_namespaces*/, const xmlChar** /*namespaces*/,
                  int nb_attributes, int /*nb_defaulted*/, const xmlChar** attributes) {
  auto* reader = static_cast<XmlStoreReader*>(user);
  ++reader->depth;
  if (reader->done) return;
  if (reader->root_kind == 0) {
    // Every XML store's root is taken, whatever the store.
    for (const StoreTypeRow& row : kStoreTypes) {
      if (uri == nullptr && row.root_element != nullptr && Same(localname, row.root_element)) {
        reader->root_kind = row.client_kind + 1;
      }
    }
    if (reader->root_kind == 0) Fail(reader, kUnknownStorage);
    return;
  }
  // Elements in a namespace are not store elements.
  if (uri != nullptr) return;
  const AttributeView view{attributes, nb_attributes};
  const XmlStoreSelector* selector = reader->selector;
  switch (reader->depth) {
    case 2:
      if (reader->in_collection || !Same(localname, kCollection) ||
          !view.Is(kId, selector->collection_id)) {
        return;
      }
      if (reader->mode == kModeExists) return Answered(reader);
      reader->in_collection = 1;
      if (reader->mode == kModeListGroups && *reader->groups == nullptr &&
          !CreateGroupList(reader->groups, nullptr)) {
        return Fail(reader, kOutOfMemory);
      }
      return;
    case 3: {
      if (!reader->in_collection || reader->in_group || !Same(localname, kGroup)) return;
      std::string_view name;
      if (reader->mode == kModeListGroups) {
        if (!view.Find(kName, &name)) return;
        XmlStoreResultList* list = nullptr;
        char* copy = CopyValue(name);
        const bool made = copy != nullptr && CreateResultList(copy, &list, nullptr);
        TrackedFree(copy);
        if (!made) return Fail(reader, kOutOfMemory);
        if (!PushGroupResult(*reader->groups, list, nullptr)) {
          FreeGroupResult(&list, nullptr);
          return Fail(reader, kOutOfMemory);
        }
        reader->current_group = list;
      } else {
        if (!view.Is(kName, selector->group_name)) return;
        if (reader->mode == kModeListGroup && *reader->group == nullptr) {
          if (!CreateResultList(selector->group_name, reader->group, nullptr)) {
            return Fail(reader, kOutOfMemory);
          }
          reader->current_group = *reader->group;
        }
      }
      reader->in_group = 1;
      return;
    }
    case 4:
      if (reader->in_collection && reader->in_group && Same(localname, kAttribute)) {
        OnAttributeElement(reader, view);
      }
      return;
    default:
      return;
  }
}

void Characters(void* user, const xmlChar* chars, int count) {
  auto* reader = static_cast<XmlStoreReader*>(user);
  if (reader->done) return;
  if (reader->mode == kModeGet) {
    if (reader->named && !Append(reader->value, chars, count)) Fail(reader, kOutOfMemory);
    return;
  }
  XmlStoreResult* result = reader->current;
  if (result == nullptr || result->name == nullptr) return;
  if (!Append(&reader->current_value, chars, count)) return Fail(reader, kOutOfMemory);
  result->value = reader->current_value.bytes;
  result->value_length = reader->current_value.length;
  // Listed with its first text, once.
  if (!reader->current_listed) {
    if (reader->current_group == nullptr ||
        !PushAttributeResult(reader->current_group, result, nullptr)) {
      return Fail(reader, kOutOfMemory);
    }
    reader->current_listed = 1;
  }
}

void EndElement(void* user, const xmlChar* /*localname*/, const xmlChar* /*prefix*/,
                const xmlChar* /*uri*/) {
  auto* reader = static_cast<XmlStoreReader*>(user);
  const std::uint32_t depth = reader->depth;
  if (reader->depth > 0) --reader->depth;
  if (reader->done) return;
  switch (depth) {
    case 2:
      if (reader->mode == kModeListGroups && reader->in_collection) return Answered(reader);
      reader->in_collection = 0;
      return;
    case 3:
      if (reader->mode == kModeListGroup && reader->in_group) return Answered(reader);
      reader->in_group = 0;
      reader->current_group = reader->mode == kModeListGroup ? *reader->group : nullptr;
      return;
    case 4:
      reader->name_matched = 0;
      reader->named = 0;
      DropCurrent(reader);
      return;
    default:
      return;
  }
}

// A document type declaration never belongs to a store file; what it could declare is not
// looked at.
void RefuseDoctype(void* user, const xmlChar* /*name*/, const xmlChar* /*external_id*/,
                   const xmlChar* /*system_id*/) {
  Fail(static_cast<XmlStoreReader*>(user), kParseError);
}

xmlSAXHandler MakeHandler() {
  xmlSAXHandler handler{};
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = StartElement;
  handler.endElementNs = EndElement;
  handler.characters = Characters;
  handler.internalSubset = RefuseDoctype;
  handler.serror = IgnoreError;
  return handler;
}

struct ReaderLines {
  std::uint16_t parser;
  std::uint16_t reader;
};

// Runs the SAX pass of `reader` over the store's file. 1 when the pass ran to its end (the
// reader may hold an error); 0 when the file could not be read or the parser not made, with
// the error recorded.
int RunReader(XmlStore* store, XmlStoreReader* reader, ReaderLines lines, ErrorRecord* err) {
  std::uint32_t size = 0;
  if (!StoreFileSize(store, &size, err)) return 0;
  std::uint8_t block[kReadBlock];
  const std::uint32_t first = size < kFirstPiece ? size : kFirstPiece;
  if (!store->io.seek(store->file, 0, kSeekStart, err) ||
      !store->io.read(store->file, block, first, err)) {
    return 0;
  }
  InitLibxml();
  xmlSAXHandler handler = MakeHandler();
  xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(
      &handler, reader, reinterpret_cast<char*>(block), static_cast<int>(first), nullptr);
  if (parser == nullptr) {
    return kSite.Callout(kParseError, lines.parser, err);
  }
  xmlCtxtUseOptions(parser, kParseOptions);
  reader->parser = parser;
  std::uint32_t remaining = size - first;
  int result = 1;
  while (remaining > 0 && !reader->stopped) {
    const std::uint32_t count = remaining < kReadBlock ? remaining : kReadBlock;
    if (!store->io.read(store->file, block, count, err)) {
      result = 0;
      break;
    }
    remaining -= count;
    xmlParseChunk(parser, reinterpret_cast<char*>(block), static_cast<int>(count), 0);
    if (!parser->wellFormed && !reader->stopped) Fail(reader, kParseError);
  }
  // Unless the pass stopped at its answer, the document must be whole.
  if (result && !reader->stopped) {
    xmlParseChunk(parser, nullptr, 0, 1);
    if (!parser->wellFormed && !reader->stopped) Fail(reader, kParseError);
  }
  reader->parser = nullptr;
  xmlFreeParserCtxt(parser);
  DropCurrent(reader);
  return result;
}

// Opens the file for a reader; an empty file ends the reading with 0 (recorded by the caller).
int OpenForReading(XmlStore* store, bool* empty, ErrorRecord* err) {
  *empty = false;
  if (!StoreFileOpen(store, err)) return 0;
  std::uint32_t size = 0;
  if (!StoreFileSize(store, &size, err)) {
    StoreFileClose(store, err);
    return 0;
  }
  if (size == 0) {
    *empty = true;
    StoreFileClose(store, err);
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------
// Writers

xmlDocPtr ParseStoreText(const char* text, std::uint32_t size) {
  InitLibxml();
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  if (parser == nullptr) return nullptr;
  parser->sax->serror = IgnoreError;
  xmlDocPtr doc =
      xmlCtxtReadMemory(parser, text, static_cast<int>(size), nullptr, nullptr, kParseOptions);
  const bool whole = doc != nullptr && parser->wellFormed && doc->intSubset == nullptr &&
                     doc->extSubset == nullptr;
  xmlFreeParserCtxt(parser);
  if (!whole) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  return doc;
}

// The value of a plain attribute of `node` equals `expected`.
bool PropIs(xmlNodePtr node, const char* name, const char* expected) {
  if (expected == nullptr) return false;
  for (xmlAttrPtr prop = node->properties; prop != nullptr; prop = prop->next) {
    if (prop->ns != nullptr || !Same(prop->name, name)) continue;
    xmlNodePtr text = prop->children;
    if (text == nullptr) return *expected == '\0';
    if (text->next == nullptr && text->type == XML_TEXT_NODE) return Same(text->content, expected);
    xmlChar* joined = xmlNodeListGetString(node->doc, text, 1);
    const bool same = Same(joined, expected) || (joined == nullptr && *expected == '\0');
    xmlFree(joined);
    return same;
  }
  return false;
}

bool IsElement(xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->ns == nullptr && Same(node->name, name);
}

// The first child element `name` of `parent` whose `attribute` equals `value`.
xmlNodePtr FindChild(xmlNodePtr parent, const char* name, const char* attribute,
                     const char* value) {
  if (parent == nullptr) return nullptr;
  for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
    if (IsElement(child, name) && PropIs(child, attribute, value)) return child;
  }
  return nullptr;
}

// The digit of the status attribute as the writers compare it: "0" to "3", or 0.
std::uint32_t StoredStatus(xmlNodePtr node) {
  for (xmlAttrPtr prop = node->properties; prop != nullptr; prop = prop->next) {
    if (prop->ns != nullptr || !Same(prop->name, kStatus)) continue;
    const xmlChar* text = prop->children != nullptr ? prop->children->content : nullptr;
    if (text != nullptr && text[0] >= '0' && text[0] <= '0' + kStatusMax) return text[0] - '0';
    return 0;
  }
  return 0;
}

void Remove(xmlNodePtr node) {
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

// Replaces the element's content by one text or CDATA node holding `value` as it is.
bool SetValue(xmlNodePtr node, const char* value, std::uint32_t cdata) {
  while (node->children != nullptr) Remove(node->children);
  const int length = static_cast<int>(std::strlen(value));
  xmlNodePtr content =
      cdata ? xmlNewCDataBlock(node->doc, X(value), length) : xmlNewDocText(node->doc, X(value));
  if (content == nullptr) return false;
  if (xmlAddChild(node, content) == nullptr) {
    xmlFreeNode(content);
    return false;
  }
  return true;
}

struct Edit {
  virtual ~Edit() = default;
  // Edits the document whose root is the store's own (null when it is another); sets
  // *changed when there is something to write. Errors are recorded here.
  virtual int Apply(xmlDocPtr doc, xmlNodePtr root, bool* changed, ErrorRecord* err) = 0;
};

struct WriterSetup {
  int empty_result;  // an empty file ends the operation with this result
  std::uint32_t parse_code;
  std::uint16_t parse_line;
  std::uint16_t save_line;
};

int SaveAndReplace(XmlStore* store, xmlDocPtr doc, std::uint16_t line, ErrorRecord* err) {
  xmlBufferPtr buffer = xmlBufferCreate();
  if (buffer == nullptr) return kSite.Callout(kStorageError, line, err);
  int result = 0;
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", 0);
  if (save != nullptr) {
    const long saved = xmlSaveDoc(save, doc);
    if (xmlSaveClose(save) >= 0 && saved >= 0) {
      result = StoreFileReplace(store, xmlBufferContent(buffer),
                                static_cast<std::uint32_t>(xmlBufferLength(buffer)), err);
    } else {
      kSite.Callout(kStorageError, line, err);
    }
  } else {
    kSite.Callout(kStorageError, line, err);
  }
  xmlBufferFree(buffer);
  return result;
}

// Loads the whole document, applies the edit and, when it changed something, replaces the
// file with the new document. A document that does not parse leaves the file as it is.
int Rewrite(XmlStore* store, const WriterSetup& setup, Edit& edit, ErrorRecord* err) {
  if (!StoreFileOpen(store, err)) return 0;
  std::uint32_t size = 0;
  char* text = nullptr;
  int result = 0;
  if (!StoreFileSize(store, &size, err)) {
    result = 0;
  } else if (size == 0) {
    result = setup.empty_result;
  } else if (StoreFileReadAll(store, size, &text, err)) {
    xmlDocPtr doc = ParseStoreText(text, size);
    if (doc == nullptr) {
      result = kSite.Callout(setup.parse_code, setup.parse_line, err);
    } else {
      xmlNodePtr root = xmlDocGetRootElement(doc);
      const char* root_name = XmlDocRootName(store->store_type);
      if (root != nullptr && !(root->ns == nullptr && Same(root->name, root_name))) root = nullptr;
      bool changed = false;
      result = edit.Apply(doc, root, &changed, err);
      if (result && changed) result = SaveAndReplace(store, doc, setup.save_line, err);
      xmlFreeDoc(doc);
    }
    TrackedFree(text);
  }
  if (!StoreFileClose(store, err)) result = 0;
  return result;
}

xmlNodePtr FindCollection(xmlNodePtr root, const XmlStoreSelector* selector) {
  return FindChild(root, kCollection, kId, selector->collection_id);
}

struct CreateCollectionEdit final : Edit {
  const XmlStoreSelector* selector;
  explicit CreateCollectionEdit(const XmlStoreSelector* s) : selector(s) {}
  int Apply(xmlDocPtr /*doc*/, xmlNodePtr root, bool* changed, ErrorRecord* err) override {
    if (root == nullptr || !IsXmlText(selector->collection_name) ||
        !IsXmlText(selector->collection_id)) {
      return kSite.Callout(kCollectionNotCreated, kLineCreateRefused, err);
    }
    if (FindCollection(root, selector) != nullptr) return 1;
    xmlNodePtr collection = xmlNewChild(root, nullptr, X(kCollection), nullptr);
    if (collection == nullptr ||
        xmlSetProp(collection, X(kName), X(selector->collection_name)) == nullptr ||
        xmlSetProp(collection, X(kId), X(selector->collection_id)) == nullptr) {
      return kSite.Callout(kOutOfMemory, kLineCreateRefused, err);
    }
    *changed = true;
    return 1;
  }
};

struct DeleteCollectionEdit final : Edit {
  const XmlStoreSelector* selector;
  explicit DeleteCollectionEdit(const XmlStoreSelector* s) : selector(s) {}
  int Apply(xmlDocPtr /*doc*/, xmlNodePtr root, bool* changed, ErrorRecord* /*err*/) override {
    if (xmlNodePtr collection = FindCollection(root, selector)) {
      Remove(collection);
      *changed = true;
    }
    return 1;
  }
};

struct SetAttributeEdit final : Edit {
  const XmlStoreSelector* selector;
  const char* value;
  std::uint32_t cdata;
  std::uint32_t status;
  SetAttributeEdit(const XmlStoreSelector* s, const char* v, std::uint32_t c, std::uint32_t st)
      : selector(s), value(v), cdata(c), status(st) {}

  int Refuse(ErrorRecord* err) const {
    return kSite.Callout(kAttributeNotSet, kLineSetRefused, err);
  }
  int OutOfMemory(ErrorRecord* err) const {
    return kSite.Callout(kOutOfMemory, kLineSetRefused, err);
  }

  int Apply(xmlDocPtr /*doc*/, xmlNodePtr root, bool* changed, ErrorRecord* err) override {
    // Nothing is created for a collection that does not exist.
    xmlNodePtr collection = FindCollection(root, selector);
    if (collection == nullptr) return 1;
    if (!IsXmlText(value) || !IsXmlText(selector->group_name) ||
        !IsXmlText(selector->attribute_name)) {
      return Refuse(err);
    }
    char digit[2] = {static_cast<char>('0' + status), '\0'};
    xmlNodePtr group = FindChild(collection, kGroup, kName, selector->group_name);
    if (group == nullptr) {
      group = xmlNewChild(collection, nullptr, X(kGroup), nullptr);
      if (group == nullptr || xmlSetProp(group, X(kName), X(selector->group_name)) == nullptr) {
        return OutOfMemory(err);
      }
      *changed = true;
    }
    xmlNodePtr attribute = FindChild(group, kAttribute, kName, selector->attribute_name);
    if (attribute == nullptr) {
      attribute = xmlNewChild(group, nullptr, X(kAttribute), nullptr);
      if (attribute == nullptr || !SetValue(attribute, value, cdata) ||
          xmlSetProp(attribute, X(kName), X(selector->attribute_name)) == nullptr) {
        return OutOfMemory(err);
      }
      // Statuses 0 and 3 are not written for a new attribute.
      if ((status == 1 || status == kStatusDeleted) &&
          xmlSetProp(attribute, X(kStatus), X(digit)) == nullptr) {
        return OutOfMemory(err);
      }
      *changed = true;
      return 1;
    }
    xmlNodePtr first = attribute->children;
    if (first == nullptr || first->content == nullptr || !Same(first->content, value)) {
      if (!SetValue(attribute, value, cdata)) return OutOfMemory(err);
      *changed = true;
    }
    if (StoredStatus(attribute) != status) {
      if (xmlSetProp(attribute, X(kStatus), X(digit)) == nullptr) return OutOfMemory(err);
      *changed = true;
    }
    return 1;
  }
};

struct DeleteEdit final : Edit {
  const XmlStoreSelector* selector;
  explicit DeleteEdit(const XmlStoreSelector* s) : selector(s) {}
  int Apply(xmlDocPtr /*doc*/, xmlNodePtr root, bool* changed, ErrorRecord* err) override {
    xmlNodePtr target = FindCollection(root, selector);
    if (target != nullptr && selector->group_name != nullptr) {
      target = FindChild(target, kGroup, kName, selector->group_name);
      if (target != nullptr && selector->attribute_name != nullptr) {
        xmlNodePtr group = target;
        target = nullptr;
        // The first child of that name, whatever its element.
        for (xmlNodePtr child = group->children; child != nullptr; child = child->next) {
          if (child->type == XML_ELEMENT_NODE && PropIs(child, kName, selector->attribute_name)) {
            target = child;
            break;
          }
        }
      }
    }
    if (target == nullptr) {
      return kSite.Callout(kNoAttribute, kLineDeleteMissing, err);
    }
    Remove(target);
    *changed = true;
    return 1;
  }
};

}  // namespace

const char* XmlDocRootName(std::uint32_t store_type) {
  const StoreTypeRow* row = StoreTypeRowOf(store_type);
  return row != nullptr ? row->root_element : nullptr;
}

int XmlDocCreateFile(XmlStore* store, ErrorRecord* err) {
  const char* root = XmlDocRootName(store->store_type);
  if (root == nullptr) return kSite.Callout(kUnknownStorage, kLineBareRoot, err);
  if (!StoreFileOpen(store, err)) return 0;
  std::uint32_t size = 0;
  // A size that cannot be read says nothing of the contents: they are left alone.
  int result = StoreFileSize(store, &size, err);
  if (result && size == 0) {
    // "<Root/>", as libxml2 writes a lone empty element.
    char bare[kBareRootMax];
    const std::uint32_t length = PlatStrLen(root);
    bare[0] = '<';
    std::memcpy(bare + 1, root, length);
    std::memcpy(bare + 1 + length, "/>", 2);
    result = StoreFileReplace(store, bare, length + 3, err);
    if (!result) kSite.Callout(kStorageError, kLineBareRoot, err);
  }
  if (!StoreFileClose(store, err)) result = 0;
  return result;
}

int XmlDocCreateCollection(XmlStore* store, ErrorRecord* err) {
  CreateCollectionEdit edit(store->selector);
  return Rewrite(store, {0, kParseError, kLineCreateParse, kLineCreateSave}, edit, err);
}

int XmlDocDeleteCollection(XmlStore* store, ErrorRecord* err) {
  DeleteCollectionEdit edit(store->selector);
  return Rewrite(store, {0, kParseError, kLineDeleteCollectionParse, kLineDeleteCollectionSave},
                 edit, err);
}

int XmlDocSetAttribute(XmlStore* store, const char* value, std::uint32_t cdata,
                       std::uint32_t status, ErrorRecord* err) {
  if (status > kStatusMax) {
    return kSite.Callout(err::kUnexpectedEnum, status, kLineSetRefused, err);
  }
  SetAttributeEdit edit(store->selector, value, cdata, status);
  return Rewrite(store, {0, kParseError, kLineSetParse, kLineSetSave}, edit, err);
}

int XmlDocDelete(XmlStore* store, ErrorRecord* err) {
  DeleteEdit edit(store->selector);
  return Rewrite(store, {1, kNoAttribute, kLineDeleteMissing, kLineDeleteSave}, edit, err);
}

int XmlDocCollectionExists(XmlStore* store, ErrorRecord* err) {
  bool empty = false;
  if (!OpenForReading(store, &empty, err)) return 0;
  XmlStoreReader reader{};
  reader.mode = kModeExists;
  reader.selector = store->selector;
  int result = RunReader(store, &reader, {kLineExistsParser, kLineExistsReader}, err);
  StoreFileClose(store, err);
  if (!result) return 0;
  if (reader.error != 0) return kSite.Callout(reader.error, kLineExistsReader, err);
  if (!reader.done) return kSite.Callout(kNoCollection, kLineExistsMissing, err);
  return 1;
}

int XmlDocGetAttribute(XmlStore* store, char** value, std::uint32_t* length, std::uint32_t* status,
                       ErrorRecord* err) {
  bool empty = false;
  if (!OpenForReading(store, &empty, err)) {
    if (empty) kSite.Callout(kNoAttribute, kLineGetEmpty, err);
    return 0;
  }
  Text text{};
  XmlStoreReader reader{};
  reader.mode = kModeGet;
  reader.selector = store->selector;
  reader.value = &text;
  int result = RunReader(store, &reader, {kLineGetParser, kLineGetReader}, err);
  StoreFileClose(store, err);
  if (result && reader.error != 0) result = kSite.Callout(reader.error, kLineGetReader, err);
  if (result && text.length == 0) {
    result = kSite.Callout(kNoAttribute, kLineGetNoValue, err);
  }
  if (!result) {
    TrackedFree(text.bytes);
    return 0;
  }
  const std::uint32_t found = reader.status_seen ? StatusOfDigit(reader.status_digit) : 0;
  // Deleted: the value is handed out all the same, with the status that says so.
  if (found == kStatusDeleted) kSite.Callout(kNoAttribute, kLineGetDeleted, err);
  *value = text.bytes;
  *length = text.length;
  if (status != nullptr) *status = found;
  return 1;
}

int XmlDocListGroup(XmlStore* store, XmlStoreResultList** out, ErrorRecord* err) {
  bool empty = false;
  if (!OpenForReading(store, &empty, err)) return 0;
  XmlStoreResultList* list = nullptr;
  XmlStoreReader reader{};
  reader.mode = kModeListGroup;
  reader.selector = store->selector;
  reader.group = &list;
  int result = RunReader(store, &reader, {kLineGroupParser, kLineGroupReader}, err);
  StoreFileClose(store, err);
  if (result && reader.error != 0) result = kSite.Callout(reader.error, kLineGroupReader, err);
  if (result && !reader.done) {
    // The group does not exist; freeing a result that never came reports it.
    FreeGroupResult(&list, err);
    return 0;
  }
  if (!result) {
    if (list != nullptr) FreeGroupResult(&list, nullptr);
    return 0;
  }
  *out = list;
  return 1;
}

int XmlDocFindGroup(XmlStore* store, XmlStoreResultList** out, ErrorRecord* err) {
  bool empty = false;
  if (!OpenForReading(store, &empty, err)) return empty ? 1 : 0;
  XmlStoreResultList* list = nullptr;
  XmlStoreReader reader{};
  reader.mode = kModeListGroup;
  reader.selector = store->selector;
  reader.group = &list;
  reader.whole = 1;
  int result = RunReader(store, &reader, {kLineGroupParser, kLineGroupReader}, err);
  StoreFileClose(store, err);
  if (result && reader.error != 0) result = kSite.Callout(reader.error, kLineGroupReader, err);
  if (!result || !reader.done) {
    if (list != nullptr) FreeGroupResult(&list, nullptr);
    return result;
  }
  *out = list;
  return 1;
}

int XmlDocListGroups(XmlStore* store, XmlStoreGroupList** out, ErrorRecord* err) {
  bool empty = false;
  if (!OpenForReading(store, &empty, err)) return 0;
  XmlStoreGroupList* groups = nullptr;
  XmlStoreReader reader{};
  reader.mode = kModeListGroups;
  reader.selector = store->selector;
  reader.groups = &groups;
  int result = RunReader(store, &reader, {kLineGroupsParser, kLineGroupsReader}, err);
  StoreFileClose(store, err);
  if (result && reader.error != 0) result = kSite.Callout(reader.error, kLineGroupsReader, err);
  if (result && !reader.done) {
    result = kSite.Callout(kNoCollection, kLineGroupsMissing, err);
  }
  if (!result) {
    if (groups != nullptr) FreeGroupList(&groups, nullptr);
    return 0;
  }
  *out = groups;
  return 1;
}
