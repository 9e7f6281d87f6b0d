// The SDL2 backend of the window, input and message-box services.
//
// InstallSdlPlatform brings SDL's video layer up and, when that works (a
// display is there), makes the SDL window system, input system and message
// box the current services. It returns false and changes nothing when no
// display can be used (SDL's offscreen and dummy drivers count only when
// SDL_VIDEODRIVER names them); the headless services then stay current.
// RemoveSdlPlatform restores the headless services and shuts SDL down.
// The game hands SdlAudioOutput to the audio system when the SDL window is
// in use.
// Threads: main thread, before the window is made / after it is gone.
#pragma once

namespace audiokit {
class DeviceOutput;
}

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

// The audio kit's device output on SDL2 audio (float32 stereo, 48 kHz,
// 1,024-frame buffer). Its Open fails, with the reason in Error, when no
// device opens or SDL offers only its dummy driver.
audiokit::DeviceOutput& SdlAudioOutput();

}  // namespace plat
