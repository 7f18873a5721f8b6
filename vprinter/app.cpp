#include "app.h"
#include "control/control.h"
#include "pipeline/event_log.h"
#include "control/fault_script.h"
#include "control/faults.h"
#include "source/file_source.h"
#include "line_output.h"
#include "pipeline/png_writer.h"
#include "pipeline/receipt_checks.h"
#include "pipeline/receipt_pipeline.h"
#include "window/roll_window.h"
#include "source/session.h"
#include "source/source_factory.h"
#include "web/web_server.h"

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
#include <optional>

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

QString latin1(std::string_view text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// What every way of running has: the event loop's application, the
// receipts' writer and checks, the engine and its state, and the window if any.
struct Shell {
    Shell(const Options& o, UniqueFd signal_watch) : options(o), signal_fd(std::move(signal_watch)) {}

    const Options& options;
    UniqueFd signal_fd;
    std::unique_ptr<QCoreApplication> app;
    std::optional<PngWriter> writer;
    std::optional<ReceiptPipeline> pipeline;
    ReceiptChecks checks{options, print_line, warn};
    Events events;
    std::unique_ptr<EventLog> event_log;
    std::vector<Fault> fault_script;
    // Told of each cut, once a fault script runs.
    std::function<void()> on_cut;
    PrinterState state;
    std::optional<Printer> printer;
    std::unique_ptr<RollWindow> window;
    // --http; stopped before what its requests reach.
    std::unique_ptr<WebServer> web;
    // Counts changes of the uncut paper, so that --http encodes it once a change
    // however many ask for it.
    std::uint64_t paper_changes = 0;
    std::uint64_t encoded_changes = UINT64_MAX;
    QByteArray encoded_paper;

    void log(const char* name, QJsonObject fields = {}) { events.write(name, std::move(fields)); }

    // What the shell itself does at each cut, after the checks.
    struct AfterCut : ReceiptSink {
        Shell& shell;
        explicit AfterCut(Shell& s) : shell(s) {}
        void receipt(FinishedReceipt&) override
        {
            if (shell.on_cut) shell.on_cut();
            ++shell.paper_changes;
        }
    } after_cut{*this};

    // The one place that says where receipts and events go, and in which
    // order: the event log's line, the checks (whose outcome the web page
    // shows), the fault script's count of cuts, the window, the web page.
    // Called again whenever a sink comes or goes.
    void connect_sinks()
    {
        std::vector<ReceiptSink*> receipts{&events, &checks, &after_cut};
        std::vector<EventSink*> event_sinks;
        if (event_log) event_sinks.push_back(event_log.get());
        if (window) receipts.push_back(window.get());
        if (web) {
            receipts.push_back(web.get());
            event_sinks.push_back(web.get());
        }
        if (pipeline) pipeline->set_sinks(std::move(receipts));
        events.set_sinks(std::move(event_sinks));
    }

    void show_window(const QString& title)
    {
        window = std::make_unique<RollWindow>(*printer, state, title);
        window->on_toggled = [this] {
            if (web) web->set_state(state);
        };
        if (options.window_geometry) apply_geometry(*window, *options.window_geometry);
        window->show();
    }
};

// The application, or a message when the window cannot be shown.
std::unique_ptr<QCoreApplication> make_application(const Options& options, int& argc, char** argv)
{
    if (!options.window) return std::make_unique<QCoreApplication>(argc, argv);
    if (!display_available()) {
        warn("--window: no display (neither DISPLAY nor WAYLAND_DISPLAY nor QT_QPA_PLATFORM is set)");
        return nullptr;
    }
    const QtMessageHandler previous = qInstallMessageHandler(exit_on_fatal);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    return app;
}

// --faults: the script read and checked before anything prints.
std::optional<std::vector<Fault>> read_fault_script(const Options& options, int& status)
{
    std::string text;
    if (!read_small_file(options.faults, text)) {
        warn("cannot read the fault script " + options.faults.string());
        status = 1;
        return std::nullopt;
    }
    auto parsed = parse_faults(text);
    if (!parsed.faults) {
        warn("fault script " + options.faults.string() + ":" + parsed.error);
        status = 2;
        return std::nullopt;
    }
    for (const auto& f : *parsed.faults)
        if (f.action == Fault::Action::disconnect && options.source != SourceKind::tcp) {
            warn("fault script " + options.faults.string() + ":" + std::to_string(f.line) +
                 ": disconnect needs --tcp");
            status = 2;
            return std::nullopt;
        }
    return std::move(parsed.faults);
}

// The receipt checks, the fault script and the event log; an exit status
// other than 0 (with a message) when one of them cannot start.
int start_checks(Shell& shell)
{
    const Options& options = shell.options;
    if (const auto refusal = shell.checks.start(); refusal.status != 0) {
        warn(refusal.error);
        return refusal.status;
    }
    if (!options.faults.empty()) {
        int status = 0;
        auto faults = read_fault_script(options, status);
        if (!faults) return status;
        shell.fault_script = std::move(*faults);
    }
    shell.checks.events = &shell.events;
    if (!options.events.empty()) {
        std::string error;
        shell.event_log = EventLog::open(
            options.events,
            [](const std::string& line) {
                if (standard_error)
                    standard_error->write_line(line);
                else
                    std::fprintf(stderr, "%s\n", line.c_str());
            },
            error);
        if (!shell.event_log) {
            warn(error);
            return 1;
        }
        shell.event_log->on_warning = warn;
    }
    shell.connect_sinks();
    return 0;
}

// The writer and the engine; false (with a message) when receipts cannot be written.
bool start_printer(Shell& shell)
{
    const Options& options = shell.options;
    shell.writer.emplace(options.out_dir, options.dpi, options.keep);
    if (!shell.writer->open_error().empty()) {
        warn(shell.writer->open_error());
        return false;
    }
    shell.state = options.state;
    shell.printer.emplace(PrinterOptions{options.paper_dots, options.state_dir, options.model, options.dpi});
    Printer& printer = *shell.printer;
    printer.on_warning = [&shell](const Warning& w) {
        warn(w.text);
        shell.checks.warning(w);
        shell.log("warning",
                  {{"code", latin1(warning_name(w.code))}, {"text", QString::fromStdString(w.text)}});
    };
    printer.report_start_warnings();
    printer.set_state(shell.state);
    shell.pipeline.emplace(*shell.writer,
                           ReceiptHead{options.model.name, options.dpi, options.paper_dots, options.paper_mm},
                           print_line, warn);
    shell.checks.use_writer(*shell.writer);
    shell.connect_sinks();
    printer.on_receipt = [&shell](const Raster& receipt) {
        shell.pipeline->cut(receipt, shell.printer->receipt_record());
    };
    return true;
}

// --input: the stream rendered in one pass, then the window if asked for.
int run_input(Shell& shell)
{
    const Options& options = shell.options;
    if (options.window) shell.show_window(QString::fromStdString(options.input));
    shell.connect_sinks();
    const auto read = read_stream(
        options.input, [&](std::span<const std::uint8_t> chunk) { shell.printer->feed(chunk); },
        shell.signal_fd.get());
    shell.printer->finish();
    if (read.end == StreamEnd::failed) {
        warn(read.error);
        return 1;
    }
    if (shell.window && read.end == StreamEnd::done) {
        shell.window->paper_changed();
        shell.app->exec();
    }
    return shell.checks.exit_status(shell.pipeline->unwritten() > 0 ? 1 : 0);
}

// Standard input and --control change the state or end the program.
struct Controls {
    std::unique_ptr<ControlReader> standard_input;
    std::unique_ptr<ControlReader> fifo;
};

ControlOutcome apply_control(Shell& shell, std::string_view line)
{
    const auto outcome = apply_control_line(line, shell.state);
    switch (outcome.action) {
    case ControlAction::changed:
        shell.printer->set_state(shell.state);
        if (shell.window) shell.window->state_changed();
        if (shell.web) shell.web->set_state(shell.state);
        break;
    case ControlAction::status:
        print_line(describe_state(shell.state));
        break;
    case ControlAction::quit:
        shell.app->quit();
        break;
    case ControlAction::error:
        warn(outcome.error);
        break;
    }
    return outcome;
}

std::optional<Controls> open_controls(Shell& shell)
{
    auto on_control = [&shell](std::string_view line) { apply_control(shell, line); };
    Controls controls;
    controls.standard_input = ControlReader::standard_input();
    controls.standard_input->on_line = on_control;
    controls.standard_input->on_warning = warn;
    if (!shell.options.control_fifo.empty()) {
        auto opened = ControlReader::fifo(shell.options.control_fifo);
        if (!opened.source) {
            warn(opened.error);
            return std::nullopt;
        }
        controls.fifo = std::move(opened.source);
        controls.fifo->on_line = on_control;
        controls.fifo->on_warning = warn;
    }
    return controls;
}

// The hooks through which every fault, scripted or posted, reaches the printer.
FaultScheduler::Hooks fault_hooks(Shell& shell, Session& session, Source& source)
{
    FaultScheduler::Hooks hooks;
    hooks.set_state = [&shell](const std::string& line) { apply_control(shell, line); };
    hooks.disconnect = [&source] { source.disconnect_client(); };
    hooks.stall = [&session](std::chrono::milliseconds time) { session.stall(time); };
    hooks.applied = [&shell](const Fault& f) {
        const std::string where =
            f.line > 0 ? "fault script line " + std::to_string(f.line) : std::string("fault over http");
        warn(where + ": " + f.text);
        shell.log("fault", {{"line", f.line}, {"fault", QString::fromStdString(f.text)}});
    };
    return hooks;
}

QByteArray png_of(const Raster& paper, int dpi)
{
    if (paper.height <= 0 || paper.width <= 0) return {};
    QImage image = to_image(paper);
    const int per_metre = dots_per_metre(dpi);
    image.setDotsPerMeterX(per_metre);
    image.setDotsPerMeterY(per_metre);
    return png_bytes(image);
}

// --http: started once the printer serves; an exit status when it cannot start.
int start_web(Shell& shell, Faults& faults)
{
    const Options& options = shell.options;
    WebConfig config;
    config.host = options.http_host;
    config.port = options.http_port;
    config.out_dir = options.out_dir;
    config.dpi = options.dpi;
    if (!options.http_token_file.empty()) {
        std::string text;
        if (!read_small_file(options.http_token_file, text)) {
            warn("cannot read the token file " + options.http_token_file.string());
            return 1;
        }
        text = text.substr(0, text.find('\n'));
        while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
            text.pop_back();
        if (text.size() < 16 || text.size() > 4096 || std::any_of(text.begin(), text.end(), [](char c) {
                return static_cast<unsigned char>(c) <= ' ';
            })) {
            warn("token file " + options.http_token_file.string() +
                 ": its first line must be a token of 16 to 4096 characters without spaces");
            return 2;
        }
        config.token = text;
    }
    WebHooks hooks;
    hooks.control = [&shell](std::string_view line) {
        const auto outcome = apply_control(shell, line);
        return outcome.action == ControlAction::error ? outcome.error : std::string();
    };
    hooks.fault = [&faults, &options](std::string_view line) {
        return faults.post(line, options.source == SourceKind::tcp);
    };
    hooks.current_png = [&shell] {
        if (shell.encoded_changes != shell.paper_changes) {
            shell.encoded_paper = png_of(shell.printer->paper(), shell.options.dpi);
            shell.encoded_changes = shell.paper_changes;
        }
        return shell.encoded_paper;
    };
    hooks.warn = warn;
    auto started = WebServer::start(config, std::move(hooks));
    if (!started.source) {
        warn(started.error);
        return 1;
    }
    shell.web = std::move(started.source);
    shell.web->set_state(shell.state);
    return 0;
}

// --pty or --tcp: served until a signal or "quit".
int run_serving(Shell& shell)
{
    const Options& options = shell.options;
    UniqueFd dump;
    if (!options.dump.empty()) {
        dump.reset(::open(options.dump.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!dump.valid()) {
            warn("cannot write " + options.dump.string() + ": " + std::strerror(errno));
            return 1;
        }
    }
    std::optional<PacerConfig> pacing;
    if (options.baud > 0) pacing = PacerConfig{options.baud, options.buffer};
    // Outlives the session and the source, whose last events may reach it.
    std::unique_ptr<Faults> faults;
    Session session(*shell.printer, shell.state, pacing, std::move(dump), options.nv_busy_percent);
    session.on_warning = warn;
    session.on_sent = [&shell](std::span<const std::uint8_t> bytes) {
        const QByteArray raw(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size()));
        shell.log("reply", {{"bytes_hex", QString::fromLatin1(raw.toHex())}});
    };
    session.on_printing = [&shell](const std::string& causes, std::uint64_t offset) {
        QJsonObject fields{{"offset", static_cast<qint64>(offset)}};
        if (!causes.empty()) fields["cause"] = QString::fromStdString(causes);
        shell.log(causes.empty() ? "resumed" : "stopped", std::move(fields));
    };
    session.on_recover = [&shell] { apply_control(shell, "cutter-error off"); };
    session.stop_when_offline();

    auto opened = open_source(options, session);
    if (!opened.source) {
        warn(opened.error);
        return 1;
    }
    Source& source = *opened.source;
    source.on_warning = warn;
    source.on_client = [&shell, &faults, &options](bool came) {
        shell.log(came ? "connected" : "gone");
        // Counted per connection on TCP, per stream on the pty.
        if (came && faults && options.source == SourceKind::tcp) faults->start_script();
    };
    auto controls = open_controls(shell);
    if (!controls) return 1;
    faults = std::make_unique<Faults>(std::move(shell.fault_script), fault_hooks(shell, session, source));
    shell.on_cut = [&faults] { faults->cut(); };
    if (faults->active() || options.http) {
        session.input_limit = [&faults] { return faults->bytes_to_next(); };
        session.on_received = [&faults](std::size_t bytes) { faults->received(bytes); };
    }
    if (options.source != SourceKind::tcp) faults->start_script();
    if (options.window) shell.show_window(QString::fromStdString(source.title()));
    if (options.http) {
        if (const int status = start_web(shell, *faults); status != 0) return status;
    }
    shell.connect_sinks();
    if (shell.window || shell.web)
        session.on_fed = [&shell] {
            ++shell.paper_changes;
            if (shell.window) shell.window->paper_changed();
            if (shell.web) shell.web->paper_changed(shell.printer->paper().height);
        };

    // Last, so that a script reading this line finds everything ready.
    print_line(source.address());
    if (shell.web) print_line(shell.web->url());
    shell.app->exec();
    // Nothing reaches the printer from here on.
    shell.web.reset();
    shell.connect_sinks();

    // What was received is printed, and what is printed but not cut is written.
    session.flush();
    shell.printer->finish();
    session.on_fed = nullptr;
    shell.on_cut = nullptr;
    shell.checks.end();
    return 0;
}

}  // namespace

int run_printer(const Options& options, int& argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    // A background job reading a terminal gets EIO instead of being stopped.
    ::signal(SIGTTIN, SIG_IGN);
    Shell shell{options, termination_signals()};
    if (!shell.signal_fd.valid()) {
        warn(std::string("cannot watch signals: ") + std::strerror(errno));
        return 1;
    }
    shell.app = make_application(options, argc, argv);
    if (!shell.app) return 1;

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

    QSocketNotifier signal_notifier(shell.signal_fd.get(), QSocketNotifier::Read);
    QObject::connect(&signal_notifier, &QSocketNotifier::activated, [&shell] {
        signalfd_siginfo info{};
        while (::read(shell.signal_fd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {}
        shell.app->quit();
    });

    int status = start_checks(shell);
    if (status == 0 && !start_printer(shell)) status = 1;
    if (status == 0) status = options.source == SourceKind::input ? run_input(shell) : run_serving(shell);
    out.drain(drain_at_exit);
    err.drain(drain_at_exit);
    return status;
}

}  // namespace vprinter
