#include "runtime/vars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/records.h"

namespace pelk {
namespace {

TEST(VarStore, NamesCompareCaseInsensitivelyForAsciiOnly) {
    VarStore vars;
    vars.Set("Counter", "1");
    ASSERT_NE(vars.Get("cOUNTER"), nullptr);
    EXPECT_STREQ(vars.Get("COUNTER"), "1");
    vars.Set("\xC4x", "a");  // bytes outside A-Z are not folded
    EXPECT_EQ(vars.Get("\xE4x"), nullptr);
    EXPECT_EQ(vars.Count(), 2);
}

TEST(VarStore, GrowsOnThe385thNameAndKeepsEveryEntry) {
    VarStore vars;
    for (int i = 0; i < 384; ++i) vars.Set("v" + std::to_string(i), std::to_string(i));
    EXPECT_EQ(vars.Capacity(), 512);
    vars.Set("v384", "384");
    EXPECT_EQ(vars.Capacity(), 1024);
    for (int i = 0; i <= 384; ++i) {
        const char* value = vars.Get("v" + std::to_string(i));
        ASSERT_NE(value, nullptr) << i;
        EXPECT_EQ(value, std::to_string(i));
    }
    // The next growth comes at three quarters of the new capacity.
    for (int i = 385; i < 768; ++i) vars.Set("v" + std::to_string(i), "x");
    EXPECT_EQ(vars.Capacity(), 1024);
    vars.Set("v768", "x");
    EXPECT_EQ(vars.Capacity(), 2048);
}

TEST(VarStore, ReserveGrowsOnceToHoldTheNamesToComeAndKeepsEveryEntry) {
    VarStore vars;
    for (int i = 0; i < 100; ++i) vars.Set("v" + std::to_string(i), std::to_string(i));
    vars.Reserve(2900);  // 3,000 names need 3,000 < 3/4 of 4,096
    EXPECT_EQ(vars.Capacity(), 4096);
    for (int i = 100; i < 3000; ++i) vars.Set("v" + std::to_string(i), std::to_string(i));
    EXPECT_EQ(vars.Capacity(), 4096);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(vars.Get("v" + std::to_string(i)), std::to_string(i)) << i;
    vars.Reserve(10);  // room enough: nothing moves
    EXPECT_EQ(vars.Capacity(), 4096);
}

TEST(VarStore, DeletedSlotOnTheProbePathIsReused) {
    VarStore vars;
    // "a" and a name with the same home slot collide: find one by brute force.
    vars.Set("a", "1");
    int home = vars.SlotOf("a");
    std::string twin;
    for (int i = 0; twin.empty(); ++i) {
        std::string candidate = "n" + std::to_string(i);
        vars.Set(candidate, "x");
        if (vars.SlotOf(candidate) == ((home + 1) & 511))
            twin = candidate;
        else
            vars.Remove(candidate);
    }
    vars.Remove("a");
    EXPECT_EQ(vars.Get("a"), nullptr);
    EXPECT_NE(vars.Get(twin), nullptr) << "a deleted slot must not end the probe";
    vars.Set("a", "2");
    EXPECT_EQ(vars.SlotOf("a"), home);
}

TEST(VarStore, NamesComingAndGoingInSharedSlotsAreAlwaysFound) {
    // Deleted slots keep their index entries until another name takes them: names set, deleted and
    // set again (in other slots, once another name took theirs), across growths, against a map.
    VarStore vars;
    std::map<std::string, std::string> model;
    uint32_t state = 12345;
    auto next = [&](uint32_t range) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % range;
    };
    for (int step = 0; step < 40000; ++step) {
        const std::string name = "v" + std::to_string(next(step < 20000 ? 300 : 700));
        const uint32_t what = next(3);
        if (what == 0) {
            vars.Remove(name);
            model.erase(name);
        } else if (what == 1) {
            const std::string value = std::to_string(step);
            vars.Set(name, value);
            model[name] = value;
        }
        const char* value = vars.Get(name);
        ASSERT_EQ(value != nullptr, model.count(name) == 1) << name << " at step " << step;
        if (value) {
            ASSERT_EQ(value, model[name]) << name << " at step " << step;
        }
    }
    EXPECT_EQ(vars.Count(), static_cast<int>(model.size()));
    for (int i = 0; i < 700; ++i) {
        const std::string name = "v" + std::to_string(i);
        const char* value = vars.Get(name);
        ASSERT_EQ(value != nullptr, model.count(name) == 1) << name;
        if (value) {
            EXPECT_EQ(value, model[name]) << name;
        }
    }
}

// The table's rule written out plainly: a new name takes the first slot from its home that holds no
// live variable; a growth places the live ones, in slot order, at the first unused slot from home.
class PlacementModel {
  public:
    int Set(const std::string& name) {
        const int found = Find(name);
        if (found >= 0) return found;
        if (count_ >= static_cast<int>(slots_.size()) / 4 * 3) Grow();
        uint32_t i = VarStore::NameHash(name) & Mask();
        while (slots_[i].live) i = (i + 1) & Mask();
        slots_[i] = {name, true};
        ++count_;
        return static_cast<int>(i);
    }
    void Remove(const std::string& name) {
        const int found = Find(name);
        if (found < 0) return;
        slots_[static_cast<size_t>(found)].live = false;
        --count_;
    }

