-- Neovim (0.7 and later), headless, as marlet-lsp's client: the diagnostics of an edit file with a
-- misspelt structure, a misspelt member and a malformed line; the quick fix for the structure,
-- after which its diagnostic goes; hover and completion. Any mismatch or Lua error ends nvim with
-- cquit, so that the test sees a failure rather than an editor left running.
--   WORK=FOLDER MARLET_LSP=PROGRAM nvim --headless --clean -c 'luafile neovim_lsp_test.lua'

local function fail(message)
  io.stderr:write(message .. '\n')
  vim.cmd('cquit 1')
end

local function expect(what, got, wanted)
  if not vim.deep_equal(got, wanted) then
    error(what .. ': got ' .. vim.inspect(got) .. ', wanted ' .. vim.inspect(wanted), 0)
  end
end

local function shown(buf)
  local got = {}
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    table.insert(got, {d.lnum, d.col, d.end_lnum, d.end_col, d.severity, d.message})
  end
  table.sort(got, function(a, b) return a[1] < b[1] end)
  return got
end

local function request(buf, method, params)
  local answers, err = vim.lsp.buf_request_sync(buf, method, params, 10000)
  if not answers then error(method .. ': ' .. tostring(err), 0) end
  for _, answer in pairs(answers) do
    if answer.error then error(method .. ': ' .. vim.inspect(answer.error), 0) end
    return answer.result
  end
end

local function run()
  local work = os.getenv('WORK')
  vim.cmd('edit ' .. vim.fn.fnameescape(work .. '/shapes.edits'))
  local buf = vim.api.nvim_get_current_buf()
  local client = vim.lsp.start_client({
    name = 'marlet',
    cmd = {os.getenv('MARLET_LSP')},
    root_dir = work,
    flags = {debounce_text_changes = 0},
  })
  if not client or not vim.lsp.buf_attach_client(buf, client) then
    error('marlet-lsp did not start', 0)
  end
  local uri = vim.uri_from_bufnr(buf)
  local warn, err = vim.diagnostic.severity.WARN, vim.diagnostic.severity.ERROR
  vim.wait(10000, function() return #vim.diagnostic.get(buf) == 3 end, 20)
  expect('the diagnostics', shown(buf), {
    {0, 3, 0, 11, warn, 'no structure is named "Rectangl"; did you mean "Rectangle"?'},
    {2, 3, 2, 6, warn, 'no member "Siz" in the structure named "Rectangle"; did you mean "Size"?'},
    {3, 2, 3, 3, err, 'Invalid parameter /l*x.: the sign must be + or -'},
  })

  -- 0.7's code_action cannot apply one by its title: the request, then the edit.
  local actions = request(buf, 'textDocument/codeAction', {
    textDocument = {uri = uri},
    range = {start = {line = 0, character = 0}, ['end'] = {line = 0, character = 0}},
    context = {diagnostics = vim.lsp.diagnostic.get_line_diagnostics(buf, 0)},
  })
  expect('the quick fixes of line 1', vim.tbl_map(function(a) return a.title end, actions),
         {'Replace with "Rectangle"'})
  vim.lsp.util.apply_workspace_edit(actions[1].edit, 'utf-16')
  expect('the fixed line', vim.api.nvim_buf_get_lines(buf, 0, 1, true), {'/x+Rectangle'})
  vim.wait(10000, function() return #vim.diagnostic.get(buf) == 2 end, 20)
  expect('the diagnostics after the fix', vim.tbl_map(function(d) return d[1] end, shown(buf)),
         {2, 3})

  local hover = request(buf, 'textDocument/hover', {
    textDocument = {uri = uri}, position = {line = 1, character = 5}})
  expect('the hover', hover.contents.value,
         'structure Rectangle: flag 1, 4 members, description: A rectangle')
  local completion = request(buf, 'textDocument/completion', {
    textDocument = {uri = uri}, position = {line = 2, character = 5}})
  expect('the completion', vim.tbl_map(function(i) return i.label end, completion.items),
         {'Size'})
end

local ok, message = pcall(run)
if not ok then
  fail(tostring(message))
else
  vim.cmd('qall!')
end
