// BusTalk and BusTalkNotify: the build picks the program with KODR_SAMPLE_PROGRAM.
#include <QApplication>
#include <string>

#include "Sample/dialog.h"
#include "Sample/logic/usage.h"

int main(int argc, char** argv) {
  using kodr::sample::Program;
  constexpr Program kProgram = Program::KODR_SAMPLE_PROGRAM;
  if (auto answered = kodr::sample::AnswerCommandLine(kProgram, argc, argv)) return *answered;
  // Qt takes no option of ours: its window settings come from the environment.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  const std::string name = kodr::sample::Resources(kProgram).title;
  QApplication::setApplicationName(name.c_str());
  kodr::sample::BusTalkDialog dialog(kProgram);
  dialog.exec();
  return 0;
}
