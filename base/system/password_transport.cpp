// The transport form of a password: the plain record (password bytes woven with the eight hex
// digits of the current time), prefixed with a random capital letter, chained through the
// scramble values modulo 255 so that no byte is zero, and closed by another random letter.
#include "base/system/password_transport.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <random>
#include <string>

#include "base/system/result_codes.h"
#include "vek/tqs_password.h"
#include "vek/vek_codes.h"

namespace {

// Turns a password into its transport form and back. Making a form weaves the password with a time
// stamp, then makes each byte depend on the one before it and on a table of 16 values; reading it
// subtracts the same amounts and picks the characters out of their places. Both directions fetch
// the table through scramble_values, so they agree only when VEKSCRAMBLE gives the same values on
// both sides. The two C entry points check for null arguments and turn a failed allocation into a
// result code.
constexpr size_t kStampDigits = 8;

// The built-in scramble values, used when "VEKSCRAMBLE" does not give 16 of its own.
constexpr std::array<float, 16> kDefaultTable = {7.3f,   131.9f, 42.5f,  211.2f, 19.8f,  88.4f,
                                                 167.7f, 3.1f,   240.6f, 57.9f,  120.3f, 29.5f,
                                                 199.8f, 76.2f,  150.4f, 11.7f};

// The setting is read again on each call and counts only as a whole: text that is not a number,
// fewer than 16 values or a 17th one brings back the built-in table.
std::array<int32_t, 16> scramble_values() {
  std::array<float, 16> values = kDefaultTable;
  if (const char* setting = std::getenv("VEKSCRAMBLE")) {
    std::array<float, 16> parsed{};
    size_t count = 0;
    const char* p = setting;
    bool ok = true;
    while (ok) {
      while (*p == ' ' || *p == '\t' || *p == ',') ++p;
      if (*p == '\0') break;
      char* end = nullptr;
      const float v = std::strtof(p, &end);
      if (end == p || count == parsed.size()) {
        ok = false;
        break;
      }
      parsed[count++] = v;
      p = end;
    }
    if (ok && count == parsed.size()) values = parsed;
  }
  std::array<int32_t, 16> k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<int32_t>(values[i]);  // toward zero
  return k;
}

// In C++ the remainder takes the sign of the dividend, so 255 is added to bring it into 0 to 254:
// -185 gives 70.
int32_t mod255(int64_t v) { return static_cast<int32_t>(((v % 255) + 255) % 255); }

// One engine per thread, seeded at its first use, so concurrent callers need no lock.
char random_capital() {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return static_cast<char>('A' + std::uniform_int_distribution<int>(0, 25)(engine));
}

}  // namespace

namespace vek::tqs {

// For n password bytes the form has n + 10 characters, so transport needs n + 11 bytes with the
// terminator. The password is copied into b before transport is written.
int scramble_password(const char* password, char* transport, uint32_t now, char first, char last) {
  const size_t n = std::strlen(password);
  if (n == 0) {
    transport[0] = '\0';
    return 0;
  }
  char stamp[kStampDigits + 1];
  std::snprintf(stamp, sizeof stamp, "%08X", static_cast<unsigned>(now));
  // b0 the first letter, then t7, p0, t6, p1 ... p(n-1), t5, t4, t3, t2, t1, t0.
  std::string b;
  b.reserve(n + 9);
  b += first;
  b += stamp[7];
  b += password[0];
  b += stamp[6];
  b.append(password + 1, n - 1);
  for (int t = 5; t >= 0; --t) b += stamp[t];

  const auto k = scramble_values();
  int32_t prev = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    const int32_t bi = static_cast<unsigned char>(b[i]);
    const int32_t ki = k[i % 16];
    // With the built-in table, a first letter 'A' (65) gives 65 + 7 - 2 = 70, stored as 71. A
    // following 'F' (70) gives 1 + 70 + 131 + 71 - 3 = 270, which wraps to 15 and is stored as 16.
    const int32_t ci = i == 0 ? mod255(int64_t{bi} + ki - 2) + 1
                              : mod255(static_cast<int64_t>(i) + bi + ki + prev - 3) + 1;
    transport[i] = static_cast<char>(static_cast<unsigned char>(ci));
    prev = ci;
  }
  transport[b.size()] = last;
  transport[b.size() + 1] = '\0';
  return static_cast<int>(b.size() + 1);
}

}  // namespace vek::tqs

namespace {

int unscramble(const char* transport, char* password, time_t* time_stamp) {
  const size_t m = std::strlen(transport);
  if (time_stamp != nullptr) *time_stamp = 0;
  // The shortest form, for a one-byte password, has 11 characters; anything shorter yields an
  // empty password and time 0.
  if (m < 11) {
    password[0] = '\0';
    return 0;
  }
  const auto k = scramble_values();
  // Plain record b1 .. bL, L = m - 2 (index 0 unused).
  std::string b(m - 1, '\0');
  for (size_t i = 1; i <= m - 2; ++i) {
    const int64_t ci = static_cast<unsigned char>(transport[i]);
    const int64_t prev = static_cast<unsigned char>(transport[i - 1]);
    // Undoes the chaining from the stored bytes alone: 16 + 2 - 1 - 131 - 71 = -185 gives back 70,
    // 'F'. The first letter serves only as the previous byte of the next one.
    const int32_t r = mod255(ci + 2 - static_cast<int64_t>(i) - k[i % 16] - prev);
    // 0 and 255 are equal modulo 255, and a password byte cannot be 0, so 0 stands for 255.
    b[i] = static_cast<char>(static_cast<unsigned char>(r == 0 ? 255 : r));
  }
  const size_t L = m - 2;
  const size_t n = L - 8;
  password[0] = b[2];
  if (n > 1) std::memcpy(password + 1, b.data() + 4, n - 1);
  password[n] = '\0';

  char stamp[kStampDigits + 1];
  // The first six digits were appended in reverse, so they are read backwards from the end of the
  // record; the other two sit around the first password byte.
  for (size_t t = 0; t <= 5; ++t) stamp[t] = b[L - t];
  stamp[6] = b[3];
  stamp[7] = b[1];
  stamp[8] = '\0';
  unsigned value = 0;
  if (time_stamp != nullptr && std::sscanf(stamp, "%X", &value) == 1) {
    *time_stamp = static_cast<time_t>(value);
  }
  return static_cast<int>(n);
}

}  // namespace

extern "C" {

VEK_EXPORT int TQS_string_mem2net(const char* password, char* transport) {
  if (password == nullptr || transport == nullptr) return TQ_NULL_ARGUMENT;
  try {
    return vek::tqs::scramble_password(password, transport,
                                       static_cast<uint32_t>(std::time(nullptr)), random_capital(),
                                       random_capital());
  } catch (const std::bad_alloc&) {
    return vek::kOutOfMemory;
  }
}

VEK_EXPORT int TQS_string_net2mem(const char* transport, char* password, time_t* time_stamp) {
  if (transport == nullptr || password == nullptr) return TQ_NULL_ARGUMENT;
  try {
    return unscramble(transport, password, time_stamp);
  } catch (const std::bad_alloc&) {
    return vek::kOutOfMemory;
  }
}

}  // extern "C"
