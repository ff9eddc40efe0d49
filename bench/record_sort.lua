-- Records sorted by a compare function: records of an id, a score and a
-- name, sorted by score (highest first) and by id where scores tie.
local N = 60000
local recs = {}
local seed = 7
for i = 1, N do
  seed = (seed * 1103 + 12345) % 65536
  recs[i] = {i, seed % 1000, "user" .. (seed % 97)}
end

table.sort(recs, function(a, b)
  if a[2] == b[2] then return a[1] < b[1] end
  return a[2] > b[2]
end)

local check = 0
for i = 1, N do
  local rec = recs[i]
  check = (check + i % 1000 * rec[1]) % 1000003
end
local first = recs[1]
print(first[1] .. " " .. first[2] .. " " .. first[3] .. " " .. check)
