// libFuzzer target: the three audio data resources' text readers
// (programmer report, wave list, marker list) and the music set and music
// name table over arbitrary text, and their compiled form; what loads of
// the wave and marker lists fills a wave table, whose marker ranges must
// lie inside the marker list. The first byte picks the type (with bit 3
// clear its value mod 3; with it set the music set, or with bit 0 as well
// the name table) and whether an object is already there (bit 2), whose
// lists must be replaced and kept in place. The states of a music set
// that loads hold a rule the state machine knows (an unknown rule name
// fails its read), and a loop interval draws between its bounds whichever
// comes first. What loads must write; its text must read back, and
// from the second round on writing and reading change nothing (a list's
// trailing empty entry, a missing line code, is written as nothing, so the
// first round may drop it).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "audio/audio_report.h"
#include "audio/music_set.h"
#include "audio/wave_cache.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/random/random.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "fuzz/fuzz_kind_text.h"
#include "fuzz/fuzz_text.h"

namespace {

void AudioReportFuzzQuiet(void*, int, int, const char*) {}

template <class T>
struct ReportKind;
template <>
struct ReportKind<AudioProgrammerReport> {
  static constexpr auto Write = &WriteAudioProgrammerReportText;
  static constexpr auto Read = &ReadAudioProgrammerReportText;
};
template <>
struct ReportKind<AudioWavebankData> {
  static constexpr auto Write = &WriteAudioWavebankDataText;
  static constexpr auto Read = &ReadAudioWavebankDataText;
};
template <>
struct ReportKind<AudioWavbankMarkers> {
  static constexpr auto Write = &WriteAudioWavbankMarkersText;
  static constexpr auto Read = &ReadAudioWavbankMarkersText;
};

template <>
struct ReportKind<MusicSet> {
  static constexpr auto Write = &WriteMusicSetText;
  static constexpr auto Read = &ReadMusicSetText;
};
template <>
struct ReportKind<MusicNameTable> {
  static constexpr auto Write = &WriteMusicNameTableText;
  static constexpr auto Read = &ReadMusicNameTableText;
};

template <class T>
std::string Write(const T* object) {
  return WriteKindText<ReportKind>(object);
}

// What loaded fills a wave table: the wave list with the bytes' own marker
// list, or the marker list beside made-up waves; lists of any lengths.
void FillTable(const AudioProgrammerReport&, const std::string&) {}
void FillTable(const MusicNameTable&, const std::string&) {}
// A set's states as the state machine reads them: every rule it may hold,
// a beat of 60 / Tempo only when Tempo is above 0, and a loop interval's
// draw between its bounds whichever comes first.
void FillTable(const MusicSet& set, const std::string&) {
  for (u32 i = 0; i < set.MusicStates.Capacity(); ++i) {
    if (!set.MusicStates.IsUsed(i)) continue;
    const MusicState& state = set.MusicStates.ValueAt(i);
    if (state.TransitionRule < kMTR_Anytime || state.TransitionRule > kMTR_OnMeasure) std::abort();
    const f32 low = state.LoopInterval.min < state.LoopInterval.max ? state.LoopInterval.min : state.LoopInterval.max;
    const f32 high = state.LoopInterval.min < state.LoopInterval.max ? state.LoopInterval.max : state.LoopInterval.min;
    const f32 draw = GlobalRandom(2).NextInRange(state.LoopInterval.min, state.LoopInterval.max);
    const f32 slack = 1e-6f * (std::fabs(low) + std::fabs(high));
    if (high - low < 1e30f && (draw < low - slack || draw > high + slack)) std::abort();
  }
}
void FillTable(const AudioWavebankData& data, const std::string& text) {
  WaveBankLists lists;
  lists.bankFile = "Voice/Voice.fsb";
  for (u32 i = 0; i < data.WavNames.Count(); ++i) lists.waveIndices.push_back(data.WavNames[i].Index);
  for (u32 i = 0; i < data.WavLengths.Count(); ++i) lists.lengths.push_back(data.WavLengths[i]);
  for (size_t i = 0; i < text.size() / 2; ++i) lists.cueIndices.push_back(u8(text[i]));
  for (size_t i = text.size() / 2; i < text.size(); ++i) lists.cuePoints.push_back(u8(text[i]));
  FillWaveTable(lists);
  ResetWaveCache();
}
void FillTable(const AudioWavbankMarkers& markers, const std::string& text) {
  WaveBankLists lists;
  lists.bankFile = "Voice/Voice.fsb";
  for (size_t i = 0; i < text.size(); ++i) {
    lists.waveIndices.push_back(s32(i));
    lists.lengths.push_back(f32(s8(text[i])));
  }
  for (u32 i = 0; i < markers.CueIndices.Count(); ++i) lists.cueIndices.push_back(markers.CueIndices[i]);
  for (u32 i = 0; i < markers.CuePoints.Count(); ++i) lists.cuePoints.push_back(markers.CuePoints[i]);
  FillWaveTable(lists);
  for (size_t i = 0; i < text.size(); ++i) {
    const WaveTableEntry* entry = GetWaveTableEntry(s32(i));
    if (entry != nullptr && (entry->markers & 0xFu) != 0 &&
        u32(entry->markers >> 4) + u32(entry->markers & 0xFu) > GetWaveMarkerCount())
      std::abort();
  }
  ResetWaveCache();
}

template <class T>
void Run(const std::string& text, bool held) {
  CompileKindText<T>(text, [](const T& target) { Write(&target); });
  if (held) {
    T record;
    void* place = &record;
    TextInputDataStream in(text.c_str(), text.size());
    ReportKind<T>::Read(&place, in);
    if (place != &record) std::abort();
    Write(&record);
    return;
  }
  RoundTripKindText<ReportKind, T>(text, [&text](const T& object) { FillTable(object, text); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&AudioReportFuzzQuiet, nullptr);
    RegisterAudioReportTypes();
    RegisterMusicSetType();
    return true;
  }();
  (void)started;
  if (size < 1 || size > (1u << 16)) return 0;
  const bool held = (data[0] & 4) != 0;
  const std::string text = FuzzTextAfterFirstByte(data, size);
  if ((data[0] & 8) != 0) {
    if ((data[0] & 1) != 0)
      Run<MusicNameTable>(text, held);
    else
      Run<MusicSet>(text, held);
    return 0;
  }
  switch (data[0] % 3) {
    case 0: Run<AudioProgrammerReport>(text, held); break;
    case 1: Run<AudioWavebankData>(text, held); break;
    default: Run<AudioWavbankMarkers>(text, held); break;
  }
  return 0;
}
