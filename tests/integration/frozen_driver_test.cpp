// A board driver that stops answering just as a process ends: the library's unload
// closes the board with requests that get no answer, and the process still exits.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/process.h"
#include "protocol/driver_requests.h"
#include "sim/registry_writer.h"
#include "support/fake_driver.h"
#include "support/temp_dir.h"

namespace kodr::test {
namespace {

// Holds the requests it is given until released, so that the driver's threads can end.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  void Wait() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [this] { return open; });
  }
  void Open() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

TEST(FrozenDriver, AProcessExitsThoughItsBoardNoLongerAnswersTheClose) {
  TempDir dir;
  const std::string endpoint = dir.Path("frozen.sock");
  auto gate = std::make_shared<Gate>();
  FakeDriver driver(endpoint, [gate](std::uint32_t code, std::span<const std::uint8_t> buffer) {
    if (code == static_cast<std::uint32_t>(protocol::driver::Code::kClose)) gate->Wait();
    return FakeDriver::Echo(code, buffer);
  });
  // Destroyed before the driver, whose threads it lets go.
  const std::unique_ptr<Gate, void (*)(Gate*)> release(gate.get(), [](Gate* g) { g->Open(); });

  sim::BoardConfig board;
  board.name = "CAN000";
  board.socket = endpoint;
  board.channelBus = {"main", "main"};
  sim::Config config;
  config.buses.push_back({"main", sim::TimingModel::kInstant});
  config.boards.push_back(board);
  std::string error;
  ASSERT_TRUE(sim::WriteRegistry(config, dir.path().string(), dir.Path("registry.reg"), &error))
      << error;
  ::setenv("KODR_REGISTRY", dir.Path("registry.reg").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);

  // Opens the board three times with a notification running, then unloads the library.
  auto user = platform::ChildProcess::Spawn({KODR_UNLOAD_USER, KODR_LIBRARY, "CAN000"});
  ASSERT_TRUE(user);
  // Far above the bounds of the unanswered closes, far below for ever.
  const std::optional<int> status = user->WaitFor(120000);
  ASSERT_TRUE(status.has_value()) << "the process did not end";
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace kodr::test
