// The registry natives against a model: random sequences of operations on a
// small tree of keys, each result compared with what an in-memory model of
// the tree says the registry holds. Then the same on several threads at once,
// each on a tree of its own. Win32RegKey's natives and RegistryKey's each
// have a run of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interposer.h"
#include "jni_double.h"
#include "regkey_double.h"
#include "registry_api_double.h"

using namespace regkey_test;
using ::testing::IsEmpty;

namespace {

// Paths are relative to the tree's base key, which always exists; "" is the
// base itself.
std::string join(const std::string& parent, const std::string& child) {
  // join("", "a") is "a" and join("a", "b") is "a\b"; a path never gets a leading backslash.
  return parent.empty() ? child : parent + "\\" + child;
}

// What the registry should hold below the base key: each key with its
// values (all REG_SZ). Names are all lower case, as the registry compares
// them without case.
class RegistryModel {
 public:
  // The base key "" exists from the start, as the tests create the base before any operation.
  RegistryModel() { keys_[""]; }

  bool exists(const std::string& path) const { return keys_.count(path) != 0; }

  void put(const std::string& path, const std::string& name, const std::string& value) {
    // Adds every ancestor, as a write that creates a key does: for "a\b\c" it adds "a" and "a\b"
    // before the key itself.
    for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1)) keys_[path.substr(0, at)];
    keys_[path][name] = value;
  }

  // nullopt for a missing key or a missing value, which show prints as null like an absent result
  // from the natives.
  std::optional<std::string> get(const std::string& path, const std::string& name) const {
    auto key = keys_.find(path);
    if (key == keys_.end()) return std::nullopt;
    auto value = key->second.find(name);
    if (value == key->second.end()) return std::nullopt;
    return value->second;
  }

  // Removing from a missing key or a missing name changes nothing.
  void remove(const std::string& path, const std::string& name) {
    auto key = keys_.find(path);
    if (key != keys_.end()) key->second.erase(name);
  }

  // The platform deletes only a key without subkeys.
  void removeKey(const std::string& parent, const std::string& subkey) {
    // Nothing happens when the parent is missing, the key is missing, or the key still has
    // subkeys.
    if (!exists(parent)) return;
    std::string path = join(parent, subkey);
    if (exists(path) && subkeys(path).empty()) keys_.erase(path);
  }

  std::vector<std::string> subkeys(const std::string& path) const {
    std::vector<std::string> names;
    if (!exists(path)) return names;
    std::string prefix = path.empty() ? "" : path + "\\";
    for (const auto& entry : keys_) {
      const std::string& other = entry.first;
      // The prefix ends in a backslash, so for path "a" the sibling "ab" is skipped; entries with
      // exactly one more component are direct subkeys, so "a\b" counts and "a\b\c" does not.
      if (other.size() <= prefix.size() || other.compare(0, prefix.size(), prefix) != 0) continue;
      std::string rest = other.substr(prefix.size());
      if (rest.find('\\') == std::string::npos) names.push_back(rest);
    }
    return names;  // sorted: the map is
  }

  std::vector<std::string> valueNames(const std::string& path) const {
    std::vector<std::string> names;
    auto key = keys_.find(path);
    if (key == keys_.end()) return names;
    for (const auto& value : key->second) names.push_back(value.first);
    return names;
  }

 private:
  std::map<std::string, std::map<std::string, std::string>> keys_;
};

// Text for a failure message: quoted, bytes outside ASCII as \xNN, runs of
// one character shortened ("k{100}").
std::string quote(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    // run becomes the length of the stretch of equal bytes starting at i.
    size_t run = text.find_first_not_of(text[i], i);
    run = (run == std::string::npos ? text.size() : run) - i;
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Printable ASCII stays as it is; any other byte becomes \x and two hex digits from the table.
    std::string one = c >= 0x20 && c < 0x7F ? std::string(1, text[i]) : "\\x" + std::string(1, "0123456789ABCDEF"[c >> 4]) +
                                                                          std::string(1, "0123456789ABCDEF"[c & 15]);
    // A run of four or more is written once with its count, so 100 'k' become k{100}; a shorter
    // run is written byte by byte, recounting from the next byte.
    if (run > 3) {
      out += one + "{" + std::to_string(run) + "}";
      i += run;
    } else {
      out += one;
      ++i;
    }
  }
  return out + "\"";
}

