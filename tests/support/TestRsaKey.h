#pragma once
// RSA keys made by a test, and the signatures of the program's signed files:
// the private-key operation over a bare SHA-256 digest with PKCS #1 v1.5
// type 1 padding and no DigestInfo around it (what scripts/
// sign-audioautoconfig writes). Tests sign with keys of their own, never
// with the program's.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <memory>
#include <string>

namespace TestSupport {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// A fresh RSA key of that many bits (null when OpenSSL refuses).
inline KeyPtr generateKey(int bits)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) == 1)
        EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return KeyPtr(key, EVP_PKEY_free);
}

// The public half as PEM text ("-----BEGIN PUBLIC KEY-----").
inline std::string publicPem(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(n));
    BIO_free(bio);
    return pem;
}

// The private-key operation over `block` with PKCS #1 v1.5 type 1 padding
// and no digest wrapping.
inline std::string signRaw(EVP_PKEY* key, const std::string& block)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    size_t len = 0;
    EVP_PKEY_sign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(block.data()), block.size());
    std::string sig(len, '\0');
    EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                  reinterpret_cast<const unsigned char*>(block.data()), block.size());
    sig.resize(len);
    EVP_PKEY_CTX_free(ctx);
    return sig;
}

// The 32 bytes of the SHA-256 digest.
inline std::string digestOf(const std::string& data)
{
    unsigned char d[32];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
    return std::string(reinterpret_cast<char*>(d), 32);
}

} // namespace TestSupport