  private:
    struct Entry {
        std::string name;
        bool live = false;
    };
    uint32_t Mask() const { return static_cast<uint32_t>(slots_.size() - 1); }
    int Find(const std::string& name) const {
        for (uint32_t i = VarStore::NameHash(name) & Mask(); !slots_[i].name.empty(); i = (i + 1) & Mask())
            if (slots_[i].live && slots_[i].name == name) return static_cast<int>(i);
        return -1;
    }
    void Grow() {
        std::vector<Entry> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Entry& entry : old) {
            if (!entry.live) continue;
            uint32_t i = VarStore::NameHash(entry.name) & Mask();
            while (!slots_[i].name.empty()) i = (i + 1) & Mask();
            slots_[i] = entry;
        }
    }
    std::vector<Entry> slots_ = std::vector<Entry>(512);
    int count_ = 0;
};

TEST(VarStore, NewNamesGoWhereTheRuleSaysThroughLongRunsOfLiveSlots) {
    // Names of one stem with a digit or two after it have homes side by side, so the live slots form
    // long runs; deletions inside the runs, and variables coming back through a slot cache, must not
    // change where a new name goes.
    VarStore vars;
    PlacementModel model;
    std::vector<std::pair<int32_t, uint32_t>> caches(2000, {-1, 0});
    uint32_t state = 99;
    auto next = [&](uint32_t range) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % range;
    };
    for (int step = 0; step < 30000; ++step) {
        const uint32_t k = next(step < 15000 ? 600 : 2000);
        const std::string name = "w" + std::to_string(k);
        if (next(4) == 0) {
            vars.Remove(name);
            model.Remove(name);
            continue;
        }
        const int expected = model.Set(name);
        auto& [slot, generation] = caches[k];
        const int got = next(2) ? vars.SetCached(name, "", slot, generation) : vars.Set(name, "x");
        ASSERT_EQ(got, expected) << name << " at step " << step;
    }
}

TEST(VarStore, IteratesInSlotOrderAndStopsWhenTheTableGrows) {
    VarStore vars;
    for (int i = 0; i < 10; ++i) vars.Set("p" + std::to_string(i), "x");
    vars.Set("q", "y");
    auto it = vars.Iterate("P");
    std::string_view name, value;
    int seen = 0, lastSlot = -1;
    while (it.Next(name, value)) {
        EXPECT_EQ(name[0], 'p');
        int slot = vars.SlotOf(name);
        EXPECT_GT(slot, lastSlot);
        lastSlot = slot;
        ++seen;
    }
    EXPECT_EQ(seen, 10);

    auto growing = vars.Iterate("");
    ASSERT_TRUE(growing.Next(name, value));
    for (int i = 0; i < 400; ++i) vars.Set("g" + std::to_string(i), "x");
    EXPECT_FALSE(growing.Next(name, value));
}

TEST(VarStore, DeletingTheCurrentEntryDuringIterationIsAllowed) {
    VarStore vars;
    for (int i = 0; i < 5; ++i) vars.Set("t" + std::to_string(i), "x");
    auto it = vars.Iterate("t");
    std::string_view name, value;
    int removed = 0;
    while (it.Next(name, value)) {
        vars.Remove(std::string(name));
        ++removed;
    }
    EXPECT_EQ(removed, 5);
    EXPECT_EQ(vars.Count(), 0);
}

TEST(VarStore, ValuesGrowAndShrinkInPlace) {
    VarStore vars;
    vars.Set("s", "short");
    vars.Set("s", std::string(100, 'x'));
    EXPECT_EQ(std::string(vars.Get("s")), std::string(100, 'x'));
    vars.Set("s", "");
    EXPECT_STREQ(vars.Get("s"), "");
    std::string_view self;
    vars.Set("s", "abcdef");
    ASSERT_TRUE(vars.Lookup("s", self));
    vars.Set("s", self.substr(2));  // a value taken from the variable itself
    EXPECT_STREQ(vars.Get("s"), "cdef");
    // Every short length and place of a value taken from the variable itself: short texts are moved
    // in a few wide steps that overlap, so each byte must be read before any is written.
    const std::string text = "0123456789abcdefghijklmnopqrstuv";
    for (size_t from = 0; from <= 8; ++from) {
        for (size_t length = 0; from + length <= text.size() && length <= 24; ++length) {
            vars.Set("s", text);
            ASSERT_TRUE(vars.Lookup("s", self));
            vars.Set("s", self.substr(from, length));
            ASSERT_EQ(std::string(vars.Get("s")), text.substr(from, length)) << from << " " << length;
        }
    }
}

