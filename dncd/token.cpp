/*
 * Loads the API token from DATA/token or, when that file does not exist, makes one from 32 random
 * bytes, writes it as 64 lowercase hex digits with owner-only permissions and returns it. An
 * existing file must be a regular file, not a link, and must hold exactly 64 hex digits after
 * surrounding whitespace is trimmed. Anything else is reported as an error and is not replaced.
 * Every failure returns an empty string and leaves a message in *error.
 */
#include "dncd/token.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dncd {

namespace {

constexpr size_t kTokenBytes = 32;  // 64 hex digits

bool IsToken(const std::string &text) {
    // Mixed case passes this check, though tokens made below are always lowercase.
    return text.size() == 2 * kTokenBytes && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string Trimmed(std::string text) {
    const size_t end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    const size_t start = text.find_first_not_of(" \t\r\n");
    return start == std::string::npos ? "" : text.substr(start);
}

}  // namespace

std::string LoadOrCreateToken(const std::string &dataDir, std::string *error) {
    const std::string path = dataDir + "/token";
    // O_NOFOLLOW makes a link at this name fail with an errno other than ENOENT, so the link is
    // reported below and never replaced.
    const int existing = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (existing >= 0) {
        struct stat info {};
        char text[256];
        ssize_t got = -1;
        // A file that is not regular leaves got at -1, which becomes the empty string and the
        // error below.
        if (fstat(existing, &info) == 0 && S_ISREG(info.st_mode)) got = read(existing, text, sizeof text);
        // Others must not read it: a token any local user can read is no token.
        if (got >= 0 && (info.st_mode & 077) != 0) fchmod(existing, 0600);
        close(existing);
        const std::string token = got > 0 ? Trimmed(std::string(text, size_t(got))) : "";
        if (!IsToken(token)) {
            *error = path + " does not hold a token (64 hex digits); remove it to have a new one made";
            return "";
        }
        return token;
    }
    if (errno != ENOENT) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return "";
    }
    unsigned char random[kTokenBytes];
    if (RAND_bytes(random, sizeof random) != 1) {
        *error = "the system's random source gave no token";
        return "";
    }
    std::string token;
    static const char kHex[] = "0123456789abcdef";
    for (const unsigned char b : random) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    // O_EXCL fails if the file appeared since the open above, so an existing token is never
    // overwritten.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return "";
    }
    const bool written = write(fd, token.data(), token.size()) == ssize_t(token.size()) && fsync(fd) == 0;
    close(fd);
    if (!written) {
        unlink(path.c_str());
        *error = "cannot write " + path;
        return "";
    }
    return token;
}

}  // namespace dncd
