#include "app.h"
#include "control.h"
#include "event_log.h"
#include "fault_script.h"
#include "file_source.h"
#include "line_output.h"
#include "png_writer.h"
#include "receipt_checks.h"
#include "pty_source.h"
#include "roll_window.h"
#include "session.h"
#include "tcp_source.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vprinter {
namespace {

// How long the lines still queued at exit may wait for their reader.
constexpr auto drain_at_exit = std::chrono::seconds(2);

// Set while the event loop's application exists; before that, and for the
// messages about them, plain stdio.
LineOutput* standard_output = nullptr;
LineOutput* standard_error = nullptr;

void print_line(const std::string& line)
{
    if (standard_output) {
        standard_output->write_line(line);
    } else {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

void warn(const std::string& line)
{
    if (standard_error)
        standard_error->write_line("tivren-vprinter: " + line);
    else
        std::fprintf(stderr, "tivren-vprinter: %s\n", line.c_str());
}

// Whether a window can be shown at all: Qt ends the process when its platform
// plugin finds no display, so that case is caught before.
bool display_available()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return true;
    }
    return false;
}

// A platform plugin that fails later (a display that does not answer) ends
// the program with the documented status instead of an abort.
void exit_on_fatal(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const QByteArray text = message.toLocal8Bit();
    std::fprintf(stderr, "%s: %s\n", type == QtFatalMsg ? "tivren-vprinter" : "qt", text.constData());
    if (type == QtFatalMsg) std::_Exit(1);
}

// SIGINT, SIGTERM and SIGHUP arrive as readable data, so that they are handled
// in the event loop like everything else. Blocked before any thread exists.
UniqueFd termination_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return {};
    return UniqueFd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
}

// A script or mask: small, read whole.
bool read_small_file(const std::filesystem::path& path, std::string& text)
{
    constexpr std::size_t cap = 1 << 20;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() <= cap) text.append(buffer, n);
    const bool ok = !std::ferror(f) && text.size() <= cap;
    std::fclose(f);
    return ok;
}

}  // namespace

