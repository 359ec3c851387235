/*
 * Loads a shared library by name and checks the table of function pointers that Load() fills, once
 * with names the library exports and once with a name nothing defines, as well as the failure text
 * kept when there is no table.
 */
#include "platform/lazy_library.h"

#include <gtest/gtest.h>
#include <math.h>

// Declared for its type only: no library defines it.
extern "C" double pelk_test_no_such_function(double);

namespace pelk {
namespace {

#define MATH_FUNCTIONS(X) X(cosf) X(sqrtf)
PELK_LIBRARY_TABLE(MathApi, MATH_FUNCTIONS);

#define MISSING_FUNCTIONS(X) X(cosf) X(pelk_test_no_such_function)
PELK_LIBRARY_TABLE(MissingApi, MISSING_FUNCTIONS);

TEST(LazyLibraryTest, FillsEveryFunctionAndLoadsOnce) {
    LazyLibrary<MathApi> library("libm.so.6");
    const MathApi* math = library.Load();
    ASSERT_NE(math, nullptr) << library.Failure();
    EXPECT_EQ(math->sqrtf(81.0f), 9.0f);
    EXPECT_EQ(math->cosf(0.0f), 1.0f);
    EXPECT_EQ(library.Load(), math);
    EXPECT_TRUE(library.Failure().empty());
}

TEST(LazyLibraryTest, MissingLibraryOrFunctionIsARecordedFailure) {
    LazyLibrary<MathApi> absent("libpelk-test-absent.so.9");
    EXPECT_EQ(absent.Load(), nullptr);
    EXPECT_NE(absent.Failure().find("libpelk-test-absent.so.9"), std::string::npos) << absent.Failure();
    EXPECT_EQ(absent.Load(), nullptr);  // the answer is kept, not retried

    // cosf is found and the second name is not, and Load() still gives null: a table is handed out
    // whole or not at all.
    LazyLibrary<MissingApi> partial("libm.so.6");
    EXPECT_EQ(partial.Load(), nullptr);
    EXPECT_NE(partial.Failure().find("pelk_test_no_such_function"), std::string::npos) << partial.Failure();
}

}  // namespace
}  // namespace pelk
