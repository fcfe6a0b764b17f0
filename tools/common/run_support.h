// What every job of velmorandix-seg needs: its error line, the output directory and the model's
// path.
#pragma once

#include <string>

namespace vmx {
namespace tool {

// "velmorandix-seg: MESSAGE" on standard error.
void Fail(const std::string& message);

// A command line that cannot run: |message| as Fail says it, then where the help of |command|
// ("compare", or empty for the tool's own) is; the exit status for bad options, 2.
int RefuseCommandLine(const std::string& message, const std::string& command);

// Creates |path| and its parents where missing; false with the reason in |error|.
bool MakeDirectories(const std::string& path, std::string* error);

// The file name of |path| without its directory and extension; |fallback| when nothing is left.
std::string Stem(const std::string& path, const char* fallback);

// |path| made absolute into |resolved| once it is known to be a readable, non-empty regular file
// the library will take; false with a sentence naming the model and the fault.
bool ResolveModel(const std::string& path, std::string* resolved, std::string* error);

}  // namespace tool
}  // namespace vmx