std::string show(const std::optional<std::string>& text) { return text ? quote(*text) : "null"; }

std::string show(const std::vector<std::string>& names) {
  std::string text = "{";
  // The comma goes before every name but the first: once a quoted name follows the brace the text
  // is longer than one character.
  for (const std::string& name : names) text += (text.size() > 1 ? ", " : "") + quote(name);
  return text + "}";
}

// The operations of a random run, and the first few that disagreed with
// the model, each reported with the operations that led up to it.
class RunRecord {
 public:
  explicit RunRecord(unsigned seed) : seed_(seed) {}

  // False once enough disagreements are recorded: the first few tell the story.
  bool add(int index, const std::string& operation, const std::string& actual, const std::string& expected) {
    // Keeps the last eight operations, the current one included, for the report.
    recent_.push_back(operation);
    if (recent_.size() > 8) recent_.pop_front();
    // A matching result still enters the history before returning true.
    if (actual == expected) return true;
    std::ostringstream report;
    report << "operation " << index << " (seed " << seed_ << ") " << operation << " gave " << actual
           << " where the model says " << expected << "; the operations up to it:";
    for (const std::string& earlier : recent_) report << "\n    " << earlier;
    failures_.push_back(report.str());
    // Returns false at the fifth disagreement, which ends the run.
    return failures_.size() < 5;
  }

  const std::vector<std::string>& failures() const { return failures_; }

 private:
  unsigned seed_;
  std::deque<std::string> recent_;
  std::vector<std::string> failures_;
};

