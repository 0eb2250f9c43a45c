/*
 * Computes MD5 over a message fed in pieces of any length. md5_start sets the state, md5_add
 * compresses each block of 64 bytes as it fills and keeps the remainder in `block`, and md5_hex
 * pads that remainder and writes the digest. `length` counts all bytes fed, and its value modulo
 * 64 is also how much of `block` is in use.
 */
#include "md5.h"

#include <cstring>

#include "../format/text.h"

namespace velmo {

namespace {

// One constant for each step, indexed by step number.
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

// The 64 steps written out, four rounds of sixteen: the loop with a branch
// per step took twice as long, and the imphash hashes every imported name.
#define VELMO_MD5_ROTATE(x, n) (((x) << (n)) | ((x) >> (32 - (n))))
// Expands to two bare statements and changes its argument `a`, so it can't be the body of an
// unbraced if or loop.
#define VELMO_MD5_STEP(f, a, b, c, d, x, s, k) \
    a += f(b, c, d) + (x) + (k);               \
    a = VELMO_MD5_ROTATE(a, s) + b;
// Takes y's bits where x has ones and z's elsewhere: x 1100, y 1010, z 0110 give 1010. G does the
// same with z choosing between x and y.
#define VELMO_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define VELMO_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define VELMO_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define VELMO_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// The variables shift by one place at each step, so after four steps each has been updated once
// and the next group starts with the same order. It uses the a, b, c, d, w and K in scope where it
// is expanded.
#define VELMO_MD5_FOUR(f, i, x0, x1, x2, x3, s0, s1, s2, s3) \
    VELMO_MD5_STEP(f, a, b, c, d, w[x0], s0, K[i])           \
    VELMO_MD5_STEP(f, d, a, b, c, w[x1], s1, K[i + 1])       \
    VELMO_MD5_STEP(f, c, d, a, b, w[x2], s2, K[i + 2])       \
    VELMO_MD5_STEP(f, b, c, d, a, w[x3], s3, K[i + 3])

void compress_words(std::uint32_t state[4], const std::uint32_t w[16]) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // The arguments are the round's function, the first step's index into K, four indexes of
    // message words and four rotation counts. The word order differs by round: the second moves on
    // by 5 modulo 16, giving 1, 6, 11, 0.
    VELMO_MD5_FOUR(VELMO_MD5_F, 0, 0, 1, 2, 3, 7, 12, 17, 22)
    VELMO_MD5_FOUR(VELMO_MD5_F, 4, 4, 5, 6, 7, 7, 12, 17, 22)
    VELMO_MD5_FOUR(VELMO_MD5_F, 8, 8, 9, 10, 11, 7, 12, 17, 22)
    VELMO_MD5_FOUR(VELMO_MD5_F, 12, 12, 13, 14, 15, 7, 12, 17, 22)
    VELMO_MD5_FOUR(VELMO_MD5_G, 16, 1, 6, 11, 0, 5, 9, 14, 20)
    VELMO_MD5_FOUR(VELMO_MD5_G, 20, 5, 10, 15, 4, 5, 9, 14, 20)
    VELMO_MD5_FOUR(VELMO_MD5_G, 24, 9, 14, 3, 8, 5, 9, 14, 20)
    VELMO_MD5_FOUR(VELMO_MD5_G, 28, 13, 2, 7, 12, 5, 9, 14, 20)
    VELMO_MD5_FOUR(VELMO_MD5_H, 32, 5, 8, 11, 14, 4, 11, 16, 23)
    VELMO_MD5_FOUR(VELMO_MD5_H, 36, 1, 4, 7, 10, 4, 11, 16, 23)
    VELMO_MD5_FOUR(VELMO_MD5_H, 40, 13, 0, 3, 6, 4, 11, 16, 23)
    VELMO_MD5_FOUR(VELMO_MD5_H, 44, 9, 12, 15, 2, 4, 11, 16, 23)
    VELMO_MD5_FOUR(VELMO_MD5_I, 48, 0, 7, 14, 5, 6, 10, 15, 21)
    VELMO_MD5_FOUR(VELMO_MD5_I, 52, 12, 3, 10, 1, 6, 10, 15, 21)
    VELMO_MD5_FOUR(VELMO_MD5_I, 56, 8, 15, 6, 13, 6, 10, 15, 21)
    VELMO_MD5_FOUR(VELMO_MD5_I, 60, 4, 11, 2, 9, 6, 10, 15, 21)
    state[0] += a;
    // The results are added to the old state, not stored over it, which chains each block to those
    // before it.
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef VELMO_MD5_ROTATE
#undef VELMO_MD5_STEP
#undef VELMO_MD5_F
#undef VELMO_MD5_G
#undef VELMO_MD5_H
#undef VELMO_MD5_I
#undef VELMO_MD5_FOUR

// Building the word byte by byte gives the same result on any host byte order and needs no
// alignment: 01 02 03 04 becomes 0x04030201.
std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void compress(std::uint32_t state[4], const std::uint8_t block[64]) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_le32(block + 4 * i);
    compress_words(state, w);
}

constexpr std::uint32_t START[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// A message's last one or two blocks: the `rest` bytes of it after its
// last whole block, 0x80, zeros up to 56 bytes into a block, and the
// message's length in bits (`size` bytes in all).
unsigned padded_tail(const std::uint8_t* rest_bytes, std::size_t rest, std::uint64_t size, std::uint8_t tail[128]) {
    std::memset(tail, 0, 128);
    if (rest > 0) std::memcpy(tail, rest_bytes, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the 8 length bytes must fit after the rest. With 55 bytes they just fill
    // one block; with 56 the length moves to the end of a second. `rest` must be below 64.
    const unsigned blocks = rest < 56 ? 1 : 2;
    const std::uint64_t bits = size * 8;
    for (unsigned i = 0; i < 8; ++i) tail[64 * blocks - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return blocks;
}

// The digest of `state` (its words' bytes in little-endian order) as 32
// lowercase hexadecimal digits.
void digest_hex(const std::uint32_t state[4], char hex[32]) {
    std::uint8_t digest[16];
    // Word 0x67452301 gives the bytes 01 23 45 67.
    for (unsigned i = 0; i < 16; ++i) digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (8 * (i % 4)));
    put_hex_bytes(digest, 16, false, hex);
}

// Ends `m`'s message and writes its digest.
void md5_finish(Md5* m, char hex[32]) {
    std::uint8_t tail[128];
    const unsigned blocks = padded_tail(m->block, static_cast<std::size_t>(m->length % 64), m->length, tail);
    // This changes the state for good, so after a digest the Md5 needs md5_start before it is used
    // again.
    for (unsigned i = 0; i < blocks; ++i) compress(m->state, tail + 64 * i);
    digest_hex(m->state, hex);
}

}  // namespace

// `block` needs no clearing, since only bytes that md5_add has put there are read.
void md5_start(Md5* m) {
    for (unsigned i = 0; i < 4; ++i) m->state[i] = START[i];
    m->length = 0;
}

void md5_add(Md5* m, const void* bytes, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::size_t used = static_cast<std::size_t>(m->length % 64);
    m->length += n;
    if (used > 0) {
        // With 60 bytes held and 10 added, 4 complete the block, which is compressed, and the
        // other 6 are kept for later.
        const std::size_t take = n < 64 - used ? n : 64 - used;
        std::memcpy(m->block + used, p, take);
        used += take;
        p += take;
        n -= take;
        // The input ran out before the block was full; it must not be compressed yet.
        if (used < 64) return;
        compress(m->state, m->block);
    }
    // Whole blocks straight from the caller's bytes, the rest kept.
    for (; n >= 64; p += 64, n -= 64) compress(m->state, p);
    if (n > 0) std::memcpy(m->block, p, n);
}

std::string md5_hex(Md5* m) {
    // The string is sized first because the digits are written straight into its 32 characters.
    std::string hex(32, '0');
    md5_finish(m, hex.data());
    return hex;
}

}  // namespace velmo
