#include "md5.h"

#include <algorithm>
#include <cstring>

#include "../format/text.h"

namespace velmo {

namespace {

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
// `W` is a word, or a vector of words of several messages side by side
// (the same operators work on both).
#define VELMO_MD5_ROTATE(x, n) (((x) << (n)) | ((x) >> (32 - (n))))
#define VELMO_MD5_STEP(f, a, b, c, d, x, s, k) \
    a += f(b, c, d) + (x) + (k);               \
    a = VELMO_MD5_ROTATE(a, s) + b;
#define VELMO_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define VELMO_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define VELMO_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define VELMO_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define VELMO_MD5_FOUR(f, i, x0, x1, x2, x3, s0, s1, s2, s3) \
    VELMO_MD5_STEP(f, a, b, c, d, w[x0], s0, K[i])           \
    VELMO_MD5_STEP(f, d, a, b, c, w[x1], s1, K[i + 1])       \
    VELMO_MD5_STEP(f, c, d, a, b, w[x2], s2, K[i + 2])       \
    VELMO_MD5_STEP(f, b, c, d, a, w[x3], s3, K[i + 3])

template <typename W>
void compress_words(W state[4], const W w[16]) {
    W a = state[0], b = state[1], c = state[2], d = state[3];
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
    const unsigned blocks = rest < 56 ? 1 : 2;
    const std::uint64_t bits = size * 8;
    for (unsigned i = 0; i < 8; ++i) tail[64 * blocks - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return blocks;
}

// The digest of `state` (its words' bytes in little-endian order) as 32
// lowercase hexadecimal digits.
void digest_hex(const std::uint32_t state[4], char hex[32]) {
    std::uint8_t digest[16];
    for (unsigned i = 0; i < 16; ++i) digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (8 * (i % 4)));
    put_hex_bytes(digest, 16, false, hex);
}

// Ends `m`'s message and writes its digest.
void md5_finish(Md5* m, char hex[32]) {
    std::uint8_t tail[128];
    const unsigned blocks = padded_tail(m->block, static_cast<std::size_t>(m->length % 64), m->length, tail);
    for (unsigned i = 0; i < blocks; ++i) compress(m->state, tail + 64 * i);
    digest_hex(m->state, hex);
}

void md5_hex_one(ByteView message, char hex[32]) {
    Md5 m;
    md5_start(&m);
    md5_add(&m, message.data, message.size);
    md5_finish(&m, hex);
}

#if defined(__GNUC__)

// Eight messages side by side: two vectors of four words each where only
// SSE2 can be assumed, which keeps the processor's vector units busy while
// each step waits on the one before.
constexpr unsigned LANES = 8;
typedef std::uint32_t Words __attribute__((vector_size(4 * LANES)));
typedef std::uint32_t Words4 __attribute__((vector_size(16)));

struct Lane {
    const std::uint8_t* whole;  // the message's next whole block
    std::size_t whole_left;     // whole blocks left before the tail
    std::uint8_t tail[128];
    unsigned tail_blocks;
    unsigned tail_next;
    std::size_t message;  // whose
    bool busy;
};

void start_lane(Lane* lane, ByteView message, std::size_t index) {
    lane->whole = message.data;
    lane->whole_left = message.size / 64;
    const std::size_t rest = message.size % 64;
    lane->tail_blocks = padded_tail(message.data + (message.size - rest), rest, message.size, lane->tail);
    lane->tail_next = 0;
    lane->message = index;
    lane->busy = true;
}

// The rest of `lane`'s message, on its own, from its lane's state.
void finish_alone(Lane* lane, const Words state[4], unsigned l, char hex[32]) {
    std::uint32_t words[4];
    for (unsigned j = 0; j < 4; ++j) words[j] = state[j][l];
    for (; lane->whole_left > 0; --lane->whole_left, lane->whole += 64) compress(words, lane->whole);
    for (; lane->tail_next < lane->tail_blocks; ++lane->tail_next) compress(words, lane->tail + 64 * lane->tail_next);
    digest_hex(words, hex);
    lane->busy = false;
}

// Word i of each lane's block in lane order: the blocks' words turned
// from rows into columns, four lanes by four words at a time.
void columns(const std::uint8_t* const block[LANES], Words w[16]) {
    for (unsigned lane = 0; lane < LANES; lane += 4) {
        for (unsigned q = 0; q < 4; ++q) {
            Words4 r0, r1, r2, r3;
            std::memcpy(&r0, block[lane] + 16 * q, 16);
            std::memcpy(&r1, block[lane + 1] + 16 * q, 16);
            std::memcpy(&r2, block[lane + 2] + 16 * q, 16);
            std::memcpy(&r3, block[lane + 3] + 16 * q, 16);
            const Words4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
            const Words4 t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
            const Words4 t2 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
            const Words4 t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
            const Words4 c[4] = {__builtin_shufflevector(t0, t2, 0, 1, 4, 5), __builtin_shufflevector(t0, t2, 2, 3, 6, 7),
                                 __builtin_shufflevector(t1, t3, 0, 1, 4, 5), __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
            for (unsigned k = 0; k < 4; ++k) {
                std::memcpy(reinterpret_cast<std::uint8_t*>(&w[4 * q + k]) + 4 * lane, &c[k], 16);
            }
        }
    }
}

// Kept out of line: inlined into the loop below, the steps lose registers
// to its bookkeeping.
__attribute__((noinline)) void compress_lanes(Words state[4], const Words w[16]) { compress_words(state, w); }

// Up to MAX_SIDE_BY_SIDE messages, the longest first, each lane taking the
// next message as soon as its own is done.
constexpr std::size_t MAX_SIDE_BY_SIDE = 64;

void md5_side_by_side(const ByteView* messages, std::size_t count, char (*hex)[32]) {
    std::size_t order[MAX_SIDE_BY_SIDE];
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order, order + count, [&](std::size_t x, std::size_t y) { return messages[x].size > messages[y].size; });
    Lane lanes[LANES];
    Words state[4];
    std::size_t next = 0;
    for (unsigned l = 0; l < LANES; ++l) {
        for (unsigned j = 0; j < 4; ++j) state[j][l] = START[j];
        lanes[l].busy = next < count;
        if (lanes[l].busy) {
            start_lane(&lanes[l], messages[order[next]], order[next]);
            ++next;
        }
    }
    alignas(16) static const std::uint8_t idle[64] = {};
    for (;;) {
        const std::uint8_t* block[LANES];
        unsigned busy = 0;
        for (unsigned l = 0; l < LANES; ++l) {
            const Lane& lane = lanes[l];
            block[l] = !lane.busy ? idle : lane.whole_left > 0 ? lane.whole : lane.tail + 64 * lane.tail_next;
            busy += lane.busy ? 1 : 0;
        }
        if (busy == 0) return;
        if (busy == 1 && next == count) {
            // The last message alone: one lane's steps are quicker as words.
            for (unsigned l = 0; l < LANES; ++l) {
                if (lanes[l].busy) finish_alone(&lanes[l], state, l, hex[lanes[l].message]);
            }
            return;
        }
        Words w[16];
        columns(block, w);
        compress_lanes(state, w);
        for (unsigned l = 0; l < LANES; ++l) {
            Lane* const lane = &lanes[l];
            if (!lane->busy) continue;
            if (lane->whole_left > 0) {
                lane->whole += 64;
                --lane->whole_left;
                continue;
            }
            if (++lane->tail_next < lane->tail_blocks) continue;
            std::uint32_t digest[4];
            for (unsigned j = 0; j < 4; ++j) {
                digest[j] = state[j][l];
                state[j][l] = START[j];
            }
            digest_hex(digest, hex[lane->message]);
            lane->busy = next < count;
            if (lane->busy) {
                start_lane(lane, messages[order[next]], order[next]);
                ++next;
            }
        }
    }
}

#endif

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
    std::string hex(32, '0');
    md5_finish(m, hex.data());
    return hex;
}

void md5_hex_many(const ByteView* messages, std::size_t count, char (*hex)[32]) {
#if defined(__GNUC__)
    // One message alone is quicker on its own.
    while (count > 1) {
        const std::size_t n = count < MAX_SIDE_BY_SIDE ? count : MAX_SIDE_BY_SIDE;
        md5_side_by_side(messages, n, hex);
        messages += n;
        hex += n;
        count -= n;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) md5_hex_one(messages[i], hex[i]);
}

}  // namespace velmo
