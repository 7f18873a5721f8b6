// The live paper roll: its toggles drive the status replies' state, changes
// from the control channel show on the toggles, and cut receipts stack up.
#include "core/printer.h"
#include "options.h"
#include "roll_window.h"

#include <QCheckBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace vprinter {

// QTEST_MAIN runs the private slots in order; each _data slot fills the rows for its namesake.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void toggles_set_the_state_data()
    {
        QTest::addColumn<int>("index");
        // One row per state flag, labelled by the flag's name.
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
        // The lookup is by object name, so a box whose name differs from its flag's fails the
        // QVERIFY below.
        auto* box = window.findChild<QCheckBox*>(QString::fromStdString(std::string(flag.name)));
        QVERIFY(box);
        box->click();
        QVERIFY(state.*flag.member);
        // Only the clicked flag may change.
        for (const auto& other : state_flags)
            if (other.name != flag.name) QVERIFY(!(state.*other.member));
        box->click();
        QVERIFY(!(state.*flag.member));

        state.*flag.member = true;  // as the control channel would
        // The window rereads the state only when state_changed is called.
        window.state_changed();
        QVERIFY(box->isChecked());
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
        // Baseline content height before any receipt arrives.
        const int empty_height = area->widget()->height();
        Raster receipt;
        receipt.width = 576;
        receipt.height = 400;
        receipt.dots.assign(576u * 400u, 1);
        for (int i = 0; i < 3; ++i) window.add_receipt(receipt);
        // The three 400-row receipts must add at least 1200 rows.
        QVERIFY(area->widget()->height() >= empty_height + 3 * 400);
        // Retries until the scroll bar reaches its end, for at most 2000 ms, because scrolling can
        // lag behind add_receipt.
        QTRY_COMPARE_WITH_TIMEOUT(area->verticalScrollBar()->value(), area->verticalScrollBar()->maximum(), 2000);
        // Guards against both values being 0 when nothing needed scrolling.
        QVERIFY(area->verticalScrollBar()->maximum() > 0);
    }
};

}  // namespace vprinter

// Needed because the Q_OBJECT class is declared in this file.
QTEST_MAIN(vprinter::WindowTest)
#include "window_test.moc"
