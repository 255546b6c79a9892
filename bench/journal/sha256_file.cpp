// The project's SHA-256 of one file, printed like `openssl dgst -sha256`
// prints it: the program the SHA-256 bench times against openssl.
// Usage: sha256_file FILE
#include <cstdio>
#include <vector>

#include "journal/sha256.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sha256_file FILE\n");
        return 2;
    }
    FILE *in = std::fopen(argv[1], "rb");
    if (in == nullptr) return 1;
    journal::Sha256 hash;
    std::vector<unsigned char> buffer(1 << 20);
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) hash.Update(buffer.data(), n);
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) return 1;
    std::printf("SHA2-256(%s)= %s\n", argv[1], hash.HexDigest().c_str());
    return 0;
}
