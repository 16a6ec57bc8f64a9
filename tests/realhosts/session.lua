-- Builds an Ardour session around the equaliser, headless on the Dummy backend.
--
--   ardour7-lua session.lua DIR RATE BLOCK INFO_FILE [NAME=VALUE ...]
--
-- Records a second of the Dummy backend's noise on a stereo track (the Lua
-- session cannot import files), moves the take half a second in with silence
-- around it, inserts the plug-in and saves two snapshots: "defaults" and
-- "settings" (each NAME=VALUE a parameter and its normalised value). INFO_FILE
-- gets what the checker needs; its last line is "ok" only when all went well,
-- since the Lua tool exits 0 after a script error.
io.stdout:setvbuf("no")

local dir, rate, block, infoPath = arg[1], tonumber(arg[2]), tonumber(arg[3]), arg[4]
local settings = {}
for i = 5, #arg do
  local name, value = arg[i]:match("^(.+)=([^=]+)$")
  assert(name, "bad setting " .. arg[i])
  settings[#settings + 1] = { name = name, value = tonumber(value) }
end

local info = assert(io.open(infoPath, "w"))
local function put(...) info:write(table.concat({ ... }, " "), "\n") info:flush() end

local function main()
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  assert(backend, "no Dummy audio backend")
  backend:set_device_name("Gaussian White Noise")
  backend:set_sample_rate(rate)
  backend:set_buffer_size(block)
  assert(create_session(dir, "realhosts", rate), "could not create a session in " .. dir)
  put("rate", Session:nominal_sample_rate())
  put("block", Session:get_block_size())

  local track = Session:new_audio_track(2, 2, nil, 1, "In", -1, ARDOUR.TrackMode.Normal, true):front()
  assert(track, "could not add a track")
  for c = 0, 1 do
    local port = track:input():audio(c)
    port:disconnect_all()
    assert(port:connect("system:capture_" .. (c + 1)) == 0, "cannot connect " .. port:name())
  end

  -- Record about one second.
  track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  Session:maybe_enable_record(false)
  sleep(0.2)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  sleep(1.2)
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  for _ = 1, 50 do
    if Session:transport_stopped() then break end
    sleep(0.1)
  end
  Session:disable_record(false, false)
  track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)

  -- The take is the longest region; now and then the stop leaves an empty
  -- region beside it, which goes.
  local playlist = track:playlist()
  local region, others = nil, {}
  for r in playlist:region_list():iter() do
    if region == nil or r:length():samples() > region:length():samples() then
      if region ~= nil then others[#others + 1] = region end
      region = r
    else
      others[#others + 1] = r
    end
  end
  assert(region and region:length():samples() > 0, "nothing was recorded")
  for _, r in ipairs(others) do playlist:remove_region(r) end
  put("regions", 1 + #others)
  local audio = region:to_audioregion()
  assert(audio:n_channels() == 2, "the take has " .. audio:n_channels() .. " channels")
  audio:set_fade_in_active(false)
  audio:set_fade_out_active(false)
  local lead = rate // 2
  local length = region:length():samples()
  region:set_position(Temporal.timepos_t(lead))
  local range = Session:locations():session_range_location()
  range:set(Temporal.timepos_t(0), Temporal.timepos_t(lead + length + lead))
  put("position", region:position():samples())
  -- Where the region starts in its sources and how long it is: capture
  -- alignment may trim the take.
  put("start", region:start():samples())
  put("frames", length)
  put("length", range:length():samples())
  for c = 0, 1 do put("source", region:source(c):to_filesource():path()) end

  -- The plug-in comes from the scanner's cache; this tool never scans.
  local proc = ARDOUR.LuaAPI.new_plugin(Session, "Velt Mastering EQ", ARDOUR.PluginType.LXVST, "")
  assert(not proc:isnil(), "Ardour does not list Velt Mastering EQ: no valid scanner cache for it")
  assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "could not insert the plug-in")
  local plugin = proc:to_insert():plugin(0)
  put("plugin", plugin:name())
  put("maker", plugin:maker())
  for i = 0, plugin:parameter_count() - 1 do put("param", i, plugin:parameter_label(i)) end

  assert(Session:save_state("defaults", false, false, false, false, false) == 0, "could not save defaults")

  -- VST parameters take normalised values; Ardour hands them to the plug-in as they are.
  for _, s in ipairs(settings) do
    local index
    for i = 0, plugin:parameter_count() - 1 do
      if plugin:parameter_label(i) == s.name then index = i end
    end
    assert(index, "Ardour lists no parameter named " .. s.name)
    assert(ARDOUR.LuaAPI.set_processor_param(proc, index, s.value), "Ardour refused " .. s.name)
    put("set", index, string.format("%.9g", s.value), s.name)
  end
  assert(Session:save_state("settings", false, false, false, false, false) == 0, "could not save settings")
end

local ok, err = xpcall(main, debug.traceback)
pcall(close_session)
if ok then
  put("ok")
else
  put("error", (tostring(err):gsub("\n", " | ")))
  print("session script failed: " .. tostring(err))
end
info:close()
