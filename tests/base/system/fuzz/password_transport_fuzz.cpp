// Transport forms as a peer may send them: any bytes up to the first zero. The password
// buffer is exactly as large as the contract asks (length - 9 bytes).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "vek/tqs_password.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string form(reinterpret_cast<const char*>(data), size);
  const size_t len = std::strlen(form.c_str());
  std::vector<char> password(len >= 11 ? len - 9 : 1);
  time_t stamp = 0;
  const int n = TQS_string_net2mem(form.c_str(), password.data(), &stamp);
  if (n < 0 || static_cast<size_t>(n) + 1 > password.size()) __builtin_trap();
  // What comes back scrambles again into a form of the right length.
  if (n > 0 && std::strlen(password.data()) == static_cast<size_t>(n)) {
    std::vector<char> again(static_cast<size_t>(n) + 11);
    if (TQS_string_mem2net(password.data(), again.data()) != n + 10) __builtin_trap();
  }
  return 0;
}
