// POS_Close over TCP on Windows, against printers that read everything or
// stop reading: 1001 only when the printer has every byte, else 1005 and a
// reset, so what it had not taken never prints after the close gave it up.
// Run under Wine; Linux runs the paused case as PausedPeer.*.
#include "TivrenFuncs.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

enum class Peer {
    Paused,          // takes nothing until the close has returned
    ReadsAndCloses,  // reads to our FIN, then closes
    ReadsKeepsOpen,  // reads to our FIN, closes only after the close returned
};

struct Case {
    const char* name;
    Peer peer;
    int32_t with_state;     // where the system reports the connection's state
    int32_t without_state;  // where only the printer's close can tell
    bool gets_everything;
    bool reset;
};

constexpr Case kCases[] = {
    {"a printer that stopped reading", Peer::Paused, POS_ERR_TIMEOUT, POS_ERR_TIMEOUT, false, true},
    {"a printer that reads and closes", Peer::ReadsAndCloses, POS_SUCCESS, POS_SUCCESS, true, false},
    // Without the state, a printer that keeps the connection open past the
    // bound cannot be told from one that stopped reading.
    {"a printer that reads and stays", Peer::ReadsKeepsOpen, POS_SUCCESS, POS_ERR_TIMEOUT, true, false},
};

constexpr int kLines = 64;
constexpr std::size_t kLine = 500;  // 32 KB in all: far more than the printer's window

