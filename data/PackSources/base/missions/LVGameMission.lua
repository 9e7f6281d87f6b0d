-- The campaign's game mission: the root of the mission tree for the whole
-- game. It starts the apple-bobbing game at the bucket when a new game
-- begins; the sample quest is no longer started here: Penhallow, its
-- giver, starts it when the player talks to him. A continued game gets
-- both back from its save, which starts nothing new. The mission says when
-- a mission starts under it.
local LVGameMission = {}

function LVGameMission:MissionStart(restored, wasActive)
  if not restored then
    game.StartMission("SampleBobbing")
  end
end

function LVGameMission:SubMissionStarted(name, restored, wasActive)
  if not restored then
    print("quest: SubMissionStarted " .. tostring(name))
  end
end

return LVGameMission
