// The main window's controls as data, so every view builds the same window.
#pragma once

#include <array>
#include <span>
#include <string_view>

enum class Control {
    RadioGroup1,
    RadioGroup2,
    ComboBox1,
    ComboBox2,
    Button2,
    Button3,
    Button4,
    Button5,
    Button6,
    Label1
};

enum class ControlKind { RadioGroup, DropDownList, PushButton, Label };

struct ControlBounds {
    int left;
    int top;
    int width;
    int height;
};

struct ControlRow {
    Control id;
    std::string_view name;
    ControlKind kind;
    ControlBounds bounds;
    std::string_view caption;  // UTF-8
    std::span<const std::string_view> items;
    bool enabledAtStart;
    int tabOrder;  // -1: never takes the focus
};

namespace form_layout {

inline constexpr std::string_view kCaption = "Tivren 演示";
inline constexpr int kLeft = 259;
inline constexpr int kTop = 232;
inline constexpr int kClientWidth = 457;
inline constexpr int kClientHeight = 286;
inline constexpr std::string_view kFontFace = "宋体";
inline constexpr int kFormFontPixels = 13;
inline constexpr int kControlFontPixels = 16;
inline constexpr int kListItemHeight = 16;

inline constexpr std::array<std::string_view, 3> kPortItems{"并口1", "串口1", "串口2"};
inline constexpr std::array<std::string_view, 2> kSampleItems{"标准模式", "页模式"};
inline constexpr std::array<std::string_view, 3> kBaudItems{"9600BPS", "19200BPS", "38400BPS"};
inline constexpr std::array<std::string_view, 2> kWidthItems{"80", "56"};

inline constexpr std::array<ControlRow, 10> kControls{{
    {Control::RadioGroup1,
     "RadioGroup1",
     ControlKind::RadioGroup,
     {24, 9, 113, 169},
     "端口选择",
     kPortItems,
     true,
     0},
    {Control::RadioGroup2,
     "RadioGroup2",
     ControlKind::RadioGroup,
     {152, 9, 113, 169},
     "示例选择",
     kSampleItems,
     true,
     1},
    {Control::ComboBox1, "ComboBox1", ControlKind::DropDownList, {24, 193, 105, 24}, "", kBaudItems, true, 2},
    {Control::ComboBox2,
     "ComboBox2",
     ControlKind::DropDownList,
     {160, 193, 105, 24},
     "",
     kWidthItems,
     true,
     3},
    {Control::Button2, "Button2", ControlKind::PushButton, {312, 17, 113, 33}, "状态测试", {}, true, 4},
    {Control::Button3, "Button3", ControlKind::PushButton, {16, 241, 113, 33}, "打开端口", {}, true, 5},
    {Control::Button4, "Button4", ControlKind::PushButton, {165, 241, 113, 33}, "打  印", {}, false, 6},
    {Control::Button5, "Button5", ControlKind::PushButton, {312, 185, 113, 33}, "关闭端口", {}, true, 7},
    {Control::Button6, "Button6", ControlKind::PushButton, {312, 241, 113, 33}, "退出", {}, true, 8},
    {Control::Label1, "Label1", ControlKind::Label, {296, 63, 145, 75}, "", {}, true, -1},
}};

// The button the Esc key presses.
inline constexpr Control kCancelButton = Control::Button6;

constexpr const ControlRow& Row(Control id) { return kControls[static_cast<std::size_t>(id)]; }

}  // namespace form_layout
