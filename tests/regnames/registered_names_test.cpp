// Registered names: the console commands, the file in both forms (plain and keyed) byte for
// byte, the report to the server, damaged files, the first save of a process, and the legacy
// file taken over at a server change.
#include "regnames/registered_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "net/protocol.h"
#include "support/seeded_md5.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::ClientHarness;

// The explicit length counts 11 letters, CR, LF and 0x1A, with no terminating NUL. A plain file
// has to begin with these 14 bytes; one that holds just the first 10 is refused with "Header
// Missing".
const std::string kHeader("QV_REGNAMES\r\n\x1A", 14);

// One record as the file spells it, with the kind as its word. The defaulted comparison covers the
// three fields, so whole vectors can be compared with EXPECT_EQ.
struct Entry {
  std::string match, password, kind;
  bool operator==(const Entry&) const = default;
};
// GoogleTest finds this overload through the argument's namespace, so it must stay beside Entry;
// without it a failed comparison would dump raw bytes.
void PrintTo(const Entry& e, std::ostream* out) {
  *out << "{" << e.match << ", " << e.password << ", " << e.kind << "}";
}

// alice, pw1, Full becomes "alice" "pw1" Full plus CR LF, 20 bytes. Nothing is escaped, so a quote
// inside a field would not survive this form.
std::string Lines(const std::vector<Entry>& entries) {
  std::string text;
  for (const Entry& e : entries) text += "\"" + e.match + "\" \"" + e.password + "\" " + e.kind + "\r\n";
  return text;
}

// XOR with the key repeated from byte 0. Applying it twice gives the input back. The key must not
// be empty, since the index is taken modulo its length.
std::string Scramble(std::string bytes, const std::string& key) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ key[i % key.size()]);
  return bytes;
}

// The keyed form starts with this digest in place of kHeader: 32 hex digits, computed with seed 0,
// by which a load can tell a wrong key.
std::string KeyDigest(const std::string& key) {
  return HexDigest(key.data(), static_cast<std::uint32_t>(key.size()), 0);
}

// The file as it should be on disk for entries, plain or with key.
std::string FileOf(const std::vector<Entry>& entries, const std::string& key = "") {
  // An empty key selects the plain form. In the keyed form digest and entries are joined before
  // scrambling, because the key cycle runs on across the boundary; scrambling the two parts
  // separately would restart it at byte 32 and give other bytes.
  if (key.empty()) return kHeader + Lines(entries);
  return Scramble(KeyDigest(key) + Lines(entries), key);
}

// The report to the server carries this digest in place of the password. It uses
// kRegisteredNameSeed, unlike KeyDigest, which passes 0.
std::string Digest(const std::string& password) {
  return HexDigest(password.data(), static_cast<std::uint32_t>(password.size()), kRegisteredNameSeed);
}

class RegNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.Start();
    // Drops what start-up printed and sent, so tests can compare h.Lines() as a whole with what
    // their own commands produce.
    h.game.ClearRecords();
  }
  void Type(const std::string& line) { h.Type(line); }
  std::string File(const std::string& name = "regname.dat") const { return h.dir.Read("qv\\" + name); }
  // The path as the client prints it in its messages. The name is appended without a separator, so
  // the home setting has to end in one.
  std::string Home(const std::string& name = "regname.dat") const {
    return std::string(h.client.life.home.c_str()) + name;
  }
  // Copies the live list into the form the tests compare. Kind 1 is "Full" and 0 is "", which no
  // expected entry uses, so such a slot would make the comparison fail; other values read as
  // "Partial".
  std::vector<Entry> List() const {
    std::vector<Entry> entries;
    for (std::int32_t i = 0; i < h.client.regnames.list.Count(); ++i) {
      const RegisteredName* e = h.client.regnames.list.At(i);
      entries.push_back({e->match, e->password, e->kind == 0 ? "" : (e->kind == 1 ? "Full" : "Partial")});
    }
    return entries;
  }

  ClientHarness h;
};

