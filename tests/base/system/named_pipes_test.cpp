// The named-pipe transport over a pair of pipes made in this process.
#include <signal.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/system/named_pipes.h"
#include "outside/win32/win32.h"
#include "tests/support/test_support.h"
#include "vek/lo_pipes.h"

namespace {

// Drives the LO_ calls over two one-way pipes, with the server and client ends both in this
// process. A PipePair creates the server ends, connects the client and then opens the server, and
// the tests write at one end and read at the other. Names carry the process id and a counter, so
// neither two runs at once nor two tests in one run share a pipe. Tests that block on one end use
// a second thread for the other and join it before looking at its results.
std::string pipe_name(const std::string& what) {
  static int n = 0;
  return "\\\\.\\pipe\\vek_" + what + "_FIFO_port:" + std::to_string(::getpid()) + "_" +
         std::to_string(++n);
}

// The listener's two server ends and a client's two ends, connected.
struct PipePair {
  std::string to_client = pipe_name("server_to_client");
  std::string to_server = pipe_name("client_to_server");
  // Members are initialised in the order they are declared, so the two names have to stay above
  // the handles that use them. The 1 after the pipe mode allows a single instance of the name.
  HANDLE server_out = CreateNamedPipeA(to_client.c_str(), PIPE_ACCESS_OUTBOUND, 0, 1, 1024,
                                       1024, 10, nullptr);
  HANDLE server_in = CreateNamedPipeA(to_server.c_str(), PIPE_ACCESS_INBOUND, 0, 1, 1024, 1024,
                                      10, nullptr);
  void* client_write = nullptr;
  void* client_read = nullptr;

