-- The sample quest: says when it starts and shows one objective, which
-- it keeps under its own code. It puts a trigger box beside the player's
-- start and waits for someone to walk into it, and for a timer; each
-- callback says what it heard.
local SampleVivid = {
  MissionCode = "SampleVivid",
}

-- The box: two units on every side, a few steps east of the start.
local kBoxName = "SampleVivid_Box"
local kBoxCentre = { 3, 0, 0 }
local kTimerSeconds = 2

function SampleVivid:MissionStart(restored, wasActive)
  if restored then
    print("quest: MissionStart restored")
    return
  end
  print("quest: MissionStart")
  game.AddVividObjective("Quests/SampleVivid/LightTheLantern", self)
  local box = game.CreateAxisAlignedTriggerBox(2, 2, 2, "WorldState", kBoxName, kBoxCentre[1], kBoxCentre[2], kBoxCentre[3])
  if box == nil then
    print("quest: no trigger box")
  end
  game.NotifyOnTriggerEntered(kBoxName, self)
  game.NotifyOnTimer(kTimerSeconds, self, "SampleVivid_Timer")
end

function SampleVivid:notificationCallBack(notification, callback, ...)
  if callback == "OnTriggerEntered" then
    local trigger = ...
    print("quest: OnTriggerEntered " .. tostring(trigger))
  elseif callback == "OnTimerExpired" then
    local timer = ...
    print("quest: OnTimerExpired " .. tostring(timer))
  end
end

return SampleVivid
