/*
 * Wraps OpenSSL for P-256 signing, SHA-256, random bytes and AES-256-GCM sealing, and reports
 * failures as CryptoError. fromPem() lets through only an unencrypted P-256 key, so publicKeyDer()
 * and signEs256() can rely on its curve and point format. sealAesGcm() and openAesGcm() share one
 * layout, nonce then ciphertext then tag, with the lengths from the header. Temporary OpenSSL
 * objects sit in unique pointers, so a throw from fail() frees them on the way out.
 */
#include "Crypto.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <climits>

namespace obrel {

CryptoError::CryptoError(Case errorCase, QString detail) : m_case(errorCase), m_detail(std::move(detail)) {}

QString CryptoError::message() const
{
    switch (m_case) {
    case Case::notPrivateKey: return QStringLiteral("The text is not a PEM private key.");
    case Case::encryptedKey: return QStringLiteral("The private key is protected by a pass phrase.");
    case Case::unsupportedKey: return QStringLiteral("The private key is not a P-256 key.");
    case Case::invalidKeyLength: return QStringLiteral("The symmetric key is not 256 bits long.");
    case Case::authenticationFailed: return QStringLiteral("The sealed data could not be authenticated.");
    // Leaves the switch so that the detail, when there is one, can be appended below.
    case Case::operationFailed: break;
    }
    return m_detail.isEmpty() ? QStringLiteral("A cryptographic operation failed.")
                              : QStringLiteral("A cryptographic operation failed: ") + m_detail;
}

namespace {

// Takes the oldest error from OpenSSL's per-thread queue, then empties the queue so a later
// failure does not report a stale one. With code 0 the message is `what` alone.
[[noreturn]] void fail(const char *what)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    QString detail = QString::fromLatin1(what);
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        detail += QStringLiteral(" (") + QString::fromLatin1(buffer) + QLatin1Char(')');
    }
    throw CryptoError(CryptoError::Case::operationFailed, detail);
}

// Never prompts: an encrypted key fails at once, and we note that it asked.
int refusePassphrase(char *, int, int, void *asked)
{
    *static_cast<bool *>(asked) = true;
    // A negative result makes OpenSSL give up on the key. The flag set above is how fromPem()
    // tells an encrypted key from an unreadable one.
    return -1;
}

// The free function is a template argument, so the deleter carries no state. It must return void,
// which is why the BIO alias uses BIO_free_all and not BIO_free.
template <class T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using Signature = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// Calls the non-const data(), which detaches a shared array before OpenSSL writes into it.
unsigned char *bytes(QByteArray &data) { return reinterpret_cast<unsigned char *>(data.data()); }
const unsigned char *bytes(QByteArrayView data) { return reinterpret_cast<const unsigned char *>(data.data()); }

} // namespace

P256SigningKey P256SigningKey::fromPem(QByteArrayView pemText)
{
    // BIO_new_mem_buf takes an int length, so the upper bound keeps the cast below exact.
    if (pemText.isEmpty() || pemText.size() > INT_MAX) {
        throw CryptoError(CryptoError::Case::notPrivateKey);
    }
    Bio bio(BIO_new_mem_buf(pemText.data(), int(pemText.size())));
    if (!bio) {
        fail("BIO_new_mem_buf");
    }
    bool askedForPassphrase = false;
    EVP_PKEY *raw = PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, &askedForPassphrase);
    // The outcome is judged by `raw` and the flag alone; parser errors left in the queue would
    // otherwise surface in a later fail().
    ERR_clear_error();
    if (!raw) {
        throw CryptoError(askedForPassphrase ? CryptoError::Case::encryptedKey : CryptoError::Case::notPrivateKey);
    }
    // Owns the key from here on, so the throws below free it. Copies of the P256SigningKey share
    // this one key object.
    std::shared_ptr<EVP_PKEY> key(raw, EVP_PKEY_free);
    char group[64] = {};
    size_t groupLength = 0;
    // The type is asked first, since the group name is read only for an EC key. An RSA key stops
    // at the first test, a P-384 key at the name comparison; both end as unsupportedKey.
    if (!EVP_PKEY_is_a(raw, "EC")
        || EVP_PKEY_get_utf8_string_param(raw, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &groupLength) != 1
        || qstrcmp(group, SN_X9_62_prime256v1) != 0) {
        ERR_clear_error();
        throw CryptoError(CryptoError::Case::unsupportedKey);
    }
    // The fingerprint is taken over the uncompressed point, however the file
    // wrote it.
    if (EVP_PKEY_set_utf8_string_param(raw, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                       OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED)
        != 1) {
        fail("EVP_PKEY_set_utf8_string_param");
    }
    return P256SigningKey(std::move(key));
}

QByteArray P256SigningKey::publicKeyDer() const
{
    // With a null output the call only measures the encoding.
    const int length = i2d_PUBKEY(m_key.get(), nullptr);
    if (length <= 0) {
        fail("i2d_PUBKEY");
    }
    QByteArray der(length, Qt::Uninitialized);
    // i2d_PUBKEY moves this pointer past what it wrote, so it gets a separate variable.
    unsigned char *out = bytes(der);
    if (i2d_PUBKEY(m_key.get(), &out) != length) {
        fail("i2d_PUBKEY");
    }
    return der;
}

