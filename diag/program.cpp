#include "diag/program.h"

#include <cerrno>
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
    if (!file_ && writeError_ == 0) writeError_ = errno;
    ui_.ShowLine(line);
  }
  bool ProgramEnding() override { return state_.quitRequest; }
  // The error of the first write that failed; 0 while none has.
  int writeError() const { return writeError_; }

 private:
  std::ofstream& file_;
  int writeError_ = 0;
  ReportUi& ui_;
  const ProgramState& state_;
};

// The report thread's only message is the dialogs' text for a file it cannot open; the
// headless run says more from the outcome instead.
class HeadlessUi final : public ReportUi {
 public:
  explicit HeadlessUi(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> ChooseReportPath(const std::string&) override { return path_; }
  void ShowLine(const std::string&) override {}
  void ShowMessage(const std::string&) override {}

 private:
  std::string path_;
};

std::string ErrorText(int error) {
  return error != 0 ? std::strerror(error) : "the system gave no reason";
}

// A UTF-8 path as the file system names it, on Windows too, whose narrow paths are in
// the ANSI code page.
std::filesystem::path PathFromUtf8(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace

std::variant<Arguments, cli::LineError> ParseArguments(std::span<const std::string_view> args) {
  constexpr int kOutput = cli::kLongOnly;
  constexpr cli::Option kOptions[] = {{kOutput, "output", true}};
  const auto parsed = cli::ParseLine(args, kOptions);
  if (const auto* e = std::get_if<cli::LineError>(&parsed)) return *e;
  const cli::Line& line = std::get<cli::Line>(parsed);
  Arguments arguments;
  arguments.asked = line.asked;
  for (const cli::Given& given : line.options) arguments.output = given.value;
  if (line.operands.size() > 1) return cli::LineError{"one DEVICE at most"};
  if (!line.operands.empty()) arguments.device = line.operands[0];
  return arguments;
}

ReportFileOutcome RunReportThread(const ReportInput& input, ReportFacts& facts, ReportUi& ui,
                                  ProgramState& state) {
  using Status = ReportFileOutcome::Status;
  const std::optional<std::string> path = ui.ChooseReportPath(state.reportPath);
  if (!path) return {Status::kDeclined, {}};
  state.reportPath = *path;
  // Text mode: on Windows every line feed is stored as carriage return and line feed.
  errno = 0;
  std::ofstream file(PathFromUtf8(*path), std::ios::out | std::ios::trunc);
  if (!file) {
    ReportFileOutcome outcome{Status::kCannotOpen, ErrorText(errno)};
    ui.ShowMessage(input.texts[TextId::kCannotOpenReport]);
    return outcome;
  }
  FileSink sink(file, ui, state);
  const bool whole = WriteReport(input, facts, sink);
  // A full disk or a closed pipe shows when the buffered lines go out at the latest.
  errno = 0;
  file.close();
  if (file.fail()) {
    return {Status::kCannotWrite, ErrorText(sink.writeError() != 0 ? sink.writeError() : errno)};
  }
  return {whole ? Status::kWritten : Status::kStopped, {}};
}

std::string ListedLine(const std::string& line) {
  return line.substr(0, line.find_last_not_of('\n') + 1);
}

Startup StartUp(const Binding& binding, ReportFacts& facts, std::optional<std::string_view> device,
                const StringTable& texts) {
  Startup startup;
  if (!binding.complete) {
    startup.failure = binding.message;
    startup.failureCaption = kProgramTitle;
    return startup;
  }
  startup.devices = SurveyDevices(binding.api, facts);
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
  HeadlessUi ui(output);
  using Status = ReportFileOutcome::Status;
  const ReportFileOutcome outcome =
      RunReportThread({startup.devices, startup.selected, texts}, facts, ui, state);
  if (outcome.status == Status::kWritten) return 0;
  const char* what = outcome.status == Status::kCannotOpen ? "open" : "write";
  errors << kProgramTitle << ": cannot " << what << " the report file '" << output
         << "': " << outcome.reason << '\n';
  return 1;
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