TEST(VarStore, EveryWayBackToADeletedSlotIsABirth) {
    // A name found undefined is trusted to stay so while Births holds: each return must move it.
    VarStore vars;
    int32_t slot = -1;
    uint32_t generation = 0;
    vars.SetCached("param", "1", slot, generation);
    for (std::string_view value : {"", "text"}) {
        vars.RemoveAt(slot);
        const uint64_t before = vars.Births();
        EXPECT_EQ(vars.SetCached("PARAM", value, slot, generation), slot) << "back to its own slot";
        EXPECT_GT(vars.Births(), before) << "value [" << value << "]";
        EXPECT_EQ(vars.Get("param"), value);
    }
}

// The wide hash takes eight bytes at a time: it must give the byte-by-byte rule's value for every
// length and at every byte around the capitals' range, high bytes included.
TEST(VarStore, WideHashIsTheByteByByteRule) {
    const std::string bytes =
        "@AZ[`az{\x80\xC1\xDA\xFF"
        "0_.%";
    for (size_t length = 0; length <= 40; ++length) {
        std::string name;
        for (size_t k = 0; k < length; ++k) name += bytes[(k * 7 + length) % bytes.size()];
        uint32_t expected = 5381;
        for (unsigned char c : name) expected = expected * 33 + (c >= 'A' && c <= 'Z' ? c + 32 : c);
        EXPECT_EQ(VarStore::NameHash(name), expected) << length;
        const uint32_t start = VarStore::NameHash(name.substr(0, length / 3));
        EXPECT_EQ(VarStore::HashMoreWide(start, name.substr(length / 3)), expected) << length;
    }
}

// A name found undefined is taken as undefined while Births stays: every way a name becomes defined
// must move it, and nothing else need.
TEST(VarStore, BirthsMoveWheneverANameBecomesDefined) {
    VarStore vars;
    int32_t slot = -1;
    uint32_t generation = 0;
    uint64_t births = vars.Births();
    auto born = [&] {
        const bool moved = vars.Births() != births;
        births = vars.Births();
        return moved;
    };
    vars.SetCached("a", "1", slot, generation);
    EXPECT_TRUE(born());
    vars.Set("a", "2");  // already defined
    vars.RemoveAt(slot);
    EXPECT_FALSE(born());
    vars.SetCached("a", "", slot, generation);  // back to its deleted slot
    EXPECT_TRUE(born());
    vars.Remove("a");
    vars.Set("A", "3");  // back by a search, spelt otherwise
    EXPECT_TRUE(born());
    vars.InsertHashed("b", VarStore::NameHash("b"), "4");
    EXPECT_TRUE(born());
    vars.Remove("b");
    vars.SetHashed("b", VarStore::NameHash("b"), "5");
    EXPECT_TRUE(born());
    for (int i = 0; i < 400; ++i) vars.Set("g" + std::to_string(i), "x");  // a growth on the way
    EXPECT_EQ(vars.Births(), births + 400);
}

// Element names are built from a kept start and its hash carried on: they must reach the same
// variables as names written out whole, in any case, negative indexes and hole deletion included.
TEST(ArrayElementNames, ReachTheVariablesOfTheWrittenNames) {
    VarStore vars;
    EXPECT_EQ(VarStore::HashMore(VarStore::NameHash("List["), "12]"), VarStore::NameHash("list[12]"));
    vars.Set("LIST[0]", "a");
    vars.Set("list[-3]", "b");
    ArrayElementNames names("List");
    std::string_view value;
    ASSERT_TRUE(names.Lookup(vars, 0, value));
    EXPECT_EQ(value, "a");
    ASSERT_TRUE(names.Lookup(vars, -3, value));
    EXPECT_EQ(value, "b");
    EXPECT_EQ(names.Find(vars, 1), -1);
    EXPECT_EQ(names.Of(2147483647), "List[2147483647]");
    // Through growths of the table, each name lands where a written name would be found.
    for (int32_t i = 1; i < 1000; ++i) names.Set(vars, i, std::to_string(i * 7));
    for (int32_t i = 1; i < 1000; ++i)
        ASSERT_STREQ(vars.Get("list[" + std::to_string(i) + "]"), std::to_string(i * 7).c_str());
    EXPECT_EQ(names.Find(vars, 500), vars.SlotOf("LIST[500]"));
    // A walk from index to index steps the digits in place, through every carry.
    for (int32_t i = 1000; i <= 10001; ++i) vars.Set("List[" + std::to_string(i) + "]", "x");
    ArrayElementNames texts("list"), slots("list");
    for (int32_t i = 0; i <= 10001; ++i) {
        ASSERT_EQ(texts.Of(i), "list[" + std::to_string(i) + "]");
        ASSERT_EQ(slots.Find(vars, i), vars.SlotOf("list[" + std::to_string(i) + "]")) << i;
    }
}

