/*
 * Builds an RSA certificate authority and a localhost server certificate in memory and hands them
 * out as DER bytes. TestAuthority runs the whole chain while its members initialise: it makes the
 * authority's key, signs the authority with it, makes the server's key, then has the authority
 * sign the server certificate. makeCertificate fills in and signs each certificate, and the derOf
 * overloads encode the results.
 */
#pragma once
// A certificate authority, and a server certificate it issued, made by the
// test with OpenSSL: nothing is read from disk, nothing outlives the test.

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestRsaKey.h"

namespace NetTest {

using CertificatePtr = std::unique_ptr<X509, decltype(&X509_free)>;

inline std::vector<uint8_t> derOf(X509* certificate)
{
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it must go back through
    // OPENSSL_free. A result of zero or less gives an empty vector.
    unsigned char* data = nullptr;
    const int n = i2d_X509(certificate, &data);
    std::vector<uint8_t> der(data, data + (n > 0 ? n : 0));
    OPENSSL_free(data);
    return der;
}

// The private key in the DER form of an RSA private key.
inline std::vector<uint8_t> derOf(EVP_PKEY* key)
{
    unsigned char* data = nullptr;
    const int n = i2d_PrivateKey(key, &data);
    std::vector<uint8_t> der(data, data + (n > 0 ? n : 0));
    OPENSSL_free(data);
    return der;
}

inline void addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The "hash" value is computed from the subject's public key and "keyid" is taken from the
    // issuer, so both certificates must be in the context.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    // X509_add_ext stores a copy at the end of the list, so the extension made here is still ours
    // to free.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Issued by `issuer` (self-signed without one); `names` is the subject
// alternative name list ("DNS:localhost,IP:127.0.0.1"), empty for a CA.
inline CertificatePtr makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                                      const std::string& names)
{
    // Shared by all calls, so two certificates of one issuer never carry the same serial number.
    static long serial = 1;
    CertificatePtr certificate(X509_new(), X509_free);
    X509* x = certificate.get();
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME* subject = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                               -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : subject);
    X509* signer = issuer ? issuer : x;
    // The subject key identifier goes in first: a self-signed certificate is its own issuer, and
    // the next line looks the identifier up there.
    addExtension(x, signer, NID_subject_key_identifier, "hash");
    addExtension(x, signer, NID_authority_key_identifier, "keyid:always");
    if (names.empty()) {
        addExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(x, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(x, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(x, signer, NID_ext_key_usage, "serverAuth");
        addExtension(x, signer, NID_subject_alt_name, names.c_str());
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    X509_sign(x, issuer ? issuerKey : key, EVP_sha256());
    return certificate;
}

// A CA and a server certificate for "localhost" and 127.0.0.1.
struct TestAuthority {
    // Members initialise in the order declared, and each certificate uses keys declared above it,
    // so this order must stay.
    TestSupport::KeyPtr caKey = TestSupport::generateKey(2048);
    CertificatePtr ca = makeCertificate(caKey.get(), "Sorvane Test CA", nullptr, nullptr, "");
    TestSupport::KeyPtr serverKey = TestSupport::generateKey(2048);
    CertificatePtr server =
        makeCertificate(serverKey.get(), "localhost", ca.get(), caKey.get(), "DNS:localhost,IP:127.0.0.1");

    std::vector<uint8_t> caDer() const { return derOf(ca.get()); }
    std::vector<uint8_t> serverDer() const { return derOf(server.get()); }
    std::vector<uint8_t> serverKeyDer() const { return derOf(serverKey.get()); }
};

} // namespace NetTest
