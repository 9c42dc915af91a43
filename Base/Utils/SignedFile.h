#pragma once
// The check of a data file that comes with a signature file (the audio
// auto-configuration file "audioautoconfig.xml" and its
// "audioautoconfig.shash"): the signature is the RSA private-key operation
// over the bare 32-byte SHA-256 digest of the data file, PKCS #1 v1.5 block
// type 1 padding, no DigestInfo around the digest. It is exactly as long as
// the key's modulus.
//
// The public key is not built in: the caller passes the PEM text of an RSA
// public key (SubjectPublicKeyInfo, "-----BEGIN PUBLIC KEY-----"), taken from
// the program's settings or installation data.
//
// Nothing is logged; every failure answers false. Any thread.

#include "libs/gp/String.h"

#include <cstdint>
#include <vector>

// SHA-256 of the whole file, read in blocks of 1024 bytes. False when the
// file cannot be opened or read.
bool sha256OfFile(const Hcy::GP::String& path, std::vector<uint8_t>& digest);

// True only when the signature file holds a valid signature of the data
// file's digest by the key's owner.
bool verifySignedFile(const Hcy::GP::String& dataPath, const char* publicKeyPem,
                      const Hcy::GP::String& signaturePath);

// Reads the data file once, checks the signature over exactly those bytes
// and hands them back, so the caller parses what was verified (the file
// could be replaced between a check and a second read). `contents` is filled
// only on success. Files above 64 MiB are refused.
bool readSignedFile(const Hcy::GP::String& dataPath, const char* publicKeyPem,
                    const Hcy::GP::String& signaturePath, std::vector<uint8_t>& contents);

// The check itself over bytes in memory.
bool verifySignature(const uint8_t* data, size_t length, const char* publicKeyPem,
                     const uint8_t* signature, size_t signatureLength);
