// The crypto context with the built-in algorithms (unit 13): the CryptoAPI providers of
// capi_providers.h, registered as digests "SHA1", "MD5"; MACs "HmacSHA1", "HmacMD5";
// signatures "RSAWithSHA1", "RSAWithSHA256", "RSAWithSHA512"; ciphers "AES/CBC/PKCS5Padding",
// "AES/ECB/NoPadding".
#pragma once

struct CryptoContext;
struct ErrorRecord;

// The identity argument is accepted and not used.
int CryptoCtxCreate(CryptoContext** out, const void* identity, ErrorRecord* err);
