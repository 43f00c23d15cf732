// The request-signing key (unit 13): the key object made from the identity's key spec, and
// the MAC it keys, with which requests are signed.
#pragma once

struct CryptoContext;
struct CryptoMac;
struct ErrorRecord;
struct IdentityData;
struct KeyObject;
struct SigningMacCache;

// The request-signing key, made from the identity's key spec: elements back to back in the
// message element format, tag 1 text = the MAC algorithm name, tag 2 u32 = the key length in
// bits (a non-zero multiple of 8, at most 256, matching the key bytes), tag 3 blob = the key
// bytes; each exactly once, other tags ignored. A spec that is absent, malformed or
// inconsistent is 0x70000004; a null context, identity or out pointer 0x72000003. The key
// keeps a copy of the key spec until it is freed and refers to the identity, which must outlive
// it. Unwrap mode 1, without an unwrapping key.
int KeyFromIdentity(CryptoContext* context, const IdentityData* identity, KeyObject** out,
                    ErrorRecord* err);
// The MAC named by the identity's signing key, keyed with it; the key is gone on return.
int SigningMacCreate(CryptoContext* context, const IdentityData* identity, CryptoMac** out,
                     ErrorRecord* err);

// The identity's request MAC, kept so that the key is read and the MAC set up once rather
// than for every signature: a crypto context and the keyed MAC, behind a lock. Null when it
// cannot be allocated. Freeing it wipes and frees the MAC, its key and the context, and nulls
// *cache.
SigningMacCache* SigningMacCacheCreate();
void SigningMacCacheFree(SigningMacCache** cache);

// Calls `use` with the identity's signing MAC, ready for data, and returns its result: the
// identity's kept MAC under its lock (set up when the first call needs it), or a MAC made for
// this call when the identity keeps none. A MAC whose use failed part way is dropped, so that
// no data of one signature reaches the next. Null arguments are 0x72000003.
using SigningMacUseFn = int (*)(void* context, CryptoMac* mac, ErrorRecord* err);
int SigningMacUse(const IdentityData* identity, SigningMacUseFn use, void* context,
                  ErrorRecord* err);
