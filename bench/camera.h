// Camera mode, the bench's default: the frame and the handle's buffers cold on every call.
#pragma once

namespace vmxbench {

// Pins the calling thread to cpu |requested|, or to the one it runs on for -1; returns the cpu.
int PinToOneCore(int requested);

// Measures every configuration on |cpu|, where the thread is pinned, and prints the handle's
// resident memory, the checks, the progress and the markdown table. Returns the exit status.
int RunCameraMode(int argc, char** argv, int cpu);

}  // namespace vmxbench
