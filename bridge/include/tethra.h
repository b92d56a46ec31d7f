/* The device bridge library's seven exports. Every argument and result is a 32-bit value,
 * except the broadcast record's address and the unused third argument of SendDeviceMessage,
 * which are pointer-sized. 0 is success, -1 failure. */
#ifndef TETHRA_H
#define TETHRA_H

#include <stdint.h>

#if defined(_WIN32)
#define TETHRA_API __declspec(dllexport)
#else
#define TETHRA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

TETHRA_API int32_t OpenDevice(uint32_t window);
TETHRA_API int32_t DeviceChangeNotification(uint32_t eventCode, intptr_t broadcast);
TETHRA_API int32_t SetFileSize(const char* path);
TETHRA_API int32_t SetCodeSize(const char* path);
TETHRA_API int32_t SendDeviceMessage(int32_t command, int32_t unused, void* unusedAddress);
TETHRA_API int32_t SendGeneralMessage(void* request);
TETHRA_API int32_t GetLastSuccessBuffer(char* buffer);

/* Message 2025: a text waits in the success buffer. */
#define TETHRA_TEXT_MESSAGE 2025
/* The caller's buffer for GetLastSuccessBuffer. */
#define TETHRA_TEXT_BUFFER_SIZE 30

#ifdef __cplusplus
}
#endif

#endif
