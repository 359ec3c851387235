local rounds = tonumber(arg[1]) or 200
local check = 0
for round = 1, rounds do
    local s = ""
    for i = 1, 1000 do
        s = s .. "ab,cdefg"
    end
    local p = string.find(s, "cdefg,ab,cdefh", 1, true)
    p = p and p - 1 or -1
    local t = string.gsub(s, "cd", "X")
    local n = 0
    for _ in string.gmatch(t, "[^,]+") do n = n + 1 end
    check = (check + p + n + #t) & 1048575
end
print(check)
