/*
 * Binds the function table that the handlers call through to the real library's exports.
 */
#include "Sample/logic/library_api.h"

namespace kodr::sample {

// The initialisers must follow the declaration order of LibraryApi. Each member takes its type
// from the export itself, so a mismatched signature does not compile.
LibraryApi RealLibrary() {
  return LibraryApi{
      .init = &::CanInit,
      .exit = &::CanExit,
      .errorString = &::CanGetErrorString,
      .setCanTiming = &::CanSetCanTiming,
      .getCanTiming = &::CanGetCanTiming,
      .setCanFdTiming = &::CanSetCanFdTiming,
      .getCanFdTiming = &::CanGetCanFdTiming,
      .setAcceptance = &::CanSetChannelAcceptance,
      .getAcceptance = &::CanGetChannelAcceptance,
      .busConnect = &::CanBusConnect,
      .busDisconnect = &::CanBusDisconnect,
      .getChannelStatus = &::CanGetChannelStatus,
      .transmit = &::CanTransmit,
      .receive = &::CanReceive,
      .notifyEvent = &::CanNotifyEvent,
      .stopNotifyEvent = &::CanStopNotifyEvent,
  };
}

}  // namespace kodr::sample
