// cups:QUEUE — a CUPS queue (a USB printer the system has handed to CUPS, for
// one), fed one raw job from open to close: the scheduler prints a job whole,
// so no other application's job can land inside a receipt. The receipt prints
// once the port is closed; a port that fails, or a process that dies, leaves
// an unfinished job that the scheduler never prints.
#include "debug_log.h"
#include "port_open.h"

#include <cups/cups.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>
#include <string>

namespace tivren {
namespace {

constexpr const char* kJobTitle = "TIVREN receipt";

// libcups writes to its socket without MSG_NOSIGNAL: a scheduler that went
// away would raise SIGPIPE. Held off for the call, and one the call caused is
// consumed, as for the library's other writes.
class NoSigpipe {
public:
    NoSigpipe()
    {
        sigemptyset(&pipe_only_);
        sigaddset(&pipe_only_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_only_, &old_);
    }
    ~NoSigpipe()
    {
        sigset_t now;
        sigpending(&now);
        int sig = 0;
        if (!was_pending_ && sigismember(&now, SIGPIPE) == 1) sigwait(&pipe_only_, &sig);
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    NoSigpipe(const NoSigpipe&) = delete;
    NoSigpipe& operator=(const NoSigpipe&) = delete;

private:
    sigset_t pipe_only_{}, old_{};
    bool was_pending_ = false;
};

struct HttpClose {
    void operator()(http_t* h) const { httpClose(h); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

// A connection to the scheduler CUPS clients use (CUPS_SERVER, client.conf,
// the local socket), whose every wait ends after `bound`.
class Scheduler {
public:
    Http connect(milliseconds bound)
    {
        timed_out_ = false;
        Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                               static_cast<int>(bound.count()), nullptr));
        if (http) set_bound(http.get(), bound);
        return http;
    }
    void set_bound(http_t* http, milliseconds bound)
    {
        timed_out_ = false;
        httpSetTimeout(http, static_cast<double>(bound.count()) / 1000.0, &Scheduler::give_up, this);
    }
    bool timed_out() const { return timed_out_; }

private:
    // Called when a wait reaches the bound: 0 ends the wait with a failure.
    static int give_up(http_t*, void* self)
    {
        static_cast<Scheduler*>(self)->timed_out_ = true;
        return 0;
    }
    bool timed_out_ = false;
};

// Asks, on a fresh connection, for a job to be cancelled, so the scheduler
// neither prints nor keeps it.
void cancel_job(Scheduler& scheduler, const std::string& queue, int job, const std::string& target)
{
    Http http = scheduler.connect(kConnectBound);
    if (!http || cupsCancelJob2(http.get(), queue.c_str(), job, 0) != IPP_STATUS_OK)
        debug_failure("cancel", target, http ? cupsLastErrorString() : "cannot reach the scheduler");
}

// Create-Job on this connection. (cupsCreateJob first looks the queue up on
// a connection of its own, whose waits our bound does not reach.)
int create_job(http_t* http, const std::string& queue)
{
    char uri[HTTP_MAX_URI];
    const std::string resource = "/printers/" + queue;
    httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                    resource.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, kJobTitle);
    ipp_t* response = cupsDoRequest(http, request, resource.c_str());  // takes the request
    int job = 0;
    if (cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE)
        if (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER))
            job = ippGetInteger(id, 0);
    ippDelete(response);
    return job;
}

class CupsTransport final : public Transport {
public:
    CupsTransport(std::string queue, Http http, int job, std::unique_ptr<Scheduler> scheduler)
        : queue_(std::move(queue)), http_(std::move(http)), job_(job), scheduler_(std::move(scheduler))
    {}
    ~CupsTransport() override
    {
        if (inherited())
            let_go();
        else if (http_)
            cancel();
    }

