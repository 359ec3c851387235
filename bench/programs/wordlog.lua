local lines, words, different = 0, 0, 0
local count = {}
for line in io.lines(arg[1]) do
    lines = lines + 1
    for w in (line .. " "):gmatch("(.-) ") do
        words = words + 1
        local c = count[w]
        if c then
            count[w] = c + 1
        else
            count[w] = 1
            different = different + 1
        end
    end
end
print(lines .. " " .. words .. " " .. different .. " " .. count["INFO"] .. " " .. count["took"])
