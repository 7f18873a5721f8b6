// The four sample receipts: fixed scripts of printer library calls.
#pragma once

// One flag a routine: set when that routine has downloaded its logos, so
// later runs print them without downloading again.
struct LogoDownloadFlags {
    bool DownloadedStandard80 = false;
    bool DownloadedStandard56 = false;
    bool DownloadedPage80 = false;
    bool DownloadedPage56 = false;
};

void PrintStandardSample80(LogoDownloadFlags& flags);
void PrintStandardSample56(LogoDownloadFlags& flags);
void PrintPageSample80(LogoDownloadFlags& flags);
void PrintPageSample56(LogoDownloadFlags& flags);
