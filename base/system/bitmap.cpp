// Growable bit set: create, test, set, scan and resize. Every index is bounded by the bit
// count; the spare bits of the last word are kept but never reported.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vek/tqs_bitmap.h"
#include "vek/vek_codes.h"

namespace {

// Keeps a set of bits in 32-bit words, where bit i is bit i % 32 of word i / 32. The entry points
// check the index against bit_count before the word helpers touch memory, since those helpers
// check nothing. Filling and scanning work on whole words, so the unused bits of the last word can
// hold either value, and Scan and ReSize each have a step that deals with them.
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Rounds up: 32 bits need (32 + 31) / 32 = 1 word, 33 bits need 2. The 64-bit sum keeps counts
// near INT_MAX from overflowing.
int S_words_for(int nbits) { return static_cast<int>((static_cast<int64_t>(nbits) + 31) / 32); }

uint32_t S_bit(int i) { return 1u << (static_cast<unsigned>(i) % 32u); }

uint32_t& S_word(TQS_BITMAP* set, int i) { return set->words[static_cast<unsigned>(i) / 32u]; }

uint32_t S_word(const TQS_BITMAP* set, int i) {
  return set->words[static_cast<unsigned>(i) / 32u];
}

void S_fill(uint32_t* words, int count, int value) {
  std::memset(words, value != 0 ? 0xFF : 0, static_cast<size_t>(count) * sizeof(uint32_t));
}

// Lowest bit position >= from whose bit equals value in word, or -1.
int S_first_in_word(uint32_t word, int from, int value) {
  const uint32_t look = value != 0 ? word : ~word;
  // A shift by 32 is undefined in C++, hence the guard on from. The zero test below is needed
  // likewise, as __builtin_ctz has no defined result for 0.
  const uint32_t masked = from >= 32 ? 0 : look & (kAllOnes << from);
  return masked == 0 ? -1 : __builtin_ctz(masked);
}

}  // namespace

extern "C" TQS_BITMAP* TQS_Bitmap_Create(int nbits, int initial) {
  if (nbits <= 0) return nullptr;
  auto* set = static_cast<TQS_BITMAP*>(std::malloc(sizeof(TQS_BITMAP)));
  if (set == nullptr) return nullptr;
  set->bit_count = nbits;
  set->word_count = S_words_for(nbits);
  set->words =
      static_cast<uint32_t*>(std::malloc(static_cast<size_t>(set->word_count) * sizeof(uint32_t)));
  if (set->words == nullptr) {
    std::free(set);
    return nullptr;
  }
  S_fill(set->words, set->word_count, initial);
  return set;
}

extern "C" void TQS_Bitmap_Clear(TQS_BITMAP* set, int value) {
  if (set == nullptr) return;
  S_fill(set->words, set->word_count, value);
}

extern "C" uint32_t TQS_Bitmap_Test(const TQS_BITMAP* set, int i) {
  if (set == nullptr) return 0;
  if (i < 0 || i >= set->bit_count) {
    std::fprintf(stderr, "Bitmap range exceeded: testing bit %d out of %d\n", i, set->bit_count);
    return 0;
  }
  // Returns the masked bit, not 1: a set bit 37 yields 32. Callers should test for nonzero.
  return S_word(set, i) & S_bit(i);
}

extern "C" int TQS_Bitmap_Set(TQS_BITMAP* set, int i, int value) {
  if (set == nullptr || i < 0 || i >= set->bit_count) return TQ_FAILURE;
  if (value != 0) {
    S_word(set, i) |= S_bit(i);
  } else {
    S_word(set, i) &= ~S_bit(i);
  }
  return TQ_SUCCESS;
}

extern "C" int TQS_Bitmap_MaxBits(const TQS_BITMAP* set) {
  return set == nullptr ? 0 : set->bit_count;
}

extern "C" int TQS_Bitmap_Scan(const TQS_BITMAP* set, int start, int value) {
  if (set == nullptr || start < 0 || start >= set->bit_count) return TQ_FAILURE;
  const uint32_t none = value != 0 ? 0u : kAllOnes;  // a word holding no bit of the value
  int w = start / 32;
  int pos = S_first_in_word(set->words[w], start % 32, value);
  while (pos < 0) {
    if (++w >= set->word_count) return TQ_FAILURE;
    // Words without the wanted value are skipped whole, and pos stays negative to keep the loop
    // going.
    if (set->words[w] != none) pos = S_first_in_word(set->words[w], 0, value);
  }
  const int64_t index = static_cast<int64_t>(w) * 32 + pos;
  // The hit may be a spare bit. With 40 bits set one by one in a zeroed set, a scan for 0 finds
  // index 40, which is refused.
  return index < set->bit_count ? static_cast<int>(index) : TQ_FAILURE;
}

extern "C" int TQS_Bitmap_ReSize(TQS_BITMAP* set, int nbits, int value) {
  if (set == nullptr) return TQ_NULL_ARGUMENT;
  if (nbits == 0) {
    // Frees the set itself, so the caller's pointer is dead after a resize to 0.
    TQS_Bitmap_Destroy(set);
    return TQ_SUCCESS;
  }
  if (nbits < 0) return TQ_INVALID_ARGUMENT;
  const int old_bits = set->bit_count;
  if (nbits == old_bits) return TQ_SUCCESS;
  const int old_words = set->word_count;
  const int new_words = S_words_for(nbits);
  if (new_words != old_words) {
    void* grown =
        std::realloc(set->words, static_cast<size_t>(new_words) * sizeof(uint32_t));
    // realloc leaves the old block intact on failure and no field has changed yet, so the set
    // stays usable at its old size.
    if (grown == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
    set->words = static_cast<uint32_t*>(grown);
    set->word_count = new_words;
  }
  set->bit_count = nbits;
  if (nbits < old_bits) return TQ_SUCCESS;
  // Spare bits of the old last word become real ones and must take value. Growing from 40 to 70
  // bits uses the tail 0xFFFFFF00, which covers bits 40 to 63, and the fill below covers the third
  // word.
  if (old_bits % 32 != 0) {
    const uint32_t tail = kAllOnes << (old_bits % 32);
    uint32_t& last = set->words[old_words - 1];
    last = value != 0 ? (last | tail) : (last & ~tail);
  }
  if (new_words > old_words) S_fill(set->words + old_words, new_words - old_words, value);
  return TQ_SUCCESS;
}

extern "C" void TQS_Bitmap_Destroy(TQS_BITMAP* set) {
  if (set == nullptr) return;
  std::free(set->words);
  std::free(set);
}
