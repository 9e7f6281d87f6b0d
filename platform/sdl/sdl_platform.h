// The SDL2 backend of the window, input and message-box services.
//
// InstallSdlPlatform brings SDL's video layer up and, when that works (a
// display is there), makes the SDL window system, input system and message
// box the current services. It returns false and changes nothing when no
// display can be used (SDL's offscreen and dummy drivers count only when
// SDL_VIDEODRIVER names them); the headless services then stay current.
// RemoveSdlPlatform restores the headless services and shuts SDL down.
// Threads: main thread, before the window is made / after it is gone.
#pragma once

namespace plat {

class WindowSystem;
class InputSystem;
class MessageBoxService;

bool InstallSdlPlatform();
void RemoveSdlPlatform();

// The SDL services themselves (created on first use; Open them before
// use). Exposed for the installer and for programs that pick services one
// by one.
WindowSystem& SdlWindowSystem();
InputSystem& SdlInputSystem();
MessageBoxService& SdlMessageBox();

}  // namespace plat
