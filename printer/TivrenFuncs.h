/*
 * TivrenFuncs.h - the TIVREN POS printer function library.
 *
 * Twenty operations that drive an ESC/POS thermal receipt printer over a
 * serial line, a parallel or USB-printer device, a raw TCP printer port or a
 * file. The same declarations serve the library and every program that
 * calls it; the header compiles as C99 and as C++.
 *
 * Texts are null-terminated 8-bit strings in GBK (code page 936); every number
 * is a 32-bit signed integer. The library holds one current port: POS_Open
 * opens it and every other operation acts on it. What each operation sends to
 * the printer, and what each argument means, is tabled in tivren/README.md.
 *
 * Results: POS_Open returns POS_OPEN_FAILED (-1) or a non-negative value, the
 * port then being open (POS_SUCCESS, or POS_OPENED_PREVIOUS_JOB_CUT); every
 * other operation returns POS_SUCCESS (1001) or one of the POS_ERR_ codes. An
 * operation that fails on its arguments sends nothing. A write that fails or
 * times out leaves a command cut short in the printer, so the port is marked
 * failed: every later printing call returns that code at once, without
 * touching the device, until POS_Close or POS_Open. Nothing aborts and every
 * wait on the device is bounded (see README for the bounds).
 *
 * Thread safety: the calls are serialised by one internal lock, so they may be
 * made from any thread, but the library holds a single port for the whole
 * process and interleaving two threads' receipts interleaves their bytes.
 */
#ifndef TIVREN_FUNCS_H
#define TIVREN_FUNCS_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(TIVREN_BUILDING_LIBRARY)
#define TIVREN_API __declspec(dllexport)
#else
#define TIVREN_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TIVREN_API __attribute__((visibility("default")))
#else
#define TIVREN_API
#endif

/* Windows callers, 32-bit ones above all, expect the callee to pop its
   arguments; elsewhere the platform's own convention. */
#if defined(_WIN32)
#define TIVREN_CALL __stdcall
#else
#define TIVREN_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define POS_OPEN_FAILED (-1) /* POS_Open: the port could not be opened        */
#define POS_SUCCESS 1001     /* done; for POS_RTQueryStatus the byte is valid */
/* POS_Open only: the new port is open, but the port open before could not
   send the end of its job when it was closed (its POS_Close would have
   returned 1004 or 1005): that receipt is cut short. */
#define POS_OPENED_PREVIOUS_JOB_CUT 1010
#define POS_ERR_NOT_OPEN 1002     /* no port is open                               */
#define POS_ERR_BAD_ARGUMENT 1003 /* an argument is out of range or null; nothing sent */
#define POS_ERR_WRITE 1004        /* the device refused the bytes or went away     */
/* The device took no byte within the write bound, or POS_Close gave up on the
   printer taking the job: the receipt is incomplete, yet what the printer
   already took may still print (README: After 1005). */
#define POS_ERR_TIMEOUT 1005
#define POS_ERR_FILE 1006   /* a bitmap file is missing or unreadable        */
#define POS_ERR_BITMAP 1007 /* a bitmap is corrupt, unsupported or too large */
#define POS_ERR_NO_ANSWER                                                                                    \
    1008                      /* the printer did not answer a status query,
                                        or the port cannot be read                   */
#define POS_ERR_INTERNAL 1009 /* out of memory or another internal failure     */

/* Bits of the status byte filled by POS_RTQueryStatus. */
#define POS_STATUS_DRAWER_CLOSED 0x01
#define POS_STATUS_OFFLINE 0x02
#define POS_STATUS_COVER_OPEN 0x04
#define POS_STATUS_PRINTER_ERROR 0x10
#define POS_STATUS_CUTTER_ERROR 0x20
#define POS_STATUS_PAPER_NEAR_END 0x40
#define POS_STATUS_PAPER_OUT 0x80