// Covers the difference between list slots and file records: a deleted entry keeps its slot, so
// carol stays number 3, while the file is written without it.
TEST_F(RegNamesTest, AddDeleteAndListFromTheConsole) {
  Type("qv_RegNameFull alice pw1");
  EXPECT_TRUE(h.game.Printed("1 Registered Name Record written to " + Home())) << h.game.Transcript();
  // The word after the password is dropped, as the expected file shows.
  Type("qv_RegNamePartial bob pw2 ignored");
  Type("qv_RegNameFull carol pw3");
  EXPECT_TRUE(h.game.Printed("3 Registered Name Records written to " + Home()));
  EXPECT_EQ(File(), FileOf({{"alice", "pw1", "Full"}, {"bob", "pw2", "Partial"}, {"carol", "pw3", "Full"}}));

  h.game.ClearRecords();
  Type("qv_RegNameDel 2");
  Type("qv_RegNameList");
  // With three slots the valid numbers are 1 to 3. These are just below, just above, not a number,
  // both ends of a 32-bit integer, and a value that does not fit in one; each must give one
  // "Invalid Slot #" line and leave the list alone.
  for (const char* slot : {"qv_RegNameDel 0", "qv_RegNameDel 4", "qv_RegNameDel x", "qv_RegNameDel -2147483648",
                           "qv_RegNameDel 2147483647", "qv_RegNameDel -99999999999"})
    Type(slot);
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{
                           "Deleting Registered Name \"bob\"",
                           "2 Registered Name Records written to " + Home(),
                           "1  : \"alice\" Full",
                           "2  : Deleted",
                           "3  : \"carol\" Full",
                           "End of Registered Name List (3 Records)",
                           "Invalid Slot # Specified",
                           "Invalid Slot # Specified",
                           "Invalid Slot # Specified",
                           "Invalid Slot # Specified",
                           "Invalid Slot # Specified",
                           "Invalid Slot # Specified",
                       }));
  EXPECT_EQ(File(), FileOf({{"alice", "pw1", "Full"}, {"carol", "pw3", "Full"}}));

  // A load gives the deleted slot up.
  Type("qv_RegNameFn");
  EXPECT_TRUE(h.game.Printed("Added Registered Name Record: carol"));
  // carol has moved from slot 3 to slot 2, so slot numbers seen before a load do not hold after
  // it.
  EXPECT_EQ(List(), (std::vector<Entry>{{"alice", "pw1", "Full"}, {"carol", "pw3", "Full"}}));
}

TEST_F(RegNamesTest, BlankOrLongFields) {
  h.client.settings.logToFile = 1;
  Type("qv_RegNamePartial bob");
  Type("qv_RegNameFull \"\" secret");
  // A tab and spaces alone count as blank, because trimming comes before the blank check.
  Type("qv_RegNameFull \" \t\" \"  \"");
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{
                           "Invalid / Blank Match Text (bob) and/or Password ()",
                           "Invalid / Blank Match Text () and/or Password (******)",
                           "Invalid / Blank Match Text () and/or Password ()",
                       }));
  EXPECT_FALSE(h.dir.Exists("qv\\regname.dat"));
  const std::string log = File("qvcl.log");
  // Finding the masked form first proves that the line reached the log; without that, the search
  // for "secret" below would also pass on an empty log.
  EXPECT_NE(log.find("Password (******)"), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);

  // Fields are trimmed, then cut to 32 characters; the digest is of the cut password.
  const std::string longMatch(40, 'm');
  // 36 characters, so the cut at 32 takes off exactly "tail".
  const std::string longPassword = std::string(32, 'p') + "tail";
  // The kind word is matched without regard to case: "fULL" is stored as "Full". With true as the
  // last argument the call also writes the file and sends the report; other tests pass false and
  // do these steps themselves.
  AddRegName(h.client, h.Context(), ("  " + longMatch + "\t").c_str(), longPassword.c_str(), "fULL", true);
  const std::vector<Entry> cut{{std::string(32, 'm'), std::string(32, 'p'), "Full"}};
  EXPECT_EQ(List(), cut);
  EXPECT_EQ(File(), FileOf(cut));
  EXPECT_EQ(h.SentMessages().back(), "R\"" + cut[0].match + "\" \"" + Digest(cut[0].password) + "\" 1 " + '\0');
}

