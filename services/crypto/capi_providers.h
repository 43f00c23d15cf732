// The built-in algorithms of the crypto layer over the CryptoAPI stand-in (unit 13): digests
// "SHA1" and "MD5", MACs "HmacSHA1" and "HmacMD5", signatures "RSAWithSHA1",
// "RSAWithSHA256" and "RSAWithSHA512", ciphers "AES/CBC/PKCS5Padding" and
// "AES/ECB/NoPadding"; and how key objects become CryptoAPI keys.
#pragma once

#include <cstdint>
#include <span>

#include "services/crypto/crypto_context.h"

struct ErrorRecord;
struct KeyObject;

// The descriptors of the built-in algorithms, each list in registration order
// (CryptoCtxCreate, default_providers.h).
std::span<const CryptoDescriptor> CapiDigestDescriptors();
std::span<const CryptoDescriptor> CapiMacDescriptors();
std::span<const CryptoDescriptor> CapiSignatureDescriptors();
std::span<const CryptoDescriptor> CapiCipherDescriptors();

// The provider context the named algorithm runs in ("AES", "RSAWithSHA256" and
// "RSAWithSHA512" PROV_RSA_AES, all others PROV_RSA_FULL), acquired on first use and kept.
int CapiContextFor(CapiProviders* providers, const char* name, plat::CryptProvider** out,
                   ErrorRecord* err);

// Imports every candidate of `key` for the algorithm `name`; the last one's handle, or null.
plat::CryptKey* CapiImportKey(CapiProviders* providers, KeyObject* key, const char* name,
                              ErrorRecord* err);

// RSA key blobs from DER: PRIVATEKEYBLOB from a PrivateKeyInfo, PUBLICKEYBLOB from a
// SubjectPublicKeyInfo. *blob comes from the tracked heap; free it with MemWipeFree.
int CapiRsaPrivateBlob(const std::uint8_t* der, std::uint32_t length, std::uint8_t** blob,
                       std::uint32_t* blob_length, ErrorRecord* err);
int CapiRsaPublicBlob(const std::uint8_t* der, std::uint32_t length, std::uint8_t** blob,
                      std::uint32_t* blob_length, ErrorRecord* err);
