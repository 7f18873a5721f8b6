#include "control.h"
#include "options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vprinter {
namespace {

std::string_view trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

}  // namespace

ControlOutcome apply_control_line(std::string_view line, PrinterState& state)
{
    line = trim(line);
    if (line.empty() || line.front() == '#') return {ControlAction::changed, {}};
    if (line == "status") return {ControlAction::status, {}};
    if (line == "quit") return {ControlAction::quit, {}};
    if (line == "clear") {
        state = PrinterState{};
        return {ControlAction::changed, {}};
    }
    const auto space = line.find_first_of(" \t");
    const std::string_view name = line.substr(0, space);
    const std::string_view value =
        space == std::string_view::npos ? std::string_view{} : trim(line.substr(space));
    for (const auto& flag : state_flags) {
        if (flag.name != name) continue;
        if (value == "on" || value == "1")
            state.*flag.member = true;
        else if (value == "off" || value == "0")
            state.*flag.member = false;
        else
            return {ControlAction::error, "control: " + std::string(name) + " takes on or off"};
        return {ControlAction::changed, {}};
    }
    return {ControlAction::error, "control: unknown command: " + std::string(line.substr(0, 64))};
}

std::string describe_state(const PrinterState& state)
{
    std::string text = "state";
    for (const auto& flag : state_flags) {
        text += ' ';
        text += flag.name;
        text += state.*flag.member ? "=on" : "=off";
    }
    return text;
}

void LineSplitter::feed(std::string_view chunk, const std::function<void(std::string_view)>& on_line)
{
    while (!chunk.empty()) {
        const auto nl = chunk.find('\n');
        const std::string_view piece = chunk.substr(0, nl);
        if (!overlong_) {
            if (partial_.size() + piece.size() > max_line) {
                overlong_ = true;
                partial_.clear();
            } else {
                partial_.append(piece);
            }
        }
        if (nl == std::string_view::npos) return;
        if (!overlong_) on_line(partial_);
        partial_.clear();
        overlong_ = false;
        chunk.remove_prefix(nl + 1);
    }
}

std::unique_ptr<ControlReader> ControlReader::standard_input()
{
    return std::make_unique<ControlReader>(STDIN_FILENO, UniqueFd{}, std::filesystem::path{});
}

Opened<ControlReader> ControlReader::fifo(const std::filesystem::path& path)
{
    Opened<ControlReader> result;
    std::filesystem::path created;
    if (::mkfifo(path.c_str(), 0600) == 0) {
        created = path;
    } else if (errno != EEXIST) {
        result.error = "cannot create FIFO " + path.string() + ": " + std::strerror(errno);
        return result;
    }
    // Read-write so that the last writer closing does not mean end of file.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        result.error = "cannot open FIFO " + path.string() +
                       (fd.valid() ? ": not a FIFO" : ": " + std::string(std::strerror(errno)));
        if (!created.empty()) ::unlink(created.c_str());
        return result;
    }
    const int raw = fd.get();
    result.source = std::make_unique<ControlReader>(raw, std::move(fd), std::move(created));
    return result;
}

ControlReader::ControlReader(int fd, UniqueFd owned, std::filesystem::path created)
    : fd_(fd), owned_(std::move(owned)), created_(std::move(created)),
      notifier_(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read))
{
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readable(); });
}

ControlReader::~ControlReader()
{
    notifier_.reset();
    if (!created_.empty()) ::unlink(created_.c_str());
}

void ControlReader::readable()
{
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        // End of standard input (or a background job's EIO): stop listening.
        notifier_->setEnabled(false);
        return;
    }
    splitter_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), [this](std::string_view line) {
        if (on_line) on_line(line);
    });
}

}  // namespace vprinter
