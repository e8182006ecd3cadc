// What the dialog tests share: readable Qt strings in failure messages, widgets by
// identifier, and bounded waits that keep the event loop running or keep it still.
#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>
#include <chrono>
#include <ostream>
#include <thread>

#include "support/eventually.h"

inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace kodr::sample::test {

template <typename W>
W* Find(QWidget& dialog, int id) {
  return dialog.findChild<W*>(QString::number(id));
}

// Waits until `done` holds, at most a minute (far beyond what anything here needs, even
// on a loaded machine); with `pump` the event loop runs meanwhile, without it nothing
// queued for the dialog's thread is delivered.
template <typename F>
bool WaitUntil(F done, bool pump = true) {
  const auto turn = [pump] {
    if (pump) QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  return kodr::test::Eventually(done, std::chrono::seconds(60), turn);
}

}  // namespace kodr::sample::test
