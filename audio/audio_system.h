// The audio system's start-up parameters and its start, frame and
// shutdown.
//
// There is no audio kit yet: a started system counts its updates, and each
// update frees the sounds that were fading out and ends those whose length
// ran out (audio/sound_service.h); the
// category volumes (audio/category_volume.h) keep what would be pushed to
// it. Shutdown also switches the reverb off (audio/reverb.h).
//
// AppInitParams is also the first part of the game's settings record; its
// defaults are those of a new record. ConfigureAudioSystem copies the
// record into the system's configuration; StartAudioSystem starts the
// system with it; ShutdownAudioSystem stops it and frees the category
// volume records.
//
// Threads: main thread. Failures: starting twice does nothing more.
#pragma once

#include "core/text/name.h"
#include "core/types.h"

struct AppInitParams {
  void* window = nullptr;  // the application's window record, set before start
  s32 soundMemoryMB = 32;
  s32 rsxMemoryMB = 0;
  s32 voiceLRUMaxMB = 0;
  s32 voiceLRUBufferMB = 0;
  s32 virtualChannels = 256;
  s32 realChannels = 32;
  s32 pcmCodecs = 16;
  s32 adpcmCodecs = 32;
  s32 compressedCodecs = 32;
  bool soundEnabled = true;
  bool distantLowpass = false;
  bool environmentalReverb = false;
  bool enableNear2DBlend = false;
  bool soundAuditioning = false;
  bool soundProfiling = false;
  bool soundFsCallbacks = false;
  bool engineFlag40 = false;  // copy of engine flag 0x40
  f32 dopplerScale = 0.0f;
  Name bleepCue;
  s32 bleepEventId = -1;
  bool bleepFlag = false;
};

void ConfigureAudioSystem(const AppInitParams& params);
const AppInitParams& GetAudioSystemConfig();
void StartAudioSystem();
void UpdateAudioSystem(f32 dt);
void ShutdownAudioSystem();
bool IsAudioSystemRunning();
// Updates since the system started.
u32 GetAudioUpdateCount();
