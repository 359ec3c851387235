local n = tonumber(arg[1]) or 1000000
local sum = 0
for i = 0, n - 1 do
    sum = sum + 3
end
print(sum)
