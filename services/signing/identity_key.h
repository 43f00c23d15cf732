// The request-signing key (unit 13): the key object made from an identity's key spec, and
// the MAC it keys, with which requests are signed. It takes the key spec's bytes and the kept
// MAC rather than the identity, which owns the kept MAC and so sits above this file.
#pragma once

#include <cstdint>

struct CryptoContext;
struct CryptoMac;
struct ErrorRecord;
struct KeyObject;
struct SigningMacCache;

// The request-signing key, made from a key spec: elements back to back in the message element
// format, tag 1 text = the MAC algorithm name, tag 2 u32 = the key length in bits (a non-zero
// multiple of 8, at most 256, matching the key bytes), tag 3 blob = the key bytes; each
// exactly once, other tags ignored. A spec that is absent (null and 0), malformed or
// inconsistent is 0x70000004; a null context or out pointer, or null bytes of a non-zero
// length, 0x72000003. The key keeps a copy of the key spec until it is freed and refers to
// nothing of the caller's. Unwrap mode 1, without an unwrapping key.
int KeyFromSpec(CryptoContext* context, const std::uint8_t* spec, std::uint32_t length,
                KeyObject** out, ErrorRecord* err);
// The MAC named by the key spec's key, keyed with it; the key is gone on return.
int SigningMacCreate(CryptoContext* context, const std::uint8_t* spec, std::uint32_t length,
                     CryptoMac** out, ErrorRecord* err);

// An identity's request MAC, kept so that the key is read and the MAC set up once rather
// than for every signature: a crypto context and the keyed MAC, behind a lock. Null when it
// cannot be allocated. Freeing it wipes and frees the MAC, its key and the context, and nulls
// *cache.
SigningMacCache* SigningMacCacheCreate();
void SigningMacCacheFree(SigningMacCache** cache);

// Calls `use` with the key spec's signing MAC, ready for data, and returns its result: the kept
// MAC of `cache` under its lock (set up from the key spec when the first call needs it), or a
// MAC made for this call when `cache` is null. A cache serves one key spec: each call hands it
// the spec it was set up from. A MAC whose use failed part way is dropped, so that no data of
// one signature reaches the next. A null `use` is 0x72000003; a bad key spec as KeyFromSpec.
using SigningMacUseFn = int (*)(void* context, CryptoMac* mac, ErrorRecord* err);
int SigningMacUse(SigningMacCache* cache, const std::uint8_t* spec, std::uint32_t length,
                  SigningMacUseFn use, void* context, ErrorRecord* err);