// Works on the size limit of one message: 978 + 72 = 1050 is over 1024, so the long entry is
// skipped, while 978 + 41 = 1019 fits. An entry that is too long must not end the loop over the
// list.
TEST_F(RegNamesTest, ReportLeavesOutWhatDoesNotFit) {
  // Each entry adds its match's length + 40 characters ('"', match, '" "', 32 digits, '" ', kind,
  // ' ') after the 'R'. Thirteen long ones and a short one give 978; another long one would pass
  // 1024 and is left out, the short one after it still fits.
  std::vector<std::string> matches;
  // 31 times 'a' plus a last letter from 'a' to 'm': 32 characters, the longest match kept uncut,
  // and no two alike.
  for (int i = 0; i < 13; ++i) matches.push_back(std::string(31, 'a') + static_cast<char>('a' + i));
  matches.push_back("s");
  matches.push_back(std::string(32, 'L'));
  matches.push_back("t");
  for (const std::string& m : matches) AddRegName(h.client, h.Context(), m.c_str(), "pw", "Partial", false);
  h.game.packets.clear();
  ReportRegNames(h.client, h.Context());

  std::string expected = "R";
  for (const std::string& m : matches)
    if (m[0] != 'L') expected += "\"" + m + "\" \"" + Digest("pw") + "\" 2 ";
  ASSERT_EQ(expected.size(), 1019u);
  // Comparing with a one-element vector also checks that the report goes out as a single message.
  // The closing NUL makes it 1020 bytes.
  EXPECT_EQ(h.SentMessages(), std::vector<std::string>{expected + '\0'});

  // An empty list saves the header alone and reports nothing.
  h.client.regnames.list.Clear();
  h.game.packets.clear();
  SaveRegNames(h.client, h.Context(), Home().c_str());
  EXPECT_EQ(File(), kHeader);
  EXPECT_TRUE(h.game.packets.empty());
  EXPECT_TRUE(h.game.Printed("0 Registered Name Records written to " + Home()));
}

TEST_F(RegNamesTest, KeyedFile) {
  Type("qv_RegNamePw abc");
  EXPECT_TRUE(h.game.Printed("qv_RegNamePw = ***"));
  Type("qv_RegNameFull alice pw1");
  const std::string file = File();
  // Byte 0 is the digest's first digit XOR 'a', byte 1 the second XOR 'b', byte 3 the fourth XOR
  // 'a' again, and the entries go on with the same cycle from byte 32.
  const std::string digest = KeyDigest("abc");
  // 32 digest digits and a 20-byte entry line, 52 bytes in all; the 14-byte plain header is
  // absent.
  ASSERT_EQ(file.size(), 32u + Lines({{"alice", "pw1", "Full"}}).size());
  EXPECT_EQ(file[0], static_cast<char>(digest[0] ^ 'a'));
  EXPECT_EQ(file[1], static_cast<char>(digest[1] ^ 'b'));
  EXPECT_EQ(file[3], static_cast<char>(digest[3] ^ 'a'));
  // 32 % 3 is 2, so the entry's opening quote meets 'c'. A cycle restarted after the digest would
  // use 'a' here.
  EXPECT_EQ(file[32], static_cast<char>('"' ^ "abc"[32 % 3]));
  EXPECT_EQ(file, FileOf({{"alice", "pw1", "Full"}}, "abc"));

  // A new key rewrites the file with it, and the next load with that key succeeds.
  Type("qv_RegNamePw xy");
  EXPECT_EQ(File(), FileOf({{"alice", "pw1", "Full"}}, "xy"));
  h.game.ClearRecords();
  Type("qv_RegNameFn");
  EXPECT_TRUE(h.game.Printed("Added Registered Name Record: alice"));
  EXPECT_EQ(List(), (std::vector<Entry>{{"alice", "pw1", "Full"}}));
  // Setting an empty key brings the file back to the plain form, header included.
  Type("qv_RegNamePw \"\"");
  EXPECT_EQ(File(), FileOf({{"alice", "pw1", "Full"}}));
  EXPECT_EQ(h.game.Transcript().find("pw1"), std::string::npos);
}

