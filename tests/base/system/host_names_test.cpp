// Host, service and local-time lookups. Only localhost, numeric addresses and entries of
// the local services file are looked up: nothing leaves the machine.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "tests/support/test_support.h"
#include "vek/tqs_host.h"
#include "vek/vek_codes.h"

namespace {

TEST(HostNames, ResolvesLocalhostAndNumericAddresses) {
  for (const char* name : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(name);
    hostent* host = TQS_GetHostByName(name, nullptr, nullptr);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->h_addrtype, AF_INET);
    ASSERT_EQ(host->h_length, 4);
    in_addr address{};
    std::memcpy(&address, host->h_addr_list[0], 4);
    EXPECT_EQ(ntohl(address.s_addr), 0x7F000001u);
  }
  const unsigned char loopback[4] = {127, 0, 0, 1};
  hostent* host = TQS_GetHostByAddr(reinterpret_cast<const char*>(loopback), nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  EXPECT_STREQ(host->h_name, "localhost");
  EXPECT_EQ(TQS_GetHostByName(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(TQS_GetHostByAddr(nullptr, nullptr, nullptr), nullptr);
}

TEST(HostNames, ServiceLookupTakesPortFormsNumbersAndTheServicesFile) {
  struct Case {
    const char* service;
    const char* protocol;
    int port;         // expected host-order port, 0 for null
    bool own_record;  // filled into the caller's record rather than the resolver's
  };
  const Case cases[] = {
      {"port:5151", "tcp", 5151, true},
      {"PORT:5151", "tcp", 5151, true},
      {"PoRt:80", nullptr, 80, true},
      {"5151", "tcp", 5151, true},  // not in the services file
      {"ssh", "tcp", 22, false},    // from the services file
      {"22", "tcp", 22, true},
      {"port:0", "tcp", 0, false},  // falls back to the file, which lacks it
      {"port:", "tcp", 0, false},
      {"port:70000", "tcp", 0, false},  // does not fit a port
      {"port:51x", "tcp", 0, false},
      {"0", "tcp", 0, false},
      {"no-such-service-here", "tcp", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    servent record{};
    servent* found = TQS_GetServByName(c.service, c.protocol, &record, nullptr);
    if (c.port == 0) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(ntohs(static_cast<uint16_t>(found->s_port)), c.port);
    EXPECT_EQ(found == &record, c.own_record);
    if (c.own_record) {
      EXPECT_STREQ(record.s_name, c.service);
      EXPECT_EQ(record.s_proto, c.protocol);
      ASSERT_NE(record.s_aliases, nullptr);
      EXPECT_EQ(record.s_aliases[0], nullptr);
    }
  }
  EXPECT_EQ(TQS_GetServByName("port:5151", "tcp", nullptr, nullptr), nullptr);
  EXPECT_EQ(TQS_GetServByName(nullptr, "tcp", nullptr, nullptr), nullptr);
}

TEST(LocalTime, FillsNineFieldsInTheStandardOrder) {
  vek::test::ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  tzset();
  // 2024-07-01 12:34:56 UTC is 14:34:56 summer time in that zone, day 182 of a leap year.
  const time_t summer = 1719837296;
  TQS_TM tm{};
  ASSERT_EQ(TQS_localtime(&summer, &tm), 0);
  const int32_t expected[9] = {56, 34, 14, 1, 6, 124, 1, 182, 1};
  int32_t fields[9];
  std::memcpy(fields, &tm, sizeof fields);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(fields[i], expected[i]) << "field " << i;

  const time_t winter = 1704067200;  // 2024-01-01 00:00:00 UTC
  ASSERT_EQ(TQS_localtime(&winter, &tm), 0);
  EXPECT_EQ(tm.tm_hour, 1);
  EXPECT_EQ(tm.tm_isdst, 0);

  EXPECT_EQ(TQS_localtime(nullptr, &tm), TQ_NULL_ARGUMENT);
  EXPECT_EQ(TQS_localtime(&winter, nullptr), TQ_NULL_ARGUMENT);
  const time_t too_far = static_cast<time_t>(1) << 60;  // year beyond 32 bits
  EXPECT_EQ(TQS_localtime(&too_far, &tm), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(tm.tm_year, 0);
}

}  // namespace
