// LoadingMonitor: the loading and saving screens. It is made with the
// saving and loading movies at start-up, finishes its set-up once the
// splash sequence is over, is started with a loading texture whenever a
// level loads, stepped every frame, and stopped at shutdown.
//
// There is no UI kit and so no "Loading Monitor Thread" yet: the object
// keeps its state (running, the texture it shows, its steps).
//
// Threads: main thread.
#pragma once

#include "core/text/string.h"
#include "core/types.h"

class LoadingMonitor {
public:
  static constexpr const char* kSavingMovie = "UI/Flash/Saving/Saving";
  static constexpr const char* kLoadingMovie = "UI/Flash/Loading/Loading";

  LoadingMonitor(const char* savingMovie, const char* loadingMovie);

  const char* GetSavingMovie() const { return m_saving.CStr(); }
  const char* GetLoadingMovie() const { return m_loading.CStr(); }
  void FinishSetup() { m_setUp = true; }
  bool IsSetUp() const { return m_setUp; }
  // Shows the loading screen over `texture` ("" for none).
  void Start(const char* texture);
  bool IsRunning() const { return m_running; }
  u32 GetStartCount() const { return m_starts; }
  const char* GetTexture() const { return m_texture.CStr(); }
  void Step() { ++m_steps; }
  u32 GetStepCount() const { return m_steps; }
  // Ends the loading screens (the thread would be joined here).
  void Stop() { m_running = false; }

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  String m_saving;
  String m_loading;
  String m_texture;
  bool m_setUp = false;
  bool m_running = false;
  u32 m_starts = 0;
  u32 m_steps = 0;
};
