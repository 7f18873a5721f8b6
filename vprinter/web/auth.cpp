#include "web/server_impl.h"

namespace vprinter {

bool same_secret(std::string_view a, std::string_view b)
{
    const QByteArray ha = QCryptographicHash::hash(QByteArrayView(a.data(), static_cast<qsizetype>(a.size())),
                                                   QCryptographicHash::Sha256);
    const QByteArray hb = QCryptographicHash::hash(QByteArrayView(b.data(), static_cast<qsizetype>(b.size())),
                                                   QCryptographicHash::Sha256);
    unsigned char differ = 0;
    for (qsizetype i = 0; i < ha.size(); ++i) differ |= static_cast<unsigned char>(ha[i] ^ hb[i]);
    return differ == 0;
}

std::optional<Reply> WebServer::Impl::admit(MHD_Connection* c, std::string_view url, std::string_view method)
{
    const bool post = method == "POST";
    if (method != "GET" && method != "HEAD" && !post) {
        Reply r = refuse(MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed");
        r.headers.push_back({"Allow", "GET, HEAD, POST"});
        return r;
    }
    if (check_host) {
        // Without a token only names of this machine: a page elsewhere whose
        // name resolves to 127.0.0.1 cannot read or change the printer.
        const std::string host = header(c, "Host");
        if (!tivren::common::loopback_host(host_of(host)))
            return refuse(MHD_HTTP_MISDIRECTED_REQUEST, "unknown host");
    }
    if (post) {
        const std::string site = header(c, "Sec-Fetch-Site");
        if (!site.empty() && site != "same-origin" && site != "none")
            return refuse(MHD_HTTP_FORBIDDEN, "cross-site request refused");
        if (has_header(c, "Origin") && header(c, "Origin") != "http://" + header(c, "Host"))
            return refuse(MHD_HTTP_FORBIDDEN, "cross-site request refused");
        const std::string length = header(c, "Content-Length");
        std::uint64_t n = 0;
        if (!length.empty()) {
            auto [ptr, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
            if (ec != std::errc{} || n > WebLimits::body)
                return refuse(MHD_HTTP_CONTENT_TOO_LARGE, "request body too large");
        }
        if (url.starts_with("/api/") && !header(c, "Content-Type").starts_with("application/json"))
            return refuse(MHD_HTTP_UNSUPPORTED_MEDIA_TYPE, "send JSON (Content-Type: application/json)");
    }
    if (url == "/login" && post) return std::nullopt;
    if (!authorized(c)) {
        if (url == "/" && !post) return login_page(MHD_HTTP_UNAUTHORIZED);
        Reply r = refuse(MHD_HTTP_UNAUTHORIZED, "token needed");
        r.headers.push_back({"WWW-Authenticate", "Bearer"});
        return r;
    }
    return std::nullopt;
}

bool WebServer::Impl::authorized(MHD_Connection* c) const
{
    if (!config.token) return true;
    const std::string authorization = header(c, "Authorization");
    if (authorization.starts_with("Bearer ") && same_secret(authorization.substr(7), *config.token))
        return true;
    const std::string cookie = header(c, cookie_name, MHD_COOKIE_KIND);
    return !cookie.empty() && same_secret(cookie, session_key);
}

Reply WebServer::Impl::login_page(unsigned status) const
{
    Reply r;
    r.status = status;
    r.type = "text/html; charset=utf-8";
    r.body = QByteArray(web_login_page().data(), static_cast<qsizetype>(web_login_page().size()));
    r.headers.push_back({"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; "
                                                    "form-action 'self'; frame-ancestors 'none'"});
    return r;
}

}  // namespace vprinter
