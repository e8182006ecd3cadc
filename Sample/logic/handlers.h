// The buttons of the demonstration dialog: each reads its edits, calls the library,
// shows the result in the return line and, on success, fills its result fields.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "Sample/logic/dialog_template.h"
#include "Sample/logic/library_api.h"
#include "Sample/logic/receive_display.h"
#include "Sample/logic/view.h"

namespace kodr::sample {

// What the dialog hands to CanNotifyEvent.
struct NotifyTarget {
  KodrCallback callback = nullptr;
  void* user = nullptr;
};

class DemoHandlers {
 public:
  DemoHandlers(Program program, DialogView& view, const LibraryApi& api, NotifyTarget target = {});

  // The initial contents of the controls and the receive list's columns.
  void Initialise();
  // The handler of a button; "Close" is the dialog shell's.
  void Press(Control button);
  // The notification callback's work, on the library's notification thread: one
  // receive batch appended to the list, numbered on from the rows already there.
  void Notified(std::uint16_t channel);
  // The dialog is closing: every device whose notification it started is closed, so
  // that the device's notification thread has ended and calls nothing more.
  void CloseNotifiedDevices();

  std::int16_t deviceId() const { return deviceId_; }

 private:
  int Id(Control control) const { return ControlId(program_, control); }
  std::uint32_t Read(Control control, int base);
  std::uint16_t ReadChannel();
  void SetNumber(Control control, std::uint32_t value);
  std::string ReturnLine(std::uint32_t result) const;
  void ShowResult(std::uint32_t result);
  std::uint32_t Receive(std::uint16_t channel, ReceiveBatch& batch) const;

  void Init();
  void Exit();
  void SetCanTiming();
  void GetCanTiming();
  void SetCanFdTiming();
  void GetCanFdTiming();
  void SetAcceptance();
  void GetAcceptance();
  void Transmit();
  void GetStatus();
  void Poll();
  void StartNotify();
  void StopNotify();

  Program program_;
  DialogView& view_;
  LibraryApi api_;
  NotifyTarget target_;
  // Read by the notification thread, written only by "CanInit".
  std::atomic<std::int16_t> deviceId_{-1};
  // Opens of each device by this dialog that it has not closed again.
  std::map<std::int16_t, int> opens_;
  std::set<std::int16_t> notified_;
};

}  // namespace kodr::sample
