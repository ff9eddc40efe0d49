-- Recursive search: the solutions of the eight queens, every permutation of
-- seven values, and a merge sort that splits its table in halves.
local function safe(cols, row, col)
  local i = 1
  while i < row do
    local c = cols[i]
    if c == col or c - col == i - row or c - col == row - i then return false end
    i = i + 1
  end
  return true
end

local function queens(cols, row, n)
  if row > n then return 1 end
  local count = 0
  for col = 1, n do
    if safe(cols, row, col) then
      cols[row] = col
      count = count + queens(cols, row + 1, n)
    end
  end
  return count
end

local perms, perm_check = 0, 0
local function permute(items, k)
  if k == 1 then
    perms = perms + 1
    perm_check = (perm_check + perms * items[1]) % 1000003
    return
  end
  for i = 1, k do
    permute(items, k - 1)
    if k % 2 == 0 then
      items[i], items[k] = items[k], items[i]
    else
      items[1], items[k] = items[k], items[1]
    end
  end
end

local function merge_sort(t)
  if #t < 2 then return t end
  local half = #t // 2
  local left = merge_sort(table.move(t, 1, half, 1, {}))
  local right = merge_sort(table.move(t, half + 1, #t, 1, {}))
  local out = {}
  local i, j = 1, 1
  while i <= #left and j <= #right do
    if left[i] <= right[j] then
      out[#out + 1] = left[i]
      i = i + 1
    else
      out[#out + 1] = right[j]
      j = j + 1
    end
  end
  for k = i, #left do out[#out + 1] = left[k] end
  for k = j, #right do out[#out + 1] = right[k] end
  return out
end

local cols = {}
for i = 1, 9 do cols[i] = 0 end
local solutions = queens(cols, 1, 8)

permute({1, 2, 3, 4, 5, 6, 7}, 7)

local nums = {}
local seed = 5
for i = 1, 20000 do
  seed = (seed * 1103 + 12345) % 65536
  nums[i] = seed
end
local sorted = merge_sort(nums)
local sort_check = 0
for i = 1, 20000 do sort_check = (sort_check + i * sorted[i]) % 1000003 end
print(solutions .. " " .. perms .. " " .. perm_check .. " " .. sort_check)
