// SHA-256 blocks through the x86 SHA instructions. The file is built for the
// baseline processor like the rest; only the function below is compiled for
// the SHA extensions (with SSSE3 and SSE4.1 for the byte shuffles it needs),
// and it runs only after the processor has said it has all three.
#include "journal/sha256_blocks.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define DNC_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace journal::sha256_blocks {

#ifdef DNC_SHA256_X86

bool ShaExtensionsPresent() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & bit_SSSE3) != 0;
    const bool sse41 = (c & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = (b & bit_SHA) != 0;
    return ssse3 && sse41 && sha;
}

// The state lives in two registers the way the instructions want it: ABEF
// and CDGH (a in the top lane). Each group of four rounds takes four message
// words; from group 4 on, the words come from the message schedule
// instructions over the last four groups' words.
__attribute__((target("sha,ssse3,sse4.1"))) void CompressShaExtensions(uint32_t *state, const uint8_t *blocks,
                                                                        size_t count) {
    // Turns each 32-bit word of the message from big-endian.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count > 0; --count, blocks += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i words[4];
#pragma GCC unroll 16
        for (int group = 0; group < 16; ++group) {
            __m128i w;
            if (group < 4) {
                w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 16 * group)),
                                     byteSwap);
            } else {
                const __m128i oldest = words[group & 3];      // w[t-16..t-13]
                const __m128i next = words[(group + 1) & 3];  // w[t-12..t-9]
                const __m128i third = words[(group + 2) & 3]; // w[t-8..t-5]
                const __m128i last = words[(group + 3) & 3];  // w[t-4..t-1]
                w = _mm_add_epi32(_mm_sha256msg1_epu32(oldest, next), _mm_alignr_epi8(last, third, 4));
                w = _mm_sha256msg2_epu32(w, last);
            }
            words[group & 3] = w;
            const __m128i k =
                _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kRound.data() + 4 * group)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0E));
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), hgfe);
}

#else

bool ShaExtensionsPresent() { return false; }
void CompressShaExtensions(uint32_t *state, const uint8_t *blocks, size_t count) {
    CompressPortable(state, blocks, count);
}

#endif

}  // namespace journal::sha256_blocks
