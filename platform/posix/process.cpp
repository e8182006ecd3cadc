/*
 * Starts a child program and signals or reaps it by its process id. A pid_ of -1 means there is no
 * child to act on, which is the state after Detach or a finished wait.
 */
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/system.h"

extern char** environ;

namespace kodr::platform {

std::optional<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // posix_spawnp finds the end of the arguments by this null pointer.
  args.push_back(nullptr);
  pid_t pid = -1;
  // The program is looked up in PATH and gets this process's environment.
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    return std::nullopt;
  }
  return ChildProcess(pid);
}

std::uint32_t ChildProcess::Id() const {
  return pid_ > 0 ? static_cast<std::uint32_t>(pid_) : 0;
}

void ChildProcess::Detach() {
  pid_ = -1;
}

void ChildProcess::Kill() {
  // The check matters: kill with -1 would signal every process this user may reach.
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

void StopSelf() {
  ::raise(SIGSTOP);
}

void ChildProcess::Terminate() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

namespace {

int ExitCode(pid_t reaped, int status) {
  // A child ended by a signal has no exit code and gives -1, as a failed wait does.
  return reaped < 0 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
}

}  // namespace

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  // Once reaped, the id may be given to another process, so it must not be signalled again.
  pid_ = -1;
  return ExitCode(r, status);
}

std::optional<int> ChildProcess::WaitFor(int timeoutMs) {
  if (pid_ <= 0) return -1;
  for (int waited = 0;; waited += 10) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r != 0) {
      pid_ = -1;
      return ExitCode(r, status);
    }
    // The limit is tested after each poll, so 0 asks once, and 25 gives up at the fourth poll,
    // when waited is 30.
    if (waited >= timeoutMs) return std::nullopt;
    SleepMs(10);
  }
}

}  // namespace kodr::platform
