// The update client (unit 0x2000): one per application. It holds the machine's host id and
// OS version text, the client configuration store ("update.xml": Collection "Client", id
// "Default") and the publisher identity that signs the client's requests.
//
// Every operation clears the error record on entry and returns 1 or 0; a missing argument
// is 0x70000001. Text getters hand out a new copy that the caller frees. Out pointers are set
// to none first and stay none on failure.
#pragma once

#include "client/records.h"

struct ErrorRecord;
struct IdentityData;

// A new client: the client configuration store opened, the OS version read, the host id
// taken from the store (group "HostID", attribute "id"), else made from the session's custom
// host id (type 8), else from the first network adapter's address (type 3), as "<type>:<text>".
// A host id made here reaches the store at the first registration or attribute write.
int ClientCreate(UpdateClient** out, ErrorRecord* err);
// Frees the client and nulls *client; its identity is released and its current product, if
// any, unlinked (neither is destroyed). The result is that of closing the store.
int ClientDestroy(UpdateClient** client, ErrorRecord* err);

int ClientGetHostId(const UpdateClient* client, char** out, ErrorRecord* err);
int ClientGetOsVersion(const UpdateClient* client, char** out, ErrorRecord* err);

// Attaches `identity` for the client's requests. The client counts itself in the identity's
// reference count, so that the identity cannot be destroyed under it, and releases the
// identity attached before.
int ClientSetIdentity(UpdateClient* client, IdentityData* identity, ErrorRecord* err);
// The attached identity (not a copy); none attached is 0x60000008.
int ClientGetIdentity(const UpdateClient* client, IdentityData** out, ErrorRecord* err);

// Writes Client/Default/group/attribute (the host id first, when it is not stored yet). An
// empty value counts as missing.
int ClientSetAttribute(UpdateClient* client, const char* group, const char* attribute,
                       const char* value, ErrorRecord* err);
// Reads Client/Default/group/attribute; a missing attribute fails with the store's error.
int ClientGetAttribute(UpdateClient* client, const char* group, const char* attribute, char** out,
                       ErrorRecord* err);

// Writes the host id into the client configuration unless the store already holds it; 1 when
// nothing needed writing.
int ClientSyncStore(UpdateClient* client, ErrorRecord* err);
// ClientSyncStore, then the same for the OS version (group "MachineOS", attribute "version").
int ClientSyncMachineOs(UpdateClient* client, ErrorRecord* err);