// Runs `count` random operations through the natives on the tree below
// `base` (a path below HKEY_CURRENT_USER) and returns every disagreement
// with the model, each with the operations that led to it.
std::vector<std::string> runRandomOperations(const std::string& base, unsigned seed, int count) {
  // Key names and value names include ones of 100 bytes, which do not fit
  // the listings' fixed buffer.
  const std::vector<std::string> components = {"a", "b", "c", std::string(100, 'k')};
  // The empty name is the key's default value.
  const std::vector<std::string> valueNames = {"", "n1", "n2", std::string(100, 'v')};
  // Texts include non-ASCII bytes in UTF-8 and a 300-byte text.
  const std::vector<std::string> texts = {"", "x", "hello world", "caf\xC3\xA9", "\xE2\x82\xAC", std::string(300, 't')};

  // Every path of up to three components, short enough for the ANSI
  // registry functions of Wine (whole paths of up to 260 characters).
  std::vector<std::string> paths = {""};
  // paths grows while it is walked by index, so each new path is extended in turn; three-component
  // paths are not extended, and a path is dropped when base, a backslash and the path exceed 200
  // bytes.
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!paths[i].empty() && std::count(paths[i].begin(), paths[i].end(), '\\') == 2) continue;
    for (const std::string& c : components) {
      std::string path = join(paths[i], c);
      if (base.size() + 1 + path.size() <= 200) paths.push_back(path);
    }
  }

  NativeCalls calls;
  RegKeyClass regKey(calls.vm);
  RegistryModel model;
  std::mt19937 random(seed);
  // Picks a uniformly random element; from must not be empty.
  auto pick = [&](const auto& from) { return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)]; };
  auto full = [&](const std::string& path) { return join(base, path); };

  RunRecord record(seed);
  for (int i = 0; i < count; ++i) {
    std::string path = pick(paths);
    // Code 2 opens HKEY_CURRENT_USER, under which base lies.
    jobject self = regKey.object(2, full(path));
    std::string operation;
    std::string actual;
    std::string expected;
    // Ten outcomes: puts take 3 in 10, gets 2 in 10, and remove, exists, removeKey, keys and
    // properties one each.
    switch (std::uniform_int_distribution<int>(0, 9)(random)) {
      case 0:
      case 1:
      case 2: {
        std::string name = pick(valueNames);
        std::string text = pick(texts);
        operation = "_putString(" + quote(path) + ", " + show(name) + ", " + show(text) + ")";
        calls.put(self, name, text);
        model.put(path, name, text);
        // Every put is checked by reading the value back, so a write that did not take shows as a
        // disagreement.
        actual = show(calls.get(self, name));
        expected = show(model.get(path, name));
        break;
      }
      case 3:
      case 4: {
        std::string name = pick(valueNames);
        operation = "_getString(" + quote(path) + ", " + show(name) + ")";
        actual = show(calls.get(self, name));
        expected = show(model.get(path, name));
        break;
      }
      case 5: {
        std::string name = pick(valueNames);
        operation = "_remove(" + quote(path) + ", " + show(name) + ")";
        calls.remove(self, name);
        model.remove(path, name);
        // The remove is checked by reading the name back, which must now give null unless the
        // model still holds it.
        actual = show(calls.get(self, name));
        expected = show(model.get(path, name));
        break;
      }
      case 6: {
        operation = "_exists(" + quote(path) + ")";
        actual = calls.exists(self) == JNI_TRUE ? "true" : "false";
        expected = model.exists(path) ? "true" : "false";
        break;
      }
      case 7: {
        std::string subkey = pick(components);
        operation = "_removeKey(" + quote(path) + ", " + show(subkey) + ")";
        // The object designates some other key: only the parent path counts.
        calls.removeKey(regKey.object(2, full(pick(paths))), full(path), subkey);
        model.removeKey(path, subkey);
        // Checks whether the subkey exists afterwards rather than a status, since the model keeps
        // no status.
        actual = calls.exists(regKey.object(2, full(join(path, subkey)))) == JNI_TRUE ? "exists" : "gone";
        expected = model.exists(join(path, subkey)) ? "exists" : "gone";
        break;
      }
      case 8: {
        operation = "_keys(" + quote(path) + ")";
        std::vector<std::string> names = calls.keys(self);
        // Sorted before comparing, since the platform's listing order need not match the model's
        // map order.
        std::sort(names.begin(), names.end());
        actual = show(names);
        expected = show(model.subkeys(path));
        break;
      }
      default: {
        operation = "_properties(" + quote(path) + ")";
        std::vector<std::string> names = calls.properties(self);
        std::sort(names.begin(), names.end());
        actual = show(names);
        expected = show(model.valueNames(path));
        break;
      }
    }
    // Stops the run once RunRecord has enough disagreements.
    if (!record.add(i, operation, actual, expected)) break;
  }
  return record.failures();
}

// A run of random operations below `base`, compared with a model; the
// reports of the operations that disagreed.
using RandomRun = std::vector<std::string> (*)(const std::string& base, unsigned seed, int count);

void expectAgreement(RandomRun run, const std::string& label, int operations) {
  // Clears the interposer's record so the final check counts only handles opened by these runs.
  interposer::reset();
  ScratchKey scratch(label);
  ASSERT_TRUE(createKey(scratch.path()));
  // Each seed runs on a fresh subkey of the scratch key, so the two runs see none of each other's
  // keys.
  for (unsigned seed : {1u, 2u}) {
    std::string base = scratch.path("seed" + std::to_string(seed));
    ASSERT_TRUE(createKey(base));
    for (const std::string& failure : run(base, seed, operations)) ADD_FAILURE() << failure;
  }
  EXPECT_THAT(interposer::openHandles(), IsEmpty()) << "registry keys were left open";
}

