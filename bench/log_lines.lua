-- A log parser: a log of 60,000 lines is made, then read line by line: each
-- line split at its spaces, the level counted in a table, the worker, status
-- and duration fields converted and summed.
local N = 60000
local LEVEL_NAMES = {"INFO", "DEBUG", "WARN", "ERROR"}
local METHODS = {"GET", "POST", "PUT"}
local STATUSES = {200, 201, 404, 500, 503}
local out = {}
local seed = 3
for i = 1, N do
  seed = (seed * 1103 + 12345) % 65536
  out[#out + 1] = string.format("2026-01-05T10:%d:%d %s [worker-%d] %s /api/items/%d %d %dms\n",
    10 + i % 50, 10 + seed % 50, LEVEL_NAMES[seed % 97 % 4 + 1], seed % 89 % 16, METHODS[seed % 83 % 3 + 1], seed % 1000,
    STATUSES[seed % 79 % 5 + 1], seed % 2000)
end
local text = table.concat(out)

local levels = {}
local workers = {}
for i = 1, 16 do workers[i] = 0 end
local count, total, slow, failed = 0, 0, 0, 0
for line in text:gmatch("([^\n]*)\n") do
  if line ~= "" then
    local parts = {}
    for p in line:gmatch("[^ ]+") do parts[#parts + 1] = p end
    count = count + 1
    local level = parts[2]
    levels[level] = (levels[level] or 0) + 1
    local worker = tonumber(parts[3]:sub(9, -2)) + 1
    workers[worker] = workers[worker] + 1
    local ms = tonumber(parts[7]:sub(1, -3))
    total = total + ms
    if ms >= 1000 then slow = slow + 1 end
    if parts[6]:sub(1, 1) == "5" then failed = failed + 1 end
  end
end
print(count .. " " .. total .. " " .. slow .. " " .. failed .. " " .. levels["INFO"] .. " " .. levels["ERROR"] .. " " ..
  workers[1] .. " " .. workers[16])
