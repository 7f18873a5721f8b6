#include "source/source_factory.h"
#include "source/pty_source.h"
#include "source/tcp_source.h"

namespace vprinter {

Opened<Source> open_source(const Options& options, Session& session)
{
    auto as_source = [](auto opened) {
        return Opened<Source>{std::move(opened.source), std::move(opened.error)};
    };
    switch (options.source) {
    case SourceKind::pty:
        return as_source(PtySource::open(session, options.pty_link));
    case SourceKind::tcp:
        return as_source(TcpSource::listen(session, options.tcp_host, options.tcp_port,
                                           std::chrono::seconds(options.idle_timeout),
                                           options.baud > 0 ? options.buffer : 0));
    default:
        return {nullptr, "no source to serve"};
    }
}

}  // namespace vprinter
