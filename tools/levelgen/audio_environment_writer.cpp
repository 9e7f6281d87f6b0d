// The sample level's default audio environment and the music set it plays
// as ambient music: a street that always hums, birds on a clear day, rain
// and a storm for the wet weathers, the reverb of an open street and the
// sound groups the level needs.
#include <string>

#include "tools/levelgen/level_writers.h"

namespace levelgen {

LevelFile SampleTextFile(const std::string& path, const std::string& text) {
  LevelFile file{path, {}};
  file.bytes.assign(text.begin(), text.end());
  return file;
}

bool WriteSampleAudioEnvironment(std::vector<LevelFile>& out, std::string*) {
  const std::string folder = kSampleLevelFolder;
  // The street's music: its slow chords, and the night's for a calm; a
  // change waits for the next measure (or beat) of the playing piece.
  out.push_back(SampleTextFile(folder + "/Music/" + kSampleMusicSetName + ".Music",
                               "MusicSet\n{\n"
                               "\tMusicStates=\n\t{\n"
                               "\t\tNormal=MusicState\n\t\t{\n"
                               "\t\t\tMusicCue=\"Music/Suburbs/Ambient\";\n"
                               "\t\t\tTempo=90;\n"
                               "\t\t};\n"
                               "\t\tCalm=MusicState\n\t\t{\n"
                               "\t\t\tMusicCue=\"Music/Suburbs/Night\";\n"
                               "\t\t\tTransitionRule=kMTR_OnBeat;\n"
                               "\t\t\tTempo=90;\n"
                               "\t\t};\n"
                               "\t};\n}\n"));
  // The source form, composed here as the climate's is: the music set is
  // referenced by the name of a mounted file, which a tool that mounts
  // none does not have. The backgrounds are keyed by weather type; the
  // storm weathers and the vistas fall back to the default one.
  const std::string text = "AudioEnvironment\n{\n"
                           "\tPersistantBackground=amb_suburbs_street;\n"
                           "\tBackgrounds=\n\t{\n"
                           "\t\tkWEATHER_Default=amb_suburbs_birds;\n"
                           "\t\tkWEATHER_Rain=amb_suburbs_rain;\n"
                           "\t\tkWEATHER_RainStorm=amb_suburbs_storm;\n"
                           "\t\tkWEATHER_Snow=amb_suburbs_snow;\n"
                           "\t};\n"
                           "\tReverbPreset=open_street;\n"
                           "\tSoundGroups=[amb_suburbs,weather_wet];\n"
                           "\tAmbientMusic=@" +
                           folder + "/Music/" + kSampleMusicSetName + ";\n}\n";
  out.push_back(SampleTextFile(folder + "/" + kSampleAudioEnvironmentName + ".AEnv", text));
  return true;
}

}  // namespace levelgen