    Written write(std::span<const std::uint8_t> bytes, milliseconds stall_bound) override
    {
        if (inherited()) {
            debug_failure("write", target(), "the job belongs to the process that opened the port");
            let_go();
        }
        if (!http_) return {Code::WriteFailed, 0, EPIPE};
        NoSigpipe guard;
        scheduler_->set_bound(http_.get(), stall_bound);
        if (cupsWriteRequestData(http_.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size()) ==
            HTTP_STATUS_CONTINUE) {
            written_ += bytes.size();
            return {Code::Success, bytes.size()};
        }
        const bool late = scheduler_->timed_out();
        debug_failure("write", target(), late ? "the scheduler took nothing in time" : cupsLastErrorString());
        // What part of the call reached the job is unknown; the job is cancelled
        // when the port fails, so none of it prints.
        return {late ? Code::Timeout : Code::WriteFailed, 0, late ? ETIMEDOUT : EPIPE};
    }
    // The job holds a command cut short: it must never print. Cancelled
    // whole, it leaves the printer nothing to complete.
    std::size_t discard_output() override
    {
        if (inherited())
            let_go();
        else if (http_)
            cancel();
        return 0;
    }
    std::optional<std::size_t> dropped_by_drain() const override { return 0; }  // the job is cancelled whole
    // The scheduler sends the job when the port closes, at a pace set by the
    // printer's own flow control; waiting here would change nothing.
    void wait_while_busy(milliseconds) override {}

    // The queue carries bytes one way only.
    bool readable() const override { return false; }
    void discard_input() override {}
    Outcome<std::uint8_t> read_byte(Clock::time_point) override { return Code::NoAnswer; }

    // Ends the document, and with it the job, which the scheduler then prints.
    // A job with nothing in it would be refused ("No file in print request"):
    // nothing was printed, so nothing failed, and it is cancelled.
    Code drain(milliseconds bound) override
    {
        if (inherited()) {
            let_go();
            return Code::Success;
        }
        if (!http_) return Code::WriteFailed;
        NoSigpipe guard;
        if (written_ == 0) {
            http_.reset();
            cancel_job(*scheduler_, queue_, job_, target());
            return Code::Success;
        }
        scheduler_->set_bound(http_.get(), bound);
        const ipp_status_t status = cupsFinishDocument(http_.get(), queue_.c_str());
        // After a wait that timed out, the status is that of the request before.
        const bool late = scheduler_->timed_out();
        if (!late && status <= IPP_STATUS_OK_EVENTS_COMPLETE) {
            http_.reset();
            return Code::Success;
        }
        debug_failure("close", target(),
                      late ? "no answer from the scheduler in time; the job is cancelled"
                           : std::string("the scheduler refused the job: ") + cupsLastErrorString());
        cancel();
        return late ? Code::Timeout : Code::WriteFailed;
    }

private:
    std::string target() const { return "cups:" + queue_ + " job " + std::to_string(job_); }

    // Drops the connection in the middle of the document, then cancels the job.
    void cancel()
    {
        NoSigpipe guard;
        http_.reset();
        cancel_job(*scheduler_, queue_, job_, target());
    }

    // A child the process forked shares its connection: what the child wrote
    // or closed there would land in, or end, the parent's job. The child lets
    // go of its copy without a word to the scheduler.
    bool inherited() const { return ::getpid() != owner_; }
    void let_go()
    {
        if (!http_) return;
        // An encrypted connection's close would send the end of the session
        // down the shared socket; its memory is left to the child's exit.
        if (httpIsEncrypted(http_.get()))
            static_cast<void>(http_.release());
        else
            http_.reset();
    }

    std::string queue_;
    Http http_;  // the open Send-Document request; null once finished or cancelled
    int job_;
    std::unique_ptr<Scheduler> scheduler_;
    std::size_t written_ = 0;
    pid_t owner_ = ::getpid();
};

}  // namespace

// On Linux a printer queue is a CUPS queue: cups:QUEUE.
TransportPtr open_printer(const std::string& queue)
{
    NoSigpipe guard;
    auto scheduler = std::make_unique<Scheduler>();
    const std::string target = "cups:" + queue;
    Http http = scheduler->connect(kConnectBound);
    if (!http) {
        debug_failure("open", target, std::string("cannot reach the scheduler at ") + cupsServer());
        return nullptr;
    }
    const int job = create_job(http.get(), queue);
    if (job <= 0) {
        debug_failure("open", target,
                      scheduler->timed_out() ? "no answer from the scheduler in time"
                                             : cupsLastErrorString());
        return nullptr;
    }
    // Raw: the scheduler runs no filter, the printer gets the bytes as sent.
    if (cupsStartDocument(http.get(), queue.c_str(), job, kJobTitle, CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
        debug_failure("open", target, cupsLastErrorString());
        http.reset();
        cancel_job(*scheduler, queue, job, target);
        return nullptr;
    }
    return std::make_unique<CupsTransport>(queue, std::move(http), job, std::move(scheduler));
}

}  // namespace tivren
