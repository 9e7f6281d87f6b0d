-- Boot script: runs once every type is registered, with every enum value
-- defined as a global. Scripts it names are loaded with the bundle
-- "LuaScripts" before it runs.

local startup, message = loadfile("Data/Scripts/Startup.lua")
if not startup then
  error(message)
end
startup()
