#include "MD5Transform.h"

#include <bit>
#include <utility>

namespace updater {

namespace {

// The sixty-four additive constants, floor(abs(sin(i + 1)) * 2^32).
constexpr std::uint32_t kAdd[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// The shift amounts, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Which message word step i of each round takes: round r starts at word kStart[r] and moves
// kStride[r] words a step.
constexpr unsigned kStart[4] = {0, 1, 5, 0};
constexpr unsigned kStride[4] = {1, 5, 3, 7};

std::uint32_t LoadLittleEndian(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The auxiliary functions F, H and I, in the forms that need the fewest operations; G is
// added term by term in the step itself.
template <int Round>
std::uint32_t Mix(std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    static_assert(Round != 1);
    if constexpr (Round == 0) {
        return z ^ (x & (y ^ z));
    } else if constexpr (Round == 2) {
        return x ^ y ^ z;
    } else {
        return y ^ (x | ~z);
    }
}

// One of the sixty-four steps. The four registers change roles every step; passing them in a
// rotated order, rather than moving values between them, lets the compiler keep all four in
// machine registers with no copies. What does not wait for b is added first, so the chain
// from one step to the next stays short.
template <int Step>
void Operation(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, const std::uint32_t* x)
{
    constexpr int round = Step / 16;
    constexpr unsigned word = (kStart[round] + kStride[round] * (Step % 16)) % 16;
    std::uint32_t sum = a + x[word] + kAdd[Step];
    if constexpr (round == 1) {
        // G = (b & d) | (c & ~d): its two terms share no bits, so they may be added one by one.
        sum += ~d & c;
        sum += d & b;
    } else {
        sum += Mix<round>(b, c, d);
    }
    a = b + std::rotl(sum, kShift[round][Step % 4]);
}

template <int First>
void FourSteps(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d, const std::uint32_t* x)
{
    Operation<First>(a, b, c, d, x);
    Operation<First + 1>(d, a, b, c, x);
    Operation<First + 2>(c, d, a, b, x);
    Operation<First + 3>(b, c, d, a, x);
}

template <int... Group>
void AllSteps(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d, const std::uint32_t* x,
              std::integer_sequence<int, Group...>)
{
    (FourSteps<Group * 4>(a, b, c, d, x), ...);
}

} // namespace

void MD5TransformBlocks(MD5State& state, const std::uint8_t* blocks, std::size_t count)
{
    std::uint32_t a = state[0];
    std::uint32_t b = state[1];
    std::uint32_t c = state[2];
    std::uint32_t d = state[3];
    for (; count > 0; --count, blocks += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) {
            x[i] = LoadLittleEndian(blocks + 4 * i);
        }
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
        AllSteps(a, b, c, d, x, std::make_integer_sequence<int, 16>{});
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state = {a, b, c, d};
}

} // namespace updater
