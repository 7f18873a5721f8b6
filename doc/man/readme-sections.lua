-- Builds a manual page from a README: a Div with the attributes
--   include="PATH" (relative to the page's source) and sections="A;B;C"
-- is replaced by those sections of the Markdown file at PATH, each with its
-- subsections; the section's own heading becomes a top-level heading (.SH).
-- Tables become tagged paragraphs, which a terminal shows at any width, and
-- links become their text.

local function text_of(inlines)
  return pandoc.utils.stringify(inlines)
end

local function wanted(list)
  local set = {}
  for name in string.gmatch(list, "[^;]+") do
    set[name] = true
  end
  return set
end

-- One tagged paragraph a row: the first cell is the tag, each further cell
-- follows as "Header: cell".
local function table_to_list(tbl)
  local head = {}
  local head_rows = tbl.head.rows or tbl.head[2]
  if head_rows and head_rows[1] then
    for i, cell in ipairs(head_rows[1].cells) do
      head[i] = text_of(cell.contents)
    end
  end
  local items = {}
  for _, body in ipairs(tbl.bodies) do
    for _, row in ipairs(body.body) do
      local cells = row.cells
      local term = pandoc.utils.blocks_to_inlines(cells[1].contents)
      local defs = {}
      for i = 2, #cells do
        local inl = pandoc.utils.blocks_to_inlines(cells[i].contents)
        if #cells > 2 and head[i] and head[i] ~= "" then
          table.insert(inl, 1, pandoc.Space())
          table.insert(inl, 1, pandoc.Emph({pandoc.Str(head[i] .. ":")}))
        end
        table.insert(defs, pandoc.Para(inl))
      end
      table.insert(items, {term, {defs}})
    end
  end
  return pandoc.DefinitionList(items)
end

local function select_sections(blocks, names)
  local out = {}
  local keeping = nil -- level of the heading being kept
  local found = {}
  for _, block in ipairs(blocks) do
    if block.t == "Header" then
      if keeping and block.level <= keeping then
        keeping = nil
      end
      local name = text_of(block.content)
      if not keeping and names[name] then
        keeping = block.level
        found[name] = true
      end
      if keeping then
        block.level = block.level - keeping + 1
        block.identifier = ""
        if block.level == 1 then
          block.content = {pandoc.Str(text_of(block.content):upper())}
        end
      end
    end
    if keeping then
      table.insert(out, block)
    end
  end
  for name in pairs(names) do
    if not found[name] then
      error("section not found: " .. name)
    end
  end
  return out
end

local base = "./"

function Pandoc(doc)
  local input = PANDOC_STATE.input_files[1]
  if input then
    base = input:match("(.*/)") or "./"
  end
  local blocks = {}
  for _, block in ipairs(doc.blocks) do
    if block.t == "Div" and block.attributes.include then
      local path = block.attributes.include
      if path:sub(1, 1) ~= "/" then
        path = base .. path
      end
      local file = assert(io.open(path, "r"))
      local source = file:read("a")
      file:close()
      local readme = pandoc.read(source, "gfm")
      for _, b in ipairs(select_sections(readme.blocks, wanted(block.attributes.sections))) do
        table.insert(blocks, b)
      end
    else
      table.insert(blocks, block)
    end
  end
  doc.blocks = blocks
  return doc:walk({
    Table = table_to_list,
    Link = function(link)
      return link.content
    end,
  })
end
