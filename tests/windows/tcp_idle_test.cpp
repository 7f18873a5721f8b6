// A network printer that sends a byte nobody reads (an automatic status frame)
// and then closes the idle connection: the next call must connect again and
// its bytes arrive, not vanish into the closed connection with success.
// Run under Wine; Linux runs the same case as PrinterClosesWhenIdle.
#include "TivrenFuncs.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main()
{
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 2;
    const SOCKET server = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (::bind(server, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::listen(server, 2) != 0)
        return 2;
    const std::string target = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    _putenv_s("TIVREN_PORT_COM3", target.c_str());

    const HANDLE closed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::string first, second;
    std::thread printer([&] {
        char buf[256];
        const SOCKET one = ::accept(server, nullptr, nullptr);
        const int r = ::recv(one, buf, sizeof buf, 0);
        if (r > 0) first.assign(buf, static_cast<std::size_t>(r));
        ::send(one, "\x12", 1, 0);
        ::closesocket(one);
        ::SetEvent(closed);
        // The second connection comes at once, or not at all.
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(server, &ready);
        timeval bound{10, 0};
        if (::select(0, &ready, nullptr, nullptr, &bound) != 1) return;
        const SOCKET two = ::accept(server, nullptr, nullptr);
        for (int n; (n = ::recv(two, buf, sizeof buf, 0)) > 0;)
            second.append(buf, static_cast<std::size_t>(n));
        ::closesocket(two);
    });
    int failures = 0;
    if (POS_Open("COM3", 0, 0, 0, 0, 0) != POS_SUCCESS) return 1;
    if (POS_FeedLine() != POS_SUCCESS) ++failures;
    ::WaitForSingleObject(closed, 10000);  // the printer has closed its end
    const int32_t cut = POS_CutPaper(0, 0);
    POS_Close();
    printer.join();
    std::printf("first %zu bytes, cut result %ld, second connection %zu bytes\n", first.size(),
                static_cast<long>(cut), second.size());
    if (first != "\n" || cut != POS_SUCCESS || second != std::string("\x1d\x56\x00", 3)) ++failures;
    ::closesocket(server);
    ::WSACleanup();
    return failures == 0 ? 0 : 1;
}
