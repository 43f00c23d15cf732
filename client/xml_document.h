// The XML stores: client configuration, product configuration and product profiles, as
// documents of Collection (name, id), Group (name) and Attribute (name, status) elements
// under the store's root element. Readers run libxml2's push parser with a SAX2 handler
// over the file, 4 bytes first and then pieces of at most 128 bytes, and stop as soon as
// the answer is known (XmlDocFindGroup reads on, to see that the rest parses); writers
// parse the whole file, edit the tree and replace the file whole (StoreFileReplace), so
// that the file holds the old or the new document at every instant. Errors carry unit
// 0x400A.
//
// This file and xml_document.cpp are the only ones of the client that include libxml2; the
// rest of the client sees stores only through these functions.
//
// libxml2 is initialised once for the process and never cleaned up here, so that an
// application that uses it too keeps its state. Store files are parsed without network
// access, DTD loading or entity substitution, and a document with a document type
// declaration is refused: store files never hold one.
#pragma once

#include <cstdint>

#include "client/records.h"

struct ErrorRecord;

// The root element of the XML store of a store type, or null.
const char* XmlDocRootName(std::uint32_t store_type);

// Opens the file and, when it is missing or empty, writes the bare root element into it
// ("<ClientConfig/>", no declaration, no line break). A size that cannot be read fails.
int XmlDocCreateFile(XmlStore* store, ErrorRecord* err);

// The operations of xml_store.h for the XML store types; the store and its selector are
// present (the caller checks them).
int XmlDocCreateCollection(XmlStore* store, ErrorRecord* err);
int XmlDocDeleteCollection(XmlStore* store, ErrorRecord* err);
int XmlDocCollectionExists(XmlStore* store, ErrorRecord* err);
int XmlDocSetAttribute(XmlStore* store, const char* value, std::uint32_t cdata,
                       std::uint32_t status, ErrorRecord* err);
int XmlDocGetAttribute(XmlStore* store, char** value, std::uint32_t* length, std::uint32_t* status,
                       ErrorRecord* err);
int XmlDocDelete(XmlStore* store, ErrorRecord* err);
int XmlDocListGroup(XmlStore* store, XmlStoreResultList** out, ErrorRecord* err);
int XmlDocFindGroup(XmlStore* store, XmlStoreResultList** out, ErrorRecord* err);
int XmlDocListGroups(XmlStore* store, XmlStoreGroupList** out, ErrorRecord* err);
