// The password transport form: known images decoded byte for byte, fresh forms round-tripped
// with their time, the short and empty forms, and the scramble-values setting.
#include "base/system/password_transport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

#include "tests/support/test_support.h"
#include "vek/tqs_password.h"

namespace {

using vek::test::ScopedEnv;

// Images made independently from the form's definition with the built-in values: password,
// time stamp digits, leading and trailing letters.
struct Image {
  const char* form;
  const char* password;
  time_t stamp;
} const kImages[] = {
    {"\x47\x0E\x99\xB1\x09\xA5\x81\xB9\xE0\x51\x5A", "a", 0xABCD},  // A ... Z
    {"\x57\x20\xBD\xD8\x53\x12\x30\x9D\x09\x8F\x40\xAB\xB2\x50\x28\x42", "secret",
     0x5F5E0FFF},  // Q ... B
};

TEST(PasswordTransport, DecodesKnownImages) {
  ScopedEnv table("VEKSCRAMBLE", std::nullopt);
  for (const Image& img : kImages) {
    SCOPED_TRACE(img.password);
    char password[64] = "junk";
    time_t stamp = 1;
    EXPECT_EQ(TQS_string_net2mem(img.form, password, &stamp),
              static_cast<int>(std::strlen(img.password)));
    EXPECT_STREQ(password, img.password);
    EXPECT_EQ(stamp, img.stamp);
  }
}

TEST(PasswordTransport, EncodesKnownImages) {
  ScopedEnv table("VEKSCRAMBLE", std::nullopt);
  const char letters[][2] = {{'A', 'Z'}, {'Q', 'B'}};
  for (size_t i = 0; i < std::size(kImages); ++i) {
    SCOPED_TRACE(kImages[i].password);
    char form[64];
    const int n = vek::tqs::scramble_password(kImages[i].password, form,
                                              static_cast<uint32_t>(kImages[i].stamp),
                                              letters[i][0], letters[i][1]);
    EXPECT_EQ(n, static_cast<int>(std::strlen(kImages[i].password) + 10));
    EXPECT_STREQ(form, kImages[i].form);
  }
}

TEST(PasswordTransport, FormsASecondApartDifferAndCarryTheirTimes) {
  char first[32];
  char second[32];
  ASSERT_EQ(vek::tqs::scramble_password("secret", first, 1700000000u, 'K', 'K'), 16);
  ASSERT_EQ(vek::tqs::scramble_password("secret", second, 1700000001u, 'K', 'K'), 16);
  EXPECT_STRNE(first, second);
  char pw[8];
  time_t t1 = 0;
  time_t t2 = 0;
  ASSERT_EQ(TQS_string_net2mem(first, pw, &t1), 6);
  EXPECT_STREQ(pw, "secret");
  ASSERT_EQ(TQS_string_net2mem(second, pw, &t2), 6);
  EXPECT_STREQ(pw, "secret");
  EXPECT_EQ(t1, 1700000000);
  EXPECT_EQ(t2 - t1, 1);
}

TEST(PasswordTransport, FreshFormsRoundTripWithTheirTime) {
  ScopedEnv table("VEKSCRAMBLE", std::nullopt);
  const std::string passwords[] = {"x", "secret", "with blank", std::string(200, 'p'),
                                   "\xFF\x80\x01~"};
  for (const std::string& pw : passwords) {
    SCOPED_TRACE(pw);
    std::string form(pw.size() + 11, '\0');
    const time_t before = std::time(nullptr);
    ASSERT_EQ(TQS_string_mem2net(pw.c_str(), form.data()), static_cast<int>(pw.size() + 10));
    const time_t after = std::time(nullptr);
    EXPECT_EQ(std::strlen(form.c_str()), pw.size() + 10);  // no zero byte inside
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(form[pw.size() + 9])));
    std::string back(pw.size() + 1, '\0');
    time_t stamp = 0;
    ASSERT_EQ(TQS_string_net2mem(form.c_str(), back.data(), &stamp), static_cast<int>(pw.size()));
    EXPECT_EQ(back.c_str(), pw);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
  }
}

TEST(PasswordTransport, EmptyShortAndBadStamp) {
  char form[16] = "junk";
  EXPECT_EQ(TQS_string_mem2net("", form), 0);
  EXPECT_STREQ(form, "");
  char password[16] = "junk";
  EXPECT_EQ(TQS_string_net2mem("", password, nullptr), 0);
  EXPECT_STREQ(password, "");
  EXPECT_EQ(TQS_string_net2mem("ABCDEFGHIJ", password, nullptr), 0);  // 10 bytes: too short
  EXPECT_STREQ(password, "");
  EXPECT_EQ(TQS_string_mem2net(nullptr, form), -65);

  // A form whose stamp bytes are not hexadecimal: the password comes back, the time is 0.
  std::string made(12, '\0');
  ASSERT_EQ(TQS_string_mem2net("pw", made.data()), 12);
  char pw[8];
  time_t stamp = 0;
  ASSERT_EQ(TQS_string_net2mem(made.c_str(), pw, &stamp), 2);
  EXPECT_NE(stamp, 0);
  const char image[] = "\x47\x0E\x99\xB1\x09\xA5\x81\xB9\xE0\x51\x5A";  // "a" at 0000ABCD
  std::string bad(image);
  // The stamp's leading digit is the record's last byte: altering its scrambled byte alters
  // only that digit ('0' becomes 'N').
  bad[9] = static_cast<char>(static_cast<unsigned char>(bad[9]) + 30);
  ASSERT_EQ(TQS_string_net2mem(bad.c_str(), pw, &stamp), 1);
  EXPECT_STREQ(pw, "a");
  EXPECT_EQ(stamp, 0);
}

TEST(PasswordTransport, ScrambleValuesComeFromTheSetting) {
  std::string form(17, '\0');
  {
    ScopedEnv table("VEKSCRAMBLE", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16.9");
    ASSERT_EQ(TQS_string_mem2net("secret", form.data()), 16);
    char pw[8];
    ASSERT_EQ(TQS_string_net2mem(form.c_str(), pw, nullptr), 6);
    EXPECT_STREQ(pw, "secret");
  }
  {
    ScopedEnv table("VEKSCRAMBLE", std::nullopt);
    char pw[8];
    ASSERT_EQ(TQS_string_net2mem(form.c_str(), pw, nullptr), 6);
    EXPECT_STRNE(pw, "secret");  // other values: another password
  }
  {
    ScopedEnv table("VEKSCRAMBLE", "1,2,3");  // not 16 numbers: the built-in values
    char pw[8];
    ASSERT_EQ(TQS_string_net2mem(kImages[1].form, pw, nullptr), 6);
    EXPECT_STREQ(pw, "secret");
  }
}

}  // namespace
