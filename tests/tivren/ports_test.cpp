// Port names to targets: defaults and environment overrides.
#include "common/address.h"
#include "fd_transport_posix.h"
#include "ports.h"
#include "support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>

#include <map>

using namespace tivren;
using tivren::testing::TempDir;
using tivren::testing::write_file;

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
        Line{"ProgramDefault", {19200, 8, 0, 0, 1}, CS8, 0, PARENB | CSTOPB | CRTSCTS, IXOFF, INPCK | IXON},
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

// HOST:PORT as both the library's tcp: targets and the virtual printer's --tcp read it.
struct AddressCase {
    std::string name;
    friend void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }
    std::string text;
    std::optional<common::HostPort> expected;
};

class HostPortText : public ::testing::TestWithParam<AddressCase> {};

TEST_P(HostPortText, Parses) { EXPECT_EQ(common::parse_host_port(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, HostPortText,
    ::testing::Values(
        AddressCase{"HostAndPort", "printer.local:9100", common::HostPort{"printer.local", 9100}},
        AddressCase{"PortAlone", "9100", common::HostPort{"", 9100}},
        AddressCase{"PortZero", "0", common::HostPort{"", 0}},
        AddressCase{"HighestPort", "h:65535", common::HostPort{"h", 65535}},
        AddressCase{"BracketedV6", "[::1]:9100", common::HostPort{"::1", 9100}},
        AddressCase{"EmptyHost", ":9100", std::nullopt},
        AddressCase{"EmptyBrackets", "[]:9100", std::nullopt}, AddressCase{"NoPort", "h:", std::nullopt},
        AddressCase{"Empty", "", std::nullopt}, AddressCase{"TooLarge", "h:65536", std::nullopt},
        AddressCase{"Signed", "h:+9100", std::nullopt}, AddressCase{"TrailingJunk", "h:9100x", std::nullopt},
        AddressCase{"TooManyDigits", "h:0009100", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The ports files: the user's ($XDG_CONFIG_HOME, else ~/.config) over the
// system's, the variable over both.
enum class UserDir { Xdg, Home, RelativeXdg };
const std::string kFifo = "(a FIFO with no writer)";

struct FileCase {
    std::string name;
    friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }
    std::string system, user;
    UserDir where;
    std::map<std::string, std::string> env;
    std::string port;
    std::optional<PortTarget> expected;
};

class PortsFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(PortsFiles, ResolveInOrder)
{
    const auto& c = GetParam();
    TempDir dir;
    auto env = c.env;
    const auto home = dir / "home";
    std::filesystem::path user_dir = home / ".config";
    env["HOME"] = home.string();
    if (c.where == UserDir::Xdg) {
        user_dir = dir / "xdg";
        env["XDG_CONFIG_HOME"] = user_dir.string();
    }
    if (c.where == UserDir::RelativeXdg) env["XDG_CONFIG_HOME"] = "xdg";
    std::filesystem::create_directories(user_dir / "tivren");
    if (c.user == kFifo)
        ASSERT_EQ(::mkfifo((user_dir / "tivren/ports").c_str(), 0600), 0);
    else if (!c.user.empty())
        write_file(user_dir / "tivren/ports", c.user);
    if (!c.system.empty()) write_file(dir / "system-ports", c.system);

    const auto got = resolve_port(
        c.port,
        [&](const std::string& var) -> std::optional<std::string> {
            const auto it = env.find(var);
            return it == env.end() ? std::nullopt : std::optional(it->second);
        },
        [](const std::string&) { return false; }, dir / "system-ports");
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortsFiles,
    ::testing::Values(
        FileCase{"NoFilesGiveTheDefault", "", "", UserDir::Xdg, {}, "COM1", device("/dev/ttyS0")},
        FileCase{"SystemFileNamesAPort",
                 "KITCHEN = tcp:10.0.0.9:9100\n",
                 "",
                 UserDir::Xdg,
                 {},
                 "kitchen",
                 tcp("10.0.0.9", "9100")},
        FileCase{"SystemFileMapsAUsbPrinter",
                 "LPT1 = /dev/usb/lp1\n",
                 "",
                 UserDir::Xdg,
                 {},
                 "LPT1",
                 device("/dev/usb/lp1")},
        FileCase{"UserFileWinsOverSystem",
                 "COM1 = /dev/ttyUSB0\n",
                 "COM1 = /dev/ttyACM0\n",
                 UserDir::Xdg,
                 {},
                 "COM1",
                 device("/dev/ttyACM0")},
        FileCase{"VariableWinsOverBoth",
                 "COM1 = /dev/ttyUSB0\n",
                 "COM1 = /dev/ttyACM0\n",
                 UserDir::Xdg,
                 {{"TIVREN_PORT_COM1", "file:/tmp/x"}},
                 "COM1",
                 file("/tmp/x")},
        FileCase{"HomeConfigWithoutXdg",
                 "",
                 "COM1 = /dev/ttyACM0\n",
                 UserDir::Home,
                 {},
                 "COM1",
                 device("/dev/ttyACM0")},
        FileCase{"RelativeXdgIsIgnored",
                 "",
                 "COM1 = /dev/ttyACM0\n",
                 UserDir::RelativeXdg,
                 {},
                 "COM1",
                 device("/dev/ttyACM0")},
        FileCase{
            "LaterLineWins", "", "BAR = /dev/a\nBAR = /dev/b\n", UserDir::Xdg, {}, "BAR", device("/dev/b")},
        FileCase{"BlanksCommentsAndCrLf",
                 "",
                 "# receipts\n\n   \n\t Bar\t=\tfile:/tmp/b  \r\n",
                 UserDir::Xdg,
                 {},
                 "BAR",
                 file("/tmp/b")},
        FileCase{"BadLinesAreSkipped",
                 "COM2 = /dev/ttyUSB1\n",
                 "COM2 = serial:9600\nCOM2 =\n= /dev/x\nCOM 2 = /dev/y\nno equals\nCOM2 = tcp:h:0\n",
                 UserDir::Xdg,
                 {},
                 "COM2",
                 device("/dev/ttyUSB1")},
        FileCase{"CommentIsNotATarget",
                 "",
                 "#COM1 = /dev/ttyUSB0\n",
                 UserDir::Xdg,
                 {},
                 "COM1",
                 device("/dev/ttyS0")},
        FileCase{"NothingPastTheCap",
                 "",
                 "#" + std::string(kPortsFileCap, 'x') + "\nCOM1 = /dev/ttyUSB0\n",
                 UserDir::Xdg,
                 {},
                 "COM1",
                 device("/dev/ttyS0")},
        FileCase{"FifoIsNotWaitedFor", "", kFifo, UserDir::Xdg, {}, "COM1", device("/dev/ttyS0")},
        FileCase{"DevicePathsAreNeverMapped",
                 "",
                 "/DEV/LP0 = file:/x\n",
                 UserDir::Xdg,
                 {},
                 "/dev/lp0",
                 device("/dev/lp0")}),
    [](const auto& info) { return info.param.name; });

// How long POS_Close may wait for a serial line's queue: the bytes at the
// line's rate, one second more, no less than the floor, no more than the cap.
struct DrainCase {
    std::string name;
    friend void PrintTo(const DrainCase& c, std::ostream* os) { *os << c.name; }
    speed_t speed;
    tcflag_t framing;
    std::size_t queued;
    long long expected_ms;
};

class DrainBound : public ::testing::TestWithParam<DrainCase> {};

TEST_P(DrainBound, FollowsTheQueueAndTheLine)
{
    const auto& c = GetParam();
    termios t{};
    t.c_cflag = c.framing;  // first: the speed lives in c_cflag too
    cfsetospeed(&t, c.speed);
    cfsetispeed(&t, c.speed);
    EXPECT_EQ(line_drain_bound(t, c.queued, kDrainBound).count(), c.expected_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DrainBound,
    ::testing::Values(DrainCase{"EmptyQueueGetsTheFloor", B9600, CS8, 0, 2000},
                      // 4096 bytes of 10 bits at 9600 baud: 4267 ms on the wire.
                      DrainCase{"FourKilobytesAt9600", B9600, CS8, 4096, 5267},
                      DrainCase{"ParityAndTwoStopBits", B9600, CS7 | PARENB | CSTOPB, 4096, 5694},
                      DrainCase{"FiveBitsAt2400", B2400, CS5, 4096, 12947},
                      DrainCase{"FastLineGetsTheFloor", B115200, CS8, 4096, 2000},
                      DrainCase{"LongQueueIsCapped", B1200, CS8, 64 * 1024, 30000},
                      DrainCase{"HugeQueueDoesNotOverflow", B300, CS8, std::size_t{1} << 40, 30000},
                      DrainCase{"UnknownRateGetsTheCap", B0, CS8, 16, 30000}),
    [](const auto& info) { return info.param.name; });

// A network printer switched off sends nothing; the connection must notice on its own.
TEST(TcpLiveness, KeepaliveAndUserTimeoutAreShort)
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    const auto port = open_tcp("127.0.0.1", std::to_string(ntohs(addr.sin_port)));
    ASSERT_NE(port, nullptr);

    // The transport keeps its socket to itself: find it by its peer.
    int client = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t peer_len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0 &&
            peer.sin_port == addr.sin_port)
            client = fd;
    }
    ASSERT_GE(client, 0);
    const auto option = [&](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        ::getsockopt(client, level, name, &value, &size);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 5);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 2);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 10000);
    ::close(server);
}

}  // namespace
