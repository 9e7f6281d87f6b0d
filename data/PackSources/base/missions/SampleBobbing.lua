-- The sample apple-bobbing game at the bucket by the player start. It waits
-- for the bucket to hear someone interact with it (the player sitting
-- down), gives ten seconds and a target of three, counts three seconds
-- down and ends the countdown; once the bucket says the game has started
-- it spawns an apple every second and scores every apple the bucket lets
-- go: a caught apple adds its score (never below 0), a sunk one nothing. When the time is up it says the final score, marks
-- the game won or lost and completed, and stands the player up again.
local SampleBobbing = {
  MissionCode = "SampleBobbing",
}

local kBucket = "Bucket_Sample"
local kSeconds = 10
local kTarget = 3
local kCountdown = 3
local kSpawnEvery = 1
local kDomain = "WorldState"
-- Two good apples to every bad one.
local kApples = { "Apple_Good", "Apple_Good", "Apple_Bad" }

function SampleBobbing:MissionStart(restored, wasActive)
  self.score = 0
  self.spawned = 0
  self.running = false
  game.NotifyOnMessageReceived(kBucket, "InteractionMessage", self)
end

function SampleBobbing:Begin()
  print("quest: bobbing seated")
  game.SetBobbingTime(kBucket, kSeconds)
  game.SetBobbingAppleScore(kBucket, self.score, kTarget)
  game.NotifyOnMessageReceived(kBucket, "BobbingStartMessage", self)
  game.NotifyOnAppleBobbed(kBucket, self)
  game.NotifyOnTimer(kCountdown, self, "SampleBobbing_Countdown")
end

function SampleBobbing:Spawn()
  self.spawned = self.spawned + 1
  local kind = kApples[(self.spawned - 1) % #kApples + 1]
  game.AddBobbingApple(kBucket, kind, kDomain)
end

function SampleBobbing:Finish()
  self.running = false
  local won = self.score >= kTarget
  print("quest: bobbing final score " .. self.score .. " of " .. kTarget .. (won and ", won" or ", lost"))
  game.SetBobbingGameWon(kBucket, won)
  game.SetBobbingGameCompleted(kBucket, true)
  game.ForceEndInteraction(game.GetLocalPlayer())
end

function SampleBobbing:notificationCallBack(notification, callback, ...)
  if callback == "OnTimerExpired" then
    local timer = ...
    if timer == "SampleBobbing_Countdown" then
      game.SetCountdownEnded(kBucket, true)
    elseif timer == "SampleBobbing_Spawn" and self.running then
      self:Spawn()
      game.NotifyOnTimer(kSpawnEvery, self, "SampleBobbing_Spawn")
    elseif timer == "SampleBobbing_End" and self.running then
      self:Finish()
    end
  elseif callback == "OnMessageReceived" then
    local kind = ...
    if kind == "InteractionMessage" then
      self:Begin()
      return
    end
    print("quest: bobbing started")
    self.running = true
    self:Spawn()
    game.NotifyOnTimer(kSpawnEvery, self, "SampleBobbing_Spawn")
    game.NotifyOnTimer(kSeconds, self, "SampleBobbing_End")
  elseif callback == "OnAppleBobbed" then
    local apple, caught, score = ...
    if caught then
      self.score = self.score + score
      if self.score < 0 then
        self.score = 0
      end
      game.SetBobbingAppleScore(kBucket, self.score, kTarget)
    end
    print("quest: OnAppleBobbed " .. (caught and "caught" or "sunk") .. " " .. tostring(score) .. ", score " .. self.score)
    if self.running then
      game.NotifyOnAppleBobbed(kBucket, self)
    end
  end
end

return SampleBobbing
