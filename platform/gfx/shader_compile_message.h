// The compiler's message for the last shader a device failed to compile on
// this thread: a backend that compiles shader text sets it in
// Device::CreateShader (and clears it when a compile starts), so that the
// caller, which knows the technique, can report it. Thread-local; the text
// stays valid until the next set or clear on the thread.
#pragma once

namespace gfx {

void SetShaderCompileMessage(const char* message);
// Empty when the last compile on this thread succeeded or nothing compiled.
const char* GetShaderCompileMessage();

}  // namespace gfx
