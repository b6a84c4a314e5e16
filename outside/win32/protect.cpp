// Machine-scoped data protection: AES-256-GCM with a key kept in a root-only 0600 file.
// Protected form: "VKP1", 12-byte nonce, cipher text, 16-byte tag.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "outside/win32/internal.h"

namespace win32 {
namespace {

// Encrypts a blob and later restores it, with one key for the whole machine. CryptProtectData lays
// out header, nonce, encrypted bytes and tag in one buffer; CryptUnprotectData checks the header,
// walks the same layout and hands out the plain bytes only after the tag has verified. Both get
// the key from machine_key(), which reads the key file or creates it on first use. Results are
// malloc blocks that the caller gives back through LocalFree.
constexpr char kMagic[4] = {'V', 'K', 'P', '1'};
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;
using Key = std::array<unsigned char, 32>;

bool read_exact(const std::filesystem::path& path, Key& key) {
  std::string text;
  if (!read_file(path, text)) return false;
  // A key file of the wrong length is reported as EIO, so that machine_key can tell it from a
  // missing one.
  if (text.size() != key.size()) {
    errno = EIO;
    return false;
  }
  std::memcpy(key.data(), text.data(), key.size());
  return true;
}

// The machine key, made on first use (O_EXCL, so two first users agree on one key).
bool machine_key(Key& key) {
  const std::filesystem::path path = machine_key_path();
  if (read_exact(path, key)) return true;
  // Only a missing file leads to a new key. Replacing one that merely could not be read would make
  // everything protected earlier impossible to decrypt.
  if (errno != ENOENT) return false;
  if (!make_dirs(path.parent_path())) return false;
  Key fresh{};
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
    errno = EIO;
    return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return read_exact(path, key);
    return false;
  }
  const bool ok = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size());
  ::close(fd);
  // A short file left behind would make each later read_exact fail, so it is removed.
  if (!ok) {
    ::unlink(path.c_str());
    errno = EIO;
    return false;
  }
  key = fresh;
  return true;
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

BYTE* copy_out(const unsigned char* data, size_t size) {
  // malloc(0) may return null, which the callers take for lack of memory, so an empty result still
  // gets one byte.
  auto* out = static_cast<BYTE*>(std::malloc(size == 0 ? 1 : size));
  if (out != nullptr && size != 0) std::memcpy(out, data, size);
  return out;
}

}  // namespace
}  // namespace win32

using namespace win32;

extern "C" BOOL CryptProtectData(const DATA_BLOB* in, const char*, const DATA_BLOB*, void*, void*,
                                 DWORD, DATA_BLOB* out) {
  if (in == nullptr || out == nullptr || (in->pbData == nullptr && in->cbData != 0)) {
    fail(EINVAL);
    return 0;
  }
  Key key{};
  if (!machine_key(key)) {
    fail(errno);
    return 0;
  }
  // The overhead is 4 + 12 + 16 = 32 bytes, so 10 bytes of input give 42.
  std::string buf(sizeof kMagic + kNonce + in->cbData + kTag, '\0');
  auto* p = reinterpret_cast<unsigned char*>(buf.data());
  std::memcpy(p, kMagic, sizeof kMagic);
  unsigned char* nonce = p + sizeof kMagic;
  unsigned char* body = nonce + kNonce;
  // GCM must not see the same nonce twice under one key, so each call draws a new random one.
  if (RAND_bytes(nonce, kNonce) != 1) {
    fail(EIO);
    return 0;
  }
  Ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int fin = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &len, in->pbData, static_cast<int>(in->cbData)) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, body + in->cbData) != 1) {
    fail(EIO);
    return 0;
  }
  out->pbData = copy_out(p, buf.size());
  if (out->pbData == nullptr) {
    fail(ENOMEM);
    return 0;
  }
  out->cbData = static_cast<DWORD>(buf.size());
  return 1;
}

extern "C" BOOL CryptUnprotectData(const DATA_BLOB* in, char** description, const DATA_BLOB*,
                                   void*, void*, DWORD, DATA_BLOB* out) {
  if (description != nullptr) *description = nullptr;
  if (in == nullptr || out == nullptr || in->pbData == nullptr) {
    fail(EINVAL);
    return 0;
  }
  if (in->cbData < sizeof kMagic + kNonce + kTag ||
      std::memcmp(in->pbData, kMagic, sizeof kMagic) != 0) {
    fail(EINVAL);
    return 0;
  }
  Key key{};
  if (!machine_key(key)) {
    fail(errno);
    return 0;
  }
  const unsigned char* nonce = in->pbData + sizeof kMagic;
  const unsigned char* body = nonce + kNonce;
  // The size check above keeps this from wrapping below zero: 42 bytes leave 10, and the minimum
  // of 32 leaves 0.
  const size_t body_len = in->cbData - sizeof kMagic - kNonce - kTag;
  std::string plain(body_len + 1, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(plain.data());
  Ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int fin = 0;
  unsigned char tag[kTag];
  std::memcpy(tag, body + body_len, kTag);
  // The update step writes plain bytes to dst before anything is verified. The tag has to be set
  // before the final step, which fails if tag, data or key do not match; dst is then wiped and out
  // stays untouched.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), dst, &len, body, static_cast<int>(body_len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst + len, &fin) != 1) {
    OPENSSL_cleanse(dst, plain.size());
    fail(EACCES);
    return 0;
  }
  out->pbData = copy_out(dst, body_len);
  OPENSSL_cleanse(dst, plain.size());
  if (out->pbData == nullptr) {
    fail(ENOMEM);
    return 0;
  }
  out->cbData = static_cast<DWORD>(body_len);
  return 1;
}

extern "C" void* LocalFree(void* memory) {
  std::free(memory);
  return nullptr;
}
