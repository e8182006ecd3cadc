// The library functions the dialog calls, as a table so that tests can put fakes in.
#pragma once

#include "kodr.h"

namespace kodr::sample {

struct LibraryApi {
  decltype(&::CanInit) init;
  decltype(&::CanExit) exit;
  decltype(&::CanGetErrorString) errorString;
  decltype(&::CanSetCanTiming) setCanTiming;
  decltype(&::CanGetCanTiming) getCanTiming;
  decltype(&::CanSetCanFdTiming) setCanFdTiming;
  decltype(&::CanGetCanFdTiming) getCanFdTiming;
  decltype(&::CanSetChannelAcceptance) setAcceptance;
  decltype(&::CanGetChannelAcceptance) getAcceptance;
  decltype(&::CanBusConnect) busConnect;
  decltype(&::CanBusDisconnect) busDisconnect;
  decltype(&::CanGetChannelStatus) getChannelStatus;
  decltype(&::CanTransmit) transmit;
  decltype(&::CanReceive) receive;
  decltype(&::CanNotifyEvent) notifyEvent;
  decltype(&::CanStopNotifyEvent) stopNotifyEvent;
};

// The exports of libkodr.
LibraryApi RealLibrary();

}  // namespace kodr::sample
