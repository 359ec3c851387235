/*
 * Tests the registry on two levels. RegistryStoreTest drives RegistryStore directly over a user
 * hive, a machine hive and a boot id file in a scratch directory, while RegBuiltinsTest goes
 * through the reg.* builtins and looks at the control code, result, error state and script
 * variables. The fixtures are built anew for each test, so data lives on only inside one test, and
 * opening a second store on the same paths is how persistence is checked. The multi-string test
 * joins the levels by reading a builtin's bytes back through a store.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/program.h"
#include "support/test_run.h"
#include "system/registry_store.h"
#include "support/scratch_dir.h"

namespace pelk::test {
namespace {

// The size test must come first: the sizes are unsigned, so for "ab" and tail "abc" the
// subtraction would wrap to a huge offset. Callers compare only the tail of an error text, which
// leaves whatever stands before the message unchecked.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class RegistryStoreTest : public ::testing::Test {
  protected:
    // Rewrites the boot id file on each call but only names the two hive files without creating
    // them. A later call with another id therefore looks like a restart over the same user data.
    // Call it before constructing the store that is to see the new id.
    RegistryPaths Paths(const std::string& boot = "boot-a") {
        scratch.Write("boot_id", boot + "\n");
        return {scratch.File("user.db"), scratch.File("machine.db"), scratch.File("boot_id")};
    }
    ScratchDir scratch;
};

TEST_F(RegistryStoreTest, NamesAreCaseInsensitiveAndKeepTheirSpelling) {
    // The second write addresses the same key and value in another case, so it replaces "red" with
    // "blue" and adds no second entry. The listings still show "Colour" and "Software", the
    // spelling of the first write.
    RegistryStore store(Paths());
    ASSERT_EQ(
        store.SetValue(RegRoot::CurrentUser, "Software\\Acme", "Colour", kRegSz, RegEncodeString("red")),
        kRegOk);
    ASSERT_EQ(
        store.SetValue(RegRoot::CurrentUser, "SOFTWARE\\acme", "COLOUR", kRegSz, RegEncodeString("blue")),
        kRegOk);
    uint32_t type = 0;
    std::string data;
    ASSERT_EQ(store.GetValue(RegRoot::CurrentUser, "software\\ACME", "colour", type, data), kRegOk);
    EXPECT_EQ(type, kRegSz);
    EXPECT_EQ(RegDecodeString(data), "blue");
    std::vector<std::string> names;
    ASSERT_EQ(store.ListValues(RegRoot::CurrentUser, "Software\\Acme", names), kRegOk);
    EXPECT_EQ(names, std::vector<std::string>{"Colour"});
    ASSERT_EQ(store.ListSubkeys(RegRoot::CurrentUser, "", names), kRegOk);
    EXPECT_EQ(names, std::vector<std::string>{"Software"});
}

TEST_F(RegistryStoreTest, SubkeysSortByFoldedNameValuesKeepInsertionOrder) {
    RegistryStore store(Paths());
    // The order is by folded name, so "alpha" sorts before "alpha2" as its prefix. A plain byte
    // comparison would put "ALPHA2" before "Alpha", because 'L' is less than 'l', and the expected
    // list would fail.
    for (const char* key : {"beta", "Alpha", "gamma", "ALPHA2"})
        store.CreateKey(RegRoot::CurrentUser, std::string("k\\") + key);
    for (const char* value : {"z", "a", "m"})
        store.SetValue(RegRoot::CurrentUser, "k", value, kRegDword, "\1\0\0\0");
    store.SetValue(RegRoot::CurrentUser, "k", "a", kRegDword, "\2\0\0\0");  // an update keeps its place
    std::vector<std::string> names;
    ASSERT_EQ(store.ListSubkeys(RegRoot::CurrentUser, "k", names), kRegOk);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "gamma"}));
    ASSERT_EQ(store.ListValues(RegRoot::CurrentUser, "k", names), kRegOk);
    EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "m"}));
    // A missing key is reported as not found, which keeps it distinct from a key that exists and
    // has no subkeys.
    EXPECT_EQ(store.ListSubkeys(RegRoot::CurrentUser, "missing", names), kRegNotFound);
}

TEST_F(RegistryStoreTest, DeleteRefusesKeysWithSubkeysAndIgnoresMissingOnes) {
    RegistryStore store(Paths());
    // Creating the nested path also creates its parent "a", which the refusal below depends on.
    // The deletions then have to go from the child up: "a" is refused while "a\b" exists and
    // accepted afterwards.
    store.CreateKey(RegRoot::CurrentUser, "a\\b");
    EXPECT_EQ(store.DeleteKey(RegRoot::CurrentUser, "a"), kRegAccessDenied);
    EXPECT_EQ(store.DeleteKey(RegRoot::CurrentUser, "a\\b"), kRegOk);
    EXPECT_EQ(store.DeleteKey(RegRoot::CurrentUser, "a"), kRegOk);
    EXPECT_FALSE(store.KeyExists(RegRoot::CurrentUser, "a"));
    // Deleting something that is not there counts as success, even when the parent key is missing
    // too, so callers can delete without first asking whether the key exists.
    EXPECT_EQ(store.DeleteKey(RegRoot::CurrentUser, "never\\there"), kRegOk);
    EXPECT_EQ(store.DeleteValue(RegRoot::CurrentUser, "never", "x"), kRegOk);
}

TEST_F(RegistryStoreTest, VolatileKeysVanishWhenTheBootIdChanges) {
    {
        // The inner blocks end each store's life before the next one opens, so the later stores
        // can only know what was kept in the files.
        RegistryStore store(Paths("boot-a"));
        // The last argument makes the key volatile. It applies to "Now" and not to "Run", the
        // parent created on the way, which is still expected after the boot id changes.
        ASSERT_EQ(store.SetValue(RegRoot::CurrentUser, "Run\\Now", "x", kRegSz, RegEncodeString("1"), true),
                  kRegOk);
        // This child is written without the volatile flag, yet it has to vanish with its volatile
        // parent, since a key cannot remain below one that is gone.
        ASSERT_EQ(store.SetValue(RegRoot::CurrentUser, "Run\\Now\\Child", "y", kRegSz, RegEncodeString("2")),
                  kRegOk);
        ASSERT_EQ(store.SetValue(RegRoot::CurrentUser, "Kept", "z", kRegSz, RegEncodeString("3")), kRegOk);
    }
    {
        // Reopening under the same id comes first as a control: it proves the volatile data was
        // saved, so its later absence is due to the new id and not to a lost write.
        RegistryStore sameBoot(Paths("boot-a"));
        EXPECT_TRUE(sameBoot.ValueExists(RegRoot::CurrentUser, "Run\\Now\\Child", "y"));
    }
    RegistryStore store(Paths("boot-b"));
    EXPECT_FALSE(store.KeyExists(RegRoot::CurrentUser, "Run\\Now"));
    EXPECT_FALSE(store.KeyExists(RegRoot::CurrentUser, "Run\\Now\\Child"));
    EXPECT_TRUE(store.KeyExists(RegRoot::CurrentUser, "Run"));
    EXPECT_TRUE(store.ValueExists(RegRoot::CurrentUser, "Kept", "z"));
    // The name is free again for a key of this boot.
    EXPECT_EQ(store.SetValue(RegRoot::CurrentUser, "Run\\Now", "x", kRegSz, RegEncodeString("4")), kRegOk);
}

TEST_F(RegistryStoreTest, MachineHiveIsWritableOnlyWhereItsFileIs) {
    RegistryPaths paths = Paths();
    {
        // No machine.db exists at this point. The hive then reads as empty, its root still counts
        // as an existing key, and writes are refused with access denied.
        RegistryStore store(paths);
        EXPECT_FALSE(store.KeyExists(RegRoot::LocalMachine, "Software"));
        EXPECT_TRUE(store.KeyExists(RegRoot::LocalMachine, ""));
        EXPECT_EQ(store.SetValue(RegRoot::LocalMachine, "Software", "v", kRegSz, RegEncodeString("x")),
                  kRegAccessDenied);
    }
    // An empty file is enough to make the hive writable. The store is constructed again after the
    // file appears, so the test does not ask an already open store to notice it.
    scratch.Write("machine.db", "");
    RegistryStore store(paths);
    EXPECT_EQ(store.SetValue(RegRoot::LocalMachine, "Software\\Classes\\.txt", "", kRegSz,
                             RegEncodeString("txtfile")),
              kRegOk);
    store.SetValue(RegRoot::CurrentUser, "Software\\Classes\\.md", "", kRegSz, RegEncodeString("mdfile"));
    store.SetValue(RegRoot::CurrentUser, "Software\\Classes\\.TXT", "", kRegSz, RegEncodeString("mine"));
    // The classes root merges both, the user's entries first.
    std::vector<std::string> names;
    ASSERT_EQ(store.ListSubkeys(RegRoot::ClassesRoot, "", names), kRegOk);
    // ".TXT" from the user hive and ".txt" from the machine hive fold to one name, so the merged
    // list holds it once, in the user's spelling. The result is also in folded order, with ".md"
    // ahead of ".TXT".
    EXPECT_EQ(names, (std::vector<std::string>{".md", ".TXT"}));
    std::string text;
    uint32_t type;
    ASSERT_EQ(store.GetValue(RegRoot::ClassesRoot, ".txt", "", type, text), kRegOk);
    EXPECT_EQ(RegDecodeString(text), "mine");
    // Removing the user's key uncovers the machine's entry again, which shows that the merge
    // happens on reading and that the user's write left the machine hive unchanged.
    store.DeleteKey(RegRoot::CurrentUser, "Software\\Classes\\.TXT");
    ASSERT_EQ(store.GetValue(RegRoot::ClassesRoot, ".txt", "", type, text), kRegOk);
    EXPECT_EQ(RegDecodeString(text), "txtfile");
}

TEST_F(RegistryStoreTest, UsersRootHoldsTheCurrentUsersEntry) {
    RegistryStore store(Paths());
    store.SetValue(RegRoot::CurrentUser, "Env", "PATHX", kRegExpandSz, RegEncodeString("%HOME%/bin"));
    std::vector<std::string> names;
    ASSERT_EQ(store.ListSubkeys(RegRoot::Users, "", names), kRegOk);
    // The list must hold exactly one name, the one UserEntry returns, so the test does not depend
    // on which account runs it.
    ASSERT_EQ(names, std::vector<std::string>{store.UserEntry()});
    // The same data is reachable by two paths: what was written as "Env" under CurrentUser is
    // found under Users below the user's entry. The lookup by "pathx" shows that case folding
    // applies on this path too.
    EXPECT_TRUE(store.ValueExists(RegRoot::Users, store.UserEntry() + "\\Env", "pathx"));
    EXPECT_EQ(store.SetValue(RegRoot::Users, "someone-else\\Env", "x", kRegSz, RegEncodeString("1")),
              kRegAccessDenied);
}

TEST_F(RegistryStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
    // The paths are made once, before the fork, so both children work on the same files and
    // neither rewrites the boot id while the other runs.
    RegistryPaths paths = Paths();
    constexpr int kWrites = 150;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            // Each child opens its own store after the fork. The two then share no store object in
            // memory, and their changes can meet only through the hive file.
            RegistryStore store(paths);
            int failures = 0;
            for (int i = 0; i < kWrites; ++i) {
                // The name carries the child's number and the loop index, such as "p1-42", so the
                // two children never write the same name and each missing entry counts as a lost
                // update.
                std::string name = "p";
                name += std::to_string(c);
                name += '-';
                name += std::to_string(i);
                // Each comparison adds 1 for a call that did not return zero. A child thus runs
                // all its writes and reports once through its exit status.
                failures += store.SetValue(RegRoot::CurrentUser, "Shared\\Key", name, kRegSz,
                                           RegEncodeString(name)) != 0;
                failures += store.CreateKey(RegRoot::CurrentUser, "Shared\\Key\\" + name) != 0;
            }
            // Leaving with _exit skips the destructors of the copied fixture and the test
            // framework's exit handling. A plain return would let the child carry on as a second
            // test runner.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The exit status has a meaning only after a normal exit, so WIFEXITED is tested first. A
        // child killed by a signal fails here as well.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    RegistryStore store(paths);
    std::vector<std::string> names;
    ASSERT_EQ(store.ListValues(RegRoot::CurrentUser, "Shared\\Key", names), kRegOk);
    // Two children with 150 names each make 300 values, and the subkeys below must reach the same
    // count. A smaller number would mean that one process saved over a change made by the other.
    EXPECT_EQ(names.size(), 2u * kWrites);
    ASSERT_EQ(store.ListSubkeys(RegRoot::CurrentUser, "Shared\\Key", names), kRegOk);
    EXPECT_EQ(names.size(), 2u * kWrites);
}

TEST_F(RegistryStoreTest, UserFileIsPrivate) {
    RegistryStore store(Paths());
    store.SetValue(RegRoot::CurrentUser, "k", "v", kRegSz, RegEncodeString("secret"));
    auto perms = std::filesystem::status(scratch.File("user.db")).permissions();
    // The mask with perms::all keeps only the read, write and execute bits. What remains must be
    // 0600, so group and others have no access to the stored values.
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The builtins, on the user's hive in a scratch configuration directory.
class RegBuiltinsTest : public ::testing::Test {
  protected:
    ScratchDir scratch;  // before the run: the hive path is taken from the configuration directory
    TestRun t;
    // Turns an unset variable into a visible marker, so that a cleared variable can be told from
    // an empty one and no std::string is built from a null pointer.
    std::string Var(const std::string& name) {
        const char* v = t.vars().Get(name);
        return v ? v : "<undefined>";
    }
};

TEST_F(RegBuiltinsTest, ValuesOfEveryTypeRoundTrip) {
    ASSERT_EQ(t.Invoke("reg.setvalue", {"hkcu", "Software\\T", "s", "reg_sz", "hello"}), kContinue);
    ASSERT_EQ(t.Invoke("reg.setvalue", {"hkcu", "Software\\T", "e", "reg_expand_sz", "%x%"}), kContinue);
    // The number is given and returned as signed text: "-7" must come back as "-7" and not as
    // 4294967289, the unsigned reading of the same 32 bits.
    ASSERT_EQ(t.Invoke("reg.setvalue", {"hkcu", "Software\\T", "d", "reg_dword", "-7"}), kContinue);
    // The length 3 is given explicitly because the data begins with a zero byte, which would
    // otherwise end the string at once. For reg_binary the last argument names a file, both when
    // setting and when getting.
    scratch.Write("in.bin", std::string("\x00\x01\xff", 3));
    ASSERT_EQ(t.Invoke("reg.setvalue", {"hkcu", "Software\\T", "b", "reg_binary", scratch.File("in.bin")}),
              kContinue);

    struct Case {
        const char* name;
        const char* type;
        const char* expected;
    } cases[] = {{"s", "reg_sz", "hello"}, {"e", "reg_expand_sz", "%x%"}, {"d", "reg_dword", "-7"}};
    for (const Case& c : cases) {
        // A code of 99 is planted before each read to show that a successful reg.getvalue sets the
        // error code back to 0.
        t.run().error.code = 99;
        ASSERT_EQ(t.Invoke("reg.getvalue", {"hkcu", "software\\t", c.name, c.type, "out"}), kContinue)
            << c.name;
        EXPECT_EQ(Var("out"), c.expected) << c.name;
        EXPECT_EQ(t.run().error.code, 0);
        ASSERT_EQ(t.Invoke("reg.getvaluetype", {"hkcu", "Software\\T", c.name}), kContinue);
        EXPECT_EQ(t.result(), c.type);
    }
    ASSERT_EQ(t.Invoke("reg.getvalue", {"hkcu", "Software\\T", "b", "reg_binary", scratch.File("out.bin")}),
              kContinue);
    EXPECT_EQ(scratch.Read("out.bin"), std::string("\x00\x01\xff", 3));
}

TEST_F(RegBuiltinsTest, MultiStringFromAnArrayStoresTerminatedStrings) {
    // An array is passed by its bare name. The builtin finds the elements as name[0], name[1] and
    // so on, and their number in name[size].
    t.vars().Set("list[0]", "a");
    t.vars().Set("list[1]", "b");
    t.vars().Set("list[size]", "2");
    ASSERT_EQ(t.Invoke("reg.setvalue", {"hkcu", "New\\Deep\\Key", "m", "reg_multi_sz", "list"}), kContinue);
    // Constructed without paths, this store has to open the same user hive the builtin wrote to,
    // which works because scratch was set up before either of them.
    RegistryStore store;
    uint32_t type = 0;
    std::string data;
    ASSERT_EQ(store.GetValue(RegRoot::CurrentUser, "New\\Deep\\Key", "m", type, data), kRegOk);
    EXPECT_EQ(type, kRegMultiSz);
    // The five bytes are 'a', 0, 'b', 0 and a closing 0: each string has its own terminator and
    // one more zero ends the list. The explicit length keeps the embedded zeros in the expected
    // value.
    EXPECT_EQ(data, std::string("a\0b\0\0", 5));

    // Old elements are planted so that a read which only overwrites would be caught. With two
    // strings stored, back[size] must drop from 6 to 2 and back[5] must be gone.
    t.vars().Set("back[0]", "stale");
    t.vars().Set("back[5]", "stale");
    t.vars().Set("back[size]", "6");
    ASSERT_EQ(t.Invoke("reg.getvalue", {"hkcu", "New\\Deep\\Key", "m", "reg_multi_sz", "back"}), kContinue);
    EXPECT_EQ(Var("back[size]"), "2");
    EXPECT_EQ(Var("back[0]"), "a");
    EXPECT_EQ(Var("back[1]"), "b");
    EXPECT_EQ(Var("back[5]"), "<undefined>");
}

TEST_F(RegBuiltinsTest, ReadFailuresReportAndClearTheTarget) {
    t.Invoke("reg.setvalue", {"hkcu", "K", "text", "reg_sz", "abc"});
    t.vars().Set("out", "old");
    // Two failures are told apart here: an existing value of another type gives code 2, a missing
    // value gives code 1 with its own message.
    EXPECT_EQ(t.Invoke("reg.getvalue", {"hkcu", "K", "text", "reg_dword", "out"}), kProgramError);
    EXPECT_EQ(t.run().error.code, 2);
    EXPECT_TRUE(EndsWith(t.errorText(), "Value type mismatch.")) << t.errorText();

    EXPECT_EQ(t.Invoke("reg.getvalue", {"hkcu", "K", "missing", "reg_sz", "out"}), kProgramError);
    EXPECT_EQ(t.run().error.code, 1);
    EXPECT_TRUE(EndsWith(t.errorText(), "GetRegValue failed.")) << t.errorText();
    EXPECT_EQ(Var("out"), "<undefined>");

    // For reg_binary the target is a file, so a failed read removes the existing file, just as it
    // unsets the variable for the other types. Old content cannot be mistaken for a result.
    scratch.Write("old.bin", "x");
    EXPECT_EQ(t.Invoke("reg.getvalue", {"hkcu", "K", "missing", "reg_binary", scratch.File("old.bin")}),
              kProgramError);
    EXPECT_FALSE(std::filesystem::exists(scratch.File("old.bin")));

    EXPECT_EQ(t.Invoke("reg.getvaluetype", {"hkcu", "K", "missing"}), kProgramError);
    EXPECT_TRUE(EndsWith(t.errorText(), "GetRegValue failed."));
}

TEST_F(RegBuiltinsTest, BadParametersAreSyntaxErrors) {
    // The rows cover words that are valid in another position, such as "reg_sz" given as the root
    // or "hklm" as the type, and handles that were not opened in this run. The arguments are a
    // vector because their number differs by row.
    struct Case {
        const char* builtin;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"reg.getvalue", {"hkxx", "K", "v", "reg_sz", "o"}, "Invalid registry key 'hkxx'."},
        {"reg.getvalue", {"reg_sz", "K", "v", "reg_sz", "o"}, "Invalid registry key 'reg_sz'."},
        {"reg.keyexists", {"ptr(0)", "K"}, "Invalid registry key 'ptr(0)'."},
        {"reg.keyexists", {"ptr(77)", "K"}, "Invalid registry key 'ptr(77)'."},
        {"reg.getvalue", {"hkcu", "K", "v", "hklm", "o"}, "Unrecognized parameter 'hklm'."},
        {"reg.setvalue", {"hkcu", "K", "v", "reg_sz", "x", "forever"}, "Unrecognized parameter 'forever'."},
        {"reg.setvalue", {"hkcu", "K", "v", "reg_dword", "12x"}, "Invalid numeric parameter '12x'."},
        {"reg.connect", {"", "hkcu"}, "Unrecognized parameter 'hkcu'."},
        {"reg.disconnect", {"ptr(5)"}, "Invalid pointer parameter 'ptr(5)'."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.Invoke(c.builtin, c.args), kSyntaxError) << c.builtin;
        EXPECT_TRUE(EndsWith(t.errorText(), c.message)) << t.errorText();
    }
    // Here the parameters are well formed and only the file is missing, so the outcome is a
    // program error with a code and not a syntax error.
    EXPECT_EQ(t.Invoke("reg.setvalue", {"hkcu", "K", "v", "reg_binary", scratch.File("none")}),
              kProgramError);
    EXPECT_EQ(t.run().error.code, 2);  // the system's code for a missing file
}

TEST_F(RegBuiltinsTest, ListKeysWalksDescendantsBeforeParents) {
    t.Invoke("reg.setvalue", {"hkcu", "Top\\s1\\t", "v", "reg_sz", "1"});
    t.Invoke("reg.setvalue", {"hkcu", "Top\\S0", "v", "reg_sz", "1"});
    t.Invoke("reg.setvalue", {"hkcu", "Top", "", "reg_sz", "default"});
    t.Invoke("reg.setvalue", {"hkcu", "Top", "named", "reg_sz", "x"});
    t.vars().Set("keys[7]", "stale");
    t.vars().Set("keys[size]", "8");
    // The four results are S0, s1\t, s1 and Top: siblings in folded order, each key after
    // everything below it. Deleting in list order therefore works, since a key that still has
    // subkeys cannot be deleted. The paths start at the root and include "Top" itself.
    ASSERT_EQ(t.Invoke("reg.listkeys", {"hkcu", "Top", "keys"}), kContinue);
    EXPECT_EQ(t.result(), "4");
    EXPECT_EQ(Var("keys[0]"), "Top\\S0");
    EXPECT_EQ(Var("keys[1]"), "Top\\s1\\t");
    EXPECT_EQ(Var("keys[2]"), "Top\\s1");
    EXPECT_EQ(Var("keys[3]"), "Top");
    EXPECT_EQ(Var("keys[7]"), "<undefined>");

    ASSERT_EQ(t.Invoke("reg.listvalues", {"hkcu", "Top", "vals"}), kContinue);
    EXPECT_EQ(t.result(), "2");
    // The default value has an empty name, which the listing replaces with a readable label.
    EXPECT_EQ(Var("vals[0]"), "<No Name>");
    EXPECT_EQ(Var("vals[1]"), "named");

    // A missing key is an error and not an empty list, and the output array is cleared, so a
    // script cannot loop over the previous call's names.
    EXPECT_EQ(t.Invoke("reg.listkeys", {"hkcu", "Nowhere", "keys"}), kProgramError);
    EXPECT_EQ(t.run().error.code, 2);
    EXPECT_TRUE(EndsWith(t.errorText(), "RegOpenKeyEx error 2 for 'Nowhere'.")) << t.errorText();
    EXPECT_EQ(Var("keys[size]"), "<undefined>");
    EXPECT_EQ(t.Invoke("reg.listvalues", {"hkcu", "Nowhere", "vals"}), kProgramError);
    EXPECT_TRUE(EndsWith(t.errorText(), "RegOpenKeyEx error 2 for 'Nowhere'.")) << t.errorText();
}

TEST_F(RegBuiltinsTest, DeletesExistsAndTheirErrorState) {
    t.Invoke("reg.setvalue", {"hkcu", "D\\E", "v", "reg_sz", "1"});
    t.run().error.code = 42;
    ASSERT_EQ(t.Invoke("reg.keyexists", {"hkcu", "d\\e"}), kContinue);
    EXPECT_EQ(t.result(), "1");
    ASSERT_EQ(t.Invoke("reg.valueexists", {"hkcu", "D\\E", "V"}), kContinue);
    EXPECT_EQ(t.result(), "1");
    EXPECT_EQ(t.run().error.code, 42);  // the tests leave the error state alone
    // "D" still holds "E", so the delete is refused. Once "D\E" is gone, repeating a value or key
    // delete still continues without an error.
    EXPECT_EQ(t.Invoke("reg.deletekey", {"hkcu", "D"}), kProgramError);
    EXPECT_TRUE(EndsWith(t.errorText(), "DeleteRegKey failed."));
    EXPECT_EQ(t.Invoke("reg.deletevalue", {"hkcu", "D\\E", "v"}), kContinue);
    EXPECT_EQ(t.Invoke("reg.deletevalue", {"hkcu", "D\\E", "v"}), kContinue);
    EXPECT_EQ(t.Invoke("reg.deletekey", {"hkcu", "D\\E"}), kContinue);
    EXPECT_EQ(t.Invoke("reg.deletekey", {"hkcu", "D\\E"}), kContinue);
    ASSERT_EQ(t.Invoke("reg.keyexists", {"hkcu", "D\\E"}), kContinue);
    EXPECT_EQ(t.result(), "0");
}

TEST_F(RegBuiltinsTest, ConnectOpensOnlyThisMachine) {
    // These spellings all mean the local machine: empty, a dot, the loopback address, and
    // localhost with leading backslashes in either case.
    for (const char* machine : {"", ".", "\\\\localhost", "127.0.0.1", "\\\\LOCALHOST"}) {
        ASSERT_EQ(t.Invoke("reg.connect", {machine, "hku"}), kContinue) << machine;
        std::string handle = t.result();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The handle then takes the place of a root name such as "hkcu" in other builtins.
        EXPECT_EQ(handle.rfind("ptr(", 0), 0u);
        ASSERT_EQ(t.Invoke("reg.listkeys", {handle, "", "users"}), kContinue);
        EXPECT_EQ(t.run().vars.Get("users[size]"), std::string("2"));  // the user's entry and the root
        ASSERT_EQ(t.Invoke("reg.disconnect", {handle}), kContinue);
        // After the disconnect the same handle text no longer names a root, and it is refused as a
        // bad parameter, like any unknown pointer.
        EXPECT_EQ(t.Invoke("reg.keyexists", {handle, ""}), kSyntaxError);
    }
    EXPECT_EQ(t.Invoke("reg.connect", {"\\\\fileserver", "hklm"}), kProgramError);
    EXPECT_EQ(t.run().error.code, 53);
}

}  // namespace
}  // namespace pelk::test
