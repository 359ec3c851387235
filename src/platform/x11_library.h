#pragma once
// The X client libraries, opened at the first connection to a server: a run that never touches the
// desktop does not load them, nor the libraries they pull in. Calls read `Xcb().xcb_flush(c)`.
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <string>

#include "platform/lazy_library.h"

namespace pelk {

// clang-format off
#define PELK_XCB_FUNCTIONS(X) \
    X(xcb_connect) X(xcb_connection_has_error) X(xcb_disconnect) X(xcb_flush) X(xcb_generate_id) \
    X(xcb_get_file_descriptor) X(xcb_get_setup) X(xcb_setup_roots_iterator) X(xcb_screen_next) \
    X(xcb_setup_pixmap_formats_iterator) X(xcb_format_next) X(xcb_get_extension_data) X(xcb_request_check) \
    X(xcb_poll_for_event) X(xcb_wait_for_event) X(xcb_send_event) X(xcb_intern_atom) X(xcb_intern_atom_reply) \
    X(xcb_create_window) X(xcb_map_window) X(xcb_configure_window) X(xcb_change_property) \
    X(xcb_get_property) X(xcb_get_property_reply) X(xcb_get_property_value) X(xcb_get_property_value_length) \
    X(xcb_get_geometry) X(xcb_get_geometry_reply) X(xcb_get_window_attributes) \
    X(xcb_get_window_attributes_reply) X(xcb_query_tree) X(xcb_query_tree_reply) X(xcb_query_tree_children) \
    X(xcb_query_tree_children_length) X(xcb_translate_coordinates) X(xcb_translate_coordinates_reply) \
    X(xcb_query_pointer) X(xcb_query_pointer_reply) X(xcb_get_input_focus) X(xcb_get_input_focus_reply) \
    X(xcb_set_input_focus) X(xcb_get_image) X(xcb_get_image_reply) X(xcb_get_image_data) \
    X(xcb_get_image_data_length) X(xcb_get_keyboard_mapping) X(xcb_get_keyboard_mapping_reply) \
    X(xcb_get_keyboard_mapping_keysyms) X(xcb_get_keyboard_mapping_keysyms_length) \
    X(xcb_change_keyboard_mapping) X(xcb_get_modifier_mapping) X(xcb_get_modifier_mapping_reply) \
    X(xcb_get_modifier_mapping_keycodes) X(xcb_grab_key_checked) X(xcb_ungrab_key)
#define PELK_XCB_EWMH_FUNCTIONS(X) \
    X(xcb_ewmh_init_atoms) X(xcb_ewmh_init_atoms_replies) X(xcb_ewmh_get_active_window) \
    X(xcb_ewmh_get_client_list) X(xcb_ewmh_get_wm_desktop) X(xcb_ewmh_get_wm_pid) \
    X(xcb_ewmh_get_window_reply) X(xcb_ewmh_get_windows_reply) X(xcb_ewmh_get_windows_reply_wipe) \
    X(xcb_ewmh_get_cardinal_reply) X(xcb_ewmh_request_change_active_window) \
    X(xcb_ewmh_request_change_wm_state) X(xcb_ewmh_request_close_window) X(xcb_ewmh_request_moveresize_window)
#define PELK_XCB_TEST_FUNCTIONS(X) X(xcb_test_id) X(xcb_test_fake_input)
#define PELK_XCB_KEY_SYMBOLS_FUNCTIONS(X) \
    X(xcb_key_symbols_alloc) X(xcb_key_symbols_free) X(xcb_key_symbols_get_keycode) X(xcb_key_symbols_get_keysym)
#define PELK_XCB_RES_FUNCTIONS(X) \
    X(xcb_res_id) X(xcb_res_query_client_ids) X(xcb_res_query_client_ids_reply) \
    X(xcb_res_query_client_ids_ids_iterator) X(xcb_res_client_id_value_next) X(xcb_res_client_id_value_value) \
    X(xcb_res_client_id_value_value_length)
// clang-format on
PELK_LIBRARY_TABLE(XcbCore, PELK_XCB_FUNCTIONS);
PELK_LIBRARY_TABLE(XcbEwmh, PELK_XCB_EWMH_FUNCTIONS);
PELK_LIBRARY_TABLE(XcbTest, PELK_XCB_TEST_FUNCTIONS);
PELK_LIBRARY_TABLE(XcbKeySymbols, PELK_XCB_KEY_SYMBOLS_FUNCTIONS);
PELK_LIBRARY_TABLE(XcbRes, PELK_XCB_RES_FUNCTIONS);

// Every function the platform layer calls; an extension's id (xcb_test_id, xcb_res_id) is its address.
struct X11Functions : XcbCore, XcbEwmh, XcbTest, XcbKeySymbols, XcbRes {};

// Opens the libraries once per process; false with the reason when one of them or of their functions
// is missing.
bool X11LoadLibraries(std::string& error);
// The functions, once X11LoadLibraries succeeded (every connection is opened after it).
const X11Functions& Xcb();

}  // namespace pelk
