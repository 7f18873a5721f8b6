#include "DemoForm.h"

#include <array>

#include "Gbk.h"
#include "TivrenFuncs.h"

namespace {

std::string ScreenText(std::string_view gbk) { return FromGbk(gbk).bytes; }

}  // namespace

std::string BuildStatusReport(int32_t queryResult, unsigned char status)
{
    if (queryResult != POS_SUCCESS) return ToGbk("查询状态失败！").bytes;
    // Exactly the drawer bit: everything is in order.
    if (status == POS_STATUS_DRAWER_CLOSED) return ToGbk("一切正常！").bytes;

    struct Condition {
        unsigned char bit;
        bool whenSet;
        std::string_view text;
    };
    // The drawer's text goes with a clear bit: the bit is set while it is closed.
    constexpr std::array<Condition, 7> conditions{{
        {POS_STATUS_DRAWER_CLOSED, false, "有钱箱打开！"},
        {POS_STATUS_OFFLINE, true, "打印机脱机！"},
        {POS_STATUS_COVER_OPEN, true, "上盖打开！"},
        {POS_STATUS_PRINTER_ERROR, true, "打印机出错！"},
        {POS_STATUS_CUTTER_ERROR, true, "切刀出错！"},
        {POS_STATUS_PAPER_NEAR_END, true, "纸将尽！"},
        {POS_STATUS_PAPER_OUT, true, "缺纸！"},
    }};
    std::string report;
    for (const Condition& condition : conditions) {
        if (((status & condition.bit) != 0) == condition.whenSet) report += ToGbk(condition.text).bytes;
    }
    if (report.empty()) report = ToGbk("一切正常!").bytes;
    return report;
}

// Toolkits differ in whether a selection made in code raises the group's
// click event; the handler runs here either way, and running it twice is harmless.
void DemoForm::FormCreate()
{
    view_.Select(Control::RadioGroup1, 0);
    RadioGroup1Click();
    view_.Select(Control::RadioGroup2, 0);
    view_.Select(Control::ComboBox1, 0);
    view_.SetEnabled(Control::ComboBox1, false);
    view_.Select(Control::ComboBox2, 0);
    logoFlags_ = LogoDownloadFlags{};
}

void DemoForm::FormClose() { POS_Close(); }

void DemoForm::RadioGroup1Click()
{
    view_.SetEnabled(Control::ComboBox1, view_.Selection(Control::RadioGroup1) != 0);
}

void DemoForm::Button2Click()
{
    // Zeroed so that a library that fails without writing leaves no garbage.
    unsigned char status = 0;
    const int32_t result = POS_RTQueryStatus(&status);
    view_.SetLabelText(ScreenText(BuildStatusReport(result, status)));
}

void DemoForm::Button3Click()
{
    const int port = view_.Selection(Control::RadioGroup1);
    const int rate = view_.Selection(Control::ComboBox1);
    if (rate == -1 && port != 0) {
        view_.ShowModalMessage("请选择串口波特率");
        return;
    }

    constexpr std::array<int32_t, 3> baudRates{9600, 19200, 38400};
    const int32_t baud = rate >= 0 && rate < static_cast<int>(baudRates.size())
                             ? baudRates[static_cast<std::size_t>(rate)]
                             : 9600;
    int32_t opened = POS_OPEN_FAILED;
    switch (port) {
    case 0:
        opened = POS_Open("LPT1", 0, 0, 0, 0, 0);
        break;
    case 1:
        opened = POS_Open("COM1", baud, 8, 0, 0, 1);
        break;
    case 2:
        opened = POS_Open("COM2", baud, 8, 0, 0, 1);
        break;
    default:
        // No port chosen: there is nothing to open.
        return;
    }
    if (opened != POS_OPEN_FAILED) view_.SetEnabled(Control::Button4, true);
}

void DemoForm::Button4Click()
{
    const bool standard = view_.Selection(Control::RadioGroup2) == 0;
    const bool wide = view_.Selection(Control::ComboBox2) == 0;
    if (standard && wide)
        PrintStandardSample80(logoFlags_);
    else if (standard)
        PrintStandardSample56(logoFlags_);
    else if (wide)
        PrintPageSample80(logoFlags_);
    else
        PrintPageSample56(logoFlags_);
}

void DemoForm::Button5Click() { POS_Close(); }

void DemoForm::Button6Click()
{
    POS_Close();
    view_.Close();
}