  PipePair() {
    EXPECT_NE(server_out, INVALID_HANDLE_VALUE);
    EXPECT_NE(server_in, INVALID_HANDLE_VALUE);
    // The client connects first: both connects then find it already there.
    EXPECT_EQ(LO_open_client(to_server.c_str(), to_client.c_str(), &client_write, &client_read),
              0);
    EXPECT_EQ(LO_open_server(server_out, server_in), 0);
  }
  ~PipePair() {
    // A test that closes a client end itself sets the pointer to null, so that it is not closed a
    // second time here.
    if (client_write != nullptr) LO_close(client_write);
    if (client_read != nullptr) LO_close(client_read);
    CloseHandle(server_out);
    CloseHandle(server_in);
  }
};

std::string read_raw(HANDLE h, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  // One ReadFile may deliver fewer bytes than asked for. A failed read ends the loop, and the
  // shorter result then fails the caller's comparison.
  while (got < n) {
    DWORD d = 0;
    if (!ReadFile(h, out.data() + got, static_cast<DWORD>(n - got), &d, nullptr)) break;
    got += d;
  }
  out.resize(got);
  return out;
}

TEST(NamedPipes, StringsTravelAsLengthAndCharacters) {
  PipePair p;
  ASSERT_EQ(LO_write_string(p.server_out, "abc"), 0);
  const std::int32_t three = 3;
  // Seven bytes are the 4-byte length 3, in the machine's own byte order, and "abc" without a
  // terminator.
  EXPECT_EQ(read_raw(p.client_read, 7), std::string(reinterpret_cast<const char*>(&three), 4) + "abc");

  char buffer[LO_STRING_ROOM];
  ASSERT_EQ(LO_write_string(p.client_write, "abc"), 0);
  ASSERT_EQ(LO_read_string(p.server_in, buffer), 0);
  EXPECT_STREQ(buffer, "abc");

  // An empty text writes nothing: the next value read is the one written after it.
  EXPECT_EQ(LO_write_string(p.client_write, ""), -1);
  EXPECT_EQ(LO_write_string(p.client_write, nullptr), -1);
  // Had the empty text sent a length of 0, the read below would give 0 instead of 77.
  ASSERT_EQ(LO_write_long(p.client_write, 77), 0);
  std::int32_t v = 0;
  ASSERT_EQ(LO_read_long(p.server_in, &v), 0);
  EXPECT_EQ(v, 77);
}

TEST(NamedPipes, ValuesAndRefusedLengths) {
  PipePair p;
  ASSERT_EQ(LO_write_long(p.server_out, -123456), 0);
  ASSERT_EQ(LO_write_short(p.server_out, -321), 0);
  std::int32_t l = 0;
  std::int16_t s = 0;
  EXPECT_EQ(LO_read_long(p.client_read, &l), 0);
  EXPECT_EQ(LO_read_short(p.client_read, &s), 0);
  EXPECT_EQ(l, -123456);
  EXPECT_EQ(s, -321);

  char buffer[LO_STRING_ROOM];
  // LO_STRING_ROOM counts the terminator, so a length equal to it is refused and one less is the
  // longest accepted.
  const struct {
    std::int32_t length;
    int expected;
  } cases[] = {{0, -1}, {-5, -1}, {LO_STRING_ROOM, -1}, {LO_STRING_ROOM - 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // For a refused length no characters follow; otherwise they would be taken for the next case's
    // length.
    ASSERT_EQ(LO_write_long(p.client_write, c.length), 0);
    if (c.expected == 0) {
      const std::string body(static_cast<size_t>(c.length), 'x');
      DWORD put = 0;
      ASSERT_TRUE(WriteFile(p.client_write, body.data(), static_cast<DWORD>(body.size()), &put,
                            nullptr));
    }
    EXPECT_EQ(LO_read_string(p.server_in, buffer), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(c.length));
    }
  }
  // An internal caller with a smaller buffer passes its size.
  ASSERT_EQ(LO_write_string(p.client_write, "abcdef"), 0);
  // Six characters and a terminator need 7 bytes, and there are 4.
  char small[4];
  EXPECT_EQ(vek::lo::read_string(p.server_in, small, sizeof small), -1);
}

TEST(NamedPipes, TransfersInPiecesAreCarriedOnUntilComplete) {
  PipePair p;
  std::thread writer([&] {
    const std::int32_t n = 5;
    std::string bytes(reinterpret_cast<const char*>(&n), 4);
    bytes += "hello";
    // Nine separate one-byte writes, four for the length and five for the text, so the reader can
    // meet both the length and the text half delivered.
    for (char c : bytes) {
      DWORD put = 0;
      WriteFile(p.server_out, &c, 1, &put, nullptr);
      std::this_thread::yield();
    }
  });
  char buffer[LO_STRING_ROOM];
  EXPECT_EQ(LO_read_string(p.client_read, buffer), 0);
  writer.join();
  EXPECT_STREQ(buffer, "hello");
}

TEST(NamedPipes, AClosedPeerGivesMinusOneNotSigpipe) {
  PipePair p;
  LO_close(p.client_read);
  p.client_read = nullptr;
  int result = 0;
  // Writes may still succeed before the closed end is noticed, so up to 100 are tried until one
  // fails.
  for (int i = 0; i < 100 && result == 0; ++i) result = LO_write_string(p.server_out, "gone?");
  EXPECT_EQ(result, -1);
  std::int32_t v = 0;
  LO_close(p.client_write);
  p.client_write = nullptr;
  EXPECT_EQ(LO_read_long(p.server_in, &v), -1);
}

TEST(NamedPipes, DisconnectWaitsUntilTheClientHasReadEverything) {
  PipePair p;
  ASSERT_EQ(LO_write_long(p.server_out, 1), 0);
  std::int32_t got = 0;
  // The reader needs its own thread, because LO_disconnect blocks until the value has been read.
  // got is looked at only after the join.
  std::thread reader([&] { LO_read_long(p.client_read, &got); });
  // Nonzero is the good result here, unlike the reads and writes, which return 0.
  EXPECT_NE(LO_disconnect(p.server_out), 0);
  reader.join();
  EXPECT_EQ(got, 1);
  EXPECT_EQ(LO_wait_for_client(), 1);
}

TEST(NamedPipes, NoServerGivesMinusOneAfterTheWait) {
  void* w = nullptr;
  void* r = nullptr;
  const std::string absent = pipe_name("absent");
  testing::internal::CaptureStderr();
  EXPECT_EQ(LO_open_client(absent.c_str(), absent.c_str(), &w, &r), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  // The message names the read pipe, so that one is waited for before the write pipe.
  EXPECT_EQ(err, "error waiting for read pipe (" + std::to_string(ERROR_SEM_TIMEOUT) + ")\n");
  EXPECT_EQ(r, nullptr);
}

TEST(NamedPipes, ASecondInstanceIsRefusedWhileTheFirstLives) {
  const std::string name = pipe_name("single");
  HANDLE first = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, 0, 1, 1024, 1024, 10, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, 0, 1, 1024, 1024, 10, nullptr),
            INVALID_HANDLE_VALUE);
  // The error code is read before any other pipe call can replace it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
  CloseHandle(first);
  // Closing the only instance frees the name, so the same call now succeeds.
  HANDLE again = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, 0, 1, 1024, 1024, 10, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
}

}  // namespace
