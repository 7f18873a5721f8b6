// A pseudo-terminal whose every open is served in turn.
#pragma once

#include "fd.h"
#include "opened.h"
#include "source/session.h"
#include "source/source.h"

#include <QSocketNotifier>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>

namespace vprinter {

class PtySource : public Source {
public:
    // link: a symlink to make to the slave (empty: none).
    static Opened<PtySource> open(Session& session, const std::filesystem::path& link);

    PtySource(Session& session, UniqueFd master, std::string slave_path, std::filesystem::path link);
    ~PtySource() override;
    PtySource(const PtySource&) = delete;
    PtySource& operator=(const PtySource&) = delete;

    const std::string& slave_path() const { return slave_path_; }
    // The lock file beside a link: LINK.lock.
    static std::filesystem::path lock_path(const std::filesystem::path& link)
    {
        return link.string() + ".lock";
    }
    std::string address() const override { return slave_path_; }
    std::string title() const override { return slave_path_; }

    void send(std::span<const std::uint8_t> bytes) override;
    void set_paused(bool paused) override;
    bool serial_flow_control() const override { return true; }
    void read_now() override;

private:
    void readable();
    void client_gone();
    void check_for_client();

    Session& session_;
    UniqueFd master_;
    std::string slave_path_;
    std::filesystem::path link_;
    std::unique_ptr<QSocketNotifier> notifier_;
    // While nobody has the slave open: woken by the slave's opens, with a
    // slow look now and then in case those notifications are unavailable.
    UniqueFd opens_;
    std::unique_ptr<QSocketNotifier> opens_notifier_;
    QTimer waiting_;
    bool paused_ = false;
    bool waiting_for_client_ = false;
    bool send_failed_ = false;
    // Held while serving the link (see lock_path).
    UniqueFd lock_;
};

}  // namespace vprinter
