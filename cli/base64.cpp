#include "cli/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace dncctl {

// OpenSSL's encoder writes one unbroken line, padded, and a NUL after it.
std::string Base64Encode(std::string_view bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    // EVP_EncodeBlock takes an int length: encode in pieces of whole groups.
    constexpr size_t kPiece = 3 * (1u << 20);
    size_t written = 0;
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
        const size_t n = std::min(kPiece, bytes.size() - at);
        written += size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data() + written),
                                          reinterpret_cast<const unsigned char *>(bytes.data() + at), int(n)));
    }
    text.resize(written);
    return text;
}

}  // namespace dncctl
