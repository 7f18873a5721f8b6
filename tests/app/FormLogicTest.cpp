// The window's behaviour against a fake view and the recording stand-in of
// the library, once for every toolkit.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DemoForm.h"
#include "Recorder.h"
#include "TivrenFuncs.h"

namespace {

using Lines = std::vector<std::string>;

class FakeView : public FormView {
public:
    int Selection(Control control) const override
    {
        const auto found = selections.find(control);
        return found == selections.end() ? -1 : found->second;
    }
    void Select(Control control, int index) override { selections[control] = index; }
    void SetEnabled(Control control, bool enabled) override { enabledStates[control] = enabled; }
    void SetLabelText(std::string_view text) override { label = text; }
    void ShowModalMessage(std::string_view text) override { messages.emplace_back(text); }
    void Close() override
    {
        ++closeRequests;
        if (onClose) onClose();
    }

    bool Enabled(Control control) const
    {
        const auto found = enabledStates.find(control);
        return found == enabledStates.end() ? form_layout::Row(control).enabledAtStart : found->second;
    }

    std::map<Control, int> selections;
    std::map<Control, bool> enabledStates;
    std::string label;
    std::vector<std::string> messages;
    int closeRequests = 0;
    std::function<void()> onClose;
};

struct Form : testing::Test {
    void SetUp() override
    {
        recorder::Reset();
        form.FormCreate();
    }

