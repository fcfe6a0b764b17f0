#include "tests/common/fresh_process.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vmxtest {

namespace {

// Starts this binary again, listing no tests; the child reports a failed execv's errno through
// a pipe that a successful one closes.
std::string Probe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe: ") + strerror(errno);
  const pid_t pid = fork();
  if (pid < 0) return std::string("fork: ") + strerror(errno);
  if (pid == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    char self[] = "/proc/self/exe", list[] = "--gtest_list_tests", none[] = "--gtest_filter=-*";
    char* argv[] = {self, list, none, nullptr};
    execv(self, argv);
    const int error = errno;
    (void)!write(fds[1], &error, sizeof(error));
    _exit(127);
  }
  close(fds[1]);
  int error = 0;
  const ssize_t got = read(fds[0], &error, sizeof(error));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got == static_cast<ssize_t>(sizeof(error))) {
    return std::string("this test binary cannot start a copy of itself (execv: ") +
           strerror(error) +
           "); an AArch64 binary under qemu-user needs qemu registered with binfmt_misc "
           "(scripts/qemu_binfmt.sh)";
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "a copy of this test binary started but did not list its tests";
  }
  return "";
}

}  // namespace

const std::string& WhyNoFreshProcess() {
  static const std::string why = Probe();
  return why;
}

}  // namespace vmxtest