// Refilling an array in place must leave exactly what deleting it and setting the new elements leaves:
// the same names spelt the same way, the same values, the surplus and the size handled alike.
TEST(ArrayRefill, LeavesWhatDestroyingAndSettingAgainLeaves) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> before;
        std::vector<std::string> elements;
    } cases[] = {
        {"shorter", {{"a[0]", "x"}, {"a[1]", "y"}, {"a[2]", "z"}, {"a[size]", "3"}}, {"p"}},
        {"longer", {{"a[0]", "x"}, {"a[size]", "1"}}, {"p", "q", "r"}},
        {"emptied", {{"a[0]", "x"}, {"a[1]", "y"}, {"a[size]", "2"}}, {}},
        {"size missing: counted", {{"a[0]", "x"}, {"a[1]", "y"}, {"a[3]", "w"}}, {"p"}},
        {"size not a number", {{"a[0]", "x"}, {"a[1]", "y"}, {"a[size]", "many"}}, {"p"}},
        {"negative size", {{"a[0]", "x"}, {"a[size]", "-4"}}, {"p", "q"}},
        {"hole", {{"a[0]", "x"}, {"a[2]", "z"}, {"a[size]", "3"}}, {"p", "q", "r", "s"}},
        {"beyond the size",
         {{"a[0]", "x"}, {"A[3]", "w"}, {"A[5]", "v"}, {"a[size]", "1"}},
         {"p", "q", "r", "s"}},
        {"other spelling", {{"A[0]", "x"}, {"A[1]", "y"}, {"A[SIZE]", "2"}, {"a.b", "keep"}}, {"p"}},
        {"new", {}, {"p", ""}},
        {"nothing", {}, {}},
    };
    auto contents = [](const VarStore& vars) {
        std::vector<std::pair<std::string, std::string>> out;
        auto it = vars.Iterate("");
        std::string_view name, value;
        while (it.Next(name, value)) out.emplace_back(name, value);
        std::sort(out.begin(), out.end());
        return out;
    };
    auto destroyAndSet = [](VarStore& vars, const std::vector<std::string>& elements) {
        ArrayDestroy(vars, "a");
        ArrayElementNames names("a");
        for (size_t i = 0; i < elements.size(); ++i) names.Set(vars, static_cast<int32_t>(i), elements[i]);
        if (!elements.empty()) ArraySetSize(vars, "a", static_cast<int32_t>(elements.size()));
    };
    auto refill = [](VarStore& vars, ArrayState& kept, const std::vector<std::string>& elements) {
        ArrayRefill refill(vars, kept);
        for (const std::string& element : elements) refill.Add(element);
        return refill.Finish();
    };
    for (const Case& c : cases) {
        VarStore expected, refilled;
        for (const auto& [name, value] : c.before) {
            expected.Set(name, value);
            refilled.Set(name, value);
        }
        ArrayState kept("a");
        destroyAndSet(expected, c.elements);
        EXPECT_EQ(refill(refilled, kept, c.elements), static_cast<int32_t>(c.elements.size())) << c.what;
        EXPECT_EQ(contents(refilled), contents(expected)) << c.what;
        // Again through the slots the first refill kept, after an element came back spelt otherwise.
        for (VarStore* vars : {&expected, &refilled}) {
            vars->Remove("a[0]");
            vars->Set("A[0]", "back");
        }
        const std::vector<std::string> again{"s", "t"};
        destroyAndSet(expected, again);
        EXPECT_EQ(refill(refilled, kept, again), 2) << c.what;
        EXPECT_EQ(contents(refilled), contents(expected)) << c.what << ", again";
    }
}

// The checked build stops at a cache that disagrees with a full lookup, instead of reading another
// variable's value: a cached slot of one name handed to a lookup of another.
TEST(VarStoreChecks, CachedSlotsAreCrossCheckedInTheCheckedBuild) {
    if (!kChecked) GTEST_SKIP() << "invariant checks are compiled into the checked build only";
    VarStore vars;
    vars.Set("a", "1");
    int32_t slot = -1;
    uint32_t generation = 0;
    ASSERT_GE(vars.FindCached("a", slot, generation), 0);
    EXPECT_DEATH(vars.FindCached("b", slot, generation), "invariant broken");
    EXPECT_DEATH(vars.ValueAt(vars.Capacity()), "invariant broken");
}

}  // namespace
}  // namespace pelk