// Runs the same fifty entries through both forms, comparing the file after the save and the list
// after the load. Every third entry from 0 on is Full, the others Partial.
TEST_F(RegNamesTest, FiftyEntriesRoundTrip) {
  for (const char* key : {"", "k3y"}) {
    h.client.settings.regNamePw.Set(key);
    h.client.regnames.list.Clear();
    std::vector<Entry> entries;
    for (int i = 0; i < 50; ++i) {
      entries.push_back({"name " + std::to_string(i), "pw" + std::to_string(i), i % 3 == 0 ? "Full" : "Partial"});
      AddRegName(h.client, h.Context(), entries.back().match.c_str(), entries.back().password.c_str(),
                 entries.back().kind.c_str(), false);
    }
    SaveRegNames(h.client, h.Context(), Home().c_str());
    EXPECT_EQ(File(), FileOf(entries, key)) << key;
    // Without this the comparison after the load could pass on entries left from before the save.
    h.client.regnames.list.Clear();
    LoadRegNames(h.client, h.Context(), Home().c_str(), true);
    EXPECT_EQ(List(), entries) << key;
    ASSERT_EQ(h.client.regnames.list.Count(), 50);
    // The file holds passwords and no digests of them, so a load has to compute the digest again.
    // At() counts from 0, unlike the console's slots: 49 is the fiftieth entry.
    EXPECT_STREQ(h.client.regnames.list.At(49)->digest, Digest("pw49").c_str());
  }
}

TEST_F(RegNamesTest, DamagedFiles) {
  // The fixed seed gives the same 300 bytes on each run, so a failing case can be repeated.
  std::mt19937 generator(7);
  std::string noise(300, '\0');
  for (char& c : noise) c = static_cast<char>(generator());
  const std::string good = Lines({{"alice", "pw1", "Full"}});
  // An empty message means the load must not print "Cannot load". One that starts with "Invalid /"
  // concerns a single bad entry, and the entries before it stay. Other texts are the reason for
  // refusing the whole file, which leaves the list empty.
  struct Case {
    const char* what;
    std::string key, content, message;
    std::vector<Entry> list;
  } cases[] = {
      {"keyed file without a key", "", FileOf({{"alice", "pw1", "Full"}}, "abc"), "Header Missing", {}},
      {"plain file with a key", "abc", FileOf({{"alice", "pw1", "Full"}}), "Invalid RegNamePw", {}},
      {"another key", "abc", FileOf({{"alice", "pw1", "Full"}}, "abd"), "Invalid RegNamePw", {}},
      {"random bytes", "", noise, "Header Missing", {}},
      {"random bytes, keyed", "abc", noise, "Invalid RegNamePw", {}},
      {"cut in the header", "", kHeader.substr(0, 10), "Header Missing", {}},
      {"cut in the keyed header", "abc", FileOf({}, "abc").substr(0, 20), "Invalid RegNamePw", {}},
      {"header alone", "", kHeader, "", {}},
      {"empty", "", "", "", {}},
      // A match and a password without their kind word are kept, as a Partial entry.
      {"cut in an entry", "", kHeader + good + "\"bob\" \"p", "", {{"alice", "pw1", "Full"}, {"bob", "p", "Partial"}}},
      {"cut before a kind word",
       "",
       kHeader + good + "bob pw2 ",
       "",
       {{"alice", "pw1", "Full"}, {"bob", "pw2", "Partial"}}},
      {"cut after a match",
       "",
       kHeader + good + "\"bob\"",
       "Invalid / Blank Match Text (bob) and/or Password ()",
       {{"alice", "pw1", "Full"}}},
      {"NUL inside",
       "",
       kHeader + good + std::string(1, '\0') + Lines({{"bob", "pw2", "Full"}}),
       "",
       {{"alice", "pw1", "Full"}}},
      {"unterminated quote", "", kHeader + "\"alice \"pw1\" Full", "", {{"alice", "pw1\"", "Full"}}},
  };
  for (const Case& c : cases) {
    // Set directly, since the qv_RegNamePw command would also save, and could rewrite the file
    // under test.
    h.client.settings.regNamePw.Set(c.key.c_str());
    const Settings before = h.client.settings;
    h.dir.Write("qv\\regname.dat", c.content);
    h.game.ClearRecords();
    Type("qv_RegNameFn");
    // The harness is shared by the cases, so an empty expected list also shows that a refused load
    // drops the entries of the case before. In the unterminated-quote case the match ends at the
    // next quote, and the password then runs to the space, keeping its trailing quote.
    EXPECT_EQ(List(), c.list) << c.what;
    const std::string transcript = h.game.Transcript();
    if (c.message.find("Invalid /") == 0) {
      EXPECT_TRUE(h.game.Printed(c.message)) << c.what << "\n" << transcript;
    } else if (!c.message.empty()) {
      EXPECT_TRUE(h.game.Printed("Cannot load " + Home() + " - " + c.message)) << c.what << "\n" << transcript;
      EXPECT_FALSE(h.client.regnames.loaded) << c.what;
    } else {
      EXPECT_EQ(transcript.find("Cannot load"), std::string::npos) << c.what;
    }
    // One side is a std::string, so the text is compared and not the pointers. Loading, even a
    // refused load, must leave the file name and key as they were.
    EXPECT_EQ(h.client.settings.regNameFn.c_str(), std::string(before.regNameFn.c_str()));
    EXPECT_EQ(h.client.settings.regNamePw.c_str(), std::string(before.regNamePw.c_str()));
    EXPECT_EQ(h.client.settings.sleep, before.sleep);
  }
}

