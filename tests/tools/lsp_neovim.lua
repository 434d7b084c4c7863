-- Drives iop-db lsp from Neovim's built-in client, headless: opens the database named by
-- $IOP_DB_FILE, waits for the diagnostics, asks hover and definition on line 2, the quick
-- fixes of line 3, then applies the fix-all as the client applies any workspace edit, waits for
-- the diagnostics of the fixed text, and writes what it saw to $IOP_DB_RESULT as JSON for
-- lsp_neovim.py to check. Each wait is bounded.
local result = {}
local function finish(status)
  local file = io.open(os.getenv("IOP_DB_RESULT"), "w")
  file:write(vim.fn.json_encode(result))
  file:close()
  vim.cmd(status == 0 and "qall!" or "cquit " .. status)
end

local function run()
  local client_id = vim.lsp.start_client({
    name = "iop-db",
    cmd = vim.fn.json_decode(os.getenv("IOP_DB_LSP_CMD")),
    root_dir = vim.fn.fnamemodify(os.getenv("IOP_DB_FILE"), ":h"),
  })
  assert(client_id, "the client did not start")
  vim.cmd("edit " .. vim.fn.fnameescape(os.getenv("IOP_DB_FILE")))
  local buf = vim.api.nvim_get_current_buf()
  vim.lsp.buf_attach_client(buf, client_id)
  assert(vim.wait(20000, function() return #vim.diagnostic.get(buf) > 0 end, 20),
    "no diagnostics within 20 s")
  result.diagnostics = {}
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    local lsp = d.user_data and d.user_data.lsp or {}
    table.insert(result.diagnostics, {
      line = d.lnum + 1, column = d.col + 1, severity = d.severity, message = d.message,
      code = lsp.code or d.code, related = lsp.relatedInformation,
    })
  end
  local client = vim.lsp.get_client_by_id(client_id)
  local encoding = client.offset_encoding or "utf-16"
  local function ask(method, params)
    local answers = vim.lsp.buf_request_sync(buf, method, params, 20000)
    assert(answers and answers[client_id], method .. ": no answer within 20 s")
    assert(not answers[client_id].err, method .. ": " .. vim.inspect(answers[client_id].err))
    return answers[client_id].result
  end

  vim.api.nvim_win_set_cursor(0, { 2, 0 })
  local at = vim.lsp.util.make_position_params(0, encoding)
  result.hover = ask("textDocument/hover", at).contents.value
  result.definition = ask("textDocument/definition", at)
  vim.lsp.buf.definition()
  vim.wait(20000, function() return vim.api.nvim_win_get_cursor(0)[1] ~= 2 end, 20)
  result.jumped_to = vim.api.nvim_win_get_cursor(0)[1]

  local line3 = { start = { line = 2, character = 0 }, ["end"] = { line = 2, character = 0 } }
  result.quick_fixes = {}
  for _, action in ipairs(ask("textDocument/codeAction", {
    textDocument = { uri = vim.uri_from_bufnr(buf) }, range = line3,
    context = { diagnostics = {}, only = { "quickfix" } },
  })) do
    table.insert(result.quick_fixes, { title = action.title, preferred = action.isPreferred })
  end

  local whole = { start = { line = 0, character = 0 },
    ["end"] = { line = vim.api.nvim_buf_line_count(buf), character = 0 } }
  local actions = ask("textDocument/codeAction", {
    textDocument = { uri = vim.uri_from_bufnr(buf) }, range = whole,
    context = { diagnostics = {}, only = { "source.fixAll.iop-db" } },
  })
  assert(#actions == 1, "expected one fix-all, got " .. #actions)
  result.fix_all = actions[1].title
  vim.lsp.util.apply_workspace_edit(actions[1].edit, encoding)
  result.fixed = table.concat(vim.api.nvim_buf_get_lines(buf, 0, -1, false), "\n") .. "\n"
  -- The client sends the edit as incremental changes; the diagnostics follow the fixed text.
  local before = #vim.diagnostic.get(buf)
  vim.wait(20000, function() return #vim.diagnostic.get(buf) ~= before end, 20)
  result.fixed_diagnostics = {}
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    table.insert(result.fixed_diagnostics, { line = d.lnum + 1, column = d.col + 1,
      code = d.user_data and d.user_data.lsp and d.user_data.lsp.code or d.code })
  end
  vim.lsp.stop_client(client_id)
  finish(0)
end

local ok, problem = pcall(run)
if not ok then
  result.problem = tostring(problem)
  finish(1)
end
