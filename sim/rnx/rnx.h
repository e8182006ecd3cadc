/* The stand-in transport library: the 18 functions that the CAN access library binds
 * by name. Open, Read, Write and Close reach a unit's address space over TCP; the
 * others exist so that the binding finds them, and answer RNX_NOT_SUPPORTED.
 *
 * Results (0 = success): 2 no such area, 5 bad length and 1 read-only area come from
 * the unit; 4 a missing buffer or an unsupported function; 16 the exchange (request
 * sent, whole answer taken) not done within a second; 17 a handle that is not open;
 * 18 the connection broke or the unit answered out of protocol (the next call
 * connects afresh).
 */
#ifndef KODR_SIM_RNX_H
#define KODR_SIM_RNX_H

#include <stdint.h>

#if defined(_WIN32)
/* Exported by rnx.def under the decorated names only. */
#define RNX_API
#define RNX_CALL __stdcall
#else
#define RNX_API __attribute__((visibility("default")))
#define RNX_CALL
#endif

#define RNX_NOT_SUPPORTED 0x0004

#ifdef __cplusplus
extern "C" {
#endif

/* unitContext: the unit's IPv4 address, 4 bytes, first octet first. reserved: not
 * read. Connects within about a second; gives a handle 1 to 128, or 0. */
RNX_API uint16_t RNX_CALL RNX_Open(const void* unitContext, uint16_t port, uint8_t* reserved);
/* One exchange each, within a second in all. */
RNX_API uint16_t RNX_CALL RNX_Read(uint16_t handle, uint32_t address, uint32_t length,
                                   void* buffer);
RNX_API uint16_t RNX_CALL RNX_Write(uint16_t handle, uint32_t address, uint32_t length,
                                    const void* buffer);
/* 17 for a handle that is not open. */
RNX_API uint16_t RNX_CALL RNX_Close(uint16_t handle);

/* Not supported; they answer RNX_NOT_SUPPORTED and touch nothing. */
RNX_API uint16_t RNX_CALL RNX_Find(void* list, uint32_t capacity, uint32_t* found,
                                   uint32_t timeoutMs);
RNX_API uint16_t RNX_CALL RNX_ReadWrite(uint16_t handle, uint32_t address, uint32_t length,
                                        const void* out, void* in);
RNX_API uint16_t RNX_CALL RNX_Reset(uint16_t handle);
RNX_API uint16_t RNX_CALL RNX_Set_Opt(uint16_t handle, uint32_t option, uint32_t value);
RNX_API uint16_t RNX_CALL RNX_NotifySetting(uint16_t handle, void* event, uint32_t mask);
RNX_API uint16_t RNX_CALL RNX_IpChenge(const void* settings);
RNX_API uint16_t RNX_CALL RNX_Control(uint16_t handle, uint32_t code, const void* in, void* out,
                                      uint32_t length);
RNX_API uint16_t RNX_CALL RNX_StopNotify(uint16_t handle, uint32_t mask);
RNX_API uint16_t RNX_CALL RNX_Multi_Open(const void* unitContexts, uint32_t count, uint16_t port,
                                         uint16_t* handles);
RNX_API uint16_t RNX_CALL RNX_Multi_Read(uint16_t handle, uint32_t address, uint32_t length,
                                         void* buffers);
RNX_API uint16_t RNX_CALL RNX_Multi_Write(uint16_t handle, uint32_t address, uint32_t length,
                                          const void* buffers);
RNX_API uint16_t RNX_CALL RNX_Multi_Reset(uint16_t handle);
RNX_API uint16_t RNX_CALL RNX_Multi_Close(uint16_t handle);
RNX_API uint16_t RNX_CALL RNX_Multi_Set_Opt(uint16_t handle, uint32_t option, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
