// BusTalk and BusTalkNotify: the build picks the program with KODR_SAMPLE_PROGRAM.
#include <QApplication>
#include <string>

#include "cli/standard_options.h"
#include "dialog.h"
#include "logic/usage.h"

int main(int argc, char** argv) {
  using kodr::sample::Program;
  constexpr Program kProgram = Program::KODR_SAMPLE_PROGRAM;
  const std::string name = kodr::sample::Resources(kProgram).title;
  if (auto answered =
          kodr::cli::AnswerHelpOrVersion(argc, argv, name, kodr::sample::Usage(kProgram, name))) {
    return *answered;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(name.c_str());
  kodr::sample::BusTalkDialog dialog(kProgram);
  dialog.exec();
  return 0;
}
