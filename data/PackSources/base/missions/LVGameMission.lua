-- The campaign's game mission: the root of the mission tree for the whole
-- game. The sample quest is no longer started here: Penhallow, its giver,
-- starts it when the player talks to him. The mission says when a quest
-- starts under it (a continued game gets the quest back from its save,
-- which starts nothing new).
local LVGameMission = {}

function LVGameMission:MissionStart(restored, wasActive)
end

function LVGameMission:SubMissionStarted(name, restored, wasActive)
  if not restored then
    print("quest: SubMissionStarted " .. tostring(name))
  end
end

return LVGameMission