// Lines of qvcl.cfg run at start-up, before the first server change has read the list.
TEST(RegNamesFirstSave, ChangesBeforeTheListIsReadKeepTheFile) {
  const std::vector<Entry> two{{"alice", "pw1", "Full"}, {"bob", "pw2", "Partial"}};
  // file is what is on disk before start-up, empty for none; config holds the commands run from
  // qvcl.cfg; key is the one in force afterwards; expected is the file's final content.
  struct Case {
    const char* what;
    std::string file, config, key, expected;
  } cases[] = {
      {"add", FileOf(two), "qv_RegNameFull carol pw3", "",
       FileOf({{"alice", "pw1", "Full"}, {"bob", "pw2", "Partial"}, {"carol", "pw3", "Full"}})},
      {"delete", FileOf(two), "qv_RegNameDel 1", "", FileOf({{"bob", "pw2", "Partial"}})},
      {"new key", FileOf(two), "qv_RegNamePw k", "k", FileOf(two, "k")},
      {"the key the file has", FileOf(two, "k"), "qv_RegNamePw k", "k", FileOf(two, "k")},
      {"another key", FileOf(two, "k"), "qv_RegNamePw k\r\nqv_RegNamePw j", "j", FileOf(two, "j")},
      // The file cannot be read with the key in force: nothing is written over it.
      {"add with the wrong key", FileOf(two, "k"), "qv_RegNameFull carol pw3", "", FileOf(two, "k")},
      {"delete with the wrong key", FileOf(two, "k"), "qv_RegNameDel 1", "", FileOf(two, "k")},
      {"key that reads nothing", FileOf(two, "k"), "qv_RegNamePw j", "j", FileOf(two, "k")},
      {"no file", "", "qv_RegNameFull carol pw3", "", FileOf({{"carol", "pw3", "Full"}})},
  };
  for (const Case& c : cases) {
    // A new client for each case, because the state under test, a list not yet read, exists once
    // per client.
    ClientHarness h;
    if (!c.file.empty()) h.dir.Write("qv\\regname.dat", c.file);
    // Both files must be in place before Start(), which runs these lines.
    h.dir.Write("qv\\qvcl.cfg", c.config + "\r\n");
    h.Start();
    EXPECT_EQ(h.dir.Read("qv\\regname.dat"), c.expected) << c.what << "\n" << h.game.Transcript();
    // The new key stays in force even where it cannot read the file: with "key that reads nothing"
    // the setting becomes j while the file is still in k.
    EXPECT_STREQ(h.client.settings.regNamePw.c_str(), c.key.c_str());
  }
}