    FakeView view;
    DemoForm form{view};
};

TEST_F(Form, CreateStartsInTheDocumentedState)
{
    EXPECT_EQ(view.Selection(Control::RadioGroup1), 0);
    EXPECT_EQ(view.Selection(Control::RadioGroup2), 0);
    EXPECT_EQ(view.Selection(Control::ComboBox1), 0);
    EXPECT_EQ(view.Selection(Control::ComboBox2), 0);
    EXPECT_FALSE(view.Enabled(Control::ComboBox1));
    EXPECT_FALSE(view.Enabled(Control::Button4));
    EXPECT_TRUE(view.label.empty());
    const LogoDownloadFlags& flags = form.LogoFlags();
    EXPECT_FALSE(flags.DownloadedStandard80 || flags.DownloadedStandard56 || flags.DownloadedPage80 ||
                 flags.DownloadedPage56);
    EXPECT_TRUE(recorder::Calls().empty());
}

TEST_F(Form, PortChoiceGreysTheBaudListOnlyForTheParallelPort)
{
    view.Select(Control::ComboBox1, 2);
    for (const auto& [port, enabled] :
         std::vector<std::pair<int, bool>>{{1, true}, {2, true}, {0, false}, {-1, true}}) {
        view.Select(Control::RadioGroup1, port);
        form.RadioGroup1Click();
        EXPECT_EQ(view.Enabled(Control::ComboBox1), enabled) << "port " << port;
        EXPECT_EQ(view.Selection(Control::ComboBox1), 2);
    }
    EXPECT_TRUE(recorder::Calls().empty());
}

struct OpenCase {
    int port;
    int rate;
    std::string call;  // empty: the message instead; "-": nothing at all
};

class Open : public Form, public testing::WithParamInterface<OpenCase> {};

TEST_P(Open, CallsTheLibraryWithThePortsArguments)
{
    const OpenCase& c = GetParam();
    view.Select(Control::RadioGroup1, c.port);
    view.Select(Control::ComboBox1, c.rate);
    form.Button3Click();
    if (c.call.empty()) {
        EXPECT_EQ(view.messages, Lines{"请选择串口波特率"});
        EXPECT_TRUE(recorder::Calls().empty());
    } else if (c.call == "-") {
        EXPECT_TRUE(view.messages.empty());
        EXPECT_TRUE(recorder::Calls().empty());
    } else {
        EXPECT_TRUE(view.messages.empty());
        EXPECT_EQ(recorder::Lines(), Lines{c.call});
    }
    EXPECT_EQ(view.Enabled(Control::Button4), c.call.size() > 1);
}

INSTANTIATE_TEST_SUITE_P(Ports, Open,
                         testing::Values(OpenCase{0, 0, R"(POS_Open("LPT1", 0, 0, 0, 0, 0))"},
                                         OpenCase{0, -1, R"(POS_Open("LPT1", 0, 0, 0, 0, 0))"},
                                         OpenCase{1, 1, R"(POS_Open("COM1", 19200, 8, 0, 0, 1))"},
                                         OpenCase{2, 2, R"(POS_Open("COM2", 38400, 8, 0, 0, 1))"},
                                         OpenCase{1, 7, R"(POS_Open("COM1", 9600, 8, 0, 0, 1))"},
                                         OpenCase{1, -1, ""}, OpenCase{2, -1, ""}, OpenCase{-1, -1, ""},
                                         OpenCase{-1, 0, "-"}));

TEST_F(Form, PrintStaysEnabledOnceAnOpenSucceeded)
{
    for (const auto& [result, enabled] :
         std::vector<std::pair<int32_t, bool>>{{-1, false}, {0, true}, {-1, true}}) {
        recorder::SetOpenResult(result);
        form.Button3Click();
        EXPECT_EQ(view.Enabled(Control::Button4), enabled) << "after open returning " << result;
    }
    form.Button5Click();
    EXPECT_TRUE(view.Enabled(Control::Button4));
    EXPECT_EQ(recorder::Count("POS_Open"), 3);
    EXPECT_EQ(recorder::Count("POS_Close"), 1);
}

TEST_F(Form, StatusTextReplacesTheLabel)
{
    const struct {
        int32_t result;
        unsigned char status;
        std::string text;
    } cases[] = {
        {POS_SUCCESS, 0x01, "一切正常！"},
        {POS_SUCCESS, 0x09, "一切正常!"},
        {POS_SUCCESS, 0x02, "有钱箱打开！打印机脱机！"},
        {POS_SUCCESS, 0xFF, "打印机脱机！上盖打开！打印机出错！切刀出错！纸将尽！缺纸！"},
        {POS_ERR_NO_ANSWER, 0x01, "查询状态失败！"},
    };
    for (const auto& c : cases) {
        view.label = "earlier";
        recorder::SetQueryResult(c.result, c.status);
        form.Button2Click();
        EXPECT_EQ(view.label, c.text) << "status " << int(c.status);
    }
}

TEST_F(Form, PrintRunsTheRoutineOfTheChoicesAndDownloadsOnce)
{
    const struct {
        int sample;
        int width;
        bool LogoDownloadFlags::*flag;
    } cases[] = {
        {0, 0, &LogoDownloadFlags::DownloadedStandard80},
        {0, 1, &LogoDownloadFlags::DownloadedStandard56},
        {1, 0, &LogoDownloadFlags::DownloadedPage80},
        {-1, -1, &LogoDownloadFlags::DownloadedPage56},
    };
    for (const auto& c : cases) {
        view.Select(Control::RadioGroup2, c.sample);
        view.Select(Control::ComboBox2, c.width);
        recorder::Reset();
        form.Button4Click();
        const int downloads =
            recorder::Count("POS_PreDownloadBmpsToFlash") + recorder::Count("POS_PreDownloadBmpToRAM");
        EXPECT_GT(downloads, 0);
        EXPECT_TRUE(form.LogoFlags().*c.flag);
        recorder::Reset();
        form.Button4Click();
        EXPECT_EQ(recorder::Count("POS_PreDownloadBmpsToFlash") + recorder::Count("POS_PreDownloadBmpToRAM"),
                  0);
        EXPECT_GT(recorder::Count("POS_CutPaper"), 0);
    }
    EXPECT_TRUE(view.label.empty());
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(Form, ExitClosesThePortThenTheWindowWhoseCloseClosesItAgain)
{
    view.onClose = [this] { form.FormClose(); };
    form.Button6Click();
    EXPECT_EQ(view.closeRequests, 1);
    EXPECT_EQ(recorder::Lines(), (Lines{"POS_Close()", "POS_Close()"}));
}

TEST(FormLayout, TableHoldsEveryControlOnceInItsOwnSlot)
{
    std::vector<int> tabStops;
    for (std::size_t i = 0; i < form_layout::kControls.size(); ++i) {
        const ControlRow& row = form_layout::kControls[i];
        EXPECT_EQ(static_cast<std::size_t>(row.id), i) << row.name;
        const ControlBounds& b = row.bounds;
        EXPECT_LE(b.left + b.width, form_layout::kClientWidth) << row.name;
        EXPECT_LE(b.top + b.height, form_layout::kClientHeight) << row.name;
        if (row.tabOrder >= 0) tabStops.push_back(row.tabOrder);
    }
    std::sort(tabStops.begin(), tabStops.end());
    for (std::size_t i = 0; i < tabStops.size(); ++i) EXPECT_EQ(tabStops[i], static_cast<int>(i));
}

}  // namespace
