// The program around the report: start-up (binding and survey), the report thread's
// work, the headless run and opening the finished report. Free of any toolkit: the
// dialog shell supplies a ReportUi.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/option_parser.h"
#include "diag/binder.h"
#include "diag/report/report.h"
#include "diag/report/survey.h"
#include "diag/report/texts.h"

namespace kodr::diag {

// Caption of the program's own messages: its file name without extension.
inline constexpr std::string_view kProgramTitle = "busprobe";

inline constexpr std::string_view kUsage =
    "usage: busprobe [--output FILE] [DEVICE]\n"
    "  --output FILE  write the report to FILE without window or dialog\n"
    "  DEVICE         the device that section 2 of the report describes\n"
    "  -h, --help     this text\n"
    "  --version      the version\n";

struct Arguments {
  cli::Asked asked = cli::Asked::kRun;
  std::optional<std::string> output;  // set: the report without window or dialog
  std::optional<std::string> device;
};

// The program's arguments after its own name; an unknown option or a second DEVICE is
// refused.
std::variant<Arguments, cli::LineError> ParseArguments(std::span<const std::string_view> args);

// Shared by the main thread and the report thread.
struct ProgramState {
  std::string reportPath{kDefaultReportName};  // UTF-8; written by the report thread
  std::atomic<bool> quitRequest{false};        // the program is ending; the pass stops early
};

// What the report thread needs of the user interface. The calls come from the report
// thread.
class ReportUi {
 public:
  virtual ~ReportUi() = default;
  // Where to save the report, proposing `proposed`; nullopt when the user declines.
  virtual std::optional<std::string> ChooseReportPath(const std::string& proposed) = 0;
  // A line that has just been written to the report file.
  virtual void ShowLine(const std::string& line) = 0;
  virtual void ShowMessage(const std::string& text) = 0;
};

// What became of the report file.
struct ReportFileOutcome {
  enum class Status { kWritten, kDeclined, kCannotOpen, kCannotWrite, kStopped };
  Status status = Status::kWritten;
  std::string reason;  // the system's words for a failure
};

// The report thread's work: ask for the path, create the file, write the report into it
// and to the user interface line by line. Paths and lines are UTF-8; the file holds the
// lines in the process's 8-bit encoding, each followed by the platform's line end, as
// does every line feed within a line. The file is closed when it returns; the report is
// complete only with kWritten: not after a cancelled save dialog, a file that could not be
// created or written, or a pass that stopped because the program is ending.
ReportFileOutcome RunReportThread(const ReportInput& input, ReportFacts& facts, ReportUi& ui,
                                  ProgramState& state);

// A report line as a list shows it: one row, without the line feeds that end it in the
// file.
std::string ListedLine(const std::string& line);

struct Startup {
  std::vector<DeviceRecord> devices;
  DeviceRecord selected;
  std::string failure;  // empty when the program can report
  std::string failureCaption;
};

// Binding check and device survey, with the board IDs from `facts`. `device` (UTF-8)
// selects the device of report section 2.
Startup StartUp(const Binding& binding, ReportFacts& facts, std::optional<std::string_view> device,
                const StringTable& texts);

// The report without window or dialog: written to `output` (a UTF-8 path), failures
// printed to `errors`, a file that cannot be created or written naming its path and the
// cause. Returns the process exit code: 0 when the whole report was written.
int RunHeadless(const Startup& startup, const std::string& output, ReportFacts& facts,
                const StringTable& texts, std::ostream& errors);

struct ViewerCommands {
  std::string desktopHandler;  // must exit with 0 when it has opened the file
  std::string terminal;        // runs "-e" editor file in a window of its own
  std::string editor;          // a text editor that works in a terminal
};
// xdg-open; x-terminal-emulator with the editor named by VISUAL or EDITOR, else "editor".
ViewerCommands DefaultViewerCommands();

// Opens the report where the user sees it: with the desktop's handler for its type, else
// in the text editor inside a terminal window. False when neither could be started. The
// terminal runs on after the program ends.
bool OpenReport(const std::string& path, const ViewerCommands& commands);

}  // namespace kodr::diag