/* Style flags of POS_S_TextOut and POS_PL_TextOut (combine with |). */
#define POS_FONT_STYLE_NORMAL 0x0000
#define POS_FONT_STYLE_BOLD 0x0008
#define POS_FONT_STYLE_UNDERLINE 0x0080       /* one-dot underline */
#define POS_FONT_STYLE_THICK_UNDERLINE 0x0100 /* two-dot underline */
#define POS_FONT_STYLE_UPSIDEDOWN 0x0200
#define POS_FONT_STYLE_REVERSE 0x0400 /* white on black */
#define POS_FONT_STYLE_CLOCKWISE_90 0x1000

/* Fonts: bit 0 selects font B (9x17) for single-byte characters instead of
   font A (12x24); bit 1 turns on GBK double-byte characters (24x24). */
#define POS_FONT_A 0
#define POS_FONT_B 1
#define POS_FONT_GBK_A 2
#define POS_FONT_GBK_B 3

#define POS_BARCODE_CODE128 73

/* Port. name: "LPT1", "COM1", "COM2", ... or a device path starting with '/'.
   For a serial port: baud rate (a standard rate), data bits (5-8), parity
   (0 none, 1 odd, 2 even), stop bits (0 one, 2 two), flow control (0 none,
   1 XON/XOFF, 2 RTS/CTS). Baud 0 gives no serial settings: a serial line is
   made raw and keeps its speed and framing, without flow control. The serial
   settings are ignored for other ports. */
TIVREN_API int32_t TIVREN_CALL POS_Open(const char* name, int32_t baud, int32_t data_bits, int32_t parity,
                                        int32_t stop_bits, int32_t flow_control);
TIVREN_API int32_t TIVREN_CALL POS_Close(void);
TIVREN_API int32_t TIVREN_CALL POS_RTQueryStatus(unsigned char* status);

/* Settings. */
TIVREN_API int32_t TIVREN_CALL POS_SetMode(int32_t mode);
TIVREN_API int32_t TIVREN_CALL POS_SetMotionUnit(int32_t horizontal, int32_t vertical);
TIVREN_API int32_t TIVREN_CALL POS_SetRightSpacing(int32_t spacing);
TIVREN_API int32_t TIVREN_CALL POS_SetLineSpacing(int32_t spacing);
TIVREN_API int32_t TIVREN_CALL POS_FeedLine(void);
TIVREN_API int32_t TIVREN_CALL POS_CutPaper(int32_t mode, int32_t feed);

/* Bitmaps. */
TIVREN_API int32_t TIVREN_CALL POS_PreDownloadBmpsToFlash(const char* const* files, int32_t count,
                                                          int32_t conversion);
TIVREN_API int32_t TIVREN_CALL POS_PreDownloadBmpToRAM(const char* file, int32_t image);

/* Standard mode. */
TIVREN_API int32_t TIVREN_CALL POS_S_TextOut(const char* text, int32_t x, int32_t width_scale,
                                             int32_t height_scale, int32_t font, int32_t style);
TIVREN_API int32_t TIVREN_CALL POS_S_SetBarcode(const char* data, int32_t x, int32_t type,
                                                int32_t module_width, int32_t height, int32_t hri_font,
                                                int32_t hri_position, int32_t length);
TIVREN_API int32_t TIVREN_CALL POS_S_PrintBmpInFlash(int32_t image, int32_t x, int32_t scale);

/* Page mode. */
TIVREN_API int32_t TIVREN_CALL POS_PL_SetArea(int32_t left, int32_t top, int32_t width, int32_t height,
                                              int32_t direction);
TIVREN_API int32_t TIVREN_CALL POS_PL_Clear(void);
TIVREN_API int32_t TIVREN_CALL POS_PL_TextOut(const char* text, int32_t x, int32_t y, int32_t width_scale,
                                              int32_t height_scale, int32_t font, int32_t style);
TIVREN_API int32_t TIVREN_CALL POS_PL_SetBarcode(const char* data, int32_t x, int32_t y, int32_t type,
                                                 int32_t module_width, int32_t height, int32_t hri_font,
                                                 int32_t hri_position, int32_t length);
TIVREN_API int32_t TIVREN_CALL POS_PL_PrintBmpInRAM(int32_t image, int32_t x, int32_t y, int32_t scale);
TIVREN_API int32_t TIVREN_CALL POS_PL_Print(void);

#ifdef __cplusplus
}
#endif

#endif /* TIVREN_FUNCS_H */
