-- A JSON report: records are written as JSON text and loaded back, sorted
-- by their score field (highest first, then by id) through a compare
-- function, and the first thousand are written as report lines to a file.
-- Lua has no JSON codec of its own: a small one for this data comes first.
local function encode(v, out)
  local t = type(v)
  if t == "number" then
    out[#out + 1] = tostring(v)
  elseif t == "string" then
    out[#out + 1] = '"' .. v:gsub('[%c"\\]', function(c) return string.format("\\u%04x", c:byte()) end) .. '"'
  elseif v[1] ~= nil or next(v) == nil then
    out[#out + 1] = "["
    for i, e in ipairs(v) do
      if i > 1 then out[#out + 1] = "," end
      encode(e, out)
    end
    out[#out + 1] = "]"
  else
    out[#out + 1] = "{"
    local first = true
    for _, k in ipairs(v.__keys) do
      if not first then out[#out + 1] = "," end
      first = false
      out[#out + 1] = '"' .. k .. '":'
      encode(v[k], out)
    end
    out[#out + 1] = "}"
  end
end

local function decode(s)
  local pos = 1
  local value
  local function skip() pos = s:find("[^ \t\r\n]", pos) or #s + 1 end
  function value()
    skip()
    local c = s:sub(pos, pos)
    if c == "{" then
      local o = {}
      pos = pos + 1
      skip()
      if s:sub(pos, pos) == "}" then pos = pos + 1 return o end
      while true do
        skip()
        local k = value()
        skip()
        pos = pos + 1 -- the colon
        o[k] = value()
        skip()
        c = s:sub(pos, pos)
        pos = pos + 1
        if c == "}" then return o end
      end
    elseif c == "[" then
      local a = {}
      pos = pos + 1
      skip()
      if s:sub(pos, pos) == "]" then pos = pos + 1 return a end
      while true do
        a[#a + 1] = value()
        skip()
        c = s:sub(pos, pos)
        pos = pos + 1
        if c == "]" then return a end
      end
    elseif c == '"' then
      local e = s:find('"', pos + 1, true)
      local str = s:sub(pos + 1, e - 1)
      pos = e + 1
      return str
    else
      local num = s:match("^-?%d+%.?%d*[eE]?[-+]?%d*", pos)
      pos = pos + #num
      return math.tointeger(tonumber(num)) or tonumber(num)
    end
  end
  return value()
end

local N = 20000
local recs = {}
local seed = 11
for i = 1, N do
  seed = (seed * 1103 + 12345) % 65536
  recs[i] = {__keys = {"id", "name", "score", "tags"}, id = i, name = "user" .. (seed % 97), score = seed % 5000,
             tags = {seed % 7, seed % 11}}
end
local out = {}
encode(recs, out)
local text = table.concat(out)

local records = decode(text)
table.sort(records, function(a, b)
  if a.score == b.score then return a.id < b.id end
  return a.score > b.score
end)
local report = {}
for i = 1, 1000 do
  local rec = records[i]
  report[#report + 1] = string.format("%d. %s (%d): %d %d\n", i, rec.name, rec.id, rec.score, rec.tags[1] + rec.tags[2])
end
local path = "json_report.out"
local f = io.open(path, "w")
f:write(table.concat(report))
f:close()
f = io.open(path)
local back = f:read("a")
f:close()
os.remove(path)

local check = 0
for _, rec in ipairs(records) do check = (check + rec.id * rec.score) % 1000003 end
print(#text .. " " .. #back .. " " .. check)
