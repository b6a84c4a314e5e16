// Run as: getopt_linkage -ab -o value. The server library's reader gives 'a', then refuses
// "-ab" as holding two letters, then 'o' with optarg "value"; the C library's would give 'b'.
#include <cstdio>
#include <cstring>

#include "vek/vek_getopt.h"

int main(int argc, char** argv) {
  const int first = getopt(argc, argv, "abo:");
  const int second = getopt(argc, argv, "abo:");
  const int third = getopt(argc, argv, "abo:");
  const char* value = optarg;
  const int last = getopt(argc, argv, "abo:");
  const bool ok = first == 'a' && second == '?' && third == 'o' && value != nullptr &&
                  std::strcmp(value, "value") == 0 && last == -1;
  std::printf("getopt_linkage: %c %c %c %s %d: %s\n", first, second, third,
              value ? value : "(null)", last, ok ? "library reader" : "WRONG reader");
  return ok ? 0 : 1;
}
