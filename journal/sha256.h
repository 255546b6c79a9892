// SHA-256 over data that arrives in pieces (blocks of a transfer). Written
// out here rather than taken from a crypto library: the journal and the
// backup manifest need nothing else from one, and the programs then build
// the same way on every system. Where the processor has the SHA
// instructions (x86 SHA extensions, asked of the processor when the program
// runs) the blocks go through them, at the speed of a crypto library;
// elsewhere through portable C++. Both give the same digests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace journal {

// The code that compresses the blocks.
enum class Sha256Engine {
    kPortable,       // plain C++, on every processor
    kShaExtensions,  // x86 SHA instructions
};

// Whether `engine` runs on this processor in this build.
bool Sha256EngineAvailable(Sha256Engine engine);
// The fastest engine available here.
Sha256Engine FastestSha256Engine();

class Sha256 {
public:
    // Tests name the engine to compare them; everything else takes the
    // fastest. An engine not available here falls back to the portable one.
    explicit Sha256(Sha256Engine engine = FastestSha256Engine());

    void Update(const void *data, size_t length);
    // The digest as 64 lowercase hex digits. The object starts afresh after.
    std::string HexDigest();

    using CompressFn = void (*)(uint32_t *state, const uint8_t *blocks, size_t count);

private:
    void Reset();

    CompressFn compress_;
    std::array<uint32_t, 8> state_{};
    std::array<uint8_t, 64> pending_{};  // the start of a block not yet compressed
    size_t pendingLength_ = 0;
    uint64_t totalBytes_ = 0;
};

// The digest of one piece of data.
std::string Sha256Hex(const void *data, size_t length);

}  // namespace journal
