-- Start-up script of the Base pack, run by Data/Config/boot.lua.

StartupLanguage = kLANG_enUS
StartupDone = true
