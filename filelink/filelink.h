/* filelink: the framed file-request engine for host programs.
 *
 * Two interfaces. The first six functions drive the library's one engine
 * per process. Call order: ModbusInit first (its first call clears any
 * registered callbacks), then SetUartReceiveFun and SetUartSendFrameFun,
 * then requests. The engine runs one request at a time: a request made
 * while another is running (from inside a callback, or from another thread)
 * is refused at once with 0xAB and nothing is sent; hosts that call from
 * several threads still serialise their calls. A callback cleared while a
 * request runs (even from inside a callback) ends that request with 0xFF.
 *
 * The context interface (filelink_new ... filelink_free) gives a host that
 * drives several controllers one engine per controller: each context has
 * its own settings, buffers and callbacks, and the callbacks receive the
 * host's user pointer. Contexts may run on different threads at once; one
 * context runs one request at a time (0xAB otherwise).
 *
 * Result codes: 0 success; 3 request longer than 1024 bytes; 0xA0..0xA9 a
 * failed check of the answer; 0xAB another request is running on this
 * engine; 0xFF no complete answer (or a callback is not registered); any
 * other value is the device's exception code. Retries above 255 count as
 * 255. */
#ifndef FILELINK_H
#define FILELINK_H

#include <stdint.h>

#include "uart_callbacks.h"

#if defined(_WIN32) && !defined(_WIN64)
#define FILELINK_CALL __stdcall
#else
#define FILELINK_CALL
#endif

#if defined(_WIN32) && defined(FILELINK_BUILDING)
#define FILELINK_API __declspec(dllexport)
#elif defined(_WIN32)
#define FILELINK_API __declspec(dllimport)
#elif defined(__GNUC__)
#define FILELINK_API __attribute__((visibility("default")))
#else
#define FILELINK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

FILELINK_API void FILELINK_CALL SetUartReceiveFun(UartReceiveFun receive);
FILELINK_API void FILELINK_CALL SetUartSendFrameFun(UartSendFrameFun send);
/* timeout >= 1: byte mode, the receive callback returns one byte a call and
 * the wait is that many empty polls, each followed by a 1 ms pause;
 * timeout <= 0: block mode, one whole frame a call. */
FILELINK_API void FILELINK_CALL ModbusInit(uint8_t address, int32_t timeout, int32_t retries);
/* buffer must hold 1024 bytes; on success *length and buffer hold the answer. */
FILELINK_API uint8_t FILELINK_CALL KORA_ModbusReadFileReq(uint8_t address, uint16_t *length, uint8_t *buffer);
FILELINK_API uint8_t FILELINK_CALL KORA_ModbusWriteFileReq(uint8_t address, uint16_t *length, uint8_t *buffer);
/* 1 -> 11, 2 -> 22, 3 -> 33, anything else -> 255: checks loading and binding. */
FILELINK_API int32_t FILELINK_CALL test(int32_t value);

/* ---- Context interface: one engine per controller ---- */

typedef struct filelink_context filelink_t;

/* The link callbacks of a context; `user` is the pointer given with them.
 * Contracts as UartReceiveFun and UartSendFrameFun. */
typedef uint8_t(UART_CALLBACK_CONV *filelink_receive_fn)(void *user, uint8_t *buffer, int32_t *count);
typedef void(UART_CALLBACK_CONV *filelink_send_frame_fn)(void *user, const char *text);

/* A new context with these settings (as ModbusInit) and no callbacks;
 * NULL when memory is short. */
FILELINK_API filelink_t *FILELINK_CALL filelink_new(uint8_t address, int32_t timeout, int32_t retries);
/* Frees a context that no request is running on; NULL is ignored. */
FILELINK_API void FILELINK_CALL filelink_free(filelink_t *ctx);
/* Replaces both callbacks and the user pointer; NULL clears a callback. */
FILELINK_API void FILELINK_CALL filelink_set_callbacks(filelink_t *ctx, filelink_receive_fn receive,
                                                       filelink_send_frame_fn send, void *user);
/* New settings, from the next request on. */
FILELINK_API void FILELINK_CALL filelink_set_settings(filelink_t *ctx, uint8_t address, int32_t timeout,
                                                      int32_t retries);
/* The read-type (0x24) and write-type (0x25) requests on a context. */
FILELINK_API uint8_t FILELINK_CALL filelink_read_file_req(filelink_t *ctx, uint8_t address, uint16_t *length,
                                                          uint8_t *buffer);
FILELINK_API uint8_t FILELINK_CALL filelink_write_file_req(filelink_t *ctx, uint8_t address, uint16_t *length,
                                                           uint8_t *buffer);

#ifdef __cplusplus
}
#endif

#endif