int run_printer(const Options& options, int& argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    // A background job reading a terminal gets EIO instead of being stopped.
    ::signal(SIGTTIN, SIG_IGN);
    UniqueFd signal_fd = termination_signals();
    if (!signal_fd.valid()) {
        warn(std::string("cannot watch signals: ") + std::strerror(errno));
        return 1;
    }

    std::unique_ptr<QCoreApplication> app;
    if (options.window) {
        if (!display_available()) {
            warn("--window: no display (neither DISPLAY nor WAYLAND_DISPLAY nor QT_QPA_PLATFORM is set)");
            return 1;
        }
        const QtMessageHandler previous = qInstallMessageHandler(exit_on_fatal);
        app = std::make_unique<QApplication>(argc, argv);
        qInstallMessageHandler(previous);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }

    // Receipt paths, status lines and warnings never wait for their reader.
    LineOutput out(STDOUT_FILENO);
    LineOutput err(STDERR_FILENO);
    out.on_note = [&](const std::string& note) {
        err.write_line("tivren-vprinter: standard output: " + note);
    };
    err.on_note = [&](const std::string& note) {
        err.write_line("tivren-vprinter: standard error: " + note);
    };
    standard_output = &out;
    standard_error = &err;
    struct Detach {
        ~Detach()
        {
            standard_output = nullptr;
            standard_error = nullptr;
        }
    } detach;
    auto finish = [&](int status) {
        out.drain(drain_at_exit);
        err.drain(drain_at_exit);
        return status;
    };

    ReceiptChecks checks(options, print_line, warn);
    if (const auto refusal = checks.start(); refusal.status != 0) {
        warn(refusal.error);
        return finish(refusal.status);
    }

    std::vector<Fault> fault_script;
    if (!options.faults.empty()) {
        std::string text;
        if (!read_small_file(options.faults, text)) {
            warn("cannot read the fault script " + options.faults.string());
            return finish(1);
        }
        auto parsed = parse_faults(text);
        if (!parsed.faults) {
            warn("fault script " + options.faults.string() + ":" + parsed.error);
            return finish(2);
        }
        fault_script = std::move(*parsed.faults);
        for (const auto& f : fault_script)
            if (f.action == Fault::Action::disconnect && options.source != Source::tcp) {
                warn("fault script " + options.faults.string() + ":" + std::to_string(f.line) +
                     ": disconnect needs --tcp");
                return finish(2);
            }
    }

    std::unique_ptr<EventLog> events;
    if (!options.events.empty()) {
        std::string error;
        events = EventLog::open(
            options.events, [&](const std::string& line) { err.write_line(line); }, error);
        if (!events) {
            warn(error);
            return finish(1);
        }
        events->on_warning = warn;
        checks.events = events.get();
    }
    auto log = [&](const char* name, QJsonObject fields = {}) {
        if (events) events->write(name, std::move(fields));
    };

    PngWriter writer(options.out_dir, options.dpi);
    if (!writer.open_error().empty()) {
        warn(writer.open_error());
        return finish(1);
    }

    PrinterState state = options.state;
    Printer printer(PrinterOptions{options.paper_dots, options.state_dir, options.model, options.dpi});
    std::unique_ptr<RollWindow> window;
    printer.on_warning = [&](const Warning& w) {
        warn(w.text);
        checks.warning(w);
        log("warning", {{"code", QString::fromLatin1(warning_name(w.code).data(),
                                                     static_cast<qsizetype>(warning_name(w.code).size()))},
                        {"text", QString::fromStdString(w.text)}});
    };
    printer.set_state(state);
    int unwritten = 0;
    std::function<void()> fault_cut;
    printer.on_receipt = [&](const Raster& receipt) {
        auto written = writer.write(receipt);
        if (!written.path.empty()) {
            print_line(written.path.string());
        } else {
            ++unwritten;
            warn(written.error);
        }
        checks.receipt(writer, written, receipt, printer.receipt_record());
        if (fault_cut) fault_cut();
        if (window) window->add_receipt(receipt);
    };

    QSocketNotifier signal_notifier(signal_fd.get(), QSocketNotifier::Read);
    QObject::connect(&signal_notifier, &QSocketNotifier::activated, [&] {
        signalfd_siginfo info{};
        while (::read(signal_fd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {}
        app->quit();
    });

    auto run_window = [&](const QString& source) {
        window = std::make_unique<RollWindow>(printer, state, source);
        if (options.window_geometry) apply_geometry(*window, *options.window_geometry);
        window->show();
    };

    if (options.source == Source::input) {
        if (options.window) run_window(QString::fromStdString(options.input));
        const auto read = read_stream(
            options.input, [&](std::span<const std::uint8_t> chunk) { printer.feed(chunk); },
            signal_fd.get());
        printer.finish();
        if (read.end == StreamEnd::failed) {
            warn(read.error);
            return finish(1);
        }
        if (window && read.end == StreamEnd::done) {
            window->paper_changed();
            app->exec();
        }
        return finish(checks.exit_status(unwritten > 0 ? 1 : 0));
    }

    UniqueFd dump;
    if (!options.dump.empty()) {
        dump.reset(::open(options.dump.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!dump.valid()) {
            warn("cannot write " + options.dump.string() + ": " + std::strerror(errno));
            return finish(1);
        }
    }
    std::optional<PacerConfig> pacing;
    if (options.baud > 0) pacing = PacerConfig{options.baud, options.buffer};
    Session session(printer, state, pacing, std::move(dump), options.nv_busy_percent);
    session.on_warning = warn;
    session.on_sent = [&](std::span<const std::uint8_t> bytes) {
        log("reply",
            {{"bytes_hex", QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<qsizetype>(bytes.size()))
                                                   .toHex())}});
    };
    std::unique_ptr<FaultScheduler> faults;
    auto on_client = [&](bool came) {
        log(came ? "connected" : "gone");
        // Counted per connection on TCP, per stream on the pty.
        if (came && faults && options.source == Source::tcp) faults->start();
    };

    std::unique_ptr<PtySource> pty;
    std::unique_ptr<TcpSource> tcp;
    QString source_name;
    if (options.source == Source::pty) {
        auto opened = PtySource::open(session, options.pty_link);
        if (!opened.source) {
            warn(opened.error);
            return finish(1);
        }
        pty = std::move(opened.source);
        pty->on_warning = warn;
        pty->on_client = on_client;
        source_name = QString::fromStdString(pty->slave_path());
    } else {
        auto opened = TcpSource::listen(session, options.tcp_host, options.tcp_port,
                                        std::chrono::seconds(options.idle_timeout));
        if (!opened.source) {
            warn(opened.error);
            return finish(1);
        }
        tcp = std::move(opened.source);
        tcp->on_warning = warn;
        tcp->on_client = on_client;
        source_name = QString::fromStdString("tcp " + tcp->address());
    }

    auto on_control = [&](std::string_view line) {
        const auto outcome = apply_control_line(line, state);
        switch (outcome.action) {
        case ControlAction::changed:
            printer.set_state(state);
            if (window) window->state_changed();
            break;
        case ControlAction::status:
            print_line(describe_state(state));
            break;
        case ControlAction::quit:
            app->quit();
            break;
        case ControlAction::error:
            warn(outcome.error);
            break;
        }
    };
    auto control_stdin = ControlReader::standard_input();
    control_stdin->on_line = on_control;
    control_stdin->on_warning = warn;
    std::unique_ptr<ControlReader> control_fifo;
    if (!options.control_fifo.empty()) {
        auto opened = ControlReader::fifo(options.control_fifo);
        if (!opened.source) {
            warn(opened.error);
            return finish(1);
        }
        control_fifo = std::move(opened.source);
        control_fifo->on_line = on_control;
        control_fifo->on_warning = warn;
    }

    if (!fault_script.empty()) {
        FaultScheduler::Hooks hooks;
        hooks.set_state = [&](const std::string& line) { on_control(line); };
        hooks.disconnect = [&] {
            if (tcp) tcp->disconnect_client();
        };
        hooks.stall = [&](std::chrono::milliseconds time) { session.stall(time); };
        hooks.applied = [&](const Fault& f) {
            warn("fault script line " + std::to_string(f.line) + ": " + f.text);
            log("fault", {{"line", f.line}, {"fault", QString::fromStdString(f.text)}});
        };
        faults = std::make_unique<FaultScheduler>(std::move(fault_script), std::move(hooks));
        fault_cut = [&] { faults->cut(); };
        session.input_limit = [&] { return faults->bytes_to_next(); };
        session.on_received = [&](std::size_t bytes) { faults->received(bytes); };
        if (pty) faults->start();
    }

    if (options.window) {
        run_window(source_name);
        session.on_fed = [&] { window->paper_changed(); };
    }

    // Last, so that a script reading this line finds everything ready.
    print_line(pty ? pty->slave_path() : tcp->address());
    app->exec();

    // What was received is printed, and what is printed but not cut is written.
    session.flush();
    printer.finish();
    session.on_fed = nullptr;
    checks.end();
    return finish(0);
}

}  // namespace vprinter
