#!/usr/bin/env python3
"""The receipt of receipt.c, through ctypes: a title, a Chinese line, a Code 128
barcode, the printer's status, a cut; every call's result is checked.

    python3 receipt.py            # prints on LPT1
    python3 receipt.py KITCHEN    # or on any port name

The library is loaded by its soname, as the dynamic linker finds it (installed
system-wide, or with LD_LIBRARY_PATH)."""
import ctypes
import sys

POS_OPEN_FAILED = -1
POS_SUCCESS = 1001
POS_ERR_NO_ANSWER = 1008
POS_FONT_A = 0
POS_FONT_GBK_A = 2
POS_FONT_STYLE_NORMAL = 0x0000
POS_FONT_STYLE_BOLD = 0x0008
POS_BARCODE_CODE128 = 73
POS_STATUS_COVER_OPEN = 0x04
POS_STATUS_PAPER_OUT = 0x80

lib = ctypes.CDLL("libtivren.so.1")
i32 = ctypes.c_int32
# Every operation takes and returns 32-bit integers; texts are bytes (GBK).
for name, args in {
    "POS_Open": [ctypes.c_char_p, i32, i32, i32, i32, i32],
    "POS_Close": [],
    "POS_RTQueryStatus": [ctypes.POINTER(ctypes.c_ubyte)],
    "POS_FeedLine": [],
    "POS_CutPaper": [i32, i32],
    "POS_S_TextOut": [ctypes.c_char_p, i32, i32, i32, i32, i32],
    "POS_S_SetBarcode": [ctypes.c_char_p, i32, i32, i32, i32, i32, i32, i32],
}.items():
    function = getattr(lib, name)
    function.argtypes = args
    function.restype = i32


class Failed(Exception):
    pass


def ok(what, result):
    if result != POS_SUCCESS:
        raise Failed(f"{what} failed with {result}")


def main():
    port = sys.argv[1] if len(sys.argv) > 1 else "LPT1"
    thanks = "谢谢惠顾".encode("gbk")  # "thank you"
    code = b"{BTIVREN-0001"  # {B: Code 128 set B

    # Baud 0: no serial settings; a serial line keeps the speed it has.
    if lib.POS_Open(port.encode(), 0, 0, 0, 0, 0) == POS_OPEN_FAILED:
        print(f"receipt: cannot open {port} (TIVREN_DEBUG=1 says why)", file=sys.stderr)
        return 1
    printed = True
    try:
        ok("title", lib.POS_S_TextOut(b"TIVREN RECEIPT", 0, 2, 2, POS_FONT_A, POS_FONT_STYLE_BOLD))
        ok("feed", lib.POS_FeedLine())
        ok("item", lib.POS_S_TextOut(b"1 x coffee        3.50", 0, 1, 1, POS_FONT_A, POS_FONT_STYLE_NORMAL))
        ok("feed", lib.POS_FeedLine())
        ok("chinese", lib.POS_S_TextOut(thanks, 0, 1, 1, POS_FONT_GBK_A, POS_FONT_STYLE_NORMAL))
        ok("feed", lib.POS_FeedLine())
        ok("barcode", lib.POS_S_SetBarcode(code, 40, POS_BARCODE_CODE128, 2, 80, 0, 2, len(code)))
        ok("feed", lib.POS_FeedLine())

        # Ports that carry bytes one way only answer POS_ERR_NO_ANSWER.
        status = ctypes.c_ubyte(0)
        result = lib.POS_RTQueryStatus(ctypes.byref(status))
        if result == POS_SUCCESS:
            notes = ("paper out" if status.value & POS_STATUS_PAPER_OUT else "",
                     "cover open" if status.value & POS_STATUS_COVER_OPEN else "")
            print(f"status 0x{status.value:02x}" + "".join(" " + n for n in notes if n))
        elif result == POS_ERR_NO_ANSWER:
            print("status unknown: the printer did not answer")
        else:
            ok("status", result)
        ok("cut", lib.POS_CutPaper(0, 0))
    except Failed as failure:
        print(f"receipt: {failure}", file=sys.stderr)
        printed = False
    # Close even after a failure; its own result says whether the last bytes left.
    result = lib.POS_Close()
    if result != POS_SUCCESS:
        print(f"receipt: close failed with {result}", file=sys.stderr)
        printed = False
    return 0 if printed else 2


if __name__ == "__main__":
    sys.exit(main())
