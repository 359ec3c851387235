local n = tonumber(arg[1]) or 20000
local seed = 12345
local values = {}
for i = 1, n do
    seed = (seed * 1103 + 12345) & 1048575
    values[i] = tostring(seed)
end
table.sort(values)
local sum = 0
for _, v in ipairs(values) do
    sum = (sum + tonumber(v)) & 16777215
end
print(sum)
