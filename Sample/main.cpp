// BusTalk and BusTalkNotify: the build picks the program with KODR_SAMPLE_PROGRAM.
#include <QApplication>

#include "dialog.h"

int main(int argc, char** argv) {
  using kodr::sample::Program;
  QApplication app(argc, argv);
  QApplication::setApplicationName(kodr::sample::Resources(Program::KODR_SAMPLE_PROGRAM).title);
  kodr::sample::BusTalkDialog dialog(Program::KODR_SAMPLE_PROGRAM);
  dialog.exec();
  return 0;
}
