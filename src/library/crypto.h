#pragma once
// SHA-1, SHA-2, SHA-3 and HMAC from OpenSSL's libcrypto, opened at the first digest: a script that
// takes none never loads the library. MD5 and CRC-32 stay the engine's own (library/digests.h).
#include <cstddef>
#include <string>
#include <string_view>

namespace pelk {

// A digest fed in pieces (files are read in blocks).
class CryptoDigest {
  public:
    CryptoDigest() = default;
    ~CryptoDigest();
    CryptoDigest(const CryptoDigest&) = delete;
    CryptoDigest& operator=(const CryptoDigest&) = delete;

    // Starts the algorithm (a name of CryptoAlgorithmKnown); false with the reason when libcrypto is
    // missing or refuses it.
    bool Start(std::string_view algorithm, std::string& failure);
    void Update(const void* data, size_t size);
    // The digest in lower-case hexadecimal; the object is spent afterwards.
    std::string FinishHex();

  private:
    void* context_ = nullptr;  // EVP_MD_CTX
};

// Whether the name is one of the digests scripts may ask for: md5, sha1, sha224, sha256, sha384,
// sha512, sha3-256, sha3-512 (any case).
bool CryptoAlgorithmKnown(std::string_view algorithm);

// The digest of bytes in hexadecimal; false with the reason, as CryptoDigest::Start.
bool CryptoDigestHex(std::string_view algorithm, std::string_view bytes, std::string& hex,
                     std::string& failure);

// HMAC (RFC 2104) of text under key with the algorithm, in hexadecimal; false with the reason.
bool CryptoHmacHex(std::string_view algorithm, std::string_view key, std::string_view text, std::string& hex,
                   std::string& failure);

}  // namespace pelk
