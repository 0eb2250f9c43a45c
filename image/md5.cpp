/*
 * Computes MD5 digests over bytes that may arrive in pieces of differing sizes. md5_start sets the
 * state, md5_add takes the bytes, and md5_hex pads, finishes and returns the digest as text; they
 * must be called in that order. Between calls, length % 64 is the number of bytes waiting in the
 * block, so no separate count is kept.
 */
#include "image/md5.h"

#include <cstring>

namespace velmo {

namespace {

// One constant for each of the 64 steps, indexed by the step's number, so the order matters.
constexpr std::uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// `n` must be 1 to 31, since a shift by 32 is undefined; the steps use 4 to 23.
std::uint32_t rotate(std::uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// The 64 steps written out, four rounds of sixteen: the loop with a branch
// per step took twice as long, and the imphash hashes every imported name.
#define VELMO_MD5_STEP(f, a, b, c, d, x, s, k) \
    a += f(b, c, d) + (x) + (k);               \
    a = rotate(a, s) + b;
// F takes y's bits where x is set and z's where it is clear; G does the same with z choosing
// between x and y. Both are written with one AND and two XORs.
#define VELMO_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define VELMO_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define VELMO_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define VELMO_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

void compress(std::uint32_t state[4], const std::uint8_t block[64]) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
        // Words are little-endian: bytes 01 02 03 04 give 0x04030201. Building them bytewise works
        // on any host and at any alignment, which matters because md5_add passes pointers into the
        // caller's bytes.
        w[i] = std::uint32_t{block[4 * i]} | std::uint32_t{block[4 * i + 1]} << 8 |
               std::uint32_t{block[4 * i + 2]} << 16 | std::uint32_t{block[4 * i + 3]} << 24;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // The variables change roles from step to step instead of being moved: the one just computed
    // is passed as the next step's b. After four steps the roles are back where they began, hence
    // the stride of 4.
    for (unsigned i = 0; i < 16; i += 4) {
        VELMO_MD5_STEP(VELMO_MD5_F, a, b, c, d, w[i], 7, K[i])
        VELMO_MD5_STEP(VELMO_MD5_F, d, a, b, c, w[i + 1], 12, K[i + 1])
        VELMO_MD5_STEP(VELMO_MD5_F, c, d, a, b, w[i + 2], 17, K[i + 2])
        VELMO_MD5_STEP(VELMO_MD5_F, b, c, d, a, w[i + 3], 22, K[i + 3])
    }
    for (unsigned i = 16; i < 32; i += 4) {
        // Each later round visits the sixteen words in another order; here steps 16 to 19 take
        // words 1, 6, 11 and 0.
        VELMO_MD5_STEP(VELMO_MD5_G, a, b, c, d, w[(5 * i + 1) % 16], 5, K[i])
        VELMO_MD5_STEP(VELMO_MD5_G, d, a, b, c, w[(5 * (i + 1) + 1) % 16], 9, K[i + 1])
        VELMO_MD5_STEP(VELMO_MD5_G, c, d, a, b, w[(5 * (i + 2) + 1) % 16], 14, K[i + 2])
        VELMO_MD5_STEP(VELMO_MD5_G, b, c, d, a, w[(5 * (i + 3) + 1) % 16], 20, K[i + 3])
    }
    for (unsigned i = 32; i < 48; i += 4) {
        VELMO_MD5_STEP(VELMO_MD5_H, a, b, c, d, w[(3 * i + 5) % 16], 4, K[i])
        VELMO_MD5_STEP(VELMO_MD5_H, d, a, b, c, w[(3 * (i + 1) + 5) % 16], 11, K[i + 1])
        VELMO_MD5_STEP(VELMO_MD5_H, c, d, a, b, w[(3 * (i + 2) + 5) % 16], 16, K[i + 2])
        VELMO_MD5_STEP(VELMO_MD5_H, b, c, d, a, w[(3 * (i + 3) + 5) % 16], 23, K[i + 3])
    }
    for (unsigned i = 48; i < 64; i += 4) {
        VELMO_MD5_STEP(VELMO_MD5_I, a, b, c, d, w[(7 * i) % 16], 6, K[i])
        VELMO_MD5_STEP(VELMO_MD5_I, d, a, b, c, w[(7 * (i + 1)) % 16], 10, K[i + 1])
        VELMO_MD5_STEP(VELMO_MD5_I, c, d, a, b, w[(7 * (i + 2)) % 16], 15, K[i + 2])
        VELMO_MD5_STEP(VELMO_MD5_I, b, c, d, a, w[(7 * (i + 3)) % 16], 21, K[i + 3])
    }
    // The block's result is added to the state it started from, which links it to the blocks
    // before.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef VELMO_MD5_STEP
#undef VELMO_MD5_F
#undef VELMO_MD5_G
#undef VELMO_MD5_H
#undef VELMO_MD5_I

}  // namespace

void md5_start(Md5* m) {
    m->state[0] = 0x67452301;
    m->state[1] = 0xefcdab89;
    m->state[2] = 0x98badcfe;
    m->state[3] = 0x10325476;
    m->length = 0;
}

void md5_add(Md5* m, const void* bytes, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::size_t used = static_cast<std::size_t>(m->length % 64);
    m->length += n;
    if (used > 0) {
        // Fills up a partly used block first. With 60 bytes waiting and 10 added, 4 complete the
        // block, it is compressed, and the other 6 are kept below.
        const std::size_t take = n < 64 - used ? n : 64 - used;
        std::memcpy(m->block + used, p, take);
        used += take;
        p += take;
        n -= take;
        if (used < 64) return;
        compress(m->state, m->block);
    }
    // Whole blocks straight from the caller's bytes, the rest kept.
    for (; n >= 64; p += 64, n -= 64) compress(m->state, p);
    if (n > 0) std::memcpy(m->block, p, n);
}

std::string md5_hex(Md5* m) {
    // Taken before the padding goes through md5_add, which raises length as well.
    const std::uint64_t bits = m->length * 8;
    // 0x80, zeros up to 56 bytes into a block, and the length in bits.
    std::uint8_t tail[64 + 8] = {0x80};
    // Makes the total a multiple of 64. After 3 bytes there are 52 zeros (3 + 1 + 52 + 8 = 64);
    // after 60 there are 59, which fill a second block (128). The most is 63, after 56 bytes, and
    // then the tail's 72 bytes are just enough.
    const std::size_t zeros = (64 + 55 - static_cast<std::size_t>(m->length % 64)) % 64;
    for (int i = 0; i < 8; ++i) tail[1 + zeros + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    md5_add(m, tail, 1 + zeros + 8);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Low byte first, as the words were read: 0x67452301 would print as "01234567". The state now
    // includes the padding, so md5_start must come before any further use.
    for (const std::uint32_t word : m->state) {
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t b = static_cast<std::uint8_t>(word >> (8 * i));
            hex.push_back(digits[b >> 4]);
            hex.push_back(digits[b & 15]);
        }
    }
    return hex;
}

}  // namespace velmo