// The last line lacks both its kind word and its line end. It loads as Partial, and the next save
// writes it out complete.
TEST_F(RegNamesTest, AnEntryWithoutItsKindWordSurvivesTheNextSave) {
  h.dir.Write("qv\\regname.dat", kHeader + Lines({{"alice", "pw1", "Full"}}) + "\"bob\" \"pw2\"");
  Type("qv_RegNameFn");
  EXPECT_TRUE(h.game.Printed("Added Registered Name Record: bob")) << h.game.Transcript();
  Type("qv_RegNameFull carol pw3");
  EXPECT_EQ(File(), FileOf({{"alice", "pw1", "Full"}, {"bob", "pw2", "Partial"}, {"carol", "pw3", "Full"}}));
}

// Before the first server change has read the file (here: lines of qvcl.cfg at start-up), the
// list shows the file's entries, so the slot a delete names is the one the player saw.
TEST(RegNamesFirstList, ShowsTheFileSoADeleteActsOnWhatWasShown) {
  ClientHarness h;
  h.dir.Write("qv\\regname.dat", FileOf({{"alice", "pw1", "Full"}, {"bob", "pw2", "Partial"}}));
  h.dir.Write("qv\\qvcl.cfg", "qv_RegNameList\r\nqv_RegNameDel 1\r\n");
  h.Start();
  const std::string home = std::string(h.client.life.home.c_str()) + "regname.dat";
  std::vector<std::string> lines = h.Lines();
  const auto first = std::find(lines.begin(), lines.end(), "Added Registered Name Record: alice");
  ASSERT_NE(first, lines.end()) << h.game.Transcript();
  lines.erase(lines.begin(), first);
  lines.resize(std::min<std::size_t>(lines.size(), 7));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Added Registered Name Record: alice",
                       "Added Registered Name Record: bob",
                       "1  : \"alice\" Full",
                       "2  : \"bob\" Partial",
                       "End of Registered Name List (2 Records)",
                       "Deleting Registered Name \"alice\"",
                       "1 Registered Name Record written to " + home,
                   }));
  EXPECT_EQ(h.dir.Read("qv\\regname.dat"), FileOf({{"bob", "pw2", "Partial"}}));
}

TEST_F(RegNamesTest, LegacyFileIsTakenOverAtAServerChange) {
  h.dir.Write("qv\\regname.dat", FileOf({{"alice", "pw1", "Full"}}));
  h.dir.Write("qv\\regname1.dat", FileOf({{"bob", "pw2", "Partial"}}));
  // The server change loads the current file, appends the legacy entries, saves the result and
  // removes the legacy file.
  h.Join();
  const std::vector<Entry> both{{"alice", "pw1", "Full"}, {"bob", "pw2", "Partial"}};
  EXPECT_EQ(List(), both);
  EXPECT_EQ(File(), FileOf(both));
  EXPECT_FALSE(h.dir.Exists("qv\\regname1.dat"));

  // A legacy file that cannot be read stays for a later attempt, and the current file is kept.
  h.dir.Write("qv\\regname1.dat", FileOf({{"carol", "pw3", "Full"}}, "other"));
  h.game.LeaveServer();
  // Leaving counts as a server change too; the client acts on it in its next frame.
  h.Frame(16);
  EXPECT_TRUE(h.dir.Exists("qv\\regname1.dat"));
  EXPECT_EQ(File(), FileOf(both));
  EXPECT_EQ(List(), both);

  // Nor is it taken over while the current file cannot be read: saving would lose that file.
  const std::string unreadable = FileOf({{"dave", "pw4", "Full"}}, "other");
  h.dir.Write("qv\\regname.dat", unreadable);
  // The legacy file is readable this time, so the current file alone stands in the way of the
  // takeover.
  h.dir.Write("qv\\regname1.dat", FileOf({{"bob", "pw2", "Partial"}}));
  h.Join();
  EXPECT_TRUE(h.dir.Exists("qv\\regname1.dat"));
  EXPECT_EQ(File(), unreadable);
  // The pair loaded earlier is gone as well: the list reflects the failed read and not the last
  // good one.
  EXPECT_TRUE(List().empty());
}

}  // namespace
}  // namespace qv
