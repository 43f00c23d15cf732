// The crypto context with the built-in algorithms (unit 13): the CryptoAPI providers of
// capi_providers.h, registered as digests "SHA1", "MD5"; MACs "HmacSHA1", "HmacMD5";
// signatures "RSAWithSHA1", "RSAWithSHA256", "RSAWithSHA512"; ciphers "AES/CBC/PKCS5Padding",
// "AES/ECB/NoPadding".
#pragma once

struct CryptoContext;
struct ErrorRecord;

int CryptoCtxCreate(CryptoContext** out, ErrorRecord* err);
