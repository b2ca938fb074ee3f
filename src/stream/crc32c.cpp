#include "stream/crc32c.h"

#include <array>
#include <cstring>

namespace morlix {

namespace {

constexpr U32 kPolynomial = 0x82F63B78u;  // 0x1EDC6F41 reflected

// Eight tables: table k gives the CRC of a byte followed by k zero bytes,
// so eight bytes are folded in with eight lookups and no dependency
// between them (slicing by 8).
using Tables = std::array<std::array<U32, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (U32 i = 0; i < 256; i++) {
    U32 crc = i;
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ ((crc & 1u) ? kPolynomial : 0u);
    t[0][i] = crc;
  }
  for (U32 i = 0; i < 256; i++) {
    for (size_t k = 1; k < 8; k++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  }
  return t;
}

constexpr Tables kTables = MakeTables();

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MORLIX_CRC32C_INSTRUCTION 1

// The processor's own CRC-32C instruction (SSE 4.2) takes eight bytes a
// step, several times faster than the tables.
__attribute__((target("sse4.2"))) U32 Crc32cByInstruction(U32 crc, const U8* bytes, size_t size) {
  U64 state = ~crc;
  for (; size >= 8; size -= 8, bytes += 8) {
    U64 word;
    std::memcpy(&word, bytes, 8);  // the host is little-endian
    state = __builtin_ia32_crc32di(state, word);
  }
  U32 low = static_cast<U32>(state);
  for (; size != 0; size--, bytes++) low = __builtin_ia32_crc32qi(low, *bytes);
  return ~low;
}

bool HasCrc32cInstruction() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2");
}
#endif

}  // namespace

U32 Crc32c(U32 crc, const U8* bytes, size_t size) {
#ifdef MORLIX_CRC32C_INSTRUCTION
  static const bool by_instruction = HasCrc32cInstruction();
  if (by_instruction) return Crc32cByInstruction(crc, bytes, size);
#endif
  return Crc32cByTables(crc, bytes, size);
}

U32 Crc32cByTables(U32 crc, const U8* bytes, size_t size) {
  crc = ~crc;
  for (; size >= 8; size -= 8, bytes += 8) {
    U32 low, high;
    std::memcpy(&low, bytes, 4);  // the host is little-endian
    std::memcpy(&high, bytes + 4, 4);
    low ^= crc;
    crc = kTables[7][low & 0xFFu] ^ kTables[6][(low >> 8) & 0xFFu] ^ kTables[5][(low >> 16) & 0xFFu] ^
          kTables[4][low >> 24] ^ kTables[3][high & 0xFFu] ^ kTables[2][(high >> 8) & 0xFFu] ^
          kTables[1][(high >> 16) & 0xFFu] ^ kTables[0][high >> 24];
  }
  for (; size != 0; size--, bytes++) crc = (crc >> 8) ^ kTables[0][(crc ^ *bytes) & 0xFFu];
  return ~crc;
}

}  // namespace morlix
