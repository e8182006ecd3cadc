/* kodr: access to CAN and CAN FD interface boards and network units.
 *
 * Every function returns a result code (0 on success); CanGetErrorString turns a
 * code into its message. Device identifiers come from CanInit. Message arrays are
 * parallel caller arrays, one element per message, with one 64-byte data slot per
 * message. */
#ifndef KODR_H
#define KODR_H

#include <stdint.h>

#include "kodr_results.h"

#if defined(_WIN32)
#if defined(KODR_BUILDING)
#define KODR_EXTERN __declspec(dllexport)
#else
#define KODR_EXTERN __declspec(dllimport)
#endif
#else
#define KODR_EXTERN __attribute__((visibility("default")))
#endif

/* The library's own definitions are noexcept: nothing it throws ever reaches a caller.
 * Callers' function types stay as they always were. */
#if defined(__cplusplus) && defined(KODR_DEFINING_EXPORTS)
#define KODR_NOEXCEPT noexcept
#else
#define KODR_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: KODR_SUCCESS, KODR_INVALID_ID, ... (see kodr_results.h). */
enum kodr_result {
#define KODR_RESULT_ENUM(code, name, en, ja) KODR_##name = code,
  KODR_RESULT_MAP(KODR_RESULT_ENUM)
#undef KODR_RESULT_ENUM
};

/* Message type bits, also the bits of the acceptance message type mask. */
#define KODR_MSG_CAN 0x01u
#define KODR_MSG_CANFD 0x02u
#define KODR_MSG_REMOTE 0x04u
#define KODR_MSG_BRS 0x08u
#define KODR_MSG_STANDARD 0x10u
#define KODR_MSG_EXTENDED 0x20u

#define KODR_MAX_TRANSMIT 90u /* messages per CanTransmit */
#define KODR_MAX_RECEIVE 170u /* messages per CanReceive */
#define KODR_DATA_SLOT 64u    /* bytes per data slot */
#define KODR_TEXT_BUFFER 256u /* bytes CanGetErrorString may write */

#define KODR_EVENT_RECEIVED 1u /* the only notification event type */

/* Called on the device's notification thread when a channel has received messages. */
typedef void (*KodrCallback)(int16_t id, uint16_t eventType, uint16_t channel, void* user);

/* Opens a registered device by name. 0, 10000, 10100, 20001, 10003, 10002, 8 to 11,
 * a driver code or a unit code (10016, 22000 + v, 22017, 22065); 20003 when another
 * process holds the library's or the device's lock past its bound, 1 when there is no
 * private directory for the locks. */
KODR_EXTERN uint32_t CanInit(const char* name, int16_t* id) KODR_NOEXCEPT;
/* Closes one open of a device. 0, 10001, 10002, 10004, a driver code, 22000 + v;
 * 20003 when another process holds the device's lock past its bound. */
KODR_EXTERN uint32_t CanExit(int16_t id) KODR_NOEXCEPT;
/* Resets the device and its transmit timeout. 0, 10001, 10002, a driver or unit code. */
KODR_EXTERN uint32_t CanResetDevice(int16_t id) KODR_NOEXCEPT;
/* Writes the message of a code (256-byte buffer). 0, 10100. */
KODR_EXTERN uint32_t CanGetErrorString(uint32_t code, char* text) KODR_NOEXCEPT;

/* Transmit timeout in ms. 0, 10001, 20180 (10 to 60000), unit codes. */
KODR_EXTERN uint32_t CanSetTimeout(int16_t id, uint32_t ms) KODR_NOEXCEPT;
/* 0, 10001, 10100, unit codes. */
KODR_EXTERN uint32_t CanGetTimeout(int16_t id, uint32_t* ms) KODR_NOEXCEPT;
/* 0, 10001, 10002, 20001 on a unit, a driver code. */
KODR_EXTERN uint32_t CanResetDeviceTickCount(int16_t id) KODR_NOEXCEPT;
/* 0, 10001, 10002, 20100, 20200, a driver or unit code. */
KODR_EXTERN uint32_t CanSetMonitorMode(int16_t id, uint16_t channel, uint16_t mode) KODR_NOEXCEPT;
/* 0, 10001, 10002, 20110 to 20122, 20200, a driver or unit code. */
KODR_EXTERN uint32_t CanSetCanTiming(int16_t id, uint16_t channel, uint32_t bitrate, uint16_t tseg1,
                                     uint16_t sjw, uint16_t tseg2) KODR_NOEXCEPT;
/* 0, 10001, 10100, 10002, a driver or unit code. */
KODR_EXTERN uint32_t CanGetCanTiming(int16_t id, uint16_t channel, uint32_t* bitrate,
                                     uint16_t* tseg1, uint16_t* sjw, uint16_t* tseg2) KODR_NOEXCEPT;
/* 0, 10001, 10002, 20001 on a unit, 20130 to 20144 from the driver. */
KODR_EXTERN uint32_t CanSetCanFdTiming(int16_t id, uint16_t channel, uint32_t arbBitrate,
                                       uint16_t arbTseg1, uint16_t arbSjw, uint16_t arbTseg2,
                                       uint32_t dataBitrate, uint16_t dataTseg1, uint16_t dataSjw,
                                       uint16_t dataTseg2) KODR_NOEXCEPT;
/* 0, 10001, 10100, 10002, 20001 on a unit, a driver code. */
KODR_EXTERN uint32_t CanGetCanFdTiming(int16_t id, uint16_t channel, uint32_t* arbBitrate,
                                       uint16_t* arbTseg1, uint16_t* arbSjw, uint16_t* arbTseg2,
                                       uint32_t* dataBitrate, uint16_t* dataTseg1,
                                       uint16_t* dataSjw, uint16_t* dataTseg2) KODR_NOEXCEPT;