// Threads on distinct keys, each with a seed of its own from `firstSeed` on.
void expectAgreementOnThreads(RandomRun run, const std::string& label, unsigned firstSeed, int operations) {
  constexpr int kThreads = 4;
  interposer::reset();
  ScratchKey scratch(label);
  ASSERT_TRUE(createKey(scratch.path()));
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    std::string base = scratch.path("thread" + std::to_string(t));
    ASSERT_TRUE(createKey(base));
    // Each thread writes only its own slot of failures and captures base and the numbers by value;
    // failures are reported on the calling thread after all threads join.
    threads.emplace_back([&failures, run, t, base, firstSeed, operations] {
      failures[t] = run(base, firstSeed + static_cast<unsigned>(t), operations);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (const std::string& failure : failures[t]) ADD_FAILURE() << "thread " << t << ": " << failure;
  }
  EXPECT_THAT(interposer::openHandles(), IsEmpty()) << "registry keys were left open";
}

TEST(RegistryModel, RandomOperationsAgreeWithTheModel) { expectAgreement(runRandomOperations, "zavmodel", 2000); }

TEST(RegistryModel, ThreadsOnDistinctKeysAllGetTheirOwnResults) {
  expectAgreementOnThreads(runRandomOperations, "zavthreads", 100, 600);
}

// --- RegistryKey's natives ----------------------------------------------------------

// What the registry should hold below the base key, with typed values:
// each key with its values' type and data.
class TypedRegistryModel {
 public:
  struct Data {
    DWORD type;
    std::string bytes;
  };
  using Values = std::map<std::string, Data>;

  // The base key "" exists from the start, as in RegistryModel.
  TypedRegistryModel() { keys_[""]; }

  bool exists(const std::string& path) const { return keys_.count(path) != 0; }
  void create(const std::string& path) {
    // Creates every ancestor and then the key, as a write that opens with create does.
    for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1)) keys_[path.substr(0, at)];
    keys_[path];
  }
  // nullptr for a missing key.
  const Values* values(const std::string& path) const {
    auto key = keys_.find(path);
    return key == keys_.end() ? nullptr : &key->second;
  }
  // at throws for a missing key, so callers create the key or check it with absentKey first.
  Values& valuesOf(const std::string& path) { return keys_.at(path); }

  std::vector<std::string> subkeys(const std::string& path) const {
    std::vector<std::string> names;
    const std::string prefix = path.empty() ? "" : path + "\\";
    for (const auto& entry : keys_) {
      const std::string& other = entry.first;
      if (other.size() <= prefix.size() || other.compare(0, prefix.size(), prefix) != 0) continue;
      // Direct subkeys only: the rest after the prefix must hold no further backslash.
      if (other.find('\\', prefix.size()) == std::string::npos) names.push_back(other.substr(prefix.size()));
    }
    return names;
  }
  // The status RegDeleteKeyExW gives: a key with subkeys stays.
  jint removeKey(const std::string& path) {
    if (!exists(path)) return ERROR_FILE_NOT_FOUND;
    if (!subkeys(path).empty()) return ERROR_ACCESS_DENIED;
    keys_.erase(path);
    return ERROR_SUCCESS;
  }
  // Removes the key and everything below it; matching path plus a backslash keeps "a" from taking
  // its sibling "ab".
  jint removeTree(const std::string& path) {
    if (!exists(path)) return ERROR_FILE_NOT_FOUND;
    for (auto key = keys_.begin(); key != keys_.end();) {
      const std::string& other = key->first;
      bool below = other == path || other.compare(0, path.size() + 1, path + "\\") == 0;
      // erase returns the following element, which keeps the loop valid while entries are removed.
      key = below ? keys_.erase(key) : std::next(key);
    }
    return ERROR_SUCCESS;
  }

 private:
  std::map<std::string, Values> keys_;
};

std::string showStatus(jint status) { return status == ERROR_SUCCESS ? "ok" : "error " + std::to_string(status); }

std::string showData(DWORD type, const std::string& bytes) {
  return "type " + std::to_string(type) + " " + quote(bytes);
}

