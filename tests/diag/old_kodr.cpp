// A library from before CanGetCurrentDeviceStrings: the other five functions, doing
// nothing, for the binder's missing-function message.
#include "kodr.h"

extern "C" {
uint32_t CanInit(const char*, int16_t*) {
  return 0;
}
uint32_t CanExit(int16_t) {
  return 0;
}
uint32_t CanResetDevice(int16_t) {
  return 0;
}
uint32_t CanQueryDeviceName(int32_t, char*, char*) {
  return KODR_NO_MORE_DEVICE;
}
uint32_t CanGetCurrentDeviceInfo(int16_t, uint16_t, int32_t*, int32_t*, int32_t*) {
  return 0;
}
}
