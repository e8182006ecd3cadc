// BusTalk and BusTalkNotify: the build picks the program with KODR_SAMPLE_PROGRAM.
#include <QApplication>
#include <string>

#include "Sample/dialog.h"
#include "cli/standard_options.h"

namespace {

std::string Usage(kodr::sample::Program program, const std::string& name) {
  const char* reception = program == kodr::sample::Program::kBusTalk
                              ? "frames are received by polling"
                              : "frames are received through event notification";
  return "usage: " + name +
         " [QT-OPTION...]\n"
         "A dialog that puts every call of the kodr library behind a button;\n" +
         reception +
         ".\n"
         "  -h, --help  this text\n"
         "  --version   the version\n"
         "Devices come from the registry file $KODR_REGISTRY.\n";
}

}  // namespace

int main(int argc, char** argv) {
  using kodr::sample::Program;
  constexpr Program kProgram = Program::KODR_SAMPLE_PROGRAM;
  const std::string name = kodr::sample::Resources(kProgram).title;
  if (auto answered = kodr::cli::AnswerHelpOrVersion(argc, argv, name, Usage(kProgram, name))) {
    return *answered;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(name.c_str());
  kodr::sample::BusTalkDialog dialog(kProgram);
  dialog.exec();
  return 0;
}
