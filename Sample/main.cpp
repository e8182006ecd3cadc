// BusTalk and BusTalkNotify: the build picks the program with KODR_SAMPLE_PROGRAM.
#include <QApplication>
#include <string>
#include <string_view>
#include <vector>

#include "cli/standard_options.h"
#include "dialog.h"

namespace {

std::string Usage(kodr::sample::Program program, const std::string& name) {
  const char* reception = program == kodr::sample::Program::kBusTalk
                              ? "frames are received by polling"
                              : "frames are received through event notification";
  return "usage: " + name +
         " [options]\n"
         "A dialog that puts every call of the kodr library behind a button;\n" +
         reception +
         ".\n"
         "  -h, --help  this text\n"
         "  --version   the version\n"
         "Devices come from the registry file $KODR_REGISTRY; the window system's settings\n"
         "from the environment (QT_QPA_PLATFORM, QT_SCALE_FACTOR, ...).\n";
}

}  // namespace

int main(int argc, char** argv) {
  using kodr::sample::Program;
  constexpr Program kProgram = Program::KODR_SAMPLE_PROGRAM;
  const std::string name = kodr::sample::Resources(kProgram).title;
  // Before Qt: a command line that is refused, or asks for help, needs no display.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = kodr::cli::ParseLine(args, {});
  if (const auto* line = std::get_if<kodr::cli::Line>(&parsed); line && !line->operands.empty()) {
    parsed = kodr::cli::LineError{"unexpected '" + line->operands[0] + "'"};
  }
  if (auto answered = kodr::cli::Answer(parsed, name, Usage(kProgram, name))) return *answered;
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QApplication::setApplicationName(name.c_str());
  kodr::sample::BusTalkDialog dialog(kProgram);
  dialog.exec();
  return 0;
}
