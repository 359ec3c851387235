/*
 * Keeps registry keys and values in two SQLite files, one for the user and one for the machine. A
 * call on RegistryStore passes through Targets, which turns a root and subkey into hives with
 * paths inside them; each Hive then opens its file on demand and walks the key rows down from id
 * 0. Reads and listings consult the targets in order, user hive first, while setting a value or
 * creating a key uses the first target alone. Both hives refer to the store's boot id, which marks
 * volatile keys and hides those of an earlier boot.
 */
#include "system/registry_store.h"

#include <sqlite3.h>

#include <algorithm>

#include "platform/lazy_library.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "runtime/text.h"

namespace pelk {

namespace {

// clang-format off
#define PELK_SQLITE_FUNCTIONS(X) \
    X(sqlite3_open_v2) X(sqlite3_close) X(sqlite3_busy_timeout) X(sqlite3_db_readonly) X(sqlite3_exec) \
    X(sqlite3_prepare_v2) X(sqlite3_finalize) X(sqlite3_step) X(sqlite3_last_insert_rowid) \
    X(sqlite3_bind_int64) X(sqlite3_bind_text) X(sqlite3_bind_blob) X(sqlite3_bind_null) \
    X(sqlite3_column_int64) X(sqlite3_column_blob) X(sqlite3_column_bytes) X(sqlite3_column_type)
// clang-format on
PELK_LIBRARY_TABLE(SqliteApi, PELK_SQLITE_FUNCTIONS);

// Without the library every hive fails as an I/O failure of the store.
LazyLibrary<SqliteApi> sqliteLibrary("libsqlite3.so.0");

// Valid once a hive has been opened, which loads the library.
const SqliteApi& Sql() {
    // The result of Load() is used unchecked, so Hive::Open has to test it for null before other
    // code gets here.
    return *sqliteLibrary.Load();
}

// Windows limits key names to 255 characters and a key path to 512 levels; a larger name could never
// be read back into the fixed buffers scripts expect.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxDepth = 512;
// How long SQLite retries while another process holds a lock, 15 seconds, before a statement fails
// as busy.
constexpr int kBusyTimeoutMs = 15000;

std::vector<std::string> SplitPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Cuts the end alone. The boot id file ends in a line feed, which must not become part of the
// stamp.
std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A prepared statement, finalised on every path out.
class Stmt {
  public:
    // A failure here is remembered in ok_: later binds do nothing and Step returns SQLITE_ERROR.
    // That lets callers chain binds and check just the final result.
    Stmt(sqlite3* db, const char* sql) {
        ok_ = Sql().sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK;
    }
    // Finalising a null statement is harmless, which covers a failed prepare. Statements must be
    // gone before Hive::Close, as sqlite3_close refuses a connection that still has some.
    ~Stmt() { Sql().sqlite3_finalize(stmt_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool Ok() const { return ok_; }
    // Parameters are numbered from 1, the columns read by Int, Text and IsNull from 0.
    Stmt& Bind(int i, int64_t v) {
        if (ok_) ok_ = Sql().sqlite3_bind_int64(stmt_, i, v) == SQLITE_OK;
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. Callers bind temporaries such as
    // ToLowerAscii(name), which are destroyed before Step runs.
    Stmt& Bind(int i, std::string_view v) {
        if (ok_)
            ok_ = Sql().sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) ==
                  SQLITE_OK;
        return *this;
    }
    Stmt& BindBlob(int i, std::string_view v) {
        if (ok_)
            ok_ = Sql().sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) ==
                  SQLITE_OK;
        return *this;
    }
    // A null pointer stores SQL NULL, the mark of a normal key in the boot column.
    Stmt& BindNullable(int i, const std::string* v) {
        if (!v) {
            if (ok_) ok_ = Sql().sqlite3_bind_null(stmt_, i) == SQLITE_OK;
            return *this;
        }
        return Bind(i, *v);
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return ok_ ? Sql().sqlite3_step(stmt_) : SQLITE_ERROR; }
    // For statements that return no rows; a row counts as failure here. A DELETE that matches
    // nothing still ends in SQLITE_DONE and is a success.
    bool Exec() { return Step() == SQLITE_DONE; }
    int64_t Int(int col) { return Sql().sqlite3_column_int64(stmt_, col); }
    // Reads the column as a blob with its byte count, so NULs inside value data survive. The copy
    // is needed because SQLite's pointer is valid just until the next step or finalise.
    std::string Text(int col) {
        const void* p = Sql().sqlite3_column_blob(stmt_, col);
        int n = Sql().sqlite3_column_bytes(stmt_, col);
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }
    bool IsNull(int col) { return Sql().sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_;
};

// name keeps the spelling of the first writer and folded its lower-case form, so the UNIQUE pairs
// make names unique regardless of ASCII case. boot is NULL for a normal key. AUTOINCREMENT on vals
// gives growing ids, which List uses as creation order.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL, "
    "folded TEXT NOT NULL, boot TEXT, UNIQUE(parent, folded));"
    "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, "
    "name TEXT NOT NULL, folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, "
    "folded));";

}  // namespace

// One hive file. Key 0 is the hive's root; a key stamped with another boot's id is treated as gone
// (and removed by the next writer).
class RegistryStore::Hive {
  public:
    Hive(std::string path, bool mayCreate, const std::string& bootId)
        : path_(std::move(path)), mayCreate_(mayCreate), bootId_(bootId) {}
    ~Hive() { Close(); }

