# The base story: English text and voice, French text voiced through
# the French voice project (offered while its streaming bank is there).
Story{
  StoryName=Lanternvale;
  CharacterNameMap=@StringTable/Lanternvale_Names;
  Languages={
    kLANG_enUS=LanguageData{StringTables=[@StringTable/Lanternvale_enUS];};
    kLANG_frFR=LanguageData{StringTables=[@StringTable/Lanternvale_frFR];AudioProjects=[Voice_frFR];};
  };
}
