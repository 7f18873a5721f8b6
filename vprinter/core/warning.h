// What the engine reports when input is clipped, dropped or skipped.
#pragma once

#include <string>

namespace vprinter {

enum class WarningCode {
    TooManyWarnings,     // the rest of this receipt's warnings are suppressed
    UnknownCommand,      // skipped as two bytes
    InvalidParameters,   // a command with out-of-range parameters, skipped
    NotSupported,        // a valid command this printer does not print, skipped
    CommandTooLong,      // skipped by its declared length as it streams past
    ImageClipped,        // part of an image or barcode falls outside the print area
    ImageTooLarge,       // an image definition over the caps, skipped
    NoSuchImage,         // a print of an image never defined
    GraphicsMemoryFull,  // a keyed graphic over the store's caps, skipped
    FlashNotSaved,       // the state folder could not be written
    FlashWritten,        // a command wrote the flash (NV) memory, which wears with each write
    NotInPageMode,       // a command printers ignore in page mode
    InvalidBarcodeData,  // a barcode's data is not a valid symbol
    BarcodeTooLong,      // GS k data without a NUL within 255 bytes
    BarcodeTooWide,      // a barcode wider than the print area, not printed
    PageAreaIgnored,     // ESC W with an area that cannot be used
    PageAreaClipped,     // ESC W with an area larger than the paper or the page cap
    ReceiptTooLong,      // output dropped until the next cut
    FeedTooLong,         // a feed cut to the cap
    SenderGone,          // the sender left inside a command
    InputEndedInCommand,
    InputEndedInPageMode,
    InputEndedInLine,
    SymbolNoData,          // a 2D symbol printed with no data stored
    SymbolDataDoesNotFit,  // a 2D symbol's data does not fit the symbol as set, not printed
    SymbolSubstituted,     // a 2D symbol printed in the nearest form this printer has
    UnprintableCharacter,  // a byte with no character in the page, or none in the font: a box
    NoCutter,              // a cut on a printer without an autocutter: not cut
    PaperTornOff,          // a printer without cutter filled the longest receipt, delivered as it is
    FlashNotLoaded,        // a file in the state folder could not be read at start; the others were loaded
};

struct Warning {
    WarningCode code;
    std::string text;  // one line for people

    // Handlers written for text alone keep working.
    operator const std::string&() const { return text; }
};

}  // namespace vprinter
