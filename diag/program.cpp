#include "diag/program.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/process.h"
#include "platform/system.h"

namespace kodr::diag {
namespace {

// How long the desktop's handler may take to say whether it opened the file.
constexpr int kHandlerWaitMs = 30000;

// Each line goes to the file, in the platform's text form, and then to the user.
class FileSink final : public ReportSink {
 public:
  FileSink(std::ofstream& file, ReportUi& ui, const ProgramState& state)
      : file_(file), ui_(ui), state_(state) {}
  void WriteLine(const std::string& line) override {
    file_ << platform::NativeText(line) << '\n';
    ui_.ShowLine(line);
  }
  bool ProgramEnding() override { return state_.quitRequest; }

 private:
  std::ofstream& file_;
  ReportUi& ui_;
  const ProgramState& state_;
};

class HeadlessUi final : public ReportUi {
 public:
  HeadlessUi(std::string path, std::ostream& errors) : path_(std::move(path)), errors_(errors) {}
  std::optional<std::string> ChooseReportPath(const std::string&) override { return path_; }
  void ShowLine(const std::string&) override {}
  void ShowMessage(const std::string& text) override {
    errors_ << text << '\n';
    failed_ = true;
  }
  bool failed() const { return failed_; }

 private:
  std::string path_;
  std::ostream& errors_;
  bool failed_ = false;
};

// A UTF-8 path as the file system names it, on Windows too, whose narrow paths are in
// the ANSI code page.
std::filesystem::path PathFromUtf8(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace

std::optional<Arguments> ParseArguments(int argc, const char* const* argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--output") == 0 && i + 1 < argc) {
      arguments.output = argv[++i];
    } else if (std::strncmp(argv[i], "--", 2) == 0) {
      return std::nullopt;
    } else if (!arguments.device) {
      arguments.device = argv[i];
    }
  }
  return arguments;
}

bool Headless(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--output") == 0) return true;
  }
  return false;
}

bool RunReportThread(const ReportInput& input, ReportFacts& facts, ReportUi& ui,
                     ProgramState& state) {
  const std::optional<std::string> path = ui.ChooseReportPath(state.reportPath);
  if (!path) return false;
  state.reportPath = *path;
  // Text mode: on Windows every line feed is stored as carriage return and line feed.
  std::ofstream file(PathFromUtf8(*path), std::ios::out | std::ios::trunc);
  if (!file) {
    ui.ShowMessage(input.texts[TextId::kCannotOpenReport]);
    return false;
  }
  FileSink sink(file, ui, state);
  return WriteReport(input, facts, sink);
}

std::string ListedLine(const std::string& line) {
  return line.substr(0, line.find_last_not_of('\n') + 1);
}

Startup StartUp(const Binding& binding, const platform::RegistryKey* classKey,
                std::optional<std::string_view> device, const StringTable& texts) {
  Startup startup;
  if (!binding.complete) {
    startup.failure = binding.message;
    startup.failureCaption = kProgramTitle;
    return startup;
  }
  startup.devices = SurveyDevices(binding.api, classKey);
  if (startup.devices.empty()) {
    startup.failure = texts[TextId::kNoBoard];
    startup.failureCaption = kNoBoardCaption;
    return startup;
  }
  startup.selected = SelectDevice(startup.devices, device);
  return startup;
}

int RunHeadless(const Startup& startup, const std::string& output, ReportFacts& facts,
                const StringTable& texts, std::ostream& errors) {
  if (!startup.failure.empty()) {
    errors << startup.failure << '\n';
    return 1;
  }
  ProgramState state;
  HeadlessUi ui(output, errors);
  RunReportThread({startup.devices, startup.selected, texts}, facts, ui, state);
  return ui.failed() ? 1 : 0;
}

ViewerCommands DefaultViewerCommands() {
  ViewerCommands commands{"xdg-open", "x-terminal-emulator", "editor"};
  for (const char* name : {"VISUAL", "EDITOR"}) {
    if (auto editor = platform::Environment(name); editor && !editor->empty()) {
      commands.editor = *editor;
      break;
    }
  }
  return commands;
}

bool OpenReport(const std::string& path, const ViewerCommands& commands) {
  if (auto handler = platform::ChildProcess::Spawn({commands.desktopHandler, path})) {
    const std::optional<int> code = handler->WaitFor(kHandlerWaitMs);
    // A handler that is still at work after so long shows the file itself.
    if (!code) handler->Detach();
    if (code.value_or(0) == 0) return true;
  }
  // An editor started without a terminal would run unseen.
  auto terminal = platform::ChildProcess::Spawn({commands.terminal, "-e", commands.editor, path});
  if (!terminal) return false;
  terminal->Detach();  // the report stays open after the program ends
  return true;
}

}  // namespace kodr::diag
