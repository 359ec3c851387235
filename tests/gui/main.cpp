// The test's thread is the main thread: it serves the scripts' requests and the toolkit's events.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/main_queue.h"

int main(int argc, char** argv) {
    pelk::MainQueue::OnMainThread();  // the first to ask is the main thread
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
