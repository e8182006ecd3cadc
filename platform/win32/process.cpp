// Child processes through CreateProcessA; pid_ holds the process handle.
#include "platform/process.h"

#include <windows.h>

namespace kodr::platform {

namespace {

HANDLE Handle(int value) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}

// One argument as the C runtime splits a command line: quoted when it has blanks or
// quotes, backslashes doubled before a quote.
std::string Quote(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

}  // namespace

std::optional<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  std::string commandLine;
  for (const std::string& a : argv) commandLine += (commandLine.empty() ? "" : " ") + Quote(a);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No application name: the first word is searched in PATH like a shell would. A group
  // of its own lets Terminate send it Ctrl+Break alone.
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info)) {
    return std::nullopt;
  }
  CloseHandle(info.hThread);
  return ChildProcess(static_cast<int>(reinterpret_cast<std::intptr_t>(info.hProcess)));
}

std::uint32_t ChildProcess::Id() const {
  return pid_ != -1 ? GetProcessId(Handle(pid_)) : 0;
}

void ChildProcess::Detach() {
  if (pid_ != -1) CloseHandle(Handle(pid_));
  pid_ = -1;
}

void ChildProcess::Kill() {
  if (pid_ != -1) TerminateProcess(Handle(pid_), 1);
}

// A process does not stop itself here; its calling thread, which holds what the caller
// took (a mutex belongs to its thread), sleeps for good instead.
void StopSelf() {
  SuspendThread(GetCurrentThread());
}

void ChildProcess::Terminate() {
  if (pid_ != -1) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetProcessId(Handle(pid_)));
}

int ChildProcess::Wait() {
  return *WaitFor(-1);
}

std::optional<int> ChildProcess::WaitFor(int timeoutMs) {
  if (pid_ == -1) return -1;
  const HANDLE process = Handle(pid_);
  const DWORD wait =
      WaitForSingleObject(process, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  if (wait == WAIT_TIMEOUT) return std::nullopt;
  pid_ = -1;
  DWORD code = 0;
  const bool ended = wait == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return ended ? static_cast<int>(code) : -1;
}

}  // namespace kodr::platform
