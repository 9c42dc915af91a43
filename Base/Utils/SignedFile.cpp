/*
 * Checks a file against a detached RSA signature and hands out its contents only when the two
 * match. readSignedFile loads both files into memory under size limits, then verifySignature
 * compares the data's SHA-256 digest with the one recovered from the signature by the public key.
 * verifySignedFile takes the same path and drops the contents. sha256OfFile stands apart: it
 * hashes a file block by block, with no size limit. Failures come back as a plain false, without a
 * reason.
 */
#include "Base/Utils/SignedFile.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr size_t kMaxDataFile = 64u * 1024u * 1024u;
// Far above any RSA modulus in use (16384 bits = 2048 bytes).
constexpr size_t kMaxSignatureFile = 64u * 1024u;

struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Null both when the path has no native form and when the open fails. Binary mode keeps the bytes
// as they are on disk, which the digest depends on.
FilePtr openForReading(const Hcy::GP::String& path)
{
    std::string native = Hcy::GP::pathToNative(path);
    if (native.empty()) return nullptr;
    return FilePtr(std::fopen(native.c_str(), "rb"));
}

// Reads the whole file; false when it cannot be read or exceeds the limit.
bool readWhole(const Hcy::GP::String& path, size_t limit, std::vector<uint8_t>& out)
{
    out.clear();
    FilePtr f = openForReading(path);
    if (!f) return false;
    uint8_t block[4096];
    for (;;) {
        size_t n = std::fread(block, 1, sizeof block, f.get());
        if (n > 0) {
            // Tested before the insert, so `out` never outgrows the limit. With a limit of 65536,
            // sixteen full blocks pass and one more byte is refused; `out` then still holds the
            // part read.
            if (out.size() + n > limit) return false;
            out.insert(out.end(), block, block + n);
        }
        // A short read means the end of the file or an error; ferror below tells them apart.
        if (n < sizeof block) break;
    }
    return !std::ferror(f.get());
}

bool sha256(const uint8_t* data, size_t length, uint8_t digest[32])
{
    unsigned int len = 0;
    return EVP_Digest(data, length, digest, &len, EVP_sha256(), nullptr) == 1 && len == 32;
}

} // namespace

// `digest` is empty after any failure and holds 32 bytes after success, also for an empty file.
bool sha256OfFile(const Hcy::GP::String& path, std::vector<uint8_t>& digest)
{
    digest.clear();
    FilePtr f = openForReading(path);
    if (!f) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
    uint8_t block[1024];
    for (;;) {
        size_t n = std::fread(block, 1, sizeof block, f.get());
        if (n > 0 && EVP_DigestUpdate(ctx.get(), block, n) != 1) return false;
        if (n < sizeof block) break;
    }
    if (std::ferror(f.get())) return false;
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out, &len) != 1 || len != 32) return false;
    digest.assign(out, out + len);
    return true;
}

bool verifySignature(const uint8_t* data, size_t length, const char* publicKeyPem, const uint8_t* signature,
                     size_t signatureLength)
{
    if (!publicKeyPem || !signature || signatureLength == 0) return false;
    uint8_t digest[32];
    // An empty vector may give a null data(), so null is hashed as an empty message whatever
    // `length` says.
    if (!sha256(data ? data : reinterpret_cast<const uint8_t*>(""), data ? length : 0, digest)) return false;

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem, -1), BIO_free);
    if (!bio) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                            EVP_PKEY_free);
    if (!key || EVP_PKEY_is_a(key.get(), "RSA") != 1) return false;
    // The block must fill the modulus exactly: no trailing or missing bytes.
    if (signatureLength != size_t(EVP_PKEY_get_size(key.get()))) return false;

    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1) return false;
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) return false;
    // No digest is set: the recovered block is the bare digest. It must be
    // exactly 32 bytes; a DigestInfo-wrapped signature recovers more.
    uint8_t recovered[16384 / 8];
    size_t recoveredLength = sizeof recovered;
    if (EVP_PKEY_verify_recover(ctx.get(), recovered, &recoveredLength, signature, signatureLength) != 1)
        return false;
    // The length is tested first, so bytes of `recovered` that were never written are not
    // compared.
    return recoveredLength == 32 && CRYPTO_memcmp(recovered, digest, 32) == 0;
}

bool readSignedFile(const Hcy::GP::String& dataPath, const char* publicKeyPem, const Hcy::GP::String& signaturePath,
                    std::vector<uint8_t>& contents)
{
    std::vector<uint8_t> data, signature;
    if (!readWhole(dataPath, kMaxDataFile, data)) return false;
    if (!readWhole(signaturePath, kMaxSignatureFile, signature)) return false;
    if (!verifySignature(data.data(), data.size(), publicKeyPem, signature.data(), signature.size())) return false;
    // Moved only after the check, so a failure leaves the caller's `contents` untouched. The
    // buffer handed out is the very one verified; the file is not read again.
    contents = std::move(data);
    return true;
}

bool verifySignedFile(const Hcy::GP::String& dataPath, const char* publicKeyPem, const Hcy::GP::String& signaturePath)
{
    // The data file is still read whole, so the 64 MiB limit applies here too.
    std::vector<uint8_t> contents;
    return readSignedFile(dataPath, publicKeyPem, signaturePath, contents);
}
