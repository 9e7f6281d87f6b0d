-- The sample quest: says when it starts and shows one objective, which
-- it keeps under its own code. It puts a trigger box beside the player's
-- start and waits for someone to walk into it, and for a timer; each
-- callback says what it heard. When someone walks into the box, Penhallow,
-- the quest's giver, greets them, and the quest waits until his greeting
-- is done. It also waits for the sample save point to be used. A second
-- box further north, on the way to the roaming trowbog, makes the quest
-- listen for the battle that the trowbog starts when it pounces, which the
-- battle's own script fights out, and the quest hears how it ended: a won
-- battle completes the quest and ends it, which its parent, the game
-- mission, hears.
local SampleVivid = {
  MissionCode = "SampleVivid",
}

-- The box: two units on every side, a few steps east of the start.
local kBoxName = "SampleVivid_Box"
local kBoxCentre = { 3, 0, 0 }
local kTimerSeconds = 2
local kBattleBoxName = "SampleVivid_BattleBox"
local kBattleBoxCentre = { 3, 0, 6 }
local kSavePoint = "SavePoint_Sample"
local kPenhallow = "Penhallow"
local kPenhallowSets = "Dialog/Sample/Penhallow"
local kGreeting = "Greeting"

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
  if game.CreateAxisAlignedTriggerBox(2, 2, 2, "WorldState", kBattleBoxName, kBattleBoxCentre[1], kBattleBoxCentre[2],
      kBattleBoxCentre[3]) == nil then
    print("quest: no battle box")
  end
  game.NotifyOnTriggerEntered(kBattleBoxName, self)
  self:WatchGardenGate()
  self:WatchSampleVisits()
end

-- The sample trick-or-treat door and chest south of the start: the quest
-- hears a visit at the door end and the chest give its prize.
function SampleVivid:WatchSampleVisits()
  game.NotifyOnMessageReceived("Door_Sample", "DoneTrickOrTreatMessage", self)
  game.NotifyOnMessageReceived("Chest_Sample", "TreasureDoneMessage", self)
end

-- The garden gate on the way south of Penhallow's walk: the quest hears it
-- open.
local kGardenGate = "GardenGate_01"

function SampleVivid:WatchGardenGate()
  game.NotifyOnMessageReceived(kGardenGate, "DoorOpenedMessage", self)
end

function SampleVivid:ListenForBattle()
  game.NotifyOnBattleFinished(game.GetLocalPlayer(), self)
end

-- A battle lost or fled gives no experience; a won one completes the
-- quest (its code joins the completed missions the autosave keeps) and ends
-- it, so that the game mission hears "SubMissionComplete".
function SampleVivid:CompleteOnVictory(experience)
  if type(experience) == "number" and experience > 0 then
    game.CompleteMission(self)
    game.EndMission(self)
  end
end

function SampleVivid:notificationCallBack(notification, callback, ...)
  if callback == "OnTriggerEntered" and ... == kBattleBoxName then
    print("quest: OnTriggerEntered " .. kBattleBoxName)
    self:ListenForBattle()
  elseif callback == "OnTriggerEntered" then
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
  elseif callback == "OnBattleFinished" then
    local experience = ...
    print("quest: OnBattleFinished " .. tostring(experience))
    self:CompleteOnVictory(experience)
  elseif callback == "OnDialogSetDone" then
    local set = ...
    print("quest: OnDialogSetDone " .. tostring(set))
  end
end

return SampleVivid
