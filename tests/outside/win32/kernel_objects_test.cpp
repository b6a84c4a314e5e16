// Kernel objects of the Windows stand-in: wait outcomes, abandoned mutexes, lifetimes across
// killed processes, namespaces and access, processes and their exit codes.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/win32/win32.h"
#include "tests/support/test_support.h"

namespace {

// A name no other test process uses.
std::string unique(const std::string& base) {
  // The process id keeps test processes apart and the counter keeps calls apart. A forked child
  // would get a different name, so tests make the name before the fork and let the child capture
  // it.
  static int n = 0;
  return base + "_" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

// A forked child that runs body and ends with its result; the parent gets its pid.
pid_t fork_child(const std::function<int()>& body) {
  // _exit skips exit handlers and the flushing of buffers copied from the parent, so the child
  // can't print the parent's pending output again. Test failures recorded in the child don't reach
  // the parent either, which is why the bodies report through numbered return values.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// Follows the shell's convention: a child killed by signal 9 gives 128 + 9 = 137, well apart from
// the small step numbers the bodies return.
int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A one-byte signal from child to parent over a pipe.
struct Signal {
  // Has to be constructed before the fork, so that parent and child share the pipe. O_CLOEXEC
  // keeps both ends out of programs started later.
  int fds[2];
  Signal() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Signal() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void post() {
    const char c = 1;
    EXPECT_EQ(::write(fds[1], &c, 1), 1);
  }
  // Blocks until the byte arrives; true means exactly one byte was read.
  bool wait() {
    char c = 0;
    return ::read(fds[0], &c, 1) == 1;
  }
};

// Waiting for the child makes sure it has ended before the caller looks at what it held.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Manual and auto name the reset mode of an event: a manual one stays set after a wait, an auto
// one is used up by it. sem1 and sem0 are semaphores that start with a count of 1 or 0.
enum class Obj { free_mutex, owned_mutex, set_manual, unset_manual, set_auto, unset_auto, sem1, sem0 };

// When owner runs, release must be set and the thread joined before this is destroyed, since
// destroying a joinable std::thread ends the program.
struct Made {
  HANDLE h;
  std::thread owner;  // keeps an owned mutex owned by another live thread
  HANDLE release;     // set to let the owner go
};

// Builds one object in the wanted state. Only the owned mutex needs a second thread: had the test
// thread taken it, its own wait would nest and succeed at once.
void make(Obj kind, Made& m) {
  m.release = nullptr;
  switch (kind) {
    case Obj::free_mutex:
      m.h = CreateMutexA(nullptr, FALSE, nullptr);
      break;
    case Obj::owned_mutex: {
      m.h = CreateMutexA(nullptr, FALSE, nullptr);
      m.release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      // Tells that the thread has the mutex. Without this handshake the wait under test could run
      // first and find the mutex free.
      HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      HANDLE h = m.h, rel = m.release;
      m.owner = std::thread([h, rel, taken] {
        // The thread keeps the mutex until release is set, then gives it back itself, as only the
        // owner can.
        WaitForSingleObject(h, INFINITE);
        SetEvent(taken);
        WaitForSingleObject(rel, INFINITE);
        ReleaseMutex(h);
      });
      WaitForSingleObject(taken, INFINITE);
      CloseHandle(taken);
      break;
    }
    case Obj::set_manual:
      m.h = CreateEventA(nullptr, TRUE, TRUE, nullptr);
      break;
    case Obj::unset_manual:
      m.h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      break;
    case Obj::set_auto:
      m.h = CreateEventA(nullptr, FALSE, TRUE, nullptr);
      break;
    case Obj::unset_auto:
      m.h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      break;
    case Obj::sem1:
      m.h = CreateSemaphoreA(nullptr, 1, 5, nullptr);
      break;
    case Obj::sem0:
      m.h = CreateSemaphoreA(nullptr, 0, 5, nullptr);
      break;
  }
  ASSERT_NE(m.h, nullptr);
}

// Whether the object is still signalled for another thread after the wait (the wait left
// it as it was), looked at without changing it where possible.
bool still_ready_for_other(HANDLE h) {
  // Asks from a new thread because a mutex lets its owner in again, so the thread that took it
  // would always see it as ready. The wait takes what it finds, using up an auto event or a
  // semaphore count, so each object is probed once. An abandoned mutex counts as ready because
  // such a wait is granted too.
  DWORD r = WAIT_FAILED;
  std::thread([&] { r = WaitForSingleObject(h, 0); }).join();
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0;
}

// ready_after runs parallel to objects. When waiting for any one object, expected is WAIT_OBJECT_0
// plus the index of the object that ended the wait.
struct WaitCase {
  const char* name;
  std::vector<Obj> objects;
  bool all;
  DWORD timeout;
  DWORD expected;
  // After the wait: whether each object is still ready for another thread.
  std::vector<bool> ready_after;
};

TEST(KernelObjects, WaitOutcomesByKindStateAndMode) {
  // With any-mode over an unset auto event, a set one and a semaphore, index 1 wins and only it is
  // used up, so the semaphore stays ready. In all-mode with one object unset, the wait times out
  // and the other two must still be ready, which shows that nothing was taken on the way. A free
  // mutex is not ready afterwards because the test thread now owns it.
  const std::vector<WaitCase> cases = {
      {"free mutex", {Obj::free_mutex}, false, 0, WAIT_OBJECT_0, {false}},
      {"owned mutex times out", {Obj::owned_mutex}, false, 30, WAIT_TIMEOUT, {false}},
      {"set manual event stays set", {Obj::set_manual}, false, 0, WAIT_OBJECT_0, {true}},
      {"unset manual event", {Obj::unset_manual}, false, 0, WAIT_TIMEOUT, {false}},
      {"set auto event is consumed", {Obj::set_auto}, false, 0, WAIT_OBJECT_0, {false}},
      {"unset auto event", {Obj::unset_auto}, false, 20, WAIT_TIMEOUT, {false}},
      {"semaphore taken", {Obj::sem1}, false, 0, WAIT_OBJECT_0, {false}},
      {"empty semaphore", {Obj::sem0}, false, 0, WAIT_TIMEOUT, {false}},
      {"any: first ready wins", {Obj::unset_auto, Obj::set_auto, Obj::sem1}, false, 0,
       WAIT_OBJECT_0 + 1, {false, false, true}},
      {"all ready: all taken", {Obj::set_auto, Obj::sem1, Obj::free_mutex}, true, 0,
       WAIT_OBJECT_0, {false, false, false}},
      {"all with one unset: nothing consumed", {Obj::set_auto, Obj::sem1, Obj::unset_auto}, true,
       30, WAIT_TIMEOUT, {true, true, false}},
      {"all with an owned mutex: nothing consumed", {Obj::set_auto, Obj::owned_mutex}, true, 0,
       WAIT_TIMEOUT, {true, false}},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Sized up front and filled by reference, because a Made holds a thread and can't be copied.
    std::vector<Made> made(c.objects.size());
    std::vector<HANDLE> handles;
    for (size_t i = 0; i < c.objects.size(); ++i) {
      make(c.objects[i], made[i]);
      handles.push_back(made[i].h);
    }
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                     c.all ? TRUE : FALSE, c.timeout),
              c.expected);
    for (size_t i = 0; i < handles.size(); ++i) {
      // Its owner thread holds it throughout, so a probe would say nothing about the wait.
      if (c.objects[i] == Obj::owned_mutex) continue;
      EXPECT_EQ(still_ready_for_other(handles[i]), c.ready_after[i]) << "object " << i;
    }
    for (Made& m : made) {
      if (m.release != nullptr) {
        // Release, then join, then close: the owner still uses both handles until it has ended.
        SetEvent(m.release);
        m.owner.join();
        CloseHandle(m.release);
      }
      CloseHandle(m.h);
    }
  }
}

TEST(KernelObjects, MutexIsRecursiveForItsOwnerOnly) {
  // Created owned, so the count is 1, and the wait below makes it 2. Two releases must succeed and
  // the third must fail.
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  // Both start out as the opposite of what is expected, so a thread that never set them would fail
  // the checks.
  BOOL other_release = TRUE;
  DWORD other_wait = 0;
  std::thread([&] {
    other_release = ReleaseMutex(m);
    other_wait = WaitForSingleObject(m, 0);
  }).join();
  EXPECT_EQ(other_release, FALSE);
  EXPECT_EQ(other_wait, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  // Still held once more (initial ownership plus one wait).
  std::thread([&] { other_wait = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(other_wait, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  CloseHandle(m);
}

// The process and thread ids the objects keep are asked of the kernel once: a forked child,
// whose one thread began as a copy of the parent's, must not pass for the mutex's owner.
TEST(KernelObjects, AForkedChildDoesNotOwnTheMutexItsParentHolds) {
  const std::string name = unique("forked");
  HANDLE m = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  // Each return value names the step that failed, and 0 means all held.
  const pid_t child = fork_child([&] {
    HANDLE c = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    if (c == nullptr) return 1;
    // If the child passed for the owner, this wait would nest and succeed instead of timing out.
    if (WaitForSingleObject(c, 0) != WAIT_TIMEOUT) return 2;
    if (ReleaseMutex(c)) return 3;
    // The id must be the child's own and not one remembered from before the fork.
    if (GetCurrentProcessId() != static_cast<DWORD>(::getpid())) return 4;
    return 0;
  });
  EXPECT_EQ(wait_exit(child), 0);
  // Two releases, for the initial ownership and for the wait. The child's attempt must not have
  // used one up.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

TEST(KernelObjects, MutexOfAnEndedThreadOrKilledProcessIsAbandoned) {
  {
    SCOPED_TRACE("thread");
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    // The thread ends without releasing, which is what abandons the mutex.
    std::thread([m] { WaitForSingleObject(m, INFINITE); }).join();
    // An abandoned result still grants the mutex; it only adds that the last owner went without
    // releasing.
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED_0);
    // Taken now: the next wait of the owner nests, and it releases normally.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
  }
  {
    SCOPED_TRACE("process killed while holding, parent waiting already");
    const std::string name = unique("abandon");
    HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
    Signal held;
    const pid_t child = fork_child([&] {
      HANDLE c = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
      if (c == nullptr || WaitForSingleObject(c, INFINITE) != WAIT_OBJECT_0) return 1;
      held.post();
      for (;;) ::pause();
    });
    // The kill must not come before the child owns the mutex, or there would be nothing to
    // abandon.
    ASSERT_TRUE(held.wait());
    // Kills from a second thread so that this one can already be blocked in the wait when the
    // owner dies. The 5000 ms limit turns a missed wake-up into a failure instead of a hang.
    std::thread killer([child] { kill_and_reap(child); });
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_ABANDONED_0);
    killer.join();
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
  }
}

TEST(KernelObjects, WaitAllNeverHoldsTheMutexWhileWaitingForTheEvent) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // A marker no wait result here equals, so finding it unchanged means the waiter has not
  // returned.
  std::atomic<DWORD> result{0xdead};
  std::thread waiter([&] {
    HANDLE both[2] = {m, e};
    result = WaitForMultipleObjects(2, both, TRUE, INFINITE);
    // Only the thread that took the mutex can release it, so the waiter does so itself.
    ReleaseMutex(m);
  });
  // While the waiter waits for the event, the mutex stays free for others.
  for (int i = 0; i < 20; ++i) {
    // If the waiter held the mutex while the event was still unset, this would time out after a
    // second.
    ASSERT_EQ(WaitForSingleObject(m, 1000), WAIT_OBJECT_0);
    ASSERT_TRUE(ReleaseMutex(m));
  }
  EXPECT_EQ(result.load(), 0xdeadu);
  SetEvent(e);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // consumed by the waiter
  CloseHandle(m);
  CloseHandle(e);
}

TEST(KernelObjects, AutoResetSetWakesExactlyOneWaiter) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE quit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      // quit stands first, so when both are set the lower index is returned and the loop ends.
      // Only index 1, the event under test, counts as a wake-up.
      HANDLE both[2] = {quit, e};
      while (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) woken++;
    });
  }
  for (int round = 1; round <= 50; ++round) {
    // The next set waits until this one has been consumed. Setting an event that is already set
    // adds nothing, so without that wait two sets could merge and the count would stop short of
    // 50.
    SetEvent(e);
    while (woken.load() < round) std::this_thread::yield();
  }
  // Nobody else woke for any of the sets.
  EXPECT_EQ(WaitForSingleObject(e, 100), WAIT_TIMEOUT);
  EXPECT_EQ(woken.load(), 50);
  // A manual-reset event stays set, so this one call lets all four threads finish.
  SetEvent(quit);
  for (auto& t : waiters) t.join();
  CloseHandle(e);
  CloseHandle(quit);
}

