# Recursive search: the solutions of the eight queens, every permutation of
# seven values, and a merge sort that splits its list in halves.
import sys

sys.setrecursionlimit(10000)


def safe(cols, row, col):
    i = 1
    while i < row:
        c = cols[i - 1]
        if c == col or c - col == i - row or c - col == row - i:
            return False
        i += 1
    return True


def queens(cols, row, n):
    if row > n:
        return 1
    count = 0
    for col in range(1, n + 1):
        if safe(cols, row, col):
            cols[row - 1] = col
            count = count + queens(cols, row + 1, n)
    return count


perms = 0
perm_check = 0


def permute(items, k):
    global perms, perm_check
    if k == 1:
        perms += 1
        perm_check = (perm_check + perms * items[0]) % 1000003
        return
    for i in range(1, k + 1):
        permute(items, k - 1)
        if k % 2 == 0:
            items[i - 1], items[k - 1] = items[k - 1], items[i - 1]
        else:
            items[0], items[k - 1] = items[k - 1], items[0]


def merge_sort(lst):
    if len(lst) < 2:
        return lst
    half = len(lst) // 2
    left = merge_sort(lst[:half])
    right = merge_sort(lst[half:])
    out = []
    i = j = 0
    while i < len(left) and j < len(right):
        if left[i] <= right[j]:
            out.append(left[i])
            i += 1
        else:
            out.append(right[j])
            j += 1
    out.extend(left[i:])
    out.extend(right[j:])
    return out


cols = [0] * 9
solutions = queens(cols, 1, 8)

permute([1, 2, 3, 4, 5, 6, 7], 7)

nums = []
seed = 5
for _ in range(20000):
    seed = (seed * 1103 + 12345) % 65536
    nums.append(seed)
sorted_nums = merge_sort(nums)
sort_check = 0
for i in range(1, 20001):
    sort_check = (sort_check + i * sorted_nums[i - 1]) % 1000003
print(solutions, perms, perm_check, sort_check)
