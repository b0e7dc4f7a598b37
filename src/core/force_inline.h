// TW_FORCE_INLINE: for the few functions of a hot loop whose call, not their work, was measured as
// the cost (the cipher's rounds, the parser's word reads).
#pragma once

#if defined(__GNUC__)
#define TW_FORCE_INLINE inline __attribute__((always_inline))
#else
#define TW_FORCE_INLINE inline
#endif
