// Writes escpos.bin: node make.js ../escpos.inputs.json ../escpos.bin
'use strict';
const fs = require('fs');
const escpos = require('escpos');

const { texts: t, symbols } = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const chunks = [];
const adapter = {
  write(data, cb) {
    chunks.push(Buffer.from(data));
    if (cb) cb();
  },
  close(cb) {
    if (cb) cb();
  },
};
const p = new escpos.Printer(adapter);

p.font('a').align('ct').style('bu').size(2, 2).text(t.title);
p.size(1, 1).style('normal').align('lt');
p.text(t.plain);
for (const [style, key] of [['b', 'bold'], ['i', 'italic'], ['u', 'underline'], ['u2', 'underline2']])
  p.style(style).text(t[key]);
p.style('normal');
p.font('b').text(t.font_b).font('a');
p.align('rt').text(t.right).align('lt');
p.text(t.gb18030); // in the package's default encoding, GB18030
p.text(t.cp858, 'cp858');
p.drawLine();
p.tableCustom([
  { text: t.table_left, align: 'LEFT', width: 1 / 3 },
  { text: t.table_center, align: 'CENTER', width: 1 / 3 },
  { text: t.table_right, align: 'RIGHT', width: 1 / 3 },
]);
p.lineSpace(60).text(t.line_space).lineSpace();
for (const s of symbols) {
  if (s.type === 'qr') p.qrcode(s.data, s.version, s.level, s.size);
  else p.barcode(s.data, s.type, { width: 2, height: 60, font: 'a', position: 'blw' });
}
p.setReverseColors(true).text(t.reverse).setReverseColors(false);
p.color(1).text(t.red).color(0);
p.feed(2);
p.cashdraw(2).beep(2, 1);
p.cut(true);
p.text(t.after_cut);
p.cut();
p.flush();
fs.writeFileSync(process.argv[3], Buffer.concat(chunks));
