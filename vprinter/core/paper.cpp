#include "core/paper.h"

#include "core/caps.h"

#include <algorithm>
#include <string>

namespace vprinter {

Paper::Paper(int width, int max_rows, int max_mm, bool tears_off, Warnings& warn,
             const std::function<void(const Raster&)>& on_receipt)
    : max_rows_(std::clamp(max_rows, 0, limits::kReceiptMaxDots)), max_mm_(max_mm), tears_off_(tears_off),
      warn_(warn), on_receipt_(on_receipt)
{
    reset(roll_, width, 0);
}

Paper::~Paper() { release_dots(roll_); }

int Paper::start_rows(int rows)
{
    if (tears_off_ && roll_.height > 0 && roll_.height + rows > max_rows_) {
        warn_(WarningCode::PaperTornOff,
              "no cutter: " + std::to_string(max_mm_) + " mm of paper torn off as one receipt");
        if (recorder) recorder->set_end("torn-off");
        deliver();
    }
    return roll_.height;
}

int Paper::grow(int rows)
{
    if (rows <= 0) return 0;
    start_rows(rows);
    const int room = max_rows_ - roll_.height;
    const int add = overflowed_ ? 0 : std::clamp(rows, 0, std::max(0, room));
    if (!overflowed_ && add < rows) {
        warn_(WarningCode::ReceiptTooLong, "receipt longer than " + std::to_string(max_rows_) + " dots (" +
                                               std::to_string(max_mm_) +
                                               " mm); output dropped until the next cut");
        overflowed_ = true;
    }
    // The whole roll at once: growing it row by row would copy it at every doubling.
    if (add > 0)
        reserve_dots(roll_, static_cast<std::size_t>(max_rows_) * static_cast<std::size_t>(roll_.width));
    add_rows(roll_, add);
    return add;
}

void Paper::feed(int dots)
{
    if (dots > limits::kFeedMaxDots) {
        warn_(WarningCode::FeedTooLong, "paper feed of " + std::to_string(dots) + " dots cut to " +
                                            std::to_string(limits::kFeedMaxDots));
        dots = limits::kFeedMaxDots;
    }
    grow(dots);
}

void Paper::deliver_last()
{
    if (cut_ && blank(roll_)) reset(roll_, roll_.width, 0);
    if (recorder) recorder->set_end("end-of-input");
    deliver();
}

void Paper::deliver()
{
    if (roll_.height > 0) {
        cut_ = true;
        if (recorder) recorder->finish(roll_);
        if (on_receipt_) on_receipt_(roll_);
        if (recorder) recorder->next_receipt();
    }
    reset(roll_, roll_.width, 0);
    overflowed_ = false;
    warn_.new_receipt();
}

}  // namespace vprinter
