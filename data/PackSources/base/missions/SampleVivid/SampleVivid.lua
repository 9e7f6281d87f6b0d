-- The sample quest: says when it starts and shows one objective, which
-- it keeps under its own code. It puts a trigger box beside the player's
-- start and waits for someone to walk into it, and for a timer; each
-- callback says what it heard. When someone walks into the box, Penhallow,
-- the quest's giver, greets them, and the quest waits until his greeting
-- is done. It also waits for the sample save point to be used.
local SampleVivid = {
  MissionCode = "SampleVivid",
}

-- The box: two units on every side, a few steps east of the start.
local kBoxName = "SampleVivid_Box"
local kBoxCentre = { 3, 0, 0 }
local kTimerSeconds = 2
local kPenhallow = "Penhallow"
local kPenhallowSets = "Dialog/Sample/Penhallow"
local kGreeting = "Greeting"
local kSavePoint = "SavePoint_Sample"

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
  game.NotifyOnMessageReceived(kSavePoint, "DoneTalkingMessage", self)
end

function SampleVivid:notificationCallBack(notification, callback, ...)
  if callback == "OnTriggerEntered" then
    local trigger = ...
    print("quest: OnTriggerEntered " .. tostring(trigger))
    if dialog.PlayNextLineInSetByName(kPenhallow, kPenhallowSets, kGreeting) then
      game.NotifyOnDialogSetDone(kGreeting, kPenhallow, self)
    else
      print("quest: no greeting")
    end
  elseif callback == "OnTimerExpired" then
    local timer = ...
    print("quest: OnTimerExpired " .. tostring(timer))
  elseif callback == "OnMessageReceived" then
    local message = ...
    print("quest: OnMessageReceived " .. tostring(message))
  elseif callback == "OnDialogSetDone" then
    local set = ...
    print("quest: OnDialogSetDone " .. tostring(set))
  end
end

return SampleVivid
