// The registry on a directory tree: one directory per key (named by the folded key name,
// with the original spelling in ".name"), one values file per key (".values", mode 0600,
// replaced atomically under an flock of the key directory).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "outside/win32/internal.h"

// Keeps registry keys as folders and the values of each key in one small binary file. An open key
// holds little more than its folder path, so each call goes back to the disk. base_dir() turns a
// handle into a folder, and split_path() with dir_name() append the sub key. Setting or deleting a
// value takes a KeyLock, loads the whole list, changes it and stores it again; queries read
// without the lock and rely on the file being replaced in one step. Names are compared in folded
// form, while enumeration returns the spelling given at creation.
struct win32_hkey {
  std::filesystem::path dir;
  REGSAM sam = 0;
};

namespace win32 {
namespace {

constexpr std::string_view kMagic = "VREG1\n";

struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};

// File-system form of one key name: folded, with '/', '%' and leading '.' escaped.
std::string dir_name(std::string_view name) {
  std::string out;
  const std::string folded = fold(name);
  for (size_t i = 0; i < folded.size(); ++i) {
    const char c = folded[i];
    // A slash would split the name into two folders, and a leading dot could clash with .name and
    // .values or form a parent reference. Escaping the percent sign keeps a literal one apart from
    // an escape: a/b becomes a%2Fb, and a lone % becomes %25.
    if (c == '/' || c == '%' || (i == 0 && c == '.')) {
      static const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      out += hex[static_cast<unsigned char>(c) & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> split_path(const char* sub_key) {
  std::vector<std::string> parts;
  if (sub_key == nullptr) return parts;
  std::string cur;
  for (const char* p = sub_key; *p != '\0'; ++p) {
    if (*p == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// HKEY_LOCAL_MACHINE is a marker and not an allocated object, so it must be compared before key is
// dereferenced.
std::optional<std::filesystem::path> base_dir(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return registry_root() / "HKLM";
  if (key == nullptr) return std::nullopt;
  return key->dir;
}

// Writes the low byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// pos must not exceed in.size(), or the unsigned subtraction would wrap. On success pos moves past
// the bytes read.
bool get_u32(std::string_view in, size_t& pos, uint32_t& v) {
  if (in.size() - pos < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[pos + static_cast<size_t>(i)])) << (8 * i);
  pos += 4;
  return true;
}

bool get_bytes(std::string_view in, size_t& pos, uint32_t n, std::string& out) {
  // The length comes from the file, so it is compared with what is left instead of being added to
  // pos.
  if (in.size() - pos < n) return false;
  out.assign(in.substr(pos, n));
  pos += n;
  return true;
}

// Reads the key's values; a missing file is an empty key, a damaged one EIO.
bool load_values(const std::filesystem::path& dir, std::vector<Value>& values) {
  values.clear();
  std::string text;
  if (!read_file(dir / ".values", text)) return errno == ENOENT;
  if (text.compare(0, kMagic.size(), kMagic) != 0) {
    errno = EIO;
    return false;
  }
  size_t pos = kMagic.size();
  while (pos < text.size()) {
    Value v;
    uint32_t len = 0;
    // One record is name length, name, type, data length, data. A two-letter name with four data
    // bytes takes 4 + 2 + 4 + 4 + 4 = 18 bytes; a record cut short counts as damage.
    if (!get_u32(text, pos, len) || !get_bytes(text, pos, len, v.name) || !get_u32(text, pos, v.type) ||
        !get_u32(text, pos, len) || !get_bytes(text, pos, len, v.data)) {
      errno = EIO;
      return false;
    }
    values.push_back(std::move(v));
  }
  return true;
}

// Has to write the fields in the order load_values reads them. An empty list leaves just the
// header, which loads as a key without values.
bool store_values(const std::filesystem::path& dir, const std::vector<Value>& values) {
  std::string text(kMagic);
  for (const Value& v : values) {
    put_u32(text, static_cast<uint32_t>(v.name.size()));
    text += v.name;
    put_u32(text, v.type);
    put_u32(text, static_cast<uint32_t>(v.data.size()));
    text += v.data;
  }
  return write_file_atomic(dir / ".values", text, 0600);
}

// An exclusive lock of one key directory for a read-modify-write of its values.
class KeyLock {
 public:
  // The lock sits on the folder and not on .values, because replacing that file would leave a
  // waiter with a lock on the old one. Closing the descriptor in the destructor releases it.
  explicit KeyLock(const std::filesystem::path& dir)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~KeyLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  KeyLock(const KeyLock&) = delete;
  KeyLock& operator=(const KeyLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool is_key_dir(const std::filesystem::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct SubKey {
  std::string name;  // as created
  std::string folded;
};

bool list_sub_keys(const std::filesystem::path& dir, std::vector<SubKey>& out) {
  out.clear();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  while (dirent* e = ::readdir(d)) {
    // Skips the two directory links, .name and .values. No sub key is lost, since dir_name escapes
    // a leading dot.
    if (e->d_name[0] == '.') continue;
    const std::filesystem::path child = dir / e->d_name;
    if (!is_key_dir(child)) continue;
    std::string name;
    if (!read_file(child / ".name", name)) name = e->d_name;
    out.push_back({name, fold(name)});
  }
  ::closedir(d);
  // readdir promises no order. Sorting makes an index in RegEnumKeyExA mean the same key from call
  // to call, as long as the set of keys does not change.
  std::sort(out.begin(), out.end(),
            [](const SubKey& a, const SubKey& b) { return a.folded < b.folded; });
  return true;
}

}  // namespace
}  // namespace win32

using namespace win32;

// Creates each missing level on the way down. The disposition says new if even one level was made:
// with A present, A\B\C makes B and C and reports a new key.
extern "C" LONG RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD, LPSTR, DWORD, REGSAM sam,
                                void*, PHKEY result, LPDWORD disposition) {
  if (result == nullptr) return fail(EINVAL);
  *result = nullptr;
  auto dir = base_dir(key);
  if (!dir) return fail(EBADF);
  if (key == HKEY_LOCAL_MACHINE && !make_dirs(*dir)) return fail(errno);
  if (!is_key_dir(*dir)) return fail(ENOENT);
  bool created = false;
  for (const std::string& part : split_path(sub_key)) {
    *dir /= dir_name(part);
    if (::mkdir(dir->c_str(), 0700) == 0) {
      created = true;
      // Only the call whose mkdir succeeded writes .name, so the first spelling stays.
      if (!write_file_atomic(*dir / ".name", part, 0600)) return fail(errno);
    } else if (errno != EEXIST) {
      return fail(errno);
    }
  }
  if (disposition != nullptr) {
    *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  *result = new win32_hkey{*dir, sam};
  return ERROR_SUCCESS;
}

extern "C" LONG RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD, REGSAM sam, PHKEY result) {
  if (result == nullptr) return fail(EINVAL);
  *result = nullptr;
  auto dir = base_dir(key);
  if (!dir) return fail(EBADF);
  for (const std::string& part : split_path(sub_key)) *dir /= dir_name(part);
  if (!is_key_dir(*dir)) return fail(errno == 0 ? ENOENT : errno);
  if (::access(dir->c_str(), R_OK | X_OK) != 0) return fail(errno);
  *result = new win32_hkey{*dir, sam};
  return ERROR_SUCCESS;
}

extern "C" LONG RegCloseKey(HKEY key) {
  if (key == nullptr) return fail(EBADF);
  // The root marker was not allocated, so it must not reach delete.
  if (key != HKEY_LOCAL_MACHINE) delete key;
  return ERROR_SUCCESS;
}

extern "C" LONG RegSetValueExA(HKEY key, LPCSTR value_name, DWORD, DWORD type, const BYTE* data,
                               DWORD size) {
  auto dir = base_dir(key);
  if (!dir) return fail(EBADF);
  if (data == nullptr && size != 0) return fail(EINVAL);
  KeyLock lock(*dir);
  if (!lock.ok()) return fail(errno);
  std::vector<Value> values;
  if (!load_values(*dir, values)) return fail(errno);
  // A null name addresses the value whose name is empty.
  const std::string name = value_name != nullptr ? value_name : "";
  const std::string folded = fold(name);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto it = std::find_if(values.begin(), values.end(),
                         [&](const Value& v) { return fold(v.name) == folded; });
  // An existing value keeps its first spelling; only its type and data change.
  if (it != values.end()) {
    it->type = type;
    it->data = std::move(bytes);
  } else {
    values.push_back({name, type, std::move(bytes)});
  }
  if (!store_values(*dir, values)) return fail(errno);
  return ERROR_SUCCESS;
}

extern "C" LONG RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD, LPDWORD type, BYTE* data,
                                 LPDWORD size) {
  auto dir = base_dir(key);
  if (!dir) return fail(EBADF);
  std::vector<Value> values;
  if (!load_values(*dir, values)) return fail(errno);
  const std::string folded = fold(value_name != nullptr ? value_name : "");
  auto it = std::find_if(values.begin(), values.end(),
                         [&](const Value& v) { return fold(v.name) == folded; });
  if (it == values.end()) return fail(ENOENT);
  if (type != nullptr) *type = it->type;
  const auto needed = static_cast<DWORD>(it->data.size());
  // With data null only type and size are reported, so the caller can ask first and then allocate.
  // For 10 stored bytes and *size at 4, *size becomes 10, data is untouched and the call fails.
  if (data != nullptr) {
    if (size == nullptr) return fail(EINVAL);
    if (*size < needed) {
      *size = needed;
      return fail(ERROR_MORE_DATA_STANDIN);
    }
    std::memcpy(data, it->data.data(), needed);
  }
  if (size != nullptr) *size = needed;
  return ERROR_SUCCESS;
}

extern "C" LONG RegDeleteValueA(HKEY key, LPCSTR value_name) {
  auto dir = base_dir(key);
  if (!dir) return fail(EBADF);
  KeyLock lock(*dir);
  if (!lock.ok()) return fail(errno);
  std::vector<Value> values;
  if (!load_values(*dir, values)) return fail(errno);
  const std::string folded = fold(value_name != nullptr ? value_name : "");
  auto it = std::find_if(values.begin(), values.end(),
                         [&](const Value& v) { return fold(v.name) == folded; });
  if (it == values.end()) return fail(ENOENT);
  values.erase(it);
  if (!store_values(*dir, values)) return fail(errno);
  return ERROR_SUCCESS;
}

extern "C" LONG RegDeleteKeyA(HKEY key, LPCSTR sub_key) {
  auto dir = base_dir(key);
  if (!dir) return fail(EBADF);
  const auto parts = split_path(sub_key);
  if (parts.empty()) return fail(EINVAL);
  for (const std::string& part : parts) *dir /= dir_name(part);
  if (!is_key_dir(*dir)) return fail(ENOENT);
  std::vector<SubKey> subs;
  if (!list_sub_keys(*dir, subs)) return fail(errno);
  if (!subs.empty()) return fail(ENOTEMPTY);
  // rmdir needs an empty folder, so these files go first. .values does not exist until a value has
  // been set, so ENOENT is no error.
  for (const char* f : {".values", ".name"}) {
    if (::unlink((*dir / f).c_str()) != 0 && errno != ENOENT) return fail(errno);
  }
  if (::rmdir(dir->c_str()) != 0) return fail(errno);
  return ERROR_SUCCESS;
}

// Callers count index up from 0 until the call reports no more items. The list is rebuilt on each
// call, so keys added or deleted in between shift the indexes.
extern "C" LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD,
                              LPSTR, LPDWORD, void*) {
  auto dir = base_dir(key);
  if (!dir) return fail(EBADF);
  if (name == nullptr || name_size == nullptr) return fail(EINVAL);
  std::vector<SubKey> subs;
  if (!list_sub_keys(*dir, subs)) return fail(errno);
  if (index >= subs.size()) return fail(ERROR_NO_MORE_ITEMS_STANDIN);
  const std::string& n = subs[index].name;
  // *name_size counts the terminator on the way in but not on the way out: abc needs 4 and reports
  // 3. If it is too small it is left as it was.
  if (n.size() + 1 > *name_size) return fail(ERROR_MORE_DATA_STANDIN);
  std::memcpy(name, n.c_str(), n.size() + 1);
  *name_size = static_cast<DWORD>(n.size());
  return ERROR_SUCCESS;
}

extern "C" LONG RegQueryInfoKeyA(HKEY key, LPSTR, LPDWORD, LPDWORD, LPDWORD sub_keys,
                                 LPDWORD max_sub_key_len, LPDWORD, LPDWORD values,
                                 LPDWORD max_value_name_len, LPDWORD max_value_len, LPDWORD,
                                 void*) {
  auto dir = base_dir(key);
  if (!dir) return fail(EBADF);
  std::vector<SubKey> subs;
  if (!list_sub_keys(*dir, subs)) return fail(errno);
  std::vector<Value> vals;
  if (!load_values(*dir, vals)) return fail(errno);
  if (sub_keys != nullptr) *sub_keys = static_cast<DWORD>(subs.size());
  // The lengths leave out the terminator, so a name buffer for RegEnumKeyExA needs one byte more.
  if (max_sub_key_len != nullptr) {
    size_t m = 0;
    for (const auto& s : subs) m = std::max(m, s.name.size());
    *max_sub_key_len = static_cast<DWORD>(m);
  }
  if (values != nullptr) *values = static_cast<DWORD>(vals.size());
  size_t mn = 0, mv = 0;
  for (const auto& v : vals) {
    mn = std::max(mn, v.name.size());
    mv = std::max(mv, v.data.size());
  }
  if (max_value_name_len != nullptr) *max_value_name_len = static_cast<DWORD>(mn);
  if (max_value_len != nullptr) *max_value_len = static_cast<DWORD>(mv);
  return ERROR_SUCCESS;
}
