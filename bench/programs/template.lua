-- The INI file read by hand: Lua's own library has no reader for it.
local values, keys, section = {}, 0, nil
for line in io.lines(arg[1]) do
    line = line:match("^%s*(.-)%s*$")
    local name = line:match("^%[(.*)%]$")
    if name then
        section = name
    elseif section == "letter" then
        local key, value = line:match("^([^=;#]+)=(.*)$")
        if key then
            values[key:match("^%s*(.-)%s*$")] = value:match("^%s*(.-)%s*$")
            keys = keys + 1
        end
    end
end
local name = os.tmpname()
local out = io.open(name, "w")
local lines, total = 0, 0
for line in io.lines(arg[2]) do
    line = line:gsub("{(%w+)}", values)
    out:write(line, "\n")
    lines = lines + 1
    total = total + #line
end
out:close()
os.remove(name)
print(keys .. " " .. lines .. " " .. total)
