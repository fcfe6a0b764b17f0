// Camera mode, the bench's default: the frame and the handle's buffers cold on every call.
#pragma once

namespace vmxbench {

// Measures every configuration and prints the progress, the checks, the markdown table and the
// handle's resident memory. Returns the process's exit status.
int RunCameraMode(int argc, char** argv);

}  // namespace vmxbench
