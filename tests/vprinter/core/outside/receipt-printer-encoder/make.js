// Writes receipt-printer-encoder.bin:
// node make.js ../receipt-printer-encoder.inputs.json ../receipt-printer-encoder.bin
'use strict';
const fs = require('fs');
const Encoder = require('@point-of-sale/receipt-printer-encoder');

// The first 80 mm model of the package's list (42 columns of font A, images
// by columns) that numbers its code pages as most models of the list do.
function model() {
  const caps = Encoder.printerModels.map((m) => [m.id, new Encoder({ printerModel: m.id }).printerCapabilities]);
  const count = new Map();
  for (const [, c] of caps) count.set(c.codepages, (count.get(c.codepages) || 0) + 1);
  const most = [...count].sort((a, b) => b[1] - a[1])[0][0];
  return caps.find(([, c]) => c.language === 'esc-pos' && c.codepages === most && c.fonts.A.columns === 42 && !c.images)[0];
}

// A picture of our own, 160 by 96 dots: bars above and below, a ring around a checkerboard.
function picture() {
  const width = 160, height = 96;
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const r = Math.hypot(x - 80, y - 48);
      const ink = y < 4 || y >= 92 || (r >= 33 && r < 46) || (r < 33 && ((x >> 3) + (y >> 3)) % 2 === 1);
      data.set([ink ? 0 : 255, ink ? 0 : 255, ink ? 0 : 255, 255], (y * width + x) * 4);
    }
  return { data, width, height };
}

const { texts: t, symbols } = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const e = new Encoder({ language: 'esc-pos', printerModel: model() });
e.initialize().codepage('auto');
e.align('center').bold(true).size(2, 2).line(t.title).size(1, 1).bold(false);
e.align('left');
e.line(t.plain);
e.bold(true).line(t.bold).bold(false);
e.italic(true).line(t.italic).italic(false);
e.underline(true).line(t.underline).underline(false);
e.underline(2).line(t.underline_2).underline(false);
e.invert(true).line(t.inverted).invert(false);
e.width(2).line(t.wide).width(1);
e.height(3).line(t.tall).height(1);
e.size(4, 4).line(t.size_4).size(1, 1);
e.font('B').line(t.font_b).font('A');
e.size('small').line(t.small).size('normal');
e.align('right').line(t.right);
e.align('center').line(t.center);
e.align('left');
e.lineSpacing('none').line(t.tight_1).line(t.tight_2).lineSpacing('default');
for (const key of ['money', 'latin', 'greek_cyrillic_czech', 'turkish', 'box_top', 'box_middle', 'box_bottom', 'shades', 'katakana', 'hebrew_arabic'])
  e.line(t[key]);
e.codepage('cp437').line(t.cp437);
e.codepage('cp858').line(t.cp858);
e.codepage('windows1252').line(t.windows1252);
e.codepage('auto');
e.rule();
e.rule({ style: 'double' });
e.table(
  [{ width: 24, align: 'left' }, { width: 6, align: 'right' }],
  [
    [t.item_1, t.price_1],
    [t.item_2, t.price_2],
    [(enc) => enc.bold(true).text(t.total).bold(false), (enc) => enc.bold(true).text(t.price_total).bold(false)],
  ],
);
e.box({ width: 30, marginLeft: 2, style: 'double', align: 'left' }, t.boxed);
e.newline();
for (const s of symbols) {
  if (s.type === 'qr') e.qrcode(s.data, s.options);
  else if (s.type === 'pdf417') e.pdf417(s.data, s.options);
  else {
    if (!s.options) e.line(s.type);
    // A symbology the package cannot encode for this model sends nothing (it says so).
    e.barcode(s.data, s.type, s.options || { height: 60, text: true });
  }
}
const image = picture();
e.image(image, image.width, image.height);
e.markdown(`**${t.markdown_bold}** _${t.markdown_italic}_`);
e.pulse(0, 100, 500);
e.pulse(1, 100, 500);
e.raw([0x10, 0x04, 0x01, 0x1d, 0x72, 0x01]);
e.newline(3);
e.cut('partial');
e.line(t.after_cut);
e.cut();
fs.writeFileSync(process.argv[3], e.encode());
