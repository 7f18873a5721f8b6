// The live paper roll: its toggles drive the status replies' state, changes
// from the control channel show on the toggles, cut receipts stack up, and
// --window-geometry sizes and places it.
#include "core/printer.h"
#include "options.h"
#include "window/roll_window.h"

#include <QCheckBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace vprinter {

// A Qt test object: QTEST_MAIN below runs each private slot, and a slot ending in _data supplies
// the rows for the slot of the same name.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // One row per entry of state_flags, named after the flag, so each toggle runs as its own case.
    void toggles_set_the_state_data()
    {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < state_flags.size(); ++i)
            QTest::newRow(std::string(state_flags[i].name).c_str()) << static_cast<int>(i);
    }

    void toggles_set_the_state()
    {
        QFETCH(int, index);
        const auto& flag = state_flags[static_cast<std::size_t>(index)];
        Printer printer(PrinterOptions{});
        PrinterState state;
        RollWindow window(printer, state, "test");
        // The check box is found by its object name, so each box must carry exactly its flag's
        // name.
        auto* box = window.findChild<QCheckBox*>(QString::fromStdString(std::string(flag.name)));
        QVERIFY(box);
        box->click();
        QVERIFY(state.*flag.member);
        // A click must set its own flag and leave every other flag cleared.
        for (const auto& other : state_flags)
            if (other.name != flag.name) QVERIFY(!(state.*other.member));
        box->click();
        QVERIFY(!(state.*flag.member));

        state.*flag.member = true;  // as the control channel would
        // The window does not see the direct write to the state until state_changed is called.
        window.state_changed();
        QVERIFY(box->isChecked());
    }

    void geometry_places_the_window_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QRect>("expected");  // an empty size: the window's own
        QTest::newRow("size and place") << "700x500+730+40" << QRect(730, 40, 700, 500);
        // A zero-sized rectangle counts as empty, so this row expects the window to keep its own
        // size.
        QTest::newRow("place only") << "+730+0" << QRect(730, 0, 0, 0);
        // With no place given, only the size is compared; the row's zero position is never read.
        QTest::newRow("size only") << "650x400" << QRect(0, 0, 650, 400);
    }

    // Beside the demo program's window rather than on top of it.
    void geometry_places_the_window()
    {
        QFETCH(QString, option);
        QFETCH(QRect, expected);
        const auto geometry = parse_window_geometry(option.toStdString());
        QVERIFY(geometry);
        Printer printer(PrinterOptions{});
        PrinterState state;
        RollWindow window(printer, state, "test");
        // Read before apply_geometry so that rows without a size can be compared against the
        // window's own size.
        const QSize own = window.size();
        apply_geometry(window, *geometry);
        window.show();
        // Size and position are compared only once the window is shown and exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), expected.isEmpty() ? own : expected.size());
        if (geometry->placed) QCOMPARE(window.pos(), expected.topLeft());
    }

    void receipts_stack_and_the_view_follows()
    {
        Printer printer(PrinterOptions{});
        PrinterState state;
        RollWindow window(printer, state, "test");
        window.resize(700, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* area = window.findChild<QScrollArea*>();
        QVERIFY(area);
        // Height of the content widget before any receipt, the baseline for the growth check.
        const int empty_height = area->widget()->height();
        Raster receipt;
        receipt.width = 576;
        receipt.height = 400;
        // A 576 by 400 raster with every dot set to 1.
        receipt.dots.assign(576u * 400u, 1);
        for (int i = 0; i < 3; ++i) window.add_receipt(receipt);
        // Three receipts must add at least their 3 × 400 = 1200 rows to the content's height.
        QVERIFY(area->widget()->height() >= empty_height + 3 * 400);
        // Scrolling to the end may happen later in the event loop, so the comparison is retried
        // for up to 2000 ms.
        QTRY_COMPARE_WITH_TIMEOUT(area->verticalScrollBar()->value(), area->verticalScrollBar()->maximum(),
                                  2000);
        // A positive maximum shows the content outgrew the 300-pixel window, so the previous check
        // could not pass trivially with both values at 0.
        QVERIFY(area->verticalScrollBar()->maximum() > 0);
    }
};

}  // namespace vprinter

QTEST_MAIN(vprinter::WindowTest)
#include "roll_window_test.moc"
