// The audio kit's device output on SDL2: float32 stereo at 48 kHz with a
// 1,024-frame buffer. SDL's callback thread only mixes (DeviceFeed::Render);
// everything else stays on the kit owner's thread.
#include <SDL.h>

#include <cstring>
#include <string>

#include "platform/audiokit/kit_device.h"
#include "platform/sdl/sdl_platform.h"

namespace plat {
namespace {

constexpr int kDeviceRate = 48000;
constexpr Uint16 kDeviceFrames = 1024;

class SdlAudioDevice final : public audiokit::DeviceOutput {
public:
  bool Open(audiokit::DeviceFeed& feed) override {
    m_error.clear();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      m_error = SDL_GetError();
      return false;
    }
    // The dummy (and disk) drivers only pace the mix in real time; no one
    // hears them.
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver == nullptr || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "disk") == 0) {
      m_error = std::string("no sound driver but SDL's ") + (driver != nullptr ? driver : "none");
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = kDeviceRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = kDeviceFrames;
    want.callback = &SdlAudioDevice::Callback;
    want.userdata = this;
    SDL_AudioSpec have;
    m_feed = &feed;
    // No changes allowed: SDL converts to the device's own format.
    m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (m_device == 0) {
      m_error = SDL_GetError();
      m_feed = nullptr;
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    SDL_PauseAudioDevice(m_device, 0);
    return true;
  }

  void Close() override {
    if (m_device == 0) return;
    // Returns once the callback has finished its last block.
    SDL_CloseAudioDevice(m_device);
    m_device = 0;
    m_feed = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  const char* Error() const override { return m_error.c_str(); }

private:
  static void SDLCALL Callback(void* user, Uint8* stream, int length) {
    auto* self = static_cast<SdlAudioDevice*>(user);
    const uint32_t frames = uint32_t(length) / uint32_t(sizeof(float) * 2);
    self->m_feed->Render(reinterpret_cast<float*>(stream), frames);
  }

  SDL_AudioDeviceID m_device = 0;
  audiokit::DeviceFeed* m_feed = nullptr;
  std::string m_error;
};

}  // namespace

audiokit::DeviceOutput& SdlAudioOutput() {
  static SdlAudioDevice device;
  return device;
}

}  // namespace plat
