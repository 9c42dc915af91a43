/*
 * Checks that a data file is accepted only with a separate signature file holding an RSA signature
 * over the file's bare SHA-256 digest. Each test writes data and signature bytes into the
 * fixture's temporary folder, then hands their paths and a PEM public key to the functions under
 * test. The two key pairs are made once for the suite and shared by the tests, while the folder
 * belongs to a single test.
 */
#include "Base/Utils/SignedFile.h"

#include "tests/support/TempDir.h"
#include "tests/support/TestRsaKey.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using Hcy::GP::String;
using Hcy::GP::W;

namespace {

using TestSupport::digestOf;
using TestSupport::generateKey;
using TestSupport::publicPem;
using TestSupport::signRaw;

class SignedFileTest : public ::testing::Test {
protected:
    // release() gives up the ownership held by generateKey's result, so the raw static pointers
    // own the keys until TearDownTestSuite frees them.
    static void SetUpTestSuite()
    {
        s_key = generateKey(2048).release();
        s_other = generateKey(1024).release();
    }
    static void TearDownTestSuite()
    {
        EVP_PKEY_free(s_key);
        EVP_PKEY_free(s_other);
    }

    String path(const std::string& leaf, const std::string& bytes) { return W(dir.write(leaf, bytes).string()); }

    static EVP_PKEY* s_key;
    static EVP_PKEY* s_other;
    TestSupport::TempDir dir;
};

EVP_PKEY* SignedFileTest::s_key = nullptr;
EVP_PKEY* SignedFileTest::s_other = nullptr;

const std::string kContent = "<?xml version=\"1.0\"?>\n<AUDIOCONFIG><DEVICE NAME=\"x\"/></AUDIOCONFIG>\n";

TEST_F(SignedFileTest, MatchingSignaturePassesAndChangesFail)
{
    ASSERT_NE(s_key, nullptr);
    const std::string pem = publicPem(s_key);
    const std::string sig = signRaw(s_key, digestOf(kContent));
    // An RSA signature is as long as the modulus: 2048 bits / 8 = 256 bytes.
    ASSERT_EQ(sig.size(), 256u);
    String data = path("audioautoconfig.xml", kContent);
    String shash = path("audioautoconfig.shash", sig);
    EXPECT_TRUE(verifySignedFile(data, pem.c_str(), shash));

    std::vector<uint8_t> contents;
    ASSERT_TRUE(readSignedFile(data, pem.c_str(), shash, contents));
    EXPECT_EQ(std::string(contents.begin(), contents.end()), kContent);

    std::string changed = kContent;
    // Index 10 is the 'i' of "version"; 0x69 ^ 0x01 is 0x68, so one letter becomes 'h' and the
    // length stays the same.
    changed[10] ^= 0x01;
    String changedData = path("changed.xml", changed);
    EXPECT_FALSE(verifySignedFile(changedData, pem.c_str(), shash));
    // Three marker bytes: a failing read that cleared the vector would leave size 0, and one that
    // filled it would leave the file's size.
    contents.assign(3, 7);
    EXPECT_FALSE(readSignedFile(changedData, pem.c_str(), shash, contents));
    EXPECT_EQ(contents.size(), 3u); // untouched on failure

    std::string flipped = sig;
    // The length stays 256 bytes, so the refusal has to come from the signature's value and not
    // from its size.
    flipped[100] ^= 0x40;
    EXPECT_FALSE(verifySignedFile(data, pem.c_str(), path("flipped.shash", flipped)));
}

TEST_F(SignedFileTest, FilesWhoseNamesAreNotUtf8AreRead)
{
    ASSERT_NE(s_key, nullptr);
    const std::string pem = publicPem(s_key);
    dir.write("conf\xEF" "g.xml", kContent);
    dir.write("conf\xEF" "g.shash", signRaw(s_key, digestOf(kContent)));
    // 0xEF opens a three-byte UTF-8 sequence that 'g' cannot continue, so the name is not valid
    // UTF-8 and goes through pathFromNative instead of W.
    const String data = Hcy::GP::pathFromNative((dir / "conf\xEF" "g.xml").string());
    const String shash = Hcy::GP::pathFromNative((dir / "conf\xEF" "g.shash").string());
    EXPECT_TRUE(verifySignedFile(data, pem.c_str(), shash));
}

TEST_F(SignedFileTest, BadSignatureFilesAndKeysFail)
{
    const std::string pem = publicPem(s_key);
    const std::string sig = signRaw(s_key, digestOf(kContent));
    String data = path("data.xml", kContent);

    // The signature files are all written while this array is built, before the loop verifies the
    // first one, so each case needs a leaf name of its own. The two length cases give 257 and 255
    // bytes.
    struct Case {
        const char* what;
        String sigPath;
        std::string key;
    } cases[] = {
        {"empty signature", path("empty.shash", ""), pem},
        {"trailing byte", path("trailing.shash", sig + std::string(1, '\0')), pem},
        {"one byte short", path("short.shash", sig.substr(1)), pem},
        {"missing signature", W((dir / "missing.shash").string()), pem},
        {"other key", path("ok.shash", sig), publicPem(s_other)},
        {"garbage key", path("ok2.shash", sig), "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"},
        {"empty key", path("ok3.shash", sig), ""},
        // The usual PKCS #1 form wraps the digest in a DigestInfo; the
        // decoded block is then longer than the bare digest.
        {"DigestInfo form",
         path("info.shash", signRaw(s_key, std::string("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01"
                                                       "\x05\x00\x04\x20",
                                                       19) +
                                               digestOf(kContent))),
         pem},
        // A block that starts with the digest but carries more bytes.
        {"digest with extra bytes", path("extra.shash", signRaw(s_key, digestOf(kContent) + "XY")), pem},
    };
    for (auto& c : cases) EXPECT_FALSE(verifySignedFile(data, c.key.c_str(), c.sigPath)) << c.what;
    // Tested apart from the table because Case::key is a std::string, which cannot hold a null
    // pointer.
    EXPECT_FALSE(verifySignedFile(data, nullptr, path("ok4.shash", sig)));
    EXPECT_FALSE(verifySignedFile(W((dir / "missing.xml").string()), pem.c_str(), path("ok5.shash", sig)));
}

TEST_F(SignedFileTest, EmptyDataFileIsCheckedLikeAnyOther)
{
    // The 1024-bit key gives 128-byte signatures, so passing here also shows that the accepted
    // length follows the key and is not fixed at 256.
    const std::string pem = publicPem(s_other);
    String data = path("empty.xml", "");
    EXPECT_TRUE(verifySignedFile(data, pem.c_str(), path("e.shash", signRaw(s_other, digestOf("")))));
    // A genuine signature, but for the content "x": an empty file must still be compared with what
    // was signed.
    EXPECT_FALSE(verifySignedFile(data, pem.c_str(), path("x.shash", signRaw(s_other, digestOf("x")))));

    std::vector<uint8_t> digest;
    ASSERT_TRUE(sha256OfFile(data, digest));
    EXPECT_EQ(std::string(digest.begin(), digest.end()), digestOf(""));
    // Larger than one read block.
    std::string big(5000, 'q');
    ASSERT_TRUE(sha256OfFile(path("big.bin", big), digest));
    EXPECT_EQ(std::string(digest.begin(), digest.end()), digestOf(big));
    // A missing file is a failure, unlike an empty one, which has a digest.
    EXPECT_FALSE(sha256OfFile(W((dir / "none").string()), digest));
}

} // namespace
