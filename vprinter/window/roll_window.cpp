/*
 * Shows the printed roll in a window. RollView stacks the cut receipts, newest last, above the
 * paper still being printed. RollWindow wraps it with one checkbox per printer state flag and a
 * status line. A toggled box writes straight into the shared PrinterState and calls on_toggled,
 * while state_changed copies the state back into the boxes with their signals blocked. A
 * single-shot timer coalesces paper updates, so refresh re-renders the uncut paper at most once
 * every refresh_ms.
 */
#include "window/roll_window.h"
#include "options.h"
#include "pipeline/png_writer.h"

#include <QPainter>
#include <QScrollBar>

namespace vprinter {
namespace {

constexpr int margin = 16;
constexpr int cut_gap = 14;            // between two receipts, where the cutter was
constexpr std::size_t max_shown = 60;  // older receipts leave the view (their PNGs stay)
constexpr int refresh_ms = 40;

constexpr std::array<const char*, 7> toggle_labels{
    "Offline", "Cover open", "Paper near end", "Paper out", "Drawer open", "Cutter error", "Error"};
// Labels pair with state_flags by index, so both must have the same count.
static_assert(toggle_labels.size() == state_flags.size());

}  // namespace

RollView::RollView(int paper_dots, QWidget* parent) : QWidget(parent), paper_dots_(paper_dots) { relayout(); }

void RollView::add_cut(QImage receipt)
{
    cut_.push_back(std::move(receipt));
    // One removal per addition keeps at most max_shown images.
    if (cut_.size() > max_shown) cut_.pop_front();
    relayout();
}

void RollView::set_current(QImage paper)
{
    current_ = std::move(paper);
    relayout();
}

void RollView::relayout()
{
    // Two receipts 300 and 200 dots tall with no uncut paper give 16 + 314 + 214 + 24 + 16 = 584.
    int height = margin;
    for (const auto& image : cut_) height += image.height() + cut_gap;
    height += std::max(current_.height(), 24) + margin;
    // The size is fixed so that the surrounding scroll area scrolls the view instead of shrinking
    // it.
    setFixedSize(paper_dots_ + 2 * margin, height);
    update();
}

void RollView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(90, 90, 90));
    int y = margin;
    // Paper outside the visible region is not filled or drawn, but y still advances past it.
    const QRect visible = visibleRegion().boundingRect();
    auto draw_paper = [&](const QImage& image, int height) {
        const QRect area(margin, y, paper_dots_, height);
        if (area.intersects(visible)) {
            p.fillRect(area, Qt::white);
            if (!image.isNull()) p.drawImage(margin, y, image);
        }
        y += height;
    };
    for (const auto& image : cut_) {
        draw_paper(image, image.height());
        // The cut: a dashed line through the gap between two pieces of paper.
        p.setPen(QPen(QColor(230, 60, 60), 1, Qt::DashLine));
        // The dashed line runs through the middle of the gap and extends 8 px past the paper on
        // each side.
        p.drawLine(margin - 8, y + cut_gap / 2, margin + paper_dots_ + 8, y + cut_gap / 2);
        y += cut_gap;
    }
    // The roll itself continues below the current receipt.
    draw_paper(current_, std::max(current_.height(), 24));
}

// The view falls back to 576 dots when the paper's width is not positive.
RollWindow::RollWindow(const Printer& printer, PrinterState& state, QString source)
    : printer_(printer), state_(state), source_(std::move(source)), layout_(this), toggle_grid_(&toggle_box_),
      view_(printer.paper().width > 0 ? printer.paper().width : 576)
{
    setWindowTitle(QStringLiteral("tivren-vprinter: %1").arg(source_));
    for (std::size_t i = 0; i < state_flags.size(); ++i) {
        QCheckBox& box = toggles_[i];
        box.setText(QString::fromLatin1(toggle_labels[i]));
        box.setObjectName(
            QString::fromLatin1(state_flags[i].name.data(), static_cast<int>(state_flags[i].name.size())));
        const auto member = state_flags[i].member;
        // The pointer to member picks which PrinterState field this box writes.
        connect(&box, &QCheckBox::toggled, this, [this, member](bool on) {
            state_.*member = on;
            if (on_toggled) on_toggled();
        });
        // Four boxes per row, so seven flags fill a row of 4 and a row of 3.
        toggle_grid_.addWidget(&box, static_cast<int>(i / 4), static_cast<int>(i % 4));
    }
    layout_.addWidget(&toggle_box_);
    scroll_.setWidget(&view_);
    scroll_.setAlignment(Qt::AlignHCenter);
    scroll_.setBackgroundRole(QPalette::Dark);
    layout_.addWidget(&scroll_, 1);
    layout_.addWidget(&status_);

    // paper_changed starts the timer only when it is idle, so a burst of changes gives one
    // refresh, refresh_ms after the first.
    refresh_timer_.setSingleShot(true);
    connect(&refresh_timer_, &QTimer::timeout, this, [this] { refresh(); });
    state_changed();
    resize(view_.width() + 60, 720);
    refresh();
}

void RollWindow::add_receipt(const Raster& receipt)
{
    view_.add_cut(to_image(receipt));
    ++receipts_;
    paper_changed();
}

void RollWindow::paper_changed()
{
    if (!refresh_timer_.isActive()) refresh_timer_.start(refresh_ms);
}

void RollWindow::state_changed()
{
    for (std::size_t i = 0; i < toggles_.size(); ++i) {
        // The blocker stops setChecked from emitting toggled, which would write the state back and
        // call on_toggled.
        const QSignalBlocker block(toggles_[i]);
        toggles_[i].setChecked(state_.*state_flags[i].member);
    }
}

void RollWindow::refresh()
{
    view_.set_current(to_image(printer_.paper()));
    status_.setText(QStringLiteral("%1 · %2 receipt(s) cut").arg(source_).arg(receipts_));
    scroll_to_newest();
}

void apply_geometry(QWidget& window, const WindowGeometry& geometry)
{
    // A positive width marks a saved size; position is applied only when the geometry was placed.
    if (geometry.width > 0) window.resize(geometry.width, geometry.height);
    if (geometry.placed) window.move(geometry.x, geometry.y);
}

void RollWindow::scroll_to_newest()
{
    // Queued to the event loop so the view's new fixed size reaches the scroll area before the
    // maximum is read.
    QTimer::singleShot(
        0, this, [this] { scroll_.verticalScrollBar()->setValue(scroll_.verticalScrollBar()->maximum()); });
}

}  // namespace vprinter
