// Writes react-thermal-printer.bin:
// node make.js ../react-thermal-printer.inputs.json ../react-thermal-printer.bin
'use strict';
const fs = require('fs');
const printers = require('@react-thermal-printer/printer');

// The package's ESC/POS printer class: the one that initialises with ESC @.
const EscPos = Object.values(printers).find((C) => {
  try {
    const data = new C().initialize().getData();
    return data.length === 2 && data[0] === 0x1b && data[1] === 0x40;
  } catch {
    return false;
  }
});

const { texts: t, symbols } = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const p = new EscPos();

p.initialize();
p.setAlign('center').setTextSize(2, 2).setTextBold(true).text(t.title).newLine();
p.setTextNormal().setAlign('left');
p.setTextFont('B').text(t.font_b).newLine().setTextFont('A');
p.setTextUnderline('1dot-thick').text(t.under_1).newLine();
p.setTextUnderline('2dot-thick').text(t.under_2).newLine();
p.setTextUnderline('none');
p.invert(true).text(t.inverted).newLine().invert(false);
p.setTextSize(3, 1).text(t.wide).newLine().setTextNormal();
// Each of these texts in the character set it is named after.
for (const set of ['pc858_euro', 'pc862_hebrew', 'wpc1252', 'japan']) p.setCharacterSet(set).text(t[set]).newLine();
p.setCharacterSet('pc437_usa');
for (const s of symbols) {
  if (s.type === 'qr') {
    p.qrcode(s.data, { model: 'model2', cellSize: s.cellSize, correction: s.correction });
    continue;
  }
  p.text(s.type).newLine();
  p.barcode(s.data, s.type, { hriPosition: 'bottom', hriFont: 'A', width: 2, height: 50 });
}

// Diagonal stripes of our own, 96 by 48 dots, as RGBA.
const width = 96, height = 48;
const data = new Uint8ClampedArray(width * height * 4);
for (let y = 0; y < height; ++y)
  for (let x = 0; x < width; ++x) {
    const v = (x + y) % 24 < 12 ? 0 : 255;
    data.set([v, v, v, 255], (y * width + x) * 4);
  }
p.image({ width, height, data });

p.cashdraw('2pin').cashdraw('5pin').newLine();
p.cut(true);
p.text(t.after_cut).newLine();
p.cut();
fs.writeFileSync(process.argv[3], Buffer.from(p.getData()));
