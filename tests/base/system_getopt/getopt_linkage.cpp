// Run as: getopt_linkage -ab -o value. The server library's reader gives 'a', then refuses
// "-ab" as holding two letters, then 'o' with optarg "value"; the C library's would give 'b'.
// The program also links the other exported names of the same units.
#include <cstdio>
#include <cstring>

#include "vek/codepage.h"
#include "vek/etc_files.h"
#include "vek/tq_instance_config.h"
#include "vek/tqs_messages.h"
#include "vek/tqs_names.h"
#include "vek/tqs_password.h"
#include "vek/vek_getopt.h"

// Linking this program against the shared library fails when any of these is not exported.
const void* const kExported[] = {
    reinterpret_cast<const void*>(&CODEPAGE_get),
    reinterpret_cast<const void*>(&CODEPAGE_valmoncpginit),
    reinterpret_cast<const void*>(&CODEPAGE_svrcpginit),
    reinterpret_cast<const void*>(&CODEPAGE_tocpg),
    reinterpret_cast<const void*>(&CODEPAGE_tonative),
    reinterpret_cast<const void*>(&CODEPAGE_isleadbyte),
    reinterpret_cast<const void*>(&TQS_ToUpper),
    reinterpret_cast<const void*>(&TQS_ToLower),
    reinterpret_cast<const void*>(&TQS_CpgToUpper),
    reinterpret_cast<const void*>(&TQS_CpgToLower),
    reinterpret_cast<const void*>(&TQS_UpperCase),
    reinterpret_cast<const void*>(&TQS_LowerCase),
    reinterpret_cast<const void*>(&TQS_RemoveSpaces),
    reinterpret_cast<const void*>(&TQS_name_check),
    reinterpret_cast<const void*>(&read_message),
    reinterpret_cast<const void*>(&read_configuration),
    reinterpret_cast<const void*>(&get_home_path),
    reinterpret_cast<const void*>(&get_log_path),
    reinterpret_cast<const void*>(&get_tmp_path),
    reinterpret_cast<const void*>(&validate_path),
    reinterpret_cast<const void*>(&validate_read_only_path),
    reinterpret_cast<const void*>(&Etc_dbinit_set),
    reinterpret_cast<const void*>(&Etc_service_get),
    reinterpret_cast<const void*>(&TQS_string_mem2net),
    reinterpret_cast<const void*>(&TQS_string_net2mem),
};

int main(int argc, char** argv) {
  const int first = getopt(argc, argv, "abo:");
  const int second = getopt(argc, argv, "abo:");
  const int third = getopt(argc, argv, "abo:");
  const char* value = optarg;
  const int last = getopt(argc, argv, "abo:");
  for (const void* f : kExported) {
    if (f == nullptr) return 1;
  }
  const bool ok = first == 'a' && second == '?' && third == 'o' && value != nullptr &&
                  std::strcmp(value, "value") == 0 && last == -1;
  std::printf("getopt_linkage: %c %c %c %s %d: %s\n", first, second, third,
              value ? value : "(null)", last, ok ? "library reader" : "WRONG reader");
  return ok ? 0 : 1;
}