    // 0, kRegNotFound (reading a hive whose file does not exist) or kRegAccessDenied / kRegIoFailed.
    int Open(bool write) {
        // A writable connection also serves reads, while a read-only one is closed and reopened
        // for the first write. One marked empty_ is not reused, so tables created since by another
        // process are noticed.
        if (db_ && !empty_ && (writable_ || !write)) return kRegOk;
        Close();
        if (!write) {
            // Reading does not create a hive; a missing file simply holds nothing.
            if (!FileExists(path_)) return kRegNotFound;
            if (!sqliteLibrary.Load()) return Fail();
            if (Sql().sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
                return Fail();
            Sql().sqlite3_busy_timeout(db_, kBusyTimeoutMs);
            // The file can exist before its tables do, because the write path creates the file
            // first and the schema afterwards. Such a hive is treated like a missing one.
            Stmt s(db_, "SELECT 1 FROM sqlite_master WHERE name = 'vals'");
            empty_ = s.Step() != SQLITE_ROW;
            return empty_ ? kRegNotFound : kRegOk;
        }
        if (!sqliteLibrary.Load()) return Fail();
        if (mayCreate_) {
            // The file has to be made here, since SQLITE_OPEN_READWRITE without the create flag
            // opens existing files only. Mode 0700 keeps new directories to their owner.
            MakeDirectories(DirectoryPart(path_), 0700);
            if (!MakePrivateFile(path_)) return kRegAccessDenied;
        } else if (!FileExists(path_) || !CanWriteFile(path_)) {
            // The machine hive takes this branch: a missing or unwritable file is a refusal, and
            // the store does not create it.
            return kRegAccessDenied;
        }
        if (Sql().sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            return Fail();
        Sql().sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        // SQLite may fall back to read-only access when a file cannot be opened for writing, and
        // still report success, so the mode has to be asked for.
        if (Sql().sqlite3_db_readonly(db_, "main") == 1) {
            Close();
            return kRegAccessDenied;
        }
        writable_ = true;
        empty_ = false;
        if (!Begin()) return Fail();
        bool ok = Sql().sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
        // Children of a volatile key carry its stamp, so one statement removes whole volatile trees.
        ok = ok && Stmt(db_, "DELETE FROM keys WHERE boot IS NOT NULL AND boot <> ?").Bind(1, bootId_).Exec();
        // Must follow the removal of old volatile keys, as it finds values whose key is gone. Key
        // 0 is exempt because the hive's root has no row in keys, yet may hold values.
        ok = ok && Stmt(db_, "DELETE FROM vals WHERE key <> 0 AND key NOT IN (SELECT id FROM keys)").Exec();
        if (!End(ok)) return Fail();
        return kRegOk;
    }

    // IMMEDIATE takes the write lock at once, so no other writer can change the tables between a
    // lookup and the insert or delete based on it.
    bool Begin() {
        return Sql().sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // A failed COMMIT is rolled back too, so the connection is not left inside a transaction.
    // False means that nothing was stored.
    bool End(bool ok) {
        if (ok && Sql().sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
        Sql().sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }

    // The key's id, -1 when it does not exist, -2 on a store failure.
    int64_t Find(const std::vector<std::string>& parts, std::string* boot = nullptr) {
        // With no parts the loop is skipped and 0, the root, is returned as found. Otherwise each
        // id found becomes the parent for the next part.
        int64_t id = 0;
        if (boot) boot->clear();
        for (const std::string& part : parts) {
            Stmt s(
                db_,
                "SELECT id, boot FROM keys WHERE parent = ? AND folded = ? AND (boot IS NULL OR boot = ?)");
            s.Bind(1, id).Bind(2, ToLowerAscii(part)).Bind(3, bootId_);
            int rc = s.Step();
            if (rc == SQLITE_DONE) return -1;
            if (rc != SQLITE_ROW) return -2;
            id = s.Int(0);
            if (boot && !s.IsNull(1)) *boot = s.Text(1);
        }
        return id;
    }

    // Inside a write transaction: the key's id after creating what is missing; negative on failure.
    int64_t Create(const std::vector<std::string>& parts, bool isVolatile) {
        // For a volatile A\B\C where just A exists and is normal, B is added as a normal key and C
        // gets the stamp. Were A volatile, B and C would both be stamped, whatever isVolatile
        // says.
        int64_t id = 0;
        bool volatileParent = false;
        for (size_t level = 0; level < parts.size(); ++level) {
            const std::string& part = parts[level];
            std::string folded = ToLowerAscii(part);
            // Unlike Find, this query does not filter on boot: a row left from another boot still
            // occupies its UNIQUE(parent, folded) place and has to be seen.
            Stmt s(db_, "SELECT id, boot FROM keys WHERE parent = ? AND folded = ?");
            s.Bind(1, id).Bind(2, folded);
            int rc = s.Step();
            // A live key is taken as it is, so asking for a volatile key does not change an
            // existing normal one.
            if (rc == SQLITE_ROW && (s.IsNull(1) || s.Text(1) == bootId_)) {
                id = s.Int(0);
                volatileParent = !s.IsNull(1);
                continue;
            }
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) return -2;
            if (rc == SQLITE_ROW && !Stmt(db_, "DELETE FROM keys WHERE id = ?").Bind(1, s.Int(0)).Exec())
                return -2;
            // Missing parents are created as normal keys; only the key asked for is volatile, and
            // everything below a volatile key goes with it.
            volatileParent = volatileParent || (isVolatile && level + 1 == parts.size());
            Stmt insert(db_, "INSERT INTO keys(parent, name, folded, boot) VALUES(?, ?, ?, ?)");
            insert.Bind(1, id).Bind(2, part).Bind(3, folded).BindNullable(
                4, volatileParent ? &bootId_ : nullptr);
            if (!insert.Exec()) return -2;
            // The new row's id is the parent for the next level, or the answer after the last.
            id = Sql().sqlite3_last_insert_rowid(db_);
        }
        return id;
    }

    int GetValue(const std::vector<std::string>& parts, std::string_view name, uint32_t& type,
                 std::string& data) {
        int rc = Open(false);
        // A missing hive stays kRegNotFound; other opening errors become kRegIoFailed for readers.
        if (rc) return rc == kRegNotFound ? rc : kRegIoFailed;
        int64_t key = Find(parts);
        if (key < 0) return key == -1 ? kRegNotFound : kRegIoFailed;
        // Matched on the folded name, so "Path" finds a value stored as "PATH". type and data are
        // written just when a row is found.
        Stmt s(db_, "SELECT type, data FROM vals WHERE key = ? AND folded = ?");
        s.Bind(1, key).Bind(2, ToLowerAscii(name));
        rc = s.Step();
        if (rc == SQLITE_DONE) return kRegNotFound;
        if (rc != SQLITE_ROW) return kRegIoFailed;
        type = static_cast<uint32_t>(s.Int(0));
        data = s.Text(1);
        return kRegOk;
    }

    int SetValue(const std::vector<std::string>& parts, std::string_view name, uint32_t type,
                 std::string_view data, bool isVolatile) {
        // Must come before Begin: opening for writing runs a transaction of its own, and SQLite
        // does not nest BEGIN.
        if (int rc = Open(true)) return rc;
        if (!Begin()) return Fail();
        int64_t key = Create(parts, isVolatile);
        bool ok = key >= 0;
        if (ok) {
            // On a name that exists, type and data are replaced while id and spelling stay, so an
            // overwritten value keeps its place in a listing. If Create or this insert fails, End
            // rolls back new parent keys as well.
            Stmt s(db_,
                   "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
                   "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
            s.Bind(1, key).Bind(2, name).Bind(3, ToLowerAscii(name)).Bind(4, type).BindBlob(5, data);
            ok = s.Exec();
        }
        return End(ok) ? kRegOk : Fail();
    }

    // Succeeds without a change when the key already exists.
    int CreateKey(const std::vector<std::string>& parts, bool isVolatile) {
        if (int rc = Open(true)) return rc;
        if (!Begin()) return Fail();
        return End(Create(parts, isVolatile) >= 0) ? kRegOk : Fail();
    }

    int DeleteValue(const std::vector<std::string>& parts, std::string_view name) {
        if (int rc = Open(true)) return rc;
        if (!Begin()) return Fail();
        int64_t key = Find(parts);
        // A missing key (-1) leaves ok true and commits nothing, so deleting below it succeeds;
        // just a store failure (-2) rolls back.
        bool ok = key != -2;
        if (key >= 0)
            ok = Stmt(db_, "DELETE FROM vals WHERE key = ? AND folded = ?")
                     .Bind(1, key)
                     .Bind(2, ToLowerAscii(name))
                     .Exec();
        return End(ok) ? kRegOk : Fail();
    }

    int DeleteKey(const std::vector<std::string>& parts) {
        // The root has no row to delete, and Find would answer 0 for it.
        if (parts.empty()) return kRegAccessDenied;
        if (int rc = Open(true)) return rc;
        if (!Begin()) return Fail();
        int64_t key = Find(parts);
        if (key == -1) return End(true) ? kRegOk : Fail();
        if (key < 0) return End(false), kRegIoFailed;
        // One live child is enough to refuse, hence LIMIT 1. Children from another boot are
        // ignored, as they count as gone.
        Stmt children(db_, "SELECT 1 FROM keys WHERE parent = ? AND (boot IS NULL OR boot = ?) LIMIT 1");
        children.Bind(1, key).Bind(2, bootId_);
        int rc = children.Step();
        if (rc == SQLITE_ROW) {
            End(false);
            return kRegAccessDenied;
        }
        // The chain stops at the first failure and End then rolls back, so a key does not lose its
        // values and stay behind.
        bool ok = rc == SQLITE_DONE && Stmt(db_, "DELETE FROM vals WHERE key = ?").Bind(1, key).Exec() &&
                  Stmt(db_, "DELETE FROM keys WHERE id = ?").Bind(1, key).Exec();
        return End(ok) ? kRegOk : Fail();
    }

    // kRegOk with the names, kRegNotFound when the key does not exist.
    int List(const std::vector<std::string>& parts, bool subkeys, std::vector<std::string>& names) {
        int rc = Open(false);
        if (rc) return rc == kRegNotFound ? rc : kRegIoFailed;
        int64_t key = Find(parts);
        if (key < 0) return key == -1 ? kRegNotFound : kRegIoFailed;
        // Subkeys come out in folded name order, values in the order in which they were first
        // created.
        Stmt s(db_, subkeys ? "SELECT name FROM keys WHERE parent = ? AND (boot IS NULL OR boot = ?) ORDER "
                              "BY folded, name"
                            : "SELECT name FROM vals WHERE key = ? ORDER BY id");
        s.Bind(1, key);
        // The values query has one parameter; binding a second would fail and turn the Step below
        // into an error.
        if (subkeys) s.Bind(2, bootId_);
        while ((rc = s.Step()) == SQLITE_ROW) names.push_back(s.Text(0));
        // Rows may have been added to names before an error, so the list counts just with kRegOk.
        return rc == SQLITE_DONE ? kRegOk : kRegIoFailed;
    }

    // A hive that cannot be opened and a failed lookup both read as not existing.
    bool Exists(const std::vector<std::string>& parts) {
        if (Open(false)) return false;
        return Find(parts) >= 0;
    }

  private:
    int Fail() { return kRegIoFailed; }
    // Resets the flags along with the handle, so that the next Open starts from nothing.
    void Close() {
        if (db_) Sql().sqlite3_close(db_);
        db_ = nullptr;
        writable_ = false;
        empty_ = false;
    }

    std::string path_;
    bool mayCreate_;
    // A reference to the store's own string, which must outlive the hive.
    const std::string& bootId_;
    sqlite3* db_ = nullptr;
    bool writable_ = false;
    bool empty_ = false;
};

// The hive is borrowed from the store. parts are counted from that hive's root, with prefixes such
// as Software\Classes already added.
struct RegistryStore::Target {
    Hive* hive;
    std::vector<std::string> parts;
};

// The kernel's boot_id is a random id that stays the same until the next boot, which is what a
// volatile key's stamp needs.
RegistryPaths RegistryPaths::Default() {
    return {ConfigDirectory() + "/Pelk/registry.db", "/var/lib/pelk/registry.db",
            "/proc/sys/kernel/random/boot_id"};
}

// Without a readable, non-blank id a fixed stamp takes its place. bootId_ gets its final value
// before the hives use it, as they compare stamps against this very string. Just the user hive may
// create its file.
RegistryStore::RegistryStore(RegistryPaths paths) : paths_(std::move(paths)) {
    if (!ReadSmallFile(paths_.bootIdFile, bootId_) || Trim(bootId_).empty()) bootId_ = "unknown-boot";
    bootId_ = Trim(bootId_);
    userEntry_ = UserName();
    user_ = std::make_unique<Hive>(paths_.userFile, true, bootId_);
    machine_ = std::make_unique<Hive>(paths_.machineFile, false, bootId_);
}

// Defined here, where Hive is a complete type, because destroying the owned hives needs its
// definition.
RegistryStore::~RegistryStore() = default;

// The order is the precedence: readers go through the targets from the front and writers take the
// first. An empty result with virtualRoot set means a root that exists without a hive; without it,
// a key that cannot exist.
std::vector<RegistryStore::Target> RegistryStore::Targets(RegRoot root, std::string_view subkey,
                                                          bool& virtualRoot) {
    std::vector<std::string> parts = SplitPath(subkey);
    virtualRoot = false;
    auto prefixed = [&](Hive* hive, std::string_view prefix) {
        std::vector<std::string> full = SplitPath(prefix);
        full.insert(full.end(), parts.begin(), parts.end());
        return Target{hive, std::move(full)};
    };
    switch (root) {
        case RegRoot::CurrentUser:
            return {Target{user_.get(), parts}};
        case RegRoot::LocalMachine:
            return {Target{machine_.get(), parts}};
        // For ".txt" this gives Software\Classes\.txt in the user hive, then the same path in the
        // machine hive, so a user's entry overrides the machine's.
        case RegRoot::ClassesRoot:
            return {prefixed(user_.get(), "Software\\Classes"),
                    prefixed(machine_.get(), "Software\\Classes")};
        case RegRoot::CurrentConfig:
            return {prefixed(machine_.get(), "System\\CurrentControlSet\\Hardware Profiles\\Current")};
        case RegRoot::Users:
            if (parts.empty()) {
                virtualRoot = true;
                return {};
            }
            // The first part names the user and is dropped: with userEntry_ "ann", Ann\Software
            // becomes Software in the user hive. Another name has no target.
            if (EqualNoCase(parts[0], userEntry_))
                return {Target{user_.get(), {parts.begin() + 1, parts.end()}}};
            return {};
        case RegRoot::DynData:
        case RegRoot::PerformanceData:
            // These roots have no storage: the root itself exists and is empty, and paths below it
            // have no target.
            virtualRoot = parts.empty();
            return {};
    }
    return {};
}

namespace {

// Applied before values and keys are created. The length is in bytes, so a name of 255 passes and
// one of 256 is refused.
bool ValidPath(const std::vector<std::string>& parts) {
    if (parts.size() > kMaxDepth) return false;
    return std::all_of(parts.begin(), parts.end(),
                       [](const std::string& p) { return p.size() <= kMaxKeyName; });
}

}  // namespace

int RegistryStore::GetValue(RegRoot root, std::string_view subkey, std::string_view name, uint32_t& type,
                            std::string& data) {
    bool virtualRoot;
    int result = kRegNotFound;
    for (Target& t : Targets(root, subkey, virtualRoot)) {
        int rc = t.hive->GetValue(t.parts, name, type, data);
        if (rc == kRegOk) return rc;
        // The error is kept but the next hive is still tried. If the user hive fails and the
        // machine hive has the value, the read succeeds; if the machine hive lacks it, the caller
        // sees the failure and not kRegNotFound.
        if (rc != kRegNotFound) result = rc;
    }
    return result;
}

int RegistryStore::SetValue(RegRoot root, std::string_view subkey, std::string_view name, uint32_t type,
                            std::string_view data, bool isVolatile) {
    bool virtualRoot;
    std::vector<Target> targets = Targets(root, subkey, virtualRoot);
    if (targets.empty()) return kRegAccessDenied;
    if (!ValidPath(targets[0].parts)) return kRegInvalidParameter;
    // Under ClassesRoot this is the user hive even if the value exists in the machine hive; the
    // new value then hides the machine's.
    return targets[0].hive->SetValue(targets[0].parts, name, type, data, isVolatile);
}

int RegistryStore::CreateKey(RegRoot root, std::string_view subkey, bool isVolatile) {
    bool virtualRoot;
    std::vector<Target> targets = Targets(root, subkey, virtualRoot);
    if (targets.empty()) return kRegAccessDenied;
    if (!ValidPath(targets[0].parts)) return kRegInvalidParameter;
    return targets[0].hive->CreateKey(targets[0].parts, isVolatile);
}

int RegistryStore::DeleteValue(RegRoot root, std::string_view subkey, std::string_view name) {
    bool virtualRoot;
    std::vector<Target> targets = Targets(root, subkey, virtualRoot);
    // A path that cannot exist has nothing to delete and succeeds, while a virtual root is
    // refused. DeleteKey follows the same rule.
    if (targets.empty()) return virtualRoot ? kRegAccessDenied : kRegOk;
    for (Target& t : targets) {
        uint32_t type;
        std::string data;
        // Looks before deleting, because DeleteValue opens the hive for writing: a machine hive
        // that the user may not write would refuse even when it lacks the value. The loop goes on
        // after a hit, or a copy in the next hive would show through.
        if (t.hive->GetValue(t.parts, name, type, data) != kRegOk) continue;
        if (int rc = t.hive->DeleteValue(t.parts, name)) return rc;
    }
    return kRegOk;
}

int RegistryStore::DeleteKey(RegRoot root, std::string_view subkey) {
    bool virtualRoot;
    std::vector<Target> targets = Targets(root, subkey, virtualRoot);
    if (targets.empty()) return virtualRoot ? kRegAccessDenied : kRegOk;
    for (Target& t : targets) {
        if (t.parts.empty()) return kRegAccessDenied;
        // Skips hives without the key, so that they are not opened for writing. Each hive commits
        // by itself, so an error in the second does not bring back a key deleted from the first.
        if (!t.hive->Exists(t.parts)) continue;
        if (int rc = t.hive->DeleteKey(t.parts)) return rc;
    }
    return kRegOk;
}

bool RegistryStore::KeyExists(RegRoot root, std::string_view subkey) {
    bool virtualRoot;
    std::vector<Target> targets = Targets(root, subkey, virtualRoot);
    if (virtualRoot) return true;
    for (Target& t : targets) {
        // A hive's root exists even before its file does.
        if (t.parts.empty() || t.hive->Exists(t.parts)) return true;
    }
    return false;
}

bool RegistryStore::ValueExists(RegRoot root, std::string_view subkey, std::string_view name) {
    uint32_t type;
    std::string data;
    // Fetches the value and drops it, so a value that cannot be read counts as missing.
    return GetValue(root, subkey, name, type, data) == kRegOk;
}

int RegistryStore::ListMerged(RegRoot root, std::string_view subkey, bool subkeys,
                              std::vector<std::string>& names) {
    names.clear();
    bool virtualRoot;
    std::vector<Target> targets = Targets(root, subkey, virtualRoot);
    if (virtualRoot) {
        // The Users root has one subkey, the current user. The other virtual roots list nothing,
        // and so does a request for values.
        if (subkeys && root == RegRoot::Users) names.push_back(userEntry_);
        return kRegOk;
    }
    bool found = false;
    for (Target& t : targets) {
        std::vector<std::string> part;
        int rc = t.hive->List(t.parts, subkeys, part);
        if (rc == kRegNotFound) {
            // A hive's root exists even without a file, so listing it gives kRegOk and no names. A
            // deeper path must be found in at least one hive.
            found = found || t.parts.empty();
            continue;
        }
        if (rc) return rc;
        found = true;
        // A name in the first hive hides the same name (any case) in the next.
        for (std::string& n : part)
            if (std::none_of(names.begin(), names.end(),
                             [&](const std::string& m) { return EqualNoCase(m, n); }))
                names.push_back(std::move(n));
    }
    return found ? kRegOk : kRegNotFound;
}

int RegistryStore::ListSubkeys(RegRoot root, std::string_view subkey, std::vector<std::string>& names) {
    int rc = ListMerged(root, subkey, true, names);
    // Each hive's names arrive sorted, but the merged list is one run after the other and needs
    // sorting again. ListValues keeps the merged order.
    if (rc == kRegOk)
        std::stable_sort(names.begin(), names.end(),
                         [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
    return rc;
}

int RegistryStore::ListValues(RegRoot root, std::string_view subkey, std::vector<std::string>& names) {
    return ListMerged(root, subkey, false, names);
}

// The closing NUL is part of the stored data: "abc" takes four bytes.
std::string RegEncodeString(std::string_view text) {
    std::string data(text);
    data.push_back('\0');
    return data;
}

// Without a NUL, find gives npos and the whole text is returned. Of a multi-string value this is
// the first string.
std::string RegDecodeString(std::string_view data) {
    size_t end = data.find('\0');
    return std::string(data.substr(0, end));
}

bool RegReadString(RegRoot root, std::string_view subkey, std::string_view name, std::string& out) {
    // A store for this one call, whose connections close on return. out is changed just on
    // success, and a reg_multi_sz value gives its first string.
    RegistryStore store;
    uint32_t type;
    std::string data;
    if (store.GetValue(root, subkey, name, type, data) != kRegOk) return false;
    if (type != kRegSz && type != kRegExpandSz && type != kRegMultiSz) return false;
    out = RegDecodeString(data);
    return true;
}

// Writes reg_sz, replacing the type as well as the data of an existing value.
bool RegWriteString(RegRoot root, std::string_view subkey, std::string_view name, std::string_view text) {
    RegistryStore store;
    return store.SetValue(root, subkey, name, kRegSz, RegEncodeString(text)) == kRegOk;
}

}  // namespace pelk
