#include "platform/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace pelk {
namespace {

// The toolkit waits on this list for its pool's threads to leave before the process exits: a thread
// must show up while it runs and leave it once it has ended (the kernel may list an ending thread a
// little longer than its join takes).
TEST(ThreadNames, ListEveryThreadOfTheProcessWhileItRuns) {
    const std::vector<std::string> names = ThreadNames();
    const size_t before = names.size();
    ASSERT_GE(before, 1u);
    EXPECT_NE(std::find(names.begin(), names.end(), "pelk_unit"), names.end());
    Event started{Event::Reset::Manual}, release{Event::Reset::Manual};
    std::thread worker([&] {
        started.Set();
        WaitAny({&release}, kWaitForever);
    });
    WaitAny({&started}, kWaitForever);
    EXPECT_EQ(ThreadNames().size(), before + 1);
    release.Set();
    worker.join();
    for (int tries = 0; tries < 5000 && ThreadNames().size() != before; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ThreadNames().size(), before);
}

}  // namespace
}  // namespace pelk
