local f = loadfile("Data/Scripts/A.lua")
loadfile('Data\Scripts\B.lua')
"data/notes.txt" "data/c.lua"
