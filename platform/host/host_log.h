// Extra control of the host log stand-in, for tests and tools. Not part of the Android platform.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Receives every line logged after HostLogSetSink: the priority, the tag and the formatted text
// exactly as formatted (a trailing newline of the format is kept).
typedef void (*HostLogSink)(int prio, const char* tag, const char* text, void* context);

// Sends lines to |sink| instead of standard error; a null |sink| restores standard error.
void HostLogSetSink(HostLogSink sink, void* context);

#ifdef __cplusplus
}
#endif
