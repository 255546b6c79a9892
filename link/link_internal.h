// What the two link paths share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dnclink::detail {

// The frame text up to and including its first LF, at most `capacity`
// characters; 0 when there is no LF within them or a zero byte comes first
// (nothing is sent then).
size_t FrameLengthUpToLf(const char *text, size_t capacity);

// The monotonic clock in milliseconds, for the links' own waits.
int64_t NowMs();

}  // namespace dnclink::detail
