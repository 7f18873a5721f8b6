#include "Receipt.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>

namespace e2e {

Box Box::clipped(int width, int height) const
{
    return {std::clamp(x0, 0, width), std::clamp(y0, 0, height), std::clamp(x1, 0, width),
            std::clamp(y1, 0, height)};
}

Receipt::Receipt(const QString& path)
{
    QImage loaded(path);
    if (!loaded.isNull()) image_ = loaded.convertToFormat(QImage::Format_Grayscale8);
}

int Receipt::inkIn(Box box) const
{
    const Box b = box.clipped(width(), height());
    int count = 0;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) count += ink(x, y) ? 1 : 0;
    return count;
}

std::optional<std::string> Receipt::code128() const
{
    if (!valid()) return std::nullopt;
    const ZXing::ImageView view(image_.constBits(), image_.width(), image_.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(image_.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Code128);
    hints.setTryHarder(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) return std::nullopt;
    return result.text();
}

void StandardLayout::item(const QString& name, int xUnits, const std::vector<int>& advances, int height)
{
    x_ = dots(xUnits);
    Box run{x_, 0, x_, height};
    for (const int advance : advances) {
        if (x_ > 0 && x_ + advance > paper_) {
            if (run.x1 > run.x0) line_.push_back({name, run});
            lineHeight_ = std::max(lineHeight_, height);
            endLine(spacing_);
            x_ = 0;
            run = {0, 0, 0, height};
        }
        x_ += advance;
        run.x1 = x_;
    }
    line_.push_back({name, run});
    lineHeight_ = std::max(lineHeight_, height);
}

void StandardLayout::endLine(int feed)
{
    if (line_.empty()) {
        y_ += feed;
        return;
    }
    // Items stand on the line's baseline, at its bottom.
    for (auto& e : line_) {
        const int h = e.box.y1;
        e.box.y0 = y_ + lineHeight_ - h;
        e.box.y1 = y_ + lineHeight_;
        done_.push_back(e);
    }
    y_ += std::max(feed, lineHeight_);
    x_ = 0;
    line_.clear();
    lineHeight_ = 0;
}

void StandardLayout::feed(int times)
{
    for (int i = 0; i < times; ++i) endLine(spacing_);
}

void StandardLayout::block(const QString& name, int xUnits, int width, int height)
{
    endLine(0);
    const int x = dots(xUnits);
    done_.push_back({name, {x, y_, x + width, y_ + height}});
    y_ += height;
}

}  // namespace e2e
