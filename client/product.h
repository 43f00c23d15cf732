// The products of an update client (unit 0x2001). A product is registered in the product
// configuration store ("productconfig.xml": Collection "Product" whose id is the product code,
// group "ProductId" with "code", "version", "language" and "platform"); its other groups are
// the application's, and "Server"/"server1" holds the update server's address.
//
// Product codes are kept with the letters a-f in upper case, every other byte as given. A
// language is four characters that read as a non-zero decimal number ("1033", "0409").
//
// Every operation clears the error record on entry (except where said) and returns 1 or 0; a
// missing argument is 0x70000001. Text getters hand out a new copy that the caller frees. Out
// pointers are set to none first and stay none on failure; a failed open or registration
// leaves no product behind. The setters change the object only: the store receives the
// product's values at registration, and code and version again with every attribute written.
#pragma once

#include <cstdint>

#include "client/records.h"

struct ErrorRecord;

// A product registered before. Not registered, or its entry lacks the version, platform or
// language: 0x6000000f. The product does not become the client's current product.
int ProductOpen(Product** out, UpdateClient* client, const char* code, ErrorRecord* err);
// Registers the product, or opens it when it is registered with the same values: a stored
// version, platform or language that differs (compared exactly, in that order) refuses it
// with 0x6000000c, 0x6000000e or 0x6000000d. No language means "1033", no platform the
// machine's; a language that is not four digits is 0x60000001. The client's host id and OS
// version are written with it, and the product becomes the client's current product. Values
// the store holds already are not written again.
int ProductRegister(Product** out, UpdateClient* client, const char* code, const char* version,
                    const char* language, const char* platform, ErrorRecord* err);
// Frees the product with the parts that hang off it and nulls *product; its registration
// stays. The client whose current product it is forgets it; `client` may be null. The result
// is that of closing the store; a part that cannot be freed fails it and keeps the product.
int ProductDestroy(Product** product, UpdateClient* client, ErrorRecord* err);
// Removes the product's registration (a registration already gone is no failure), then
// destroys the product. A null product is a success. When removing or destroying fails, the
// result is 0 and the product is kept, still registered or not as the error tells.
int ProductUnregister(Product** product, UpdateClient* client, ErrorRecord* err);

int ProductGetCode(const Product* product, char** out, ErrorRecord* err);
int ProductSetVersion(Product* product, const char* version, ErrorRecord* err);
// No version: 0x60000005.
int ProductGetVersion(const Product* product, char** out, ErrorRecord* err);
// Null sets "1033"; another text must be a language (0x60000001).
int ProductSetLanguage(Product* product, const char* language, ErrorRecord* err);
// "1033" when none is set; a language read from the store that is not one is 0x60000001.
int ProductGetLanguage(const Product* product, char** out, ErrorRecord* err);
// Null sets the machine's platform.
int ProductSetPlatform(Product* product, const char* platform, ErrorRecord* err);
// The machine's platform when none is set.
int ProductGetPlatform(const Product* product, char** out, ErrorRecord* err);

// Writes Product/<code>/group/attribute, after the product's code and version.
int ProductSetAttribute(Product* product, const char* group, const char* attribute,
                        const char* value, ErrorRecord* err);
// Reads Product/<code>/group/attribute; a missing attribute fails with the store's error.
int ProductGetAttribute(Product* product, const char* group, const char* attribute, char** out,
                        ErrorRecord* err);
int ProductSetServer(Product* product, const char* address, ErrorRecord* err);
int ProductGetServer(Product* product, char** out, ErrorRecord* err);

// The items of the last update response: the product keeps the list it is given.
int ProductAttachUpdateList(UpdateList* list, Product* product, ErrorRecord* err);
// The list; 0 with *out null and nothing recorded when there is none. The error record is not
// cleared.
int ProductGetUpdateList(UpdateList** out, const Product* product, ErrorRecord* err);
// Forgets the list without freeing it.
int ProductDetachUpdateList(Product* product, ErrorRecord* err);

// The usage-data store of the entry named `name` (byte-wise equal), or for null the first
// entry without a name; 0 with *out null when there is none. Records nothing.
int ProductFindStoreEntry(InstrStoreRef** out, const Product* product, const char* name);