SOCKET listen_loopback(sockaddr_in& a)
{
    const SOCKET server = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const int small = 4096;  // inherited by the accepted connection
    ::setsockopt(server, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
    a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (::bind(server, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::listen(server, 1) != 0) {
        ::closesocket(server);
        return INVALID_SOCKET;
    }
    return server;
}

SOCKET accept_bounded(SOCKET server)
{
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(server, &ready);
    timeval bound{10, 0};
    if (::select(0, &ready, nullptr, nullptr, &bound) != 1) return INVALID_SOCKET;
    return ::accept(server, nullptr, nullptr);
}

// Whether this system answers SIO_TCP_INFO on a connected socket.
bool system_reports_state()
{
    sockaddr_in a{};
    const SOCKET server = listen_loopback(a);
    const SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    bool reports = false;
    if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const SOCKET peer = accept_bounded(server);
        DWORD version = 0, returned = 0;
        char info[256] = {};
        reports = ::WSAIoctl(client, _WSAIORW(IOC_VENDOR, 39), &version, sizeof version, info, sizeof info,
                             &returned, nullptr, nullptr) == 0;
        ::closesocket(peer);
    }
    ::closesocket(client);
    ::closesocket(server);
    return reports;
}

// Whether a reader on this system sees an abortive close as a reset (Wine
// reports it as the end of the stream, after the bytes that had arrived).
bool system_reports_reset()
{
    sockaddr_in a{};
    const SOCKET server = listen_loopback(a);
    const SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    bool reports = false;
    if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const SOCKET peer = accept_bounded(server);
        ::send(client, "x", 1, 0);
        const linger abort{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
        ::closesocket(client);
        char b[16];
        while (::recv(peer, b, sizeof b, 0) > 0) {}
        reports = ::WSAGetLastError() == WSAECONNRESET;
        ::closesocket(peer);
    } else {
        ::closesocket(client);
    }
    ::closesocket(server);
    return reports;
}

struct PeerResult {
    std::size_t got = 0;
    int error = 0;  // the error that ended its reading; 0: our FIN
};

PeerResult read_all(SOCKET s)
{
    PeerResult result;
    char buf[4096];
    for (;;) {
        const int n = ::recv(s, buf, sizeof buf, 0);
        if (n > 0) {
            result.got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0) result.error = ::WSAGetLastError();
        return result;
    }
}

// by_open: the port is given up by opening another one (a file), whose
// result says the job was cut where the close would have said 1004 or 1005.
int run(const Case& c, bool reports_state, bool reports_reset, bool by_open = false)
{
    sockaddr_in a{};
    const SOCKET server = listen_loopback(a);
    if (server == INVALID_SOCKET) return 1;
    const std::string target = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    _putenv_s("TIVREN_PORT_COM4", target.c_str());

    const HANDLE closed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PeerResult peer_result;
    bool accepted = false;
    std::thread printer([&] {
        const SOCKET s = accept_bounded(server);
        if (s == INVALID_SOCKET) return;
        accepted = true;
        if (c.peer == Peer::Paused) ::WaitForSingleObject(closed, 30000);
        peer_result = read_all(s);
        if (c.peer == Peer::ReadsKeepsOpen) ::WaitForSingleObject(closed, 30000);
        ::closesocket(s);
    });

    int failures = 0;
    int32_t result = -1;
    auto took = std::chrono::milliseconds(0);
    if (POS_Open("COM4", 0, 0, 0, 0, 0) == POS_SUCCESS) {
        const std::string line(kLine, 'x');
        for (int i = 0; i < kLines; ++i)
            if (POS_S_TextOut(line.c_str(), 0, 1, 1, 0, 0) != POS_SUCCESS) ++failures;
        const auto start = std::chrono::steady_clock::now();
        if (by_open) {
            char folder[MAX_PATH];
            const DWORD n = ::GetTempPathA(MAX_PATH, folder);
            const std::string file = std::string(folder, n) + "tivren-close-by-open.bin";
            _putenv_s("TIVREN_PORT_LPT9", ("file:" + file).c_str());
            const int32_t opened = POS_Open("LPT9", 0, 0, 0, 0, 0);
            result = opened == POS_OPENED_PREVIOUS_JOB_CUT ? POS_ERR_TIMEOUT : opened;
            if (POS_Close() != POS_SUCCESS) ++failures;
            ::DeleteFileA(file.c_str());
        } else {
            result = POS_Close();
        }
        took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    } else {
        ++failures;
    }
    ::SetEvent(closed);
    printer.join();
    ::CloseHandle(closed);
    ::closesocket(server);

    const int32_t expected = reports_state ? c.with_state : c.without_state;
    const std::size_t text = static_cast<std::size_t>(kLines) * kLine;
    if (!accepted || result != expected) ++failures;
    if (c.gets_everything ? peer_result.got < text : peer_result.got >= text) ++failures;
    if (reports_reset && c.reset != (peer_result.error == WSAECONNRESET)) ++failures;
    // Giving up takes the bound; a printer that has everything ends the wait early.
    if (result == POS_ERR_TIMEOUT && took < std::chrono::milliseconds(1900)) ++failures;
    std::printf(
        "%s %s%s: close %ld after %lld ms (expected %ld); the printer got %zu of %zu text bytes, then %s\n",
        failures == 0 ? "ok  " : "FAIL", c.name, by_open ? " (closed by opening another port)" : "",
        static_cast<long>(result), static_cast<long long>(took.count()), static_cast<long>(expected),
        peer_result.got, text,
        peer_result.error == WSAECONNRESET ? "a reset"
        : peer_result.error == 0           ? "the end of the stream"
                                           : "another error");
    return failures;
}

}  // namespace

int main()
{
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 2;
    const bool reports_state = system_reports_state();
    std::printf("this system %s the connection's state (SIO_TCP_INFO)%s\n",
                reports_state ? "reports" : "does not report",
                reports_state ? "" : "; not run: the close that ends on the acknowledged state");
    const bool reports_reset = system_reports_reset();
    if (!reports_reset)
        std::printf("a reader on this system sees a reset as the end of the stream; not checked: that the "
                    "printer given up on gets a reset (only that it did not get the bytes)\n");
    int failures = 0;
    for (const Case& c : kCases) failures += run(c, reports_state, reports_reset);
    failures += run(kCases[0], reports_state, reports_reset, true);
    ::WSACleanup();
    return failures == 0 ? 0 : 1;
}
