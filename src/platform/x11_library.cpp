/*
 * Loads the five X client libraries once per process and gathers their functions in one struct
 * that Xcb() hands out. The outcome and the failure text are kept, so later load calls repeat the
 * first result without trying again. Xcb() checks nothing itself and must be used after a
 * successful load.
 */
#include "platform/x11_library.h"

#include <mutex>

namespace pelk {

namespace {

X11Functions functions;
bool loaded = false;

template <typename Table>
bool LoadInto(LazyLibrary<Table>& library, std::string& failure) {
    const Table* table = library.Load();
    if (!table) {
        if (failure.empty()) failure = library.Failure();
        return false;
    }
    // Assigns just the base that belongs to this library; the other libraries' pointers stay as
    // they are.
    static_cast<Table&>(functions) = *table;
    return true;
}

}  // namespace

bool X11LoadLibraries(std::string& error) {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        static LazyLibrary<XcbCore> core("libxcb.so.1");
        static LazyLibrary<XcbEwmh> ewmh("libxcb-ewmh.so.2");
        static LazyLibrary<XcbTest> test("libxcb-xtest.so.0");
        static LazyLibrary<XcbKeySymbols> keySymbols("libxcb-keysyms.so.1");
        static LazyLibrary<XcbRes> res("libxcb-res.so.0");
        // Each one tried, so that the failure names the first library missing.
        loaded = LoadInto(core, failure) & LoadInto(ewmh, failure) & LoadInto(test, failure) &
                 LoadInto(keySymbols, failure) & LoadInto(res, failure);
    });
    if (!loaded) error = "The X client libraries cannot be loaded (" + failure + ").";
    return loaded;
}

const X11Functions& Xcb() {
    return functions;
}

}  // namespace pelk
