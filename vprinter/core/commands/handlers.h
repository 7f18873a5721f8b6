// The command handlers the command table points to, by the file that holds
// them, and how the engine takes the lengths escpos/command_length.h tells.
#pragma once

#include "core/framer.h"

#include <escpos/command.h>
#include <escpos/command_length.h>

#include <cstdint>

namespace vprinter {

struct Engine;

// a little-endian 16-bit parameter
inline int u16(std::uint8_t lo, std::uint8_t hi) { return lo | hi << 8; }

namespace handlers {

// interpret.cpp: a command of the length its rule tells; one too long to
// keep is dropped, an unknown form skipped, each with a warning.
Step by_rule(Engine&, const escpos::Command&, Bytes, const escpos::Length&);

// modes.cpp: modes and values
void right_spacing(Engine&, Bytes);
void print_mode(Engine&, Bytes);
void underline(Engine&, Bytes);
void default_line_spacing(Engine&, Bytes);
void line_spacing(Engine&, Bytes);
void tab_stops(Engine&, Bytes);
void emphasis(Engine&, Bytes);
void double_strike(Engine&, Bytes);
void font(Engine&, Bytes);
void rotate(Engine&, Bytes);
void justify(Engine&, Bytes);
void upside_down(Engine&, Bytes);
void cjk_print_mode(Engine&, Bytes);
void cjk_on(Engine&, Bytes);
void cjk_off(Engine&, Bytes);
void cjk_underline(Engine&, Bytes);
void cjk_quadruple(Engine&, Bytes);
void cjk_spacing(Engine&, Bytes);
void character_size(Engine&, Bytes);
void reverse(Engine&, Bytes);
void hri_position(Engine&, Bytes);
void left_margin(Engine&, Bytes);
void motion_units(Engine&, Bytes);
void print_width(Engine&, Bytes);
void hri_font(Engine&, Bytes);
void bar_height(Engine&, Bytes);
void bar_module(Engine&, Bytes);

// layout.cpp: lines, positions, page mode and the cut
void line_feed(Engine&, Bytes);
void horizontal_tab(Engine&, Bytes);
void form_feed(Engine&, Bytes);
void cancel(Engine&, Bytes);
void print_page(Engine&, Bytes);
void absolute_x(Engine&, Bytes);
void relative_x(Engine&, Bytes);
void feed_dots(Engine&, Bytes);
void feed_lines(Engine&, Bytes);
void page_mode(Engine&, Bytes);
void standard_mode(Engine&, Bytes);
void direction(Engine&, Bytes);
void page_area(Engine&, Bytes);
void initialize(Engine&, Bytes);
void cut(Engine&, Bytes);
void cut_after_feed(Engine&, Bytes);
void feed_lines_back(Engine&, Bytes);
void absolute_y(Engine&, Bytes);
void relative_y(Engine&, Bytes);

// images.cpp
void bit_image(Engine&, Bytes);
Step raster_image_length(Engine&, Bytes, const escpos::Length&);
void raster_image(Engine&, Bytes);
void define_bit_image(Engine&, Bytes);
void print_bit_image(Engine&, Bytes);
void print_nv_image(Engine&, Bytes);
Step define_nv_images_length(Engine&, Bytes, const escpos::Length&);
void define_nv_images(Engine&, Bytes);
void graphics(Engine&, Bytes);
Step long_graphics_length(Engine&, Bytes, const escpos::Length&);
void long_graphics(Engine&, Bytes);

// barcode.cpp
Step barcode_length(Engine&, Bytes, const escpos::Length&);
void barcode(Engine&, Bytes);

// characters.cpp: character tables
void code_page(Engine&, Bytes);
void international_set(Engine&, Bytes);
void fs_functions(Engine&, Bytes);
void user_characters(Engine&, Bytes);
void user_character_set(Engine&, Bytes);
void cancel_user_character(Engine&, Bytes);

// status.cpp: status requests answered in order
void transmit_status(Engine&, Bytes);
void automatic_status_back(Engine&, Bytes);
void transmit_printer_id(Engine&, Bytes);
void transmit_peripheral_status(Engine&, Bytes);
// DLE EOT n, DLE ENQ n and DLE DC4 fn, acted on by the program from the raw
// stream: warned when this printer ignores them.
void realtime_status(Engine&, Bytes);
void realtime_request(Engine&, Bytes);
void realtime_command(Engine&, Bytes);
void transmit_paper_status(Engine&, Bytes);

// matrix.cpp: GS ( functions, GS ( k among them; GS Z and ESC Z
void parenthesis_functions(Engine&, Bytes);
void select_one_command_symbology(Engine&, Bytes);
void one_command_symbol(Engine&, Bytes);

// skipped.cpp: commands accepted but not printed
void user_double_byte_character(Engine&, Bytes);

// text.cpp: printable bytes
Step text(Engine&, Bytes);

}  // namespace handlers
}  // namespace vprinter
