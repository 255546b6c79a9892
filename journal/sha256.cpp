/*
 * Computes SHA-256 incrementally. Update buffers bytes into 64-byte blocks and hands whole blocks
 * to a compression function chosen once at construction: the portable one, or the SHA-extension
 * one when it is asked for and the processor has it. HexDigest appends the padding through Update
 * itself, prints the eight state words as 64 lowercase hex digits and resets, so one object can
 * hash several messages in turn. Sha256Hex wraps this for a single buffer.
 */
#include "journal/sha256.h"

#include "journal/sha256_blocks.h"

#include <algorithm>
#include <cstring>

namespace journal {

namespace {

using sha256_blocks::kRound;

// The standard SHA-256 initial hash state, restored by each Reset.
constexpr std::array<uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Callers pass n from 2 to 25, so the left shift by 32 - n never reaches the undefined shift of
// 32.
constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

Sha256::CompressFn CompressFor(Sha256Engine engine) {
    // Asking for the extensions on a processor without them falls back to the portable code.
    if (engine == Sha256Engine::kShaExtensions && Sha256EngineAvailable(engine)) {
        return sha256_blocks::CompressShaExtensions;
    }
    return sha256_blocks::CompressPortable;
}

}  // namespace

namespace sha256_blocks {

void CompressPortable(uint32_t *state, const uint8_t *blocks, size_t count) {
    for (; count > 0; --count, blocks += 64) {
        // The message schedule: the block's sixteen big-endian words, then 48 more derived from
        // earlier ones.
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            w[i] = uint32_t(blocks[4 * i]) << 24 | uint32_t(blocks[4 * i + 1]) << 16 |
                   uint32_t(blocks[4 * i + 2]) << 8 | uint32_t(blocks[4 * i + 3]);
        }
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 =
                h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The block's result is added to the state rather than stored, which chains each block
        // onto the ones before it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

}  // namespace sha256_blocks

bool Sha256EngineAvailable(Sha256Engine engine) {
    switch (engine) {
    case Sha256Engine::kPortable:
        return true;
    case Sha256Engine::kShaExtensions: {
        // The processor check runs once, on first use; a function-local static makes that first
        // use thread-safe.
        static const bool present = sha256_blocks::ShaExtensionsPresent();
        return present;
    }
    }
    // Reached only for a value outside the enumerators.
    return false;
}

Sha256Engine FastestSha256Engine() {
    return Sha256EngineAvailable(Sha256Engine::kShaExtensions) ? Sha256Engine::kShaExtensions
                                                               : Sha256Engine::kPortable;
}

Sha256::Sha256(Sha256Engine engine) : compress_(CompressFor(engine)) { Reset(); }

void Sha256::Reset() {
    state_ = kInitial;
    pendingLength_ = 0;
    totalBytes_ = 0;
}

void Sha256::Update(const void *data, size_t length) {
    if (length == 0) return;
    const auto *bytes = static_cast<const uint8_t *>(data);
    totalBytes_ += length;
    // A partly filled block is completed first. Data too short to complete it stays pending, and
    // nothing is compressed.
    if (pendingLength_ > 0) {
        const size_t take = std::min(length, pending_.size() - pendingLength_);
        std::memcpy(pending_.data() + pendingLength_, bytes, take);
        pendingLength_ += take;
        bytes += take;
        length -= take;
        if (pendingLength_ < pending_.size()) return;
        compress_(state_.data(), pending_.data(), 1);
        pendingLength_ = 0;
    }
    // Every whole block at once, straight from the caller's data.
    const size_t whole = length / pending_.size();
    // Example: 150 bytes into an empty buffer compress two blocks (128 bytes) straight from the
    // caller's memory and leave 22 pending.
    if (whole > 0) {
        compress_(state_.data(), bytes, whole);
        bytes += whole * pending_.size();
        length -= whole * pending_.size();
    }
    // Fewer than 64 bytes remain here and pending_ is empty, so they are copied to its start.
    if (length > 0) std::memcpy(pending_.data(), bytes, length);
    pendingLength_ = length;
}

std::string Sha256::HexDigest() {
    // The padding: one 1 bit, zeros up to 56 bytes into a block, then the
    // message length in bits, most significant byte first.
    const uint64_t bits = totalBytes_ * 8;
    static const uint8_t kOne = 0x80;
    static const uint8_t kZeros[64] = {};
    Update(&kOne, 1);
    // Example: 3 message bytes plus 0x80 leave 4 pending, so 52 zeros reach 56 and the 8 length
    // bytes complete the block. With 60 pending, 60 zeros reach 120, which is 56 bytes into a
    // second block.
    Update(kZeros, (pendingLength_ <= 56 ? 56 : 120) - pendingLength_);
    uint8_t length[8];
    // length[0] is the top byte of the bit count.
    for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (56 - 8 * i));
    Update(length, sizeof length);

    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (const uint32_t word : state_) {
        // Each word is printed most significant nibble first, eight digits per word and 64 in all.
        for (int shift = 28; shift >= 0; shift -= 4) text += hex[(word >> shift) & 0x0F];
    }
    // The object is ready for a new message; a second call with no Update in between returns the
    // digest of the empty message.
    Reset();
    return text;
}

std::string Sha256Hex(const void *data, size_t length) {
    Sha256 hash;
    hash.Update(data, length);
    return hash.HexDigest();
}

}  // namespace journal
