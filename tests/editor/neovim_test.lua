-- Driven by neovim_test.sh: writes "ok" to $WORK/result, or the failures one a line.
local failures = {}
local function check(what, ok, detail)
  if not ok then table.insert(failures, what .. (detail and (': ' .. vim.inspect(detail)) or '')) end
end

local function finish()
  local file = io.open(vim.env.WORK .. '/result', 'w')
  file:write(#failures == 0 and 'ok' or table.concat(failures, '\n'))
  file:close()
  vim.cmd('qa!')
end

local ok, err = pcall(function()
  vim.cmd('edit ' .. vim.env.WORK .. '/main.plk')
  local client = vim.lsp.start_client({ name = 'pelk', cmd = { vim.env.PELK, '--lsp' }, root_dir = vim.env.WORK })
  check('the client starts', client ~= nil)
  vim.lsp.buf_attach_client(0, client)

  local function messages()
    local found = {}
    for _, d in ipairs(vim.diagnostic.get(0)) do table.insert(found, (d.lnum + 1) .. ': ' .. d.message) end
    table.sort(found)
    return found
  end
  vim.wait(10000, function() return #vim.diagnostic.get(0) >= 2 end, 20)
  local wanted = {
    "2: Unable to locate the function 'strng.length'. Did you mean string.length?",
    "3: 'end' expected before end-of-file. The 'if' on line 3 has no 'end'.",
  }
  check('diagnostics', vim.deep_equal(messages(), wanted), messages())
  local typo = vim.tbl_filter(function(d) return d.lnum == 1 end, vim.diagnostic.get(0))[1]
  check('the typo is marked', typo and typo.col == 4 and typo.end_col == 16, typo)

  local params = { textDocument = vim.lsp.util.make_text_document_params(), position = { line = 4, character = 13 } }
  local answers = vim.lsp.buf_request_sync(0, 'textDocument/completion', params, 5000) or {}
  local labels = {}
  for _, answer in pairs(answers) do
    for _, item in ipairs((answer.result or {}).items or {}) do table.insert(labels, item.label) end
  end
  check('completion of string.', vim.tbl_contains(labels, 'string.length') and vim.tbl_contains(labels, 'string.sub'), labels)
  check('completion: string builtins only', #vim.tbl_filter(function(l) return not vim.startswith(l, 'string.') end, labels) == 0, labels)

  vim.api.nvim_win_set_cursor(0, { 4, 4 })
  vim.lsp.buf.definition()
  vim.wait(5000, function() return vim.api.nvim_buf_get_name(0):match('lib%.plk$') ~= nil end, 20)
  check('definition opens the include', vim.api.nvim_buf_get_name(0):match('lib%.plk$'), vim.api.nvim_buf_get_name(0))
  check('definition: the function name', vim.deep_equal(vim.api.nvim_win_get_cursor(0), { 1, 9 }), vim.api.nvim_win_get_cursor(0))

  vim.lsp.stop_client(client)
  vim.wait(5000, function() return vim.lsp.get_client_by_id(client) == nil end, 20)
  check('the server stops', vim.lsp.get_client_by_id(client) == nil)
end)
if not ok then table.insert(failures, 'error: ' .. tostring(err)) end
finish()
