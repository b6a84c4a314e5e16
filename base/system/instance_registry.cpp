// An instance's keys and values in the machine registry, and its event-log source.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "outside/win32/win32.h"
#include "vek/tqs_instance.h"
#include "vek/vek_codes.h"

namespace {

// Ends in a backslash because dbms_kind_key appends straight to it. kEventLogKey has none, so the
// code that uses it adds the separator.
constexpr const char* kProductKey = "Software\\KOLV\\Telmark\\Orvanta\\8.0\\";
constexpr const char* kEventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
constexpr const char* kPasswordValue = "VEK_DBA_PASSWORD";
// A registry key name has at most 255 characters, so this holds the longest one with its zero.
constexpr size_t kNameRoom = 256;

// Builds the key under which each instance has its own subkey. The callers here all take the
// default argument, so registering, reading, listing and deleting meet at the same place.
std::string dbms_kind_key(const char* dbms = "Oracle") {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%sOrvanta for %s", kProductKey, dbms);
  return buf;
}

// For instance "DB1" this is the kind key followed by \DB1. A null or empty instance gives the
// kind key itself, so values are then written to and read from the parent of the instances.
std::string instance_key(const char* instance) {
  std::string key = dbms_kind_key();
  if (instance != nullptr && *instance != '\0') key += std::string("\\") + instance;
  return key;
}

// Lets unique_ptr own an HKEY, so each early return closes the key. The deleter is not run for a
// null handle, which is how a failed open is represented.
struct KeyCloser {
  void operator()(HKEY k) const { RegCloseKey(k); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Opens an existing key and never creates one. On failure the result is empty and err holds the
// registry's code, which callers print or return.
Key open_key(const std::string& path, REGSAM sam, LONG& err) {
  HKEY k = nullptr;
  err = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, sam, &k);
  return Key(err == ERROR_SUCCESS ? k : nullptr);
}

// Opens the key, or creates it with any missing parents, for full access. The disposition is not
// passed on, so a caller cannot tell a new key from one that was already there.
Key create_key(const std::string& path, LONG& err) {
  HKEY k = nullptr;
  DWORD disposition = 0;
  err = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &k, &disposition);
  return Key(err == ERROR_SUCCESS ? k : nullptr);
}

bool is_password(const char* value_name) {
  return value_name != nullptr && strcasecmp(value_name, kPasswordValue) == 0;
}

// Reads one value of an open key into value (TQS_KEY_VALUE_SIZE bytes); the protected
// password is read whole and unprotected. A password value that is not protected data at all
// (written in clear by an earlier installation) is returned as stored; protected data that
// does not open (altered, or sealed on another machine) is refused.
int read_value(HKEY key, const char* value_name, char* value) {
  DWORD type = 0;
  DWORD size = 0;
  // The first query asks only for the size, the second fetches the data. If the value grows
  // between the two, the second call fails and the read is reported as failed.
  if (RegQueryValueExA(key, value_name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return -1;
  // The extra byte keeps the buffer non-empty, with a valid pointer, even for a value of length
  // zero.
  std::vector<BYTE> data(size + 1, 0);
  if (RegQueryValueExA(key, value_name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
    return -1;
  }
  std::string text;
  // TQS_RegisterKey stores the sealed password as REG_BINARY. A password of another type, such as
  // REG_SZ, takes the plain branch and is returned as stored.
  if (is_password(value_name) && type == REG_BINARY) {
    DATA_BLOB in{size, data.data()};
    DATA_BLOB out{0, nullptr};
    if (CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                           &out) != 0) {
      text.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
      // The output block is allocated by the call and must be released with LocalFree. It holds
      // the clear password, so it is zeroed first, while the pointer is still valid.
      std::memset(out.pbData, 0, out.cbData);
      LocalFree(out.pbData);
    } else if (GetLastError() == ERROR_INVALID_DATA_STANDIN) {
      text.assign(reinterpret_cast<const char*>(data.data()), size);
    } else {
      std::memset(data.data(), 0, data.size());
      return -1;
    }
    std::memset(data.data(), 0, data.size());
  } else {
    text.assign(reinterpret_cast<const char*>(data.data()), size);
  }
  // Stored texts carry their terminating zero; the zero counts against the room.
  const size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  // A text may have at most TQS_KEY_VALUE_SIZE - 1 characters. A longer one is refused rather than
  // cut, and the caller's buffer is then left untouched.
  const bool fits = text.size() + 1 <= TQS_KEY_VALUE_SIZE;
  if (fits) std::memcpy(value, text.c_str(), text.size() + 1);
  std::fill(text.begin(), text.end(), '\0');
  return fits ? 0 : -1;
}

// Deletes a key with all its subkeys, depth first; the first failure is returned.
LONG delete_tree(const std::string& parent, const char* name) {
  // An empty name would build a path that ends at the parent, and the loop below would then delete
  // the neighbours of the intended key. This check is also what refuses a null or empty instance
  // or source from the public delete functions.
  if (name == nullptr || *name == '\0') {
    std::fprintf(stderr, "Invalid Key name\n");
    return -1;
  }
  const std::string path = parent + "\\" + name;
  LONG err = 0;
  Key key = open_key(path, KEY_ALL_ACCESS | DELETE, err);
  if (!key) {
    std::fprintf(stderr, "Error opening %s key\n", path.c_str());
    return err != 0 ? err : -1;
  }
  for (;;) {
    char sub[kNameRoom] = {};
    DWORD room = sizeof sub;
    // The index stays 0 because every pass deletes the subkey it found and the rest move down:
    // with A and B, A goes first and B is then at index 0. A failed delete must leave the loop, or
    // the same subkey would be found forever.
    const LONG e = RegEnumKeyExA(key.get(), 0, sub, &room, nullptr, nullptr, nullptr, nullptr);
    if (e != ERROR_SUCCESS) break;
    const LONG r = delete_tree(path, sub);
    if (r != 0) return r;
  }
  // The key's own handle is closed before the delete, since Windows keeps a deleted key until its
  // last handle is closed. RegDeleteKeyA refuses a key that still has subkeys, hence the loop
  // above.
  key.reset();
  LONG perr = 0;
  Key p = open_key(parent, KEY_ALL_ACCESS, perr);
  if (!p) return perr != 0 ? perr : -1;
  return RegDeleteKeyA(p.get(), name);
}

// Copies text with its zero only if it fits whole; otherwise the field keeps its former content. A
// field of 4 bytes takes "abc" but not "abcd".
bool store(char* field, size_t room, const char* text) {
  const size_t n = std::strlen(text);
  if (n + 1 > room) return false;
  std::memcpy(field, text, n + 1);
  return true;
}

}  // namespace

// Creates the instance's key on demand, so no separate step is needed before the first value. An
// existing value of the same name is replaced.
extern "C" int TQS_RegisterKey(const char* instance, const char* value_name, const char* text) {
  if (value_name == nullptr || text == nullptr) return TQ_NULL_ARGUMENT;
  const std::string path = instance_key(instance);
  LONG err = 0;
  Key key = create_key(path, err);
  if (!key) {
    std::fprintf(stderr, "Error opening/creating %s key (%d)\n", path.c_str(), err);
    return -1;
  }
  // The terminating zero is counted, so "abc" is stored as 4 bytes. For the password the zero is
  // sealed with the text, and read_value cuts at it after unsealing.
  const auto size = static_cast<DWORD>(std::strlen(text) + 1);
  if (is_password(value_name)) {
    DATA_BLOB in{size, reinterpret_cast<BYTE*>(const_cast<char*>(text))};
    DATA_BLOB out{0, nullptr};
    // Machine scope lets another account on this machine, such as the one a service runs under,
    // open the data; with user scope only the storing account could. Forbidding the UI makes the
    // call fail instead of waiting for a prompt.
    if (CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                         CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out) == 0) {
      std::fprintf(stderr, "Error setting %s key (%d)\n", value_name,
                   static_cast<int>(GetLastError()));
      return -1;
    }
    err = RegSetValueExA(key.get(), value_name, 0, REG_BINARY, out.pbData, out.cbData);
    LocalFree(out.pbData);
  } else {
    err = RegSetValueExA(key.get(), value_name, 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(text), size);
  }
  if (err != ERROR_SUCCESS) {
    std::fprintf(stderr, "Error setting %s key (%d)\n", value_name, err);
    return -1;
  }
  return 0;
}

extern "C" int TQS_UnRegisterKey(const char* instance, const char* value_name) {
  if (value_name == nullptr) return TQ_NULL_ARGUMENT;
  const std::string path = instance_key(instance);
  LONG err = 0;
  Key key = create_key(path, err);
  if (!key) {
    std::fprintf(stderr, "Error opening/deleting %s key (%d)\n", path.c_str(), err);
    return -1;
  }
  err = RegDeleteValueA(key.get(), value_name);
  if (err != ERROR_SUCCESS) {
    std::fprintf(stderr, "Error Deleting  %s key (%d)\n", value_name, err);
    return -1;
  }
  return 0;
}

// The buffer must have TQS_KEY_VALUE_SIZE bytes, as no size is passed. A missing key prints a
// message, while a missing value just returns -1, which lets TQS_ListService probe for an optional
// value quietly.
extern "C" int TQS_GetKeyValue(const char* instance, const char* value_name, char* value) {
  if (value_name == nullptr || value == nullptr) return TQ_NULL_ARGUMENT;
  const std::string path = instance_key(instance);
  LONG err = 0;
  Key key = open_key(path, KEY_READ, err);
  if (!key) {
    std::fprintf(stderr, "Error opening %s key (%d)\n", path.c_str(), err);
    return -1;
  }
  return read_value(key.get(), value_name, value);
}

extern "C" int TQS_DeleteInstanceKey(const char* instance) {
  const std::string parent = dbms_kind_key();
  LONG err = 0;
  // Only a probe that the parent exists and can be changed: the temporary handle closes at the end
  // of the condition, and delete_tree opens the keys again by path.
  if (!open_key(parent, KEY_ALL_ACCESS, err)) {
    std::fprintf(stderr, "Error opening instance key\n");
    return -1;
  }
  return delete_tree(parent, instance) == 0 ? 0 : -1;
}

extern "C" int TQS_RegisterService(const char* instance, const char* description,
                                   const char* home, const char* dba_password,
                                   const char* oracle_sid) {
  struct Item {
    const char* value;
    const char* text;
    const char* label;
  };
  const Item items[] = {{"DESCRIPTION", description, "description"},
                        {"VEKHOME", home, "VEKHOME"},
                        {kPasswordValue, dba_password, kPasswordValue},
                        {"ORACLE_SID", oracle_sid, "ORACLE_SID"}};
  // Items are written in table order and the first failure ends the loop, so values before it stay
  // registered. With a null home, for example, DESCRIPTION is already stored when TQ_NULL_ARGUMENT
  // is returned.
  for (const Item& item : items) {
    if (item.text == nullptr) {
      // The SID is the one optional item; a null leaves any value stored earlier as it is.
      if (std::strcmp(item.value, "ORACLE_SID") == 0) continue;
      std::fprintf(stderr, "Error registering service '%s'\n", item.label);
      return TQ_NULL_ARGUMENT;
    }
    const int r = TQS_RegisterKey(instance, item.value, item.text);
    if (r != 0) {
      std::fprintf(stderr, "Error registering service '%s'\n", item.label);
      return r;
    }
  }
  return 0;
}

// Lists one named instance, or every subkey when the name is null or empty. The caller's array
// needs a slot for each record, since no capacity is passed, and the caller releases each record
// with free.
extern "C" int TQS_ListService(const char* instance, int* count, TQS_INSTANCE_INFO** records) {
  if (count == nullptr || records == nullptr) return TQ_NULL_ARGUMENT;
  const std::string parent = dbms_kind_key();
  LONG err = 0;
  Key key = open_key(parent, KEY_READ, err);
  if (!key) return -1;
  std::vector<std::string> names;
  if (instance != nullptr && *instance != '\0') {
    names.emplace_back(instance);
  } else {
    // Nothing is deleted here, so the index advances, unlike in delete_tree. Names are collected
    // before any values are read.
    for (DWORD i = 0;; ++i) {
      char sub[kNameRoom] = {};
      DWORD room = sizeof sub;
      if (RegEnumKeyExA(key.get(), i, sub, &room, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      names.emplace_back(sub);
    }
  }
  // Records are made only once every value was read, so a failure leaves nothing to free.
  std::vector<std::unique_ptr<TQS_INSTANCE_INFO, decltype(&std::free)>> made;
  for (const std::string& name : names) {
    auto* rec = static_cast<TQS_INSTANCE_INFO*>(std::calloc(1, sizeof(TQS_INSTANCE_INFO)));
    if (rec == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
    made.emplace_back(rec, &std::free);
    char value[TQS_KEY_VALUE_SIZE];
    if (!store(rec->name, sizeof rec->name, name.c_str())) return -1;
    if (TQS_GetKeyValue(name.c_str(), "VEKHOME", value) != 0 ||
        !store(rec->home, sizeof rec->home, value)) {
      return -1;
    }
    if (TQS_GetKeyValue(name.c_str(), "DESCRIPTION", value) != 0 ||
        !store(rec->description, sizeof rec->description, value)) {
      return -1;
    }
    rec->nls_lang[0] = '\0';
    // NLS_LANG is optional: if it is missing or too long for the field, the text stays empty and
    // the record is still returned.
    if (TQS_GetKeyValue(name.c_str(), "NLS_LANG", value) == 0) {
      store(rec->nls_lang, sizeof rec->nls_lang, value);
    }
  }
  // From here nothing can fail. Ownership passes from the unique_ptrs to the caller's array; on
  // the earlier returns neither the array nor the count has been touched.
  for (size_t i = 0; i < made.size(); ++i) records[i] = made[i].release();
  *count = static_cast<int>(made.size());
  return 0;
}

extern "C" int TQS_RegisterEventLog(const char* source, const char* message_file) {
  if (source == nullptr || *source == '\0' || message_file == nullptr) return TQ_NULL_ARGUMENT;
  const std::string path = std::string(kEventLogKey) + "\\" + source;
  LONG err = 0;
  Key key = create_key(path, err);
  if (!key) {
    std::fprintf(stderr, "Error opening/creating %s key (%d)\n", path.c_str(), err);
    return -1;
  }
  // TypesSupported is a bit mask: 1 for errors, 2 for warnings and 4 for information, together 7.
  const DWORD types = 7;
  err = RegSetValueExA(key.get(), "TypesSupported", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&types), sizeof types);
  if (err != ERROR_SUCCESS) {
    std::fprintf(stderr, "Error setting TypesSupported value (%d)\n", err);
    return -1;
  }
  // The expandable string type allows environment variables such as %SystemRoot% in the path of
  // the message file.
  err = RegSetValueExA(key.get(), "EventMessageFile", 0, REG_EXPAND_SZ,
                       reinterpret_cast<const BYTE*>(message_file),
                       static_cast<DWORD>(std::strlen(message_file) + 1));
  if (err != ERROR_SUCCESS) {
    std::fprintf(stderr, "Error setting EventMessageFile value (%d)\n", err);
    return -1;
  }
  return 0;
}

extern "C" int TQS_UnRegisterEventLog(const char* source) {
  LONG err = 0;
  if (!open_key(kEventLogKey, KEY_ALL_ACCESS, err)) {
    std::fprintf(stderr, "Error opening eventlog key\n");
    return -1;
  }
  return delete_tree(kEventLogKey, source) == 0 ? 0 : -1;
}
