// Writes escpos-buffer.bin: node make.js ../escpos-buffer.inputs.json ../escpos-buffer.bin
'use strict';
const fs = require('fs');
const { Printer, InMemory, Model, Image, Style, Align, Cut, Drawer } = require('escpos-buffer');
const capabilities = require('escpos-buffer/dist/capabilities').default;

// The package's first 80 mm model on its base ESC/POS profile: 48 columns,
// code page 850, no initialisation of its own.
function eighty() {
  return capabilities.models.find((m) => {
    const e = Model.EXPAND(m);
    return e.columns === 48 && e.feed === 3 && e.codepage === 'cp850' && !e.initialize;
  }).model;
}

// A checkerboard of our own, 16-dot squares, 128 by 64 dots, as RGBA.
function checkerboard() {
  const width = 128, height = 64;
  const data = Buffer.alloc(width * height * 4, 255);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x)
      if (((x >> 4) + (y >> 4)) & 1) data.fill(0, (y * width + x) * 4, (y * width + x) * 4 + 3);
  return { width, height, data };
}

async function main() {
  const { texts: t, symbols } = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const connection = new InMemory();
  const printer = await Printer.CONNECT(eighty(), connection);
  await printer.writeln(t.header, Style.DoubleHeight | Style.Bold, Align.Center);
  await printer.writeln(t.plain);
  await printer.writeln(t.bold, Style.Bold);
  await printer.writeln(t.italic, Style.Italic);
  await printer.writeln(t.underline, Style.Underline);
  await printer.writeln(t.condensed, Style.Condensed);
  await printer.writeln(t.double_width, Style.DoubleWidth, Align.Right);
  await printer.writeln(t.accents, 0, Align.Center); // in the model's code page, 850
  await printer.withStyle({ width: 3, height: 4, bold: true, italic: true, underline: true, align: Align.Center }, async () =>
    printer.writeln(t.big),
  );
  await printer.writeln(t.normal);
  await printer.setCodepage('cp858');
  await printer.writeln(t.cp858);
  for (const s of symbols) await printer.qrcode(s.data, s.size);
  await printer.draw(new Image(checkerboard()));
  await printer.feed(3);
  await printer.buzzer();
  await printer.drawer(Drawer.First, 100, 200);
  await printer.cutter(Cut.Partial);
  await printer.writeln(t.after_cut);
  await printer.cutter(Cut.Partial);
  fs.writeFileSync(process.argv[3], connection.buffer());
}
main();
