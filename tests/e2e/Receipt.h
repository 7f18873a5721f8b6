// A printed receipt as the virtual printer saved it, and where its commands
// should have put ink.
#pragma once

#include <QImage>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace e2e {

// Dots, half-open: [x0, x1) × [y0, y1).
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    Box clipped(int width, int height) const;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    Box grown(int by) const { return {x0 - by, y0 - by, x1 + by, y1 + by}; }
};

class Receipt {
public:
    explicit Receipt(const QString& path);

    bool valid() const { return !image_.isNull(); }
    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    bool ink(int x, int y) const { return image_.constScanLine(y)[x] < 128; }
    int inkIn(Box box) const;
    // The Code 128 symbols' text, as a scanner reads it; nullopt if none reads.
    std::optional<std::string> code128() const;

private:
    QImage image_;  // Grayscale8
};

// Motion units of 1/180 inch on a 203-dot-per-inch head.
inline int dots(int units) { return (units * 203 + 90) / 180; }

// The element boxes of a receipt, laid out as an ESC/POS printer lays them.
struct Element {
    QString name;
    Box box;
};

// Standard mode: items of one line share a line as tall as the tallest; a
// line feed advances by the larger of the line spacing and that height; a
// character that does not fit goes to the start of the next line; a block
// (barcode, image) prints at once below what is printed.
class StandardLayout {
public:
    explicit StandardLayout(int paperWidth) : paper_(paperWidth) {}
    void lineSpacing(int units) { spacing_ = dots(units); }
    // x in motion units; each character's advance and the height in dots.
    void item(const QString& name, int xUnits, const std::vector<int>& advances, int height);
    void feed(int times = 1);
    void block(const QString& name, int xUnits, int width, int height);
    int y() const { return y_; }
    const std::vector<Element>& elements() const { return done_; }

private:
    void endLine(int feed);

    int paper_;
    int spacing_ = 30;
    int x_ = 0;
    int y_ = 0;
    std::vector<Element> line_;
    int lineHeight_ = 0;
    std::vector<Element> done_;
};

}  // namespace e2e