/* 0, 10001, 10002, 20151, 20200, a driver or unit code. */
KODR_EXTERN uint32_t CanSetChannelAcceptance(int16_t id, uint16_t channel, uint32_t typeMask,
                                             uint32_t idMask, uint32_t idCode) KODR_NOEXCEPT;
/* 0, 10001, 10100, 10002, a driver or unit code. */
KODR_EXTERN uint32_t CanGetChannelAcceptance(int16_t id, uint16_t channel, uint32_t* typeMask,
                                             uint32_t* idMask, uint32_t* idCode) KODR_NOEXCEPT;
/* 0, 10001, 10002, 20003, 20200, a driver or unit code. */
KODR_EXTERN uint32_t CanBusConnect(int16_t id, uint16_t channel) KODR_NOEXCEPT;
/* 0, 10001, 10002, a driver or unit code. */
KODR_EXTERN uint32_t CanBusDisconnect(int16_t id, uint16_t channel) KODR_NOEXCEPT;
/* 0, 10001, 10100, 10002, a driver or unit code. */
KODR_EXTERN uint32_t CanGetChannelStatus(int16_t id, uint16_t channel, int16_t* status,
                                         int16_t* txErrors, int16_t* rxErrors) KODR_NOEXCEPT;

/* Kept for older applications: do nothing and return 0. */
KODR_EXTERN uint32_t CanGetSoftBufferSize(void) KODR_NOEXCEPT;
KODR_EXTERN uint32_t CanSetSoftBufferSize(void) KODR_NOEXCEPT;
KODR_EXTERN uint32_t CanTimInit(void) KODR_NOEXCEPT;
KODR_EXTERN uint32_t CanTimExit(void) KODR_NOEXCEPT;
KODR_EXTERN uint32_t CanTimReadCount(void) KODR_NOEXCEPT;

/* Sends up to 90 messages (data: count x 64 bytes). 0, 10001, 10100, 20150, 20160,
 * 10002, 20151, 20170, 20202, 20250, 22016, a driver code; 20003 when another process
 * holds the board's transmit lock past the transmit timeout and 5 s. */
KODR_EXTERN uint32_t CanTransmit(int16_t id, uint16_t channel, uint32_t count,
                                 const uint32_t* types, const uint32_t* ids,
                                 const uint16_t* lengths, const uint8_t* data) KODR_NOEXCEPT;
/* Takes up to *count (at most 170) received messages; never waits. 0, 10001, 10100,
 * 20150, 10002, 20202, 20220 (overflow), a driver code. */
KODR_EXTERN uint32_t CanReceive(int16_t id, uint16_t channel, uint32_t* count, uint32_t* types,
                                uint32_t* ids, uint16_t* lengths, uint8_t* data, uint32_t* errors,
                                uint64_t* ticks) KODR_NOEXCEPT;

/* 0, 10001, 10300, 10100, 10002, 20001, 20101, 3, 10005, a driver code. */
KODR_EXTERN uint32_t CanNotifyEvent(int16_t id, uint16_t channel, uint16_t eventType,
                                    KodrCallback callback, void* user) KODR_NOEXCEPT;
/* 0, 10001, 10300, 10002, 20001, 20101, a driver code. */
KODR_EXTERN uint32_t CanStopNotifyEvent(int16_t id, uint16_t channel,
                                        uint16_t eventType) KODR_NOEXCEPT;

/* Board register access. 0, 10001, 10100, 20001 on a unit, 10002, a driver code. */
KODR_EXTERN uint32_t CanInpB(int16_t id, uint16_t selector, uint32_t offset,
                             uint8_t* value) KODR_NOEXCEPT;
KODR_EXTERN uint32_t CanInpW(int16_t id, uint16_t selector, uint32_t offset,
                             uint16_t* value) KODR_NOEXCEPT;
KODR_EXTERN uint32_t CanInpD(int16_t id, uint16_t selector, uint32_t offset,
                             uint32_t* value) KODR_NOEXCEPT;
KODR_EXTERN uint32_t CanOutB(int16_t id, uint16_t selector, uint32_t offset,
                             uint32_t value) KODR_NOEXCEPT;
KODR_EXTERN uint32_t CanOutW(int16_t id, uint16_t selector, uint32_t offset,
                             uint32_t value) KODR_NOEXCEPT;
KODR_EXTERN uint32_t CanOutD(int16_t id, uint16_t selector, uint32_t offset,
                             uint32_t value) KODR_NOEXCEPT;

/* Name (100 bytes) and board name (256 bytes) of the device at a position.
 * 0, 10100, 10051, 20003 (also for a lock another process holds past its bound), 11,
 * 10002, 1 (no private directory for the locks). */
KODR_EXTERN uint32_t CanQueryDeviceName(int32_t index, char* name, char* board) KODR_NOEXCEPT;
/* 0, 10001, 10100, 20001, 22017, 22065, 10053, 10002, a driver code. */
KODR_EXTERN uint32_t CanGetMaxChannels(int16_t id, uint16_t* first, uint16_t* second) KODR_NOEXCEPT;
/* 0, 10001, 20001, 10052, 10002, 22000 + v, a driver code. */
KODR_EXTERN uint32_t CanGetCurrentDeviceInfo(int16_t id, uint16_t type, int32_t* v1, int32_t* v2,
                                             int32_t* v3) KODR_NOEXCEPT;
/* Strings of 50 bytes, not terminated. 0, 10001, 20001, 10052, 22000 + v. */
KODR_EXTERN uint32_t CanGetCurrentDeviceStrings(int16_t id, uint16_t type, char* s1, char* s2,
                                                char* s3) KODR_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KODR_H */
