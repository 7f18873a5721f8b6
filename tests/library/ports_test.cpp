// Port names to targets: defaults and environment overrides.
#include "ports.h"

#include <gtest/gtest.h>

#include <map>
#include <termios.h>

using namespace tivren;

namespace {

using Kind = PortTarget::Kind;

struct PortCase {
    std::string name;
    friend void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }
    std::string port;
    std::map<std::string, std::string> env;
    bool usb_printer_present;
    std::optional<PortTarget> expected;
};

PortTarget device(std::string p) { return {Kind::Device, std::move(p), {}, {}}; }
PortTarget tcp(std::string h, std::string p) { return {Kind::Tcp, {}, std::move(h), std::move(p)}; }
PortTarget file(std::string p) { return {Kind::File, std::move(p), {}, {}}; }

class Resolve : public ::testing::TestWithParam<PortCase> {};

TEST_P(Resolve, NameToTarget)
{
    const auto& c = GetParam();
    const auto got = resolve_port(
        c.port,
        [&](const std::string& var) -> std::optional<std::string> {
            const auto it = c.env.find(var);
            return it == c.env.end() ? std::nullopt : std::optional(it->second);
        },
        [&](const std::string& path) { return c.usb_printer_present && path.starts_with("/dev/usb/"); });
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Resolve,
    ::testing::Values(
        PortCase{"Lpt1Usb", "LPT1", {}, true, device("/dev/usb/lp0")},
        PortCase{"Lpt1Parallel", "LPT1", {}, false, device("/dev/lp0")},
        PortCase{"Lpt3", "LPT3", {}, false, device("/dev/lp2")},
        PortCase{"Com1", "COM1", {}, false, device("/dev/ttyS0")},
        PortCase{"Com2", "COM2", {}, false, device("/dev/ttyS1")},
        PortCase{"Com10LowerCase", "com10", {}, false, device("/dev/ttyS9")},
        PortCase{"DevicePath",
                 "/dev/ttyUSB0",
                 {{"TIVREN_PORT_/DEV/TTYUSB0", "file:/x"}},
                 false,
                 device("/dev/ttyUSB0")},
        PortCase{"OverrideTcp",
                 "COM1",
                 {{"TIVREN_PORT_COM1", "tcp:printer.local:9100"}},
                 false,
                 tcp("printer.local", "9100")},
        PortCase{
            "OverrideTcpV6", "LPT1", {{"TIVREN_PORT_LPT1", "tcp:[::1]:9100"}}, false, tcp("::1", "9100")},
        PortCase{"OverrideFile",
                 "LPT1",
                 {{"TIVREN_PORT_LPT1", "file:/tmp/receipt.bin"}},
                 true,
                 file("/tmp/receipt.bin")},
        PortCase{"OverrideDevice", "com2", {{"TIVREN_PORT_COM2", "/dev/pts/7"}}, false, device("/dev/pts/7")},
        PortCase{"OverrideOtherName", "COM1", {{"TIVREN_PORT_COM2", "file:/x"}}, false, device("/dev/ttyS0")},
        PortCase{"OverrideGivesANewName",
                 "KITCHEN",
                 {{"TIVREN_PORT_KITCHEN", "tcp:10.0.0.9:9100"}},
                 false,
                 tcp("10.0.0.9", "9100")},
        PortCase{"EmptyOverrideIsUnset", "COM1", {{"TIVREN_PORT_COM1", ""}}, false, device("/dev/ttyS0")},
        PortCase{"BadOverrideFails", "COM1", {{"TIVREN_PORT_COM1", "serial:9600"}}, false, std::nullopt},
        PortCase{"TcpPortZero", "COM1", {{"TIVREN_PORT_COM1", "tcp:h:0"}}, false, std::nullopt},
        PortCase{"TcpPortTooLarge", "COM1", {{"TIVREN_PORT_COM1", "tcp:h:65536"}}, false, std::nullopt},
        PortCase{"TcpNoHost", "COM1", {{"TIVREN_PORT_COM1", "tcp::9100"}}, false, std::nullopt},
        PortCase{"FileNoPath", "COM1", {{"TIVREN_PORT_COM1", "file:"}}, false, std::nullopt},
        PortCase{"Empty", "", {}, false, std::nullopt}, PortCase{"Unknown", "PRN", {}, false, std::nullopt},
        PortCase{"ComWithoutNumber", "COM", {}, false, std::nullopt},
        PortCase{"ComZero", "COM0", {}, false, std::nullopt},
        PortCase{"LeadingZero", "COM01", {}, false, std::nullopt},
        PortCase{"TrailingJunk", "LPT1x", {}, false, std::nullopt},
        PortCase{"RelativePath", "../dev/lp0", {}, false, std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct Line {
    std::string name;
    friend void PrintTo(const Line& c, std::ostream* os) { *os << c.name; }
    SerialSettings settings;
    tcflag_t size, cflag_set, cflag_clear, iflag_set, iflag_clear;
};

class LineTermios : public ::testing::TestWithParam<Line> {};

TEST_P(LineTermios, CarryEverySetting)
{
    termios dirty{};
    dirty.c_iflag = ICRNL | IXANY | IXON;
    dirty.c_oflag = OPOST | ONLCR;
    dirty.c_lflag = ICANON | ECHO | ISIG;
    dirty.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
    const auto t = line_settings(dirty, GetParam().settings);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->c_cflag & CSIZE, GetParam().size);
    EXPECT_EQ(t->c_cflag & (GetParam().cflag_set | CLOCAL | CREAD), GetParam().cflag_set | CLOCAL | CREAD);
    EXPECT_EQ(t->c_cflag & GetParam().cflag_clear, 0u);
    EXPECT_EQ(t->c_iflag & GetParam().iflag_set, GetParam().iflag_set);
    EXPECT_EQ(t->c_iflag & GetParam().iflag_clear, 0u);
    EXPECT_EQ(t->c_iflag & (ICRNL | IXANY), 0u);
    EXPECT_EQ(t->c_oflag & OPOST, 0u);
    EXPECT_EQ(t->c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t->c_cc[VMIN], 0);
    EXPECT_EQ(cfgetospeed(&*t), cfgetispeed(&*t));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineTermios,
    ::testing::Values(
        Line{"ProgramDefault", {19200, 8, 0, 0, 1}, CS8, 0, PARENB | CSTOPB | CRTSCTS, IXON | IXOFF, INPCK},
        Line{"SevenOddTwoStop",
             {9600, 7, 1, 2, 0},
             CS7,
             PARENB | PARODD | CSTOPB,
             CRTSCTS,
             INPCK,
             IXON | IXOFF},
        Line{"SixEvenHardware",
             {4800, 6, 2, 0, 2},
             CS6,
             PARENB | CRTSCTS,
             PARODD | CSTOPB,
             INPCK,
             IXON | IXOFF},
        Line{"FiveNone", {1200, 5, 0, 0, 0}, CS5, 0, PARENB | CSTOPB | CRTSCTS, 0, IXON | IXOFF | INPCK},
        // Baud 0: no settings given; the line keeps its framing, flow control goes off.
        Line{"NoSettingsKeepsFraming",
             {0, 0, 0, 0, 0},
             CS7,
             PARENB | PARODD | CSTOPB,
             CRTSCTS,
             0,
             IXON | IXOFF},
        Line{"NoSettingsIgnoresTheRest",
             {0, 9, 3, 1, 2},
             CS7,
             PARENB | PARODD | CSTOPB,
             CRTSCTS,
             0,
             IXON | IXOFF}),
    [](const auto& info) { return info.param.name; });

TEST(LineTermios, UnsupportedSettingsAreRefused)
{
    for (const SerialSettings s : {SerialSettings{12345, 8, 0, 0, 0}, SerialSettings{9600, 9, 0, 0, 0},
                                   SerialSettings{9600, 8, 3, 0, 0}, SerialSettings{9600, 8, 0, 1, 0},
                                   SerialSettings{9600, 8, 0, 0, 3}})
        EXPECT_FALSE(line_settings(termios{}, s).has_value());
}

}  // namespace
