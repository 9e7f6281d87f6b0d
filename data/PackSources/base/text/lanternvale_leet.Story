# The base story in leet mode: its English lines with leet ones over them.
Story{
  StoryName=Lanternvale_Leet;
  CharacterNameMap=@StringTable/Lanternvale_Names;
  Languages={
    kLANG_enUS=LanguageData{StringTables=[@StringTable/Lanternvale_enUS,@StringTable/Lanternvale_Leet_enUS];AudioProjects=[Voice_enUS];};
  };
}