QByteArray P256SigningKey::signEs256(QByteArrayView message) const
{
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, m_key.get()) != 1) {
        fail("EVP_DigestSignInit");
    }
    // The call with a null buffer gives the largest possible DER size; the second call signs and
    // sets derLength to the real one, which can be smaller.
    size_t derLength = 0;
    if (EVP_DigestSign(context.get(), nullptr, &derLength, bytes(message), size_t(message.size())) != 1) {
        fail("EVP_DigestSign");
    }
    QByteArray der(qsizetype(derLength), Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), bytes(der), &derLength, bytes(message), size_t(message.size())) != 1) {
        fail("EVP_DigestSign");
    }
    // OpenSSL signs in DER; JWS wants r and s padded to 32 bytes each.
    const unsigned char *in = bytes(der);
    // Reads derLength bytes and not der.size(), because the array keeps the upper bound.
    Signature signature(d2i_ECDSA_SIG(nullptr, &in, long(derLength)));
    if (!signature) {
        fail("d2i_ECDSA_SIG");
    }
    QByteArray raw(64, Qt::Uninitialized);
    // Pads with leading zeros: an r that needs 31 bytes still fills bytes 0 to 31, and s starts at
    // byte 32.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), bytes(raw), 32) != 32
        || BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), bytes(raw) + 32, 32) != 32) {
        fail("BN_bn2binpad");
    }
    return raw;
}

QByteArray Crypto::sha256(QByteArrayView data)
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), size_t(data.size()), bytes(digest), &length, EVP_sha256(), nullptr) != 1
        || length != 32) {
        fail("EVP_Digest");
    }
    return digest;
}

QByteArray Crypto::randomBytes(int count)
{
    QByteArray data(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(bytes(data), count) != 1) {
        fail("RAND_bytes");
    }
    return data;
}

QByteArray Crypto::sealAesGcm(QByteArrayView key, QByteArrayView plaintext)
{
    if (key.size() != 32) {
        throw CryptoError(CryptoError::Case::invalidKeyLength);
    }
    // The box is 28 bytes longer than the plaintext and must itself fit an int, the limit
    // openAesGcm() also sets.
    if (plaintext.size() > INT_MAX - gcmNonceLength - gcmTagLength) {
        fail("plaintext too long");
    }
    // GCM loses its protection when a nonce repeats under one key, so each box draws its own.
    const QByteArray nonce = randomBytes(gcmNonceLength);
    CipherContext context(EVP_CIPHER_CTX_new());
    // The cipher is chosen first, then the nonce length, then key and nonce, because the length
    // must be known before the nonce is read.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, gcmNonceLength, nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(QByteArrayView(nonce))) != 1) {
        fail("EVP_EncryptInit_ex");
    }
    // A 5-byte plaintext gives 33 bytes: nonce in 0 to 11, ciphertext in 12 to 16, tag in 17 to
    // 32.
    QByteArray box(gcmNonceLength + plaintext.size() + gcmTagLength, Qt::Uninitialized);
    std::copy(nonce.begin(), nonce.end(), box.begin());
    int written = 0;
    if (!plaintext.isEmpty()
        && EVP_EncryptUpdate(context.get(), bytes(box) + gcmNonceLength, &written, bytes(plaintext),
                             int(plaintext.size()))
               != 1) {
        fail("EVP_EncryptUpdate");
    }
    int finalWritten = 0;
    // GCM adds no padding, so the ciphertext must be exactly as long as the plaintext.
    if (EVP_EncryptFinal_ex(context.get(), bytes(box) + gcmNonceLength + written, &finalWritten) != 1
        || written + finalWritten != plaintext.size()) {
        fail("EVP_EncryptFinal_ex");
    }
    // The tag exists only after the final step, so it is fetched last.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, gcmTagLength,
                            bytes(box) + gcmNonceLength + plaintext.size())
        != 1) {
        fail("EVP_CTRL_GCM_GET_TAG");
    }
    return box;
}

QByteArray Crypto::openAesGcm(QByteArrayView key, QByteArrayView box)
{
    if (key.size() != 32) {
        throw CryptoError(CryptoError::Case::invalidKeyLength);
    }
    // An empty plaintext makes the shortest box, 28 bytes; anything shorter is reported like an
    // altered one, and cipherLength below cannot go negative.
    if (box.size() < gcmNonceLength + gcmTagLength || box.size() > INT_MAX) {
        throw CryptoError(CryptoError::Case::authenticationFailed);
    }
    const qsizetype cipherLength = box.size() - gcmNonceLength - gcmTagLength;
    // A copy, because the control call takes a non-const pointer.
    QByteArray tag = box.sliced(gcmNonceLength + cipherLength).toByteArray();
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, gcmNonceLength, nullptr) != 1
        || EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(box)) != 1) {
        fail("EVP_DecryptInit_ex");
    }
    QByteArray plaintext(cipherLength, Qt::Uninitialized);
    int written = 0;
    if (cipherLength > 0
        && EVP_DecryptUpdate(context.get(), bytes(plaintext), &written, bytes(box) + gcmNonceLength,
                             int(cipherLength))
               != 1) {
        fail("EVP_DecryptUpdate");
    }
    // Must come before the final step, which compares this tag with the computed one.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, gcmTagLength, tag.data()) != 1) {
        fail("EVP_CTRL_GCM_SET_TAG");
    }
    int finalWritten = 0;
    // The decrypted bytes are unverified until this succeeds; on failure the throw discards them,
    // so the caller gets none.
    if (EVP_DecryptFinal_ex(context.get(), bytes(plaintext) + written, &finalWritten) != 1) {
        ERR_clear_error();
        throw CryptoError(CryptoError::Case::authenticationFailed);
    }
    plaintext.truncate(written + finalWritten);
    return plaintext;
}

} // namespace obrel
