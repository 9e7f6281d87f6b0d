-- The play-through's driver: called once per game-world step with the
-- player index, it answers that player's pad for the step. Console
-- commands, sent through the match's input so that the recording keeps
-- them, put the player beside Penhallow, who walks his waypoints; she
-- presses the interact button (X) to talk to him and once for each line of
-- his introduction, which starts the sample quest. Then she is put in
-- front of the sample save point and talks to it, which autosaves, and
-- visits the sample trick-or-treat door and chest. Next a command puts her
-- in the quest's battle box, then in front of the roaming trowbog, which
-- pounces and starts a battle; winning it completes the quest. Once it is
-- over she smashes a pumpkin, picks up candy and talks to the save point
-- again, and another command sits her down at the apple-bobbing bucket,
-- where she ducks (the pad's first button) once a second until the game
-- ends, half a second out of step with the apples, which come once a
-- second from the moment she sat down: a step earlier or later changes
-- nothing.
local step = 0
local kInteract = 4  -- BUTTON_X, the interact button of the default controls
local kToPenhallow = 20
local kTalk = 24
local kNextLines = { [54] = true, [84] = true, [114] = true }
local kToSavePoint = 160
local kSave = 166
local kBattleStep = 232
local kSitStep = 448
local kTeleportToPenhallow = 'game.TeleportPlayer(game.GetLocalPlayer(), "Penhallow", 0, 0, -1.3, 0, 0, 0)'
local kTeleportToSavePoint = 'game.TeleportPlayer(game.GetLocalPlayer(), "SavePoint_Sample", 0, 0, -1.5, 0, 0, 0)'
local kTeleportToBattleBox = "game.TeleportPlayer(game.GetLocalPlayer(), nil, 3, 0, 6)"
local kSit = "game.ForceInteraction(game.GetLocalPlayer(), 'Bucket_Sample')"
local kDuckEvery = 30
local kDuckPhase = 15

-- After the introduction she is put in front of the garden gate, whose box
-- opens it, and then under the cutaway house's roof, before the save point.
local kToGardenGate = 126
local kToCutawayHouse = 140
local kTeleportToGardenGate = 'game.TeleportPlayer(game.GetLocalPlayer(), "GardenGate_01", 0, 0, -1, 0, 0, 0)'
local kTeleportToCutawayHouse = 'game.TeleportPlayer(game.GetLocalPlayer(), "CutawayHouse_Volume", 0, 0, 0, 0, 0, 0)'
local function WalkPastTheGardenGate()
  if step == kToGardenGate then
    game.QueueCommand(kTeleportToGardenGate, false)
  elseif step == kToCutawayHouse then
    game.QueueCommand(kTeleportToCutawayHouse, false)
  end
end

-- After the bobbing game (its final score comes near step 840) she visits
-- the level's sample triggers: she is put behind the crate south of the
-- pond and the crate is pushed into the pond; then she is put at the
-- village gate, whose trigger plays its cutscene; then she travels (see
-- below); last she is put in the
-- house in the foggy hollow, three units inside the hollow's edge, where
-- its fog is three quarters faded in and its echo has taken over, and
-- whose interior streams in around her. She stays there until
-- the run ends, so that the exit reports the hollow's climate layer, its
-- reverb and the loaded house interior. She ducks no more from the pond on.
local kToPond = 848
local kPushCrate = 854
local kToGate = 870
local kToHouse = 1280
local kSampleTriggerCommands = {
  [kToPond] = 'game.TeleportPlayer(game.GetLocalPlayer(), "PondCrate", 0, 0, -1.5, 0, 0, 0)',
  [kPushCrate] = 'game.ApplyLinearImpulse("PondCrate", 0, 0, 160, false)',
  [kToGate] = 'game.TeleportPlayer(game.GetLocalPlayer(), "GateCutscene", 0, 0, 0, 0, 0, 0)',
  [kToHouse] = 'game.TeleportPlayer(game.GetLocalPlayer(), "HouseInterior", 0, 0, 0, 0, 0, 0)',
}

local function VisitSampleTriggers(at)
  local command = kSampleTriggerCommands[at]
  if command ~= nil then
    game.QueueCommand(command, false)
  end
end

-- After the gate she travels north-west of the street. She is given the
-- pirate costume and puts it on with the costume chooser (its button opens
-- it, the chooser's own call picks the costume, the button closes it); put
-- on the ground in front of the zipline's rooftop she rides it to its end
-- point, her
-- companion after her (some 80 steps for her, the companion 9 steps
-- behind). Then she steps into the first cart station, which summons the
-- cart; once it has arrived and waits (its arrival plays for 3 s) she
-- boards it with the interact button, facing it, and it takes her to the
-- second station (2 s of departure, 2 s of arrival, then the heroes are
-- let off). Last she is put in the teleport volume, which moves her to its
-- locator at once. The pad's interaction search does not find the zipline
-- (its top has no body for the search to meet, and stands 8 units up,
-- beyond the search's reach): the driver asks it as the bucket is asked,
-- through "ForceInteraction".
local kTravelFrom = 900
local kPirate = '"Zuzirez_Pirate"'
local kTravelCommands = {
  [kTravelFrom] = 'game.AddInventory(game.GetLocalPlayer(), "InventoryItems/Zuzirez_Pirate", false)',
  [kTravelFrom + 4] = 'game.EquipPlayerOrCompanionZuzirez(0, ' .. kPirate .. ')',
  [kTravelFrom + 10] = 'game.TeleportPlayer(game.GetLocalPlayer(), "Zipline_Top", 0, -8, -1, 0, 0, 0)',
  [kTravelFrom + 20] = 'game.ForceInteraction(game.GetLocalPlayer(), "Zipline_Top")',
  [kTravelFrom + 125] = 'game.TeleportPlayer(game.GetLocalPlayer(), "Station_A", 0, 0, 1.5, 0, 90, 0)',
  -- The cart waits at the first station's dock, (-55, 0, 60).
  [kTravelFrom + 370] = 'game.TeleportPlayer(game.GetLocalPlayer(), "Teleport_Portal", 0, 0, 0, 0, 0, 0)',
}
local kChooserButton = 17  -- the costume chooser's fixed pad button
local kChooserPresses = { [kTravelFrom + 2] = true, [kTravelFrom + 8] = true }
local function Travel(buttons)
  local command = kTravelCommands[step]
  if command ~= nil then
    game.QueueCommand(command, false)
  end
  if kChooserPresses[step] then
    buttons[kChooserButton] = true
  end
  if step == kTravelFrom + 235 then
    buttons[kInteract] = true
  end
end

-- Once the save point has kept her journey she is put in front of the
-- sample trick-or-treat door, where she knocks: one of its cutscenes plays
-- and is over before she is put in front of the sample chest, which she
-- opens; its prize is hers before she goes to the battle box.
local kToDoor = 200
local kKnock = 204
local kToChest = 222
local kOpenChest = 226
local kTeleportToChest = 'game.TeleportPlayer(game.GetLocalPlayer(), "Chest_Sample", 0, 0, -1.5, 0, 0, 0)'
local kTeleportToDoor = 'game.TeleportPlayer(game.GetLocalPlayer(), "Door_Sample", 0, 0, -1.5, 0, 0, 0)'
local function VisitTheChestAndTheDoor(buttons)
  if step == kToChest then
    game.QueueCommand(kTeleportToChest, false)
  elseif step == kToDoor then
    game.QueueCommand(kTeleportToDoor, false)
  elseif step == kOpenChest or step == kKnock then
    buttons[kInteract] = true
  end
end

-- A few steps after the battle box she is put in front of the roaming
-- trowbog, facing it, and it pounces on her: the battle follows.
local kToTrowbog = 238
local kTeleportToTrowbog = 'game.TeleportPlayer(game.GetLocalPlayer(), "Monster_Trowbog", 0, 0, -1.5, 0, 180, 0)'
local function StepInFrontOfTheTrowbog()
  if step == kToTrowbog then
    game.QueueCommand(kTeleportToTrowbog, false)
  end
end

-- Once the battle is over (the trowbog, which pounced, throws its ball of
-- mud first, then falls to her swing; the battle ends near step 403) she
-- is put in front of the smashable pumpkin in the street, facing it, and
-- swings her pail at it (B, the pail bash of the default controls): it
-- breaks and the candy it drops comes to her. Then she is put on the first
-- piece of loose candy beside it, which she picks up. (The pumpkin's drop
-- draws from the game world's generator, as the bucket's apples do.)
local kPailBash = BUTTON_B
local kToPumpkin = 412
local kSmash = 416
local kToCandy = 422
local kTeleportToPumpkin = 'game.TeleportPlayer(game.GetLocalPlayer(), "Pumpkin_Smash_01", 0, 0, -1.3, 0, 0, 0)'
local kTeleportToCandy = 'game.TeleportPlayer(game.GetLocalPlayer(), "Candy_Loose_01", 0, 0, 0, 0, 0, 0)'
local function SmashThePumpkinAndPickUpTheCandy(buttons)
  if step == kToPumpkin then
    game.QueueCommand(kTeleportToPumpkin, false)
  elseif step == kSmash then
    buttons[kPailBash] = true
  elseif step == kToCandy then
    game.QueueCommand(kTeleportToCandy, false)
  end
end

-- Then she talks to the save point again, so that the autosave records
-- what the round has done: the save point and the chest, the experience
-- and the completed quest of the battle, the trowbog's and the pumpkin's
-- placements as destroyed, the candy and the chest's prize.
local kBackToSavePoint = 428
local kSaveAgain = 434
local function SaveAfterTheBattle(buttons)
  if step == kBackToSavePoint then
    game.QueueCommand(kTeleportToSavePoint, false)
  elseif step == kSaveAgain then
    buttons[kInteract] = true
  end
end

-- While a battle runs she presses A on every fourth step, which meets
-- every timed-button prompt that asks for it.
local kBattlePressEvery = 4
local function pressInBattle(buttons)
  if lv.IsBattleActive() and step % kBattlePressEvery == 0 then
    buttons[BUTTON_A] = true
  end
end

return function(player)
  step = step + 1
  WalkPastTheGardenGate()
  if step == kToPenhallow then
    game.QueueCommand(kTeleportToPenhallow, false)
  elseif step == kToSavePoint then
    game.QueueCommand(kTeleportToSavePoint, false)
  elseif step == kBattleStep then
    game.QueueCommand(kTeleportToBattleBox, false)
  elseif step == kSitStep then
    game.QueueCommand(kSit, false)
  end
  VisitSampleTriggers(step)
  StepInFrontOfTheTrowbog()
  local buttons = {}
  if step == kTalk or kNextLines[step] or step == kSave then
    buttons[kInteract] = true
  end
  pressInBattle(buttons)
  SmashThePumpkinAndPickUpTheCandy(buttons)
  SaveAfterTheBattle(buttons)
  VisitTheChestAndTheDoor(buttons)
  Travel(buttons)
  if step > kSitStep and step < kToPond and (step - kSitStep) % kDuckEvery == kDuckPhase then
    buttons[BUTTON_A] = true
  end
  return { buttons = buttons, joysticks = { [0] = { [0] = 0, [1] = 0 }, [1] = { [0] = 0, [1] = 0 } } }
end
