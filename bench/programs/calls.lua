local function mix(a, b, c)
    return a * 3 + b - c
end
local n = tonumber(arg[1]) or 300000
local total = 0
for i = 0, n - 1 do
    local r = mix(i, 7, 5)
    total = (total + r) & 1048575
end
print(total)
