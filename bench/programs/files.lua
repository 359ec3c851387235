local lines = tonumber(arg[1]) or 200000
local name = os.tmpname()
local f = io.open(name, "w")
for i = 0, lines - 1 do
    f:write("line ", i, "\n")
end
f:close()
local count, total = 0, 0
for line in io.lines(name) do
    count = count + 1
    total = total + #line
end
os.remove(name)
print(count .. " " .. total)
