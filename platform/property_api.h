// The Android system property call the switches are read through. On a device it comes from
// bionic; on the host it is ours, with the NDK's signature, and platform/host implements it.
#pragma once

#if defined(__ANDROID__)
#include <sys/system_properties.h>
#else

// Longest property value including its terminating NUL.
#define PROP_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of |name| into |value| (at least PROP_VALUE_MAX bytes) and returns its length;
// 0 and an empty string when the property is not set.
int __system_property_get(const char* name, char* value);

#ifdef __cplusplus
}
#endif

#endif
