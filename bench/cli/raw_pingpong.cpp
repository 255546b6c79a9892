// The baseline of the dncctl transfer benches: a program of its own, started
// like dncctl, that sends the frames of a file (one per line, as built by
// the bench) to a controller over UDP one by one and waits for one answer
// datagram to each, doing nothing else. Whatever dncctl takes beyond this is
// what its engine, commands and local files cost.
// Usage: raw_pingpong PORT FRAMES_FILE   (the controller on 127.0.0.1)
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: raw_pingpong PORT FRAMES_FILE\n");
        return 2;
    }
    // One read of the whole file: the frames are ready before the first
    // goes out, as dncctl's engine builds each in memory.
    FILE *in = std::fopen(argv[2], "rb");
    if (in == nullptr) return 2;
    std::fseek(in, 0, SEEK_END);
    std::string frames(size_t(std::max(0L, std::ftell(in))), '\0');
    std::rewind(in);
    const bool read = std::fread(frames.data(), 1, frames.size(), in) == frames.size();
    std::fclose(in);
    if (!read || frames.empty()) return 2;

    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval timeout{1, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) return 1;
    char answer[4096];
    for (size_t at = 0; at < frames.size();) {
        const size_t end = frames.find('\n', at);
        if (end == std::string::npos) return 2;
        const size_t length = end + 1 - at;
        if (send(s, frames.data() + at, length, 0) != ssize_t(length)) return 1;
        if (recv(s, answer, sizeof answer, 0) <= 0) return 1;
        at = end + 1;
    }
    close(s);
    return 0;
}
