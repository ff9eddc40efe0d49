# A grid simulation: the life game on a 64 by 64 grid that wraps at its
# edges, kept in one flat list: two nested loops over the cells, a loop
# over a list of neighbour offsets written in the code.
W = 64
H = 64
GENS = 25
SIZE = W * H
cells = []
nxt = []
seed = 1
for _ in range(SIZE):
    seed = (seed * 1103 + 12345) % 65536
    cells.append(1 if seed > 32768 else 0)
    nxt.append(0)

for g in range(GENS):
    for y in range(1, H + 1):
        for x in range(1, W + 1):
            n = 0
            for dx, dy in ((-1, -1), (0, -1), (1, -1), (-1, 0), (1, 0), (-1, 1), (0, 1), (1, 1)):
                n = n + cells[((y - 1 + dy + H) % H) * W + (x - 1 + dx + W) % W]
            alive = cells[(y - 1) * W + x - 1]
            nxt[(y - 1) * W + x - 1] = 1 if (n == 3 or (alive == 1 and n == 2)) else 0
    cells, nxt = nxt, cells

live = 0
check = 0
for i in range(1, SIZE + 1):
    live += cells[i - 1]
    check = (check + i * cells[i - 1]) % 1000003
print(live, check)