// As runRandomOperations, through RegistryKey's natives: each operation
// opens the key it works on (creating it for a write), works and closes it.
std::vector<std::string> runRandomKeyOperations(const std::string& base, unsigned seed, int count) {
  using registry_api_test::ApiCalls;
  using registry_api_test::Entry;
  using registry_api_test::kCurrentUser;
  const std::vector<std::string> components = {"a", "b", std::string(100, 'k')};
  const std::vector<std::string> valueNames = {"", "n1", "n2", std::string(300, 'v')};
  // String types are given as little-endian wide characters with their terminators; the set also
  // covers an empty REG_NONE and 700 bytes of binary data.
  const std::vector<std::pair<DWORD, std::string>> data = {
      {REG_SZ, std::string("h\0i\0\0\0", 6)}, {REG_EXPAND_SZ, std::string("%\0x\0%\0\0\0", 8)},
      {REG_MULTI_SZ, std::string("a\0\0\0b\0\0\0\0\0", 10)}, {REG_DWORD, std::string("\x01\x02\x03\x04", 4)},
      {REG_QWORD, std::string(8, '\xFF')}, {REG_BINARY, std::string(3, '\0')}, {REG_BINARY, std::string(700, 'b')},
      {REG_NONE, ""}};

  std::vector<std::string> paths = {""};
  for (size_t i = 0; i < paths.size(); ++i) {
    // Paths with one backslash already have two components and are not extended: "", three single
    // names and nine pairs, thirteen in all.
    if (std::count(paths[i].begin(), paths[i].end(), '\\') == 1) continue;
    for (const std::string& c : components) paths.push_back(join(paths[i], c));
  }

  ApiCalls calls;
  TypedRegistryModel model;
  std::mt19937 random(seed);
  auto pick = [&](const auto& from) { return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)]; };
  // Opens the key at `path` and runs `work` on it; the open's status when
  // it fails, else the result of `work`.
  auto onKey = [&](const std::string& path, bool create, auto work) -> std::string {
    registry_api_test::Opened opened = calls.open(kCurrentUser, join(base, path), 0, true, create);
    if (opened.status != ERROR_SUCCESS) return "open: " + showStatus(opened.status);
    std::string result = work(opened.handle);
    jint closed = calls.close(opened.handle);
    // A failed close is appended to the result, so it shows as a disagreement even when the work
    // matched.
    return closed == ERROR_SUCCESS ? result : result + ", close: " + showStatus(closed);
  };
  // Empty when the model has the key, telling the caller to compute the expected result; otherwise
  // the status a failed open reports.
  auto absentKey = [&](const std::string& path) {
    return model.exists(path) ? std::string() : "open: " + showStatus(ERROR_FILE_NOT_FOUND);
  };

  RunRecord record(seed);
  for (int i = 0; i < count; ++i) {
    const std::string path = pick(paths);
    std::string operation;
    std::string actual;
    std::string expected;
    // Nine outcomes: puts and key deletions take two each, the other five one each.
    switch (std::uniform_int_distribution<int>(0, 8)(random)) {
      case 0:
      case 1: {
        const std::string name = pick(valueNames);
        const auto [type, bytes] = pick(data);
        operation = "put(" + quote(path) + ", " + quote(name) + ", " + showData(type, bytes) + ")";
        actual = onKey(path, true, [&](jlong key) {
          jint status = calls.set(key, name, type, bytes);
          registry_api_test::Value read = calls.query(key, name);
          return showStatus(status) + ", read " + showStatus(read.status) + " " + showData(read.type, read.data);
        });
        // The write creates the key and its ancestors, so the model does likewise; expected is a
        // successful set and a read that returns exactly the type and bytes written.
        model.create(path);
        model.valuesOf(path)[name] = {type, bytes};
        expected = "ok, read ok " + showData(type, bytes);
        break;
      }
      case 2: {
        const std::string name = pick(valueNames);
        operation = "get(" + quote(path) + ", " + quote(name) + ")";
        actual = onKey(path, false, [&](jlong key) {
          registry_api_test::Value read = calls.query(key, name);
          return read.status == ERROR_SUCCESS ? showData(read.type, read.data) : showStatus(read.status);
        });
        expected = absentKey(path);
        if (expected.empty()) {
          auto value = model.values(path)->find(name);
          expected = value == model.values(path)->end() ? showStatus(ERROR_FILE_NOT_FOUND)
                                                        : showData(value->second.type, value->second.bytes);
        }
        break;
      }
      case 3: {
        const std::string name = pick(valueNames);
        operation = "deleteValue(" + quote(path) + ", " + quote(name) + ")";
        actual = onKey(path, false, [&](jlong key) { return showStatus(calls.deleteValue(key, name)); });
        expected = absentKey(path);
        if (expected.empty()) {
          // erase returns 1 only when the name was there, which decides between success and
          // ERROR_FILE_NOT_FOUND.
          expected = showStatus(model.valuesOf(path).erase(name) == 1 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        }
        break;
      }
      case 4:
      case 5: {
        const std::string subkey = pick(components);
        // A coin flip chooses between deleting the whole tree and deleting a single key, which
        // fails when the key has subkeys.
        const bool tree = std::uniform_int_distribution<int>(0, 1)(random) == 1;
        operation = std::string(tree ? "deleteTree(" : "deleteKey(") + quote(path) + ", " + quote(subkey) + ")";
        actual = onKey(path, false, [&](jlong key) {
          return showStatus(tree ? calls.deleteTree(key, subkey) : calls.deleteKey(key, subkey));
        });
        expected = absentKey(path);
        if (expected.empty()) {
          const std::string target = join(path, subkey);
          expected = showStatus(tree ? model.removeTree(target) : model.removeKey(target));
        }
        break;
      }
      case 6: {
        operation = "subkeys(" + quote(path) + ")";
        actual = onKey(path, false, [&](jlong key) {
          registry_api_test::Listing listing = calls.subkeys(key);
          std::vector<std::string> names;
          for (const Entry& entry : listing.entries) names.push_back(entry.name);
          std::sort(names.begin(), names.end());
          return showStatus(listing.status) + " " + show(names);
        });
        expected = absentKey(path);
        if (expected.empty()) expected = "ok " + show(model.subkeys(path));
        break;
      }
      case 7: {
        operation = "values(" + quote(path) + ")";
        actual = onKey(path, false, [&](jlong key) {
          registry_api_test::Listing listing = calls.values(key);
          std::vector<std::string> names;
          // Each value is shown as name:type, so a value whose type changed also disagrees.
          for (const Entry& entry : listing.entries) names.push_back(entry.name + ":" + std::to_string(entry.type));
          std::sort(names.begin(), names.end());
          return showStatus(listing.status) + " " + show(names);
        });
        expected = absentKey(path);
        if (expected.empty()) {
          std::vector<std::string> names;
          for (const auto& value : *model.values(path)) names.push_back(value.first + ":" + std::to_string(value.second.type));
          std::sort(names.begin(), names.end());
          expected = "ok " + show(names);
        }
        break;
      }
      default: {
        operation = "info(" + quote(path) + ")";
        actual = onKey(path, false, [&](jlong key) {
          auto [status, fields] = calls.info(key);
          // fields[0] is taken as the subkey count and fields[1] as the value count.
          return showStatus(status) + " subkeys " + std::to_string(fields[0]) + ", values " + std::to_string(fields[1]);
        });
        expected = absentKey(path);
        if (expected.empty()) {
          expected = "ok subkeys " + std::to_string(model.subkeys(path).size()) + ", values " +
                     std::to_string(model.values(path)->size());
        }
        break;
      }
    }
    // Stops the run once RunRecord has enough disagreements.
    if (!record.add(i, operation, actual, expected)) break;
  }
  return record.failures();
}

TEST(RegistryKeyModel, RandomOperationsAgreeWithTheModel) {
  expectAgreement(runRandomKeyOperations, "zavkeymodel", 1500);
}

TEST(RegistryKeyModel, ThreadsOnDistinctKeysAllGetTheirOwnResults) {
  // Four threads start from seed 200, taking seeds 200 to 203, with 400 operations each.
  expectAgreementOnThreads(runRandomKeyOperations, "zavkeythreads", 200, 400);
}

}  // namespace
