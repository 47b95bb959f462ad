// The record checksum, chosen by measurement: XXH3 (64 bits, seeded), zlib's crc32 and
// libsodium's BLAKE2b (crypto_generichash, 8 bytes), each over a million records of
// 245 bytes and their positions, in nanoseconds per record.
#include <sodium.h>
#include <xxhash.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t RecLen = 245;
constexpr int Records = 1000000;

// The data is 1024 records, 250880 bytes, used over and over, while the position runs on from 1 to
// 1000000. Adding each hash to Sink keeps the compiler from dropping the calls.
template <typename F>
double NsPerRecord(const std::vector<uint8_t>& Data, F Hash, uint64_t& Sink) {
  auto T = std::chrono::steady_clock::now();
  for (int I = 0; I < Records; ++I) Sink += Hash(Data.data() + (I % 1024) * RecLen, I + 1);
  std::chrono::duration<double, std::nano> D = std::chrono::steady_clock::now() - T;
  return D.count() / Records;
}

}  // namespace

int main() {
  // libsodium has to be initialised before its other functions are used; a negative result means
  // that it failed.
  if (sodium_init() < 0) return 1;
  std::vector<uint8_t> Data(1024 * RecLen);
  // Multiplies first, then shifts, and keeps the low byte: I = 1 gives 2654435761 >> 13 = 324027,
  // stored as 187.
  for (std::size_t I = 0; I < Data.size(); ++I)
    Data[I] = static_cast<uint8_t>(I * 2654435761u >> 13);
  uint64_t Sink = 0;
  // XXH3 takes the position as its seed; the other two hash it as eight bytes ahead of the record.
  double Xx = NsPerRecord(
      Data, [](const uint8_t* P, uint64_t Pos) { return XXH3_64bits_withSeed(P, RecLen, Pos); },
      Sink);
  double Crc = NsPerRecord(
      Data,
      [](const uint8_t* P, uint64_t Pos) {
        // The first result is handed on as the start value of the second call, which makes one CRC
        // over 253 bytes.
        uLong C = crc32(0, reinterpret_cast<const Bytef*>(&Pos), sizeof Pos);
        return static_cast<uint64_t>(crc32(C, P, RecLen));
      },
      Sink);
  double Blake = NsPerRecord(
      Data,
      [](const uint8_t* P, uint64_t Pos) {
        uint64_t Out = 0;
        crypto_generichash_state S;
        // No key is used. The digest length is fixed here, and the final call must ask for the
        // same eight bytes.
        crypto_generichash_init(&S, nullptr, 0, sizeof Out);
        crypto_generichash_update(&S, reinterpret_cast<const unsigned char*>(&Pos), sizeof Pos);
        crypto_generichash_update(&S, P, RecLen);
        crypto_generichash_final(&S, reinterpret_cast<unsigned char*>(&Out), sizeof Out);
        return Out;
      },
      Sink);
  // Printing one bit of Sink makes the sums count as used.
  std::printf("ns per 245-byte record: XXH3-64 %.1f, crc32 %.1f, BLAKE2b-64 %.1f (%llu)\n", Xx, Crc,
              Blake, static_cast<unsigned long long>(Sink & 1));
  return 0;
}