TEST(KernelObjects, SemaphoreCountsUpToItsMaximum) {
  HANDLE s = CreateSemaphoreA(nullptr, 0, 2, nullptr);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 0);
  // The count already stands at the maximum of 2, so one more is refused and the count stays as it
  // was: two waits succeed and the third times out.
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  // A starting count above the maximum is refused.
  EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
  CloseHandle(s);
}

TEST(KernelObjects, NamedObjectLivesWhileALiveProcessHoldsAHandleOrAView) {
  const std::string name = unique("region");
  Signal ready;
  // The child keeps only a view, as a server keeps the region.
  const pid_t child = fork_child([&] {
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                  name.c_str());
    // The error is 0 only if the mapping is new; an existing one would give ERROR_ALREADY_EXISTS
    // along with a usable handle.
    if (m == nullptr || GetLastError() != 0) return 1;
    auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (view == nullptr) return 2;
    std::strcpy(view, "kept");
    // From here on only the mapped view keeps the region alive.
    CloseHandle(m);
    ready.post();
    for (;;) ::pause();
  });
  ASSERT_TRUE(ready.wait());
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                name.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(view, "kept");
  // The parent gives up its view and its handle, so the child is the only holder when it is
  // killed.
  UnmapViewOfFile(view);
  CloseHandle(m);
  kill_and_reap(child);

  // Its only holder was killed: the next create makes it afresh.
  m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // A fresh region is zero-filled, so the old text is gone.
  EXPECT_EQ(view[0], '\0');
  UnmapViewOfFile(view);
  CloseHandle(m);
  // With the last view and handle closed, the name no longer leads to anything.
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(KernelObjects, ACreateAfterAKilledCreatorStartsAfresh) {
  const std::string mutex_name = unique("mx"), event_name = unique("ev");
  Signal ready;
  const pid_t child = fork_child([&] {
    // The handles are never closed, so the objects live exactly as long as this process.
    if (CreateMutexA(nullptr, TRUE, mutex_name.c_str()) == nullptr) return 1;
    if (CreateEventA(nullptr, TRUE, TRUE, event_name.c_str()) == nullptr) return 2;
    ready.post();
    for (;;) ::pause();
  });
  ASSERT_TRUE(ready.wait());
  // Shows that the event exists while its creator lives. The handle is closed again so that the
  // child stays the only holder.
  HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, event_name.c_str());
  ASSERT_NE(e, nullptr);
  CloseHandle(e);
  kill_and_reap(child);
  HANDLE m = CreateMutexA(nullptr, FALSE, mutex_name.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // free, not abandoned: a new mutex
  ReleaseMutex(m);
  // The child made this event set; asking for an unset one and seeing the wait time out shows that
  // no old state was taken over.
  e = CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(m);
  CloseHandle(e);
}

