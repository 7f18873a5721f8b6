// The live paper roll: receipts as they print, cut ones stacked above the
// current one, and toggles for the printer's state.
#pragma once

#include "core/printer.h"
#include "options.h"
#include "pipeline/finished_receipt.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <array>
#include <deque>
#include <functional>

namespace vprinter {

class RollView : public QWidget {
public:
    explicit RollView(int paper_dots, QWidget* parent = nullptr);
    void add_cut(QImage receipt);
    void set_current(QImage paper);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout();

    int paper_dots_;
    std::deque<QImage> cut_;
    QImage current_;
};

class RollWindow : public QWidget, public ReceiptSink {
public:
    RollWindow(const Printer& printer, PrinterState& state, QString source);
    // The receipt just cut off.
    void add_receipt(const Raster& receipt);
    void receipt(FinishedReceipt& r) override { add_receipt(r.raster); }
    // Bytes reached the engine: the current paper may have grown.
    void paper_changed();
    // The state changed elsewhere (control channel).
    void state_changed();
    // A toggle changed the state.
    std::function<void()> on_toggled;

private:
    void refresh();
    void scroll_to_newest();

    const Printer& printer_;
    PrinterState& state_;
    QString source_;
    int receipts_ = 0;
    QTimer refresh_timer_;
    // Children as members, declared after their parents so that they go first.
    QVBoxLayout layout_;
    QWidget toggle_box_;
    QGridLayout toggle_grid_;
    std::array<QCheckBox, 7> toggles_;
    QScrollArea scroll_;
    RollView view_;
    QLabel status_;
};

// Sizes and places a top-level window before it is shown; without a window
// manager the position is where it appears.
void apply_geometry(QWidget& window, const WindowGeometry& geometry);

}  // namespace vprinter
