#include "control/control.h"
#include "common/text.h"
#include "options.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vprinter {
namespace {

using tivren::common::trim;

}  // namespace

std::string control_words(std::string_view line)
{
    std::string words(trim(line.substr(0, line.find('#'))));
    for (char& c : words)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return words;
}

ControlOutcome apply_control_line(std::string_view original, PrinterState& state)
{
    const std::string words = control_words(original);
    const std::string_view line = words;
    if (line.empty()) return {ControlAction::changed, {}};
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
    return {ControlAction::error, "control: unknown command: " + std::string(trim(original).substr(0, 64))};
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

namespace {

bool is_command(std::string_view text)
{
    PrinterState scratch;
    return !trim(text).empty() && apply_control_line(text, scratch).action != ControlAction::error;
}

// text as a run of whole commands, or nothing.
bool split_commands(std::string_view text, std::vector<std::string_view>& pieces)
{
    if (is_command(text)) {
        pieces.push_back(text);
        return true;
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (!is_command(text.substr(0, i))) continue;
        pieces.push_back(text.substr(0, i));
        if (split_commands(text.substr(i), pieces)) return true;
        pieces.pop_back();
    }
    return false;
}

}  // namespace

std::vector<std::string_view> split_joined_commands(std::string_view line)
{
    std::vector<std::string_view> pieces;
    if (is_command(line) || !split_commands(line, pieces)) return {line};
    return pieces;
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
                if (on_overlong) on_overlong();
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

void LineSplitter::end_of_input(const std::function<void(std::string_view)>& on_line)
{
    if (!overlong_ && !partial_.empty()) on_line(partial_);
    partial_.clear();
    overlong_ = false;
}

std::unique_ptr<ControlReader> ControlReader::standard_input()
{
    return std::make_unique<ControlReader>(STDIN_FILENO, UniqueFd{}, std::filesystem::path{}, false);
}

Opened<ControlReader> ControlReader::fifo(const std::filesystem::path& path)
{
    Opened<ControlReader> result;
    bool created = false;
    if (::mkfifo(path.c_str(), 0600) == 0) {
        created = true;
    } else if (errno != EEXIST) {
        result.error = "cannot create FIFO " + path.string() + ": " + std::strerror(errno);
        return result;
    }
    // Read-only, so that the last writer leaving shows as the end of its input.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const int open_error = errno;
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        result.error = "cannot open FIFO " + path.string() +
                       (fd.valid() ? ": not a FIFO" : ": " + std::string(std::strerror(open_error)));
        if (created) ::unlink(path.c_str());
        return result;
    }
    const int raw = fd.get();
    result.source = std::make_unique<ControlReader>(raw, std::move(fd), path, created);
    return result;
}

ControlReader::ControlReader(int fd, UniqueFd owned, std::filesystem::path path, bool created)
    : fd_(fd), owned_(std::move(owned)), path_(std::move(path)), created_(created)
{
    splitter_.on_overlong = [this] {
        if (on_warning)
            on_warning("control: a line longer than " + std::to_string(LineSplitter::max_line) +
                       " bytes was dropped");
    };
    listen(fd_);
    if (path_.empty()) return;
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    // Unlinking or renaming the FIFO changes its link count or moves it.
    path_watch_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (path_watch_.valid() &&
        ::inotify_add_watch(path_watch_.get(), path_.c_str(),
                            IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_CLOSE_WRITE) >= 0) {
        path_notifier_ = std::make_unique<QSocketNotifier>(path_watch_.get(), QSocketNotifier::Read);
        QObject::connect(path_notifier_.get(), &QSocketNotifier::activated, [this] { path_events(); });
    }
}

ControlReader::~ControlReader()
{
    notifier_.reset();
    path_notifier_.reset();
    // Whatever now stands at the path (a new FIFO, a file) is someone else's.
    if (created_ && still_ours()) ::unlink(path_.c_str());
}

void ControlReader::listen(int fd)
{
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readable(); });
}

void ControlReader::path_events()
{
    alignas(inotify_event) char events[4096];
    bool writer_closed = false;
    for (;;) {
        const ssize_t n = ::read(path_watch_.get(), events, sizeof events);
        if (n <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->mask & IN_CLOSE_WRITE) writer_closed = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // A writer closed: everything it wrote is in the FIFO now, and a line it
    // left without a newline ends here, even while another writer holds the
    // FIFO open (which keeps the end of file from showing).
    if (writer_closed) {
        drain();
        splitter_.end_of_input([this](std::string_view line) { deliver(line); });
    }
    check_path();
}

// When the next writer wrote before this process could read the end of the
// previous one's unfinished line, the two arrive joined ("paper-out onstatus");
// that is taken apart again into the commands it is made of. Whether the
// writer's close was seen before the joined bytes were read is down to
// scheduling, so the line's shape alone decides.
void ControlReader::deliver(std::string_view line)
{
    if (!on_line) return;
    for (std::string_view piece : split_joined_commands(line)) on_line(piece);
}

bool ControlReader::still_ours() const
{
    struct stat st {};
    return ::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

void ControlReader::check_path()
{
    if (path_lost_ || still_ours()) return;
    path_lost_ = true;
    if (path_notifier_) path_notifier_->setEnabled(false);
    if (on_warning)
        on_warning("control: " + path_.string() +
                   " was removed or replaced; control lines now come only from standard input and from "
                   "writers that still hold it open");
}

// Reads what is there (standard input, which may block: one read); false at
// end of file or on an error.
bool ControlReader::drain()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            splitter_.feed(std::string_view(buffer, static_cast<std::size_t>(n)),
                           [this](std::string_view line) { deliver(line); });
            if (!owned_.valid()) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        last_read_ = n;
        return false;
    }
}

void ControlReader::readable()
{
    // A writer's close is queued before anything the next writer writes, so
    // looking at the closes first ends its unfinished line before the next
    // writer's bytes are read.
    if (path_notifier_) path_events();
    if (drain()) return;
    splitter_.end_of_input([this](std::string_view line) { deliver(line); });
    if (owned_.valid() && last_read_ == 0) {
        writers_gone();
        return;
    }
    // End of standard input (or a background job's EIO): stop listening.
    notifier_->setEnabled(false);
}

// The FIFO reports end of file, and hang-up for ever after, once its last
// writer has gone: a fresh read end of the same FIFO waits for the next one.
// Opened through our own descriptor, so it is the same FIFO even if the path
// has changed since.
void ControlReader::writers_gone()
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    UniqueFd fresh(::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fresh.valid()) {
        if (on_warning) on_warning("control: cannot reopen the FIFO: " + std::string(std::strerror(errno)));
        notifier_->setEnabled(false);
        return;
    }
    notifier_.reset();
    owned_ = std::move(fresh);
    fd_ = owned_.get();
    listen(fd_);
}

}  // namespace vprinter
