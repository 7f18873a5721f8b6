#include "escpos/status.h"

namespace escpos::status {
namespace {

constexpr Bit kBits[] = {
    {Request::Printer, printer::kDrawerPinHigh, "drawer kick connector pin 3 high"},
    {Request::Printer, printer::kOffline, "offline"},
    {Request::OfflineCause, offline::kCoverOpen, "cover open"},
    {Request::OfflineCause, offline::kFeedButton, "paper fed by the feed button"},
    {Request::OfflineCause, offline::kPaperEndStop, "printing stopped at the paper end"},
    {Request::OfflineCause, offline::kErrorOccurred, "error"},
    {Request::ErrorCause, error::kMechanical, "mechanical error"},
    {Request::ErrorCause, error::kAutocutter, "autocutter error"},
    {Request::ErrorCause, error::kUnrecoverable, "unrecoverable error"},
    {Request::ErrorCause, error::kAutoRecoverable, "auto-recoverable error"},
    {Request::RollPaper, paper::kNearEnd, "roll paper near its end"},
    {Request::RollPaper, paper::kEnd, "roll paper end"},
};

}  // namespace

std::span<const Bit> bits() { return kBits; }

}  // namespace escpos::status
