# The base story: English and French, each voiced through its voice
# project (a language is offered while its project's streaming bank is
# there).
Story{
  StoryName=Lanternvale;
  CharacterNameMap=@StringTable/Lanternvale_Names;
  Languages={
    kLANG_enUS=LanguageData{StringTables=[@StringTable/Lanternvale_enUS];AudioProjects=[Voice_enUS];};
    kLANG_frFR=LanguageData{StringTables=[@StringTable/Lanternvale_frFR];AudioProjects=[Voice_frFR];};
  };
}
