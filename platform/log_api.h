// The Android log call the library writes every line through: liblog's own declaration, from the
// NDK on a device and from Debian's build of the same library (android-liblog-dev) on a Linux host.
#pragma once

#include <android/log.h>
