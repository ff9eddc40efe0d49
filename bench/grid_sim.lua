-- A grid simulation: the life game on a 64 by 64 grid that wraps at its
-- edges, kept in one flat table: two nested loops over the cells, a loop
-- over a table of neighbour offsets written in the code.
local W, H, GENS = 64, 64, 25
local SIZE = W * H
local cells, nxt = {}, {}
local seed = 1
for i = 1, SIZE do
  seed = (seed * 1103 + 12345) % 65536
  cells[i] = seed > 32768 and 1 or 0
  nxt[i] = 0
end

for g = 1, GENS do
  for y = 1, H do
    for x = 1, W do
      local n = 0
      for _, d in ipairs({{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}) do
        n = n + cells[((y - 1 + d[2] + H) % H) * W + (x - 1 + d[1] + W) % W + 1]
      end
      local alive = cells[(y - 1) * W + x]
      nxt[(y - 1) * W + x] = (n == 3 or (alive == 1 and n == 2)) and 1 or 0
    end
  end
  cells, nxt = nxt, cells
end

local live, check = 0, 0
for i = 1, SIZE do
  live = live + cells[i]
  check = (check + i * cells[i]) % 1000003
end
print(live .. " " .. check)