TEST(KernelObjects, AProcessKilledInsideACallLeavesTheTableUsable) {
  for (const char* point : {"create_object", "drop_hold"}) {
    SCOPED_TRACE(point);
    const std::string name = unique("paused");
    // The variable is set in the child only, so the parent's own calls run through without
    // stopping. Creating and then closing the mutex takes the child past either of the two points.
    const pid_t child = fork_child([&] {
      ::setenv("VEK_WIN32_TEST_PAUSE", point, 1);
      HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
      CloseHandle(m);
      return 0;
    });
    int status = 0;
    // WUNTRACED makes waitpid return when the child stops, not just when it ends. The child is
    // thus known to be inside the call when it is killed.
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    kill_and_reap(child);
    HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    // The time limit lets the test fail instead of blocking for good if the mutex can't be had.
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    // An unnamed object must work as well as the name the child was busy with.
    HANDLE e = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 1000), WAIT_OBJECT_0);
    CloseHandle(e);
    CloseHandle(m);
  }
}

TEST(KernelObjects, PingPongBetweenTwoProcessesLosesNoWakeUp) {
  const std::string ping = unique("ping"), pong = unique("pong");
  HANDLE a = CreateEventA(nullptr, FALSE, FALSE, ping.c_str());
  HANDLE b = CreateEventA(nullptr, FALSE, FALSE, pong.c_str());
  constexpr int kRounds = 100000;
  const pid_t child = fork_child([&] {
    // Each handle asks only for the right it needs: SYNCHRONIZE to wait on one event,
    // EVENT_MODIFY_STATE to set the other.
    HANDLE ca = OpenEventA(SYNCHRONIZE, FALSE, ping.c_str());
    HANDLE cb = OpenEventA(EVENT_MODIFY_STATE, FALSE, pong.c_str());
    for (int i = 0; i < kRounds; ++i) {
      if (WaitForSingleObject(ca, 10000) != WAIT_OBJECT_0) return 1;
      SetEvent(cb);
    }
    return 0;
  });
  int lost = 0;
  for (int i = 0; i < kRounds && lost == 0; ++i) {
    // The first set may come before the child has opened the event; it stays set until a wait
    // takes it. After that each side sets only once it has heard from the other, so no two sets
    // can merge.
    SetEvent(a);
    // Keeps the failing round counted from 1, because 0 means none was lost, and ends the loop.
    if (WaitForSingleObject(b, 10000) != WAIT_OBJECT_0) lost = i + 1;
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(wait_exit(child), 0);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(KernelObjects, KindsDoNotMixUnderOneName) {
  const std::string name = unique("kind");
  HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
  // All kinds share one set of names, so a name in use by a mutex can be neither created nor
  // opened as another kind.
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(OpenSemaphoreA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(m);
  // A closed handle is refused by a second close and by a wait.
  EXPECT_FALSE(CloseHandle(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_FAILED);
}

// ---- Namespaces and access (as root: children switched to another account) --------------

bool is_root() { return ::geteuid() == 0; }

// In the child: become nobody, optionally with one supplementary group.
bool become_nobody(gid_t extra, bool with_extra) {
  // Groups go first and the user id last, because once root is given up the process may no longer
  // change its groups.
  gid_t groups[1] = {extra};
  return ::setgroups(with_extra ? 1 : 0, groups) == 0 && ::setgid(65534) == 0 &&
         ::setuid(65534) == 0;
}

TEST(KernelObjectAccess, AnotherUserOpensNothingAGroupMemberOpensAll) {
  if (!is_root()) GTEST_SKIP() << "needs root to switch users";
  group* g = ::getgrnam("users");
  if (g == nullptr) GTEST_SKIP() << "no group users";
  const gid_t gid = g->gr_gid;
  const std::string mname = unique("acc_m"), fname = unique("acc_f");
  const std::string pname = "\\\\.\\pipe\\" + unique("acc:p");

  {
    SCOPED_TRACE("per-user namespace");
    HANDLE m = CreateMutexA(nullptr, FALSE, mname.c_str());
    HANDLE p = CreateNamedPipeA(pname.c_str(), PIPE_ACCESS_OUTBOUND, 0, 1, 1024, 1024, 10, nullptr);
    ASSERT_NE(p, INVALID_HANDLE_VALUE);
    const char* run = std::getenv("VEK_RUN_DIR");
    const std::string rundir = run ? run : "/tmp/vek-run-0";
    // The child is pointed at the parent's run directory, so it is turned away by access rights
    // and not because it looked somewhere else. Its 10 marks a failed switch of user, apart from
    // the results 1 and 2 of the checks.
    const pid_t child = fork_child([&] {
      if (!become_nobody(0, false)) return 10;
      ::setenv("VEK_RUN_DIR", rundir.c_str(), 1);
      if (OpenMutexA(SYNCHRONIZE, FALSE, mname.c_str()) != nullptr) return 1;
      if (CreateFileA(pname.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr) !=
          INVALID_HANDLE_VALUE) {
        return 2;
      }
      return 0;
    });
    EXPECT_EQ(wait_exit(child), 0);
    CloseHandle(p);
    CloseHandle(m);
  }
  {
    SCOPED_TRACE("instance group");
    ::setenv("VEK_INSTANCE_GROUP", "users", 1);
    ::unsetenv("VEK_RUN_DIR");
    // The names from the first block are made again, now in the namespace of the group.
    HANDLE m = CreateMutexA(nullptr, FALSE, mname.c_str());
    HANDLE f = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                  fname.c_str());
    HANDLE p = CreateNamedPipeA(pname.c_str(), PIPE_ACCESS_OUTBOUND, 0, 1, 1024, 1024, 10, nullptr);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(p, INVALID_HANDLE_VALUE);
    for (bool member : {true, false}) {
      SCOPED_TRACE(member ? "member" : "not a member");
      const pid_t child = fork_child([&] {
        if (!become_nobody(gid, member)) return 10;
        HANDLE cm = OpenMutexA(SYNCHRONIZE, FALSE, mname.c_str());
        HANDLE cf = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, fname.c_str());
        void* view = cf != nullptr ? MapViewOfFile(cf, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
        HANDLE cp = CreateFileA(pname.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // Counts what could be opened: 3 for a member and 0 for anyone else. A failed switch of
        // user returns 10, which matches neither.
        const int opened = (cm != nullptr) + (view != nullptr) + (cp != INVALID_HANDLE_VALUE);
        return opened;
      });
      EXPECT_EQ(wait_exit(child), member ? 3 : 0);
    }
    CloseHandle(p);
    CloseHandle(f);
    CloseHandle(m);
    ::unsetenv("VEK_INSTANCE_GROUP");
  }
}

TEST(KernelObjectAccess, APreMadeFileOfWrongOwnerOrModeIsRefused) {
  vek::test::TempDir dir;
  const std::string run = (dir.path() / "run").string();
  // Others may read a 0755 directory, and the pipe is refused there. After the change to 0700 the
  // same call succeeds.
  ASSERT_EQ(::mkdir(run.c_str(), 0755), 0);
  ::setenv("VEK_RUN_DIR", run.c_str(), 1);
  const std::string pname = "\\\\.\\pipe\\" + unique("premade");
  EXPECT_EQ(CreateNamedPipeA(pname.c_str(), PIPE_ACCESS_OUTBOUND, 0, 1, 1024, 1024, 10, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ::chmod(run.c_str(), 0700);
  HANDLE p = CreateNamedPipeA(pname.c_str(), PIPE_ACCESS_OUTBOUND, 0, 1, 1024, 1024, 10, nullptr);
  EXPECT_NE(p, INVALID_HANDLE_VALUE);
  CloseHandle(p);
  ::unsetenv("VEK_RUN_DIR");

  // The rest gives a file to another group and needs root for that.
  if (!is_root()) return;
  // A group namespace whose table file someone made world-writable.
  group* g = ::getgrnam("nogroup");
  ASSERT_NE(g, nullptr);
  const std::string table = "/dev/shm/vek-w32-g" + std::to_string(g->gr_gid);
  ::unlink(table.c_str());
  // O_EXCL guarantees that the file is new. The mode is widened to 0666 through the descriptor
  // afterwards, because the umask would cut bits from a mode given to open.
  const int fd = ::open(table.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ::fchown(fd, 0, g->gr_gid);
  ::fchmod(fd, 0666);
  ::close(fd);
  ::setenv("VEK_INSTANCE_GROUP", "nogroup", 1);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, unique("x").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ::unsetenv("VEK_INSTANCE_GROUP");
  ::unlink(table.c_str());
}

// ---- Processes ------------------------------------------------------------------------

DWORD run_and_wait(std::string command, BOOL inherit = TRUE) {
  // The command is taken by value because CreateProcessA wants a writable buffer. Returns the exit
  // code, or 0xFFFFFFFF if the program could not be started.
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr, &si,
                     &pi) == FALSE) {
    return 0xFFFFFFFFu;
  }
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  // Both the process handle and the thread handle belong to the caller and have to be closed.
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return code;
}

TEST(Processes, ExitCodes) {
  EXPECT_EQ(run_and_wait("/bin/sh -c \"exit 3\""), 3u);
  // The shell kills itself with signal 9, which is reported as 128 + 9 = 137.
  EXPECT_EQ(run_and_wait("/bin/sh -c \"kill -9 $$\""), 137u);
  EXPECT_EQ(run_and_wait("/bin/true"), 0u);
  EXPECT_EQ(run_and_wait("no-such-program-here"), 0xFFFFFFFFu);

  std::string cmd = "/bin/sleep 100";
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  // While the process runs, the exit code call succeeds and returns STILL_ACTIVE in place of a
  // code.
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  // A second handle, opened by process id, must see the end and the exit code as well as the one
  // from the creation.
  HANDLE other = OpenProcess(SYNCHRONIZE, FALSE, pi.dwProcessId);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(TerminateProcess(pi.hProcess, 99));
  EXPECT_EQ(WaitForSingleObject(other, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(other, &code));
  EXPECT_EQ(code, 99u);
  CloseHandle(other);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST(Processes, OnlyInheritableDescriptorsReachTheChild) {
  int a[2], b[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b), 0);
  // Both pairs are created close-on-exec. Only a[0] is then marked inheritable, and b[0] stays as
  // the counterpart.
  HANDLE inheritable = win32_handle_from_fd(a[0]);
  ASSERT_TRUE(SetHandleInformation(inheritable, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  // test is built into the shell, so /proc/self is the child itself. It exits with 0 if the
  // descriptor is open there and 1 if not.
  auto test = [](int fd) {
    return "/bin/sh -c \"test -e /proc/self/fd/" + std::to_string(fd) + "\"";
  };
  EXPECT_EQ(run_and_wait(test(a[0])), 0u);
  EXPECT_EQ(run_and_wait(test(b[0])), 1u);
  // With inheritance off for the whole call, even the marked descriptor stays behind.
  EXPECT_EQ(run_and_wait(test(a[0]), FALSE), 1u);
  // a[0] is left to its handle; the other three ends are closed directly.
  CloseHandle(inheritable);
  ::close(a[1]);
  ::close(b[0]);
  ::close(b[1]);
}

TEST(Processes, VersionAndMessageText) {
  OSVERSIONINFOA v{};
  // GetVersionExA requires the caller to fill in the structure's size first.
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(v.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_NE(v.dwMajorVersion, 5u);
  char text[256];
  // The message number is an errno value here, so the text is the system's own for ENOENT.
  EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ENOENT, 0, text, sizeof text,
                           nullptr),
            0u);
  EXPECT_NE(std::strstr(text, "No such file"), nullptr);
  // A width in the low byte breaks the text into lines of at most that many characters.
  ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | 10, nullptr, ENOENT, 0, text,
                           sizeof text, nullptr),
            0u);
  // With a width of 10, "No such file" would take 12 characters, so the break comes after "No
  // such". "file or" and "directory" get lines of their own, and each line ends in a carriage
  // return and newline.
  EXPECT_STREQ(text, "No such\r\nfile or\r\ndirectory\r\n");
}

}  // namespace
