// Writes node-thermal-printer.bin:
// node make.js ../node-thermal-printer.inputs.json ../node-thermal-printer.bin
'use strict';
const fs = require('fs');
const { PNG } = require('pngjs');
const { ThermalPrinter, PrinterTypes } = require('node-thermal-printer');

// The package's first printer type that speaks ESC/POS: ESC @, and ESC t 19 for page 858.
function escPosType() {
  return Object.values(PrinterTypes).find((type) => {
    const c = new ThermalPrinter({ type }).printer.config;
    return c.HW_INIT.equals(Buffer.from([0x1b, 0x40])) && c.CODE_PAGE_PC858_EURO.equals(Buffer.from([0x1b, 0x74, 19]));
  });
}

// A picture of our own, 200 by 120 dots: a ring crossed by a bar between two edges.
function picture() {
  const png = new PNG({ width: 200, height: 120 });
  for (let y = 0; y < png.height; ++y)
    for (let x = 0; x < png.width; ++x) {
      const r = Math.hypot(x - 100, y - 60);
      const ink = x < 3 || x >= 197 || (r > 35 && r < 55) || (Math.abs(x - 100) <= 7 && Math.abs(y - 60) < 35);
      png.data.fill(ink ? 0 : 255, (y * png.width + x) * 4, (y * png.width + x) * 4 + 3);
      png.data[(y * png.width + x) * 4 + 3] = 255;
    }
  return PNG.sync.write(png);
}

async function main() {
  const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const t = input.texts;
  const p = new ThermalPrinter({ type: escPosType(), characterSet: 'PC858_EURO', width: 48 });
  p.alignCenter();
  p.setTextQuadArea();
  p.println(t.title);
  p.setTextNormal();
  p.alignLeft();
  p.println(t.plain);
  p.bold(true), p.println(t.bold), p.bold(false);
  p.underline(true), p.println(t.underline), p.underline(false);
  p.underlineThick(true), p.println(t.underline_thick), p.underlineThick(false);
  p.invert(true), p.println(t.invert), p.invert(false);
  p.upsideDown(true), p.println(t.upside_down), p.upsideDown(false);
  p.setTextDoubleHeight(), p.println(t.double_height);
  p.setTextDoubleWidth(), p.println(t.double_width);
  p.setTextNormal();
  p.setTextSize(3, 5), p.println(t.size), p.setTextNormal();
  p.setTypeFontB(), p.println(t.font_b), p.setTypeFontA();
  p.alignRight(), p.println(t.right), p.alignLeft();
  p.setLineSpacing(60), p.println(t.spacing), p.resetLineSpacing();
  p.println(t.euro);
  p.drawLine();
  p.leftRight(t.left_right_left, t.left_right_right);
  p.table([t.table_1, t.table_2, t.table_3]);
  p.tableCustom([
    { text: t.item, align: 'LEFT', width: 0.5 },
    { text: t.price, align: 'RIGHT', width: 0.25, bold: true },
  ]);
  for (const page of input.code_pages) {
    p.setCharacterSet(page);
    p.println(page + t.code_page_sample);
  }
  p.setCharacterSet('PC858_EURO');
  for (const s of input.symbols) {
    if (s.type === 'qr') p.printQR(s.data, { cellSize: s.cellSize });
    else if (s.type === 'code128') p.code128(s.data, s.settings);
    else if (s.type === 'pdf417') p.pdf417(s.data, s.settings);
    else if (s.type === 'maxicode') p.maxiCode(s.data);
    else {
      p.println(`barcode ${s.type}`);
      p.printBarcode(s.data, s.type, { hriPos: 2, width: 3, height: 80 });
    }
  }
  await p.printImageBuffer(picture());
  p.beep(2, 3);
  p.openCashDrawer();
  p.printVerticalTab();
  p.cut();
  p.println(t.after_cut);
  p.partialCut();
  fs.writeFileSync(process.argv[3], p.getBuffer());
}
main();
