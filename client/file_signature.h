// The publisher-signature check of a downloaded file: is its signature valid and trusted,
// and is its signer the publisher the item names.
//
// Both take the file's path as UTF-8 text; a path whose UTF-16 form needs more than 256
// units with its NUL (or that is not valid UTF-8) fails the check. They record no error:
// the caller reports the failed check.
#pragma once

// 1 when the file's publisher signature is valid and chains to a trusted root. Any other
// verdict is 0 and writes one line to the standard output saying why.
int VerifyFileSignature(const char* path);

// 1 when the simple display name of the signer of the file's signature, as UTF-8 within
// 256 bytes with its NUL, equals `expected_name` byte for byte. The signature is not
// verified here: call VerifyFileSignature first. A name too long for the buffer never
// matches.
int SignerNameMatches(const char* path, const char* expected_name);
