-- The sample quest: says when it starts and shows one objective, which
-- it keeps under its own code.
local SampleVivid = {
  MissionCode = "SampleVivid",
}

function SampleVivid:MissionStart(restored, wasActive)
  if restored then
    print("quest: MissionStart restored")
    return
  end
  print("quest: MissionStart")
  game.AddVividObjective("Quests/SampleVivid/LightTheLantern", self)
end

return SampleVivid
