/*
 * Computes digests and HMACs through the function table of one shared LazyLibrary and returns them
 * as lower-case hexadecimal. CryptoDigest::Start and CryptoHmacHex both go through FindAlgorithm,
 * which loads the library, checks the name and fetches the algorithm's description. Start must
 * succeed before Update or FinishHex is called, since those two rely on the context and the
 * library it obtained.
 */
#include "library/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "platform/lazy_library.h"
#include "runtime/text.h"

namespace pelk {

namespace {

// clang-format off
#define PELK_CRYPTO_FUNCTIONS(X) \
    X(EVP_get_digestbyname) X(EVP_MD_get_size) X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) \
    X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex) X(HMAC)
// clang-format on
PELK_LIBRARY_TABLE(CryptoApi, PELK_CRYPTO_FUNCTIONS);

// Calls go through the table Load returns, so a further libcrypto function must first be listed in
// PELK_CRYPTO_FUNCTIONS.
LazyLibrary<CryptoApi> cryptoLibrary("libcrypto.so.3");

// The names scripts use, lower-case, as libcrypto knows them.
constexpr std::array<std::string_view, 8> kAlgorithms = {"md5",    "sha1",   "sha224",   "sha256",
                                                         "sha384", "sha512", "sha3-256", "sha3-512"};

// The library and the algorithm's description; null with the reason.
const EVP_MD* FindAlgorithm(std::string_view algorithm, const CryptoApi*& api, std::string& failure) {
    api = cryptoLibrary.Load();
    if (!api) {
        failure = "libcrypto is not available: " + cryptoLibrary.Failure();
        return nullptr;
    }
    const std::string name = ToLowerAscii(algorithm);
    // The list is checked before libcrypto is asked, so a digest that libcrypto knows but
    // kAlgorithms lacks is refused as unknown. The message below keeps the caller's own spelling.
    const EVP_MD* md = CryptoAlgorithmKnown(name) ? api->EVP_get_digestbyname(name.c_str()) : nullptr;
    if (!md) failure = "Unknown digest algorithm '" + std::string(algorithm) + "'.";
    return md;
}

std::string Hex(const unsigned char* bytes, size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        // High digit first: the byte 0x3f gives '3', then 'f'.
        out[i * 2] = kHex[bytes[i] >> 4];
        out[i * 2 + 1] = kHex[bytes[i] & 0xFu];
    }
    return out;
}

}  // namespace

bool CryptoAlgorithmKnown(std::string_view algorithm) {
    for (std::string_view known : kAlgorithms)
        if (EqualNoCase(known, algorithm)) return true;
    return false;
}

CryptoDigest::~CryptoDigest() {
    // context_ is set only at the end of a successful Start, so an object that never started does
    // not touch the library here.
    if (context_) cryptoLibrary.Load()->EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

bool CryptoDigest::Start(std::string_view algorithm, std::string& failure) {
    const CryptoApi* api;
    const EVP_MD* md = FindAlgorithm(algorithm, api, failure);
    if (!md) return false;
    auto* context = api->EVP_MD_CTX_new();
    if (!context || api->EVP_DigestInit_ex(context, md, nullptr) != 1) {
        // The context is not yet in context_, so the destructor would not free it.
        if (context) api->EVP_MD_CTX_free(context);
        failure = "libcrypto could not start the digest.";
        return false;
    }
    context_ = context;
    return true;
}

void CryptoDigest::Update(const void* data, size_t size) {
    cryptoLibrary.Load()->EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size);
}

std::string CryptoDigest::FinishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    cryptoLibrary.Load()->EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &size);
    return Hex(digest, size);
}

bool CryptoDigestHex(std::string_view algorithm, std::string_view bytes, std::string& hex,
                     std::string& failure) {
    CryptoDigest digest;
    if (!digest.Start(algorithm, failure)) return false;
    digest.Update(bytes.data(), bytes.size());
    hex = digest.FinishHex();
    return true;
}

bool CryptoHmacHex(std::string_view algorithm, std::string_view key, std::string_view text, std::string& hex,
                   std::string& failure) {
    const CryptoApi* api;
    const EVP_MD* md = FindAlgorithm(algorithm, api, failure);
    if (!md) return false;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // HMAC takes the key length as an int, so the size is limited to 2^30 before the cast; a
    // longer key fails without a call. A null return is libcrypto's failure.
    if (key.size() > 1u << 30 ||
        !api->HMAC(md, key.data(), static_cast<int>(key.size()),
                   reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &size)) {
        failure = "libcrypto could not compute the HMAC.";
        return false;
    }
    hex = Hex(mac, size);
    return true;
}

}  // namespace pelk
