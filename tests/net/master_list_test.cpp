// The master list as the client keeps it: the built-in list and "qvcl.db" at start-up, '1'
// packets from a master (scrambled with the MasterNonce, cut at 1400 bytes) and their merge
// rules, the update file, and the module record look-up that module installation uses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/master_link.h"
#include "sim/sim_master.h"
#include "sim/sim_server.h"
#include "net/protocol.h"
#include "testing/agent_files.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using sim::SimMaster;
using testing::Bytes;
using testing::ClientHarness;

const std::string kHeader = "\r\nTHIS IS A GENERATED FILE - ** DO NOT EDIT **\r\n\r\n";
const std::string kBuiltInFile = kHeader +
                                 "<p> S 2 QVMASTER1 24305 0\r\n"
                                 "<p> S 3 QVMASTER2 24305 0\r\n"
                                 "<p> S 4 QVMASTER3 24305 0\r\n"
                                 "<p> S 5 QVMASTER4 24305 0\r\n";

// A digest of 32 hexadecimal digits made of one repeated digit.
std::string Digest(char digit, std::size_t length = 32) { return std::string(length, digit); }

std::string Record(char kind, char platform, int version, std::uint32_t size, char a, char b) {
  return SimMaster::RecordLine(kind, platform, version, size, Digest(a), Digest(b));
}

class MasterListTest : public ::testing::Test {
 protected:
  // Start-up with the given qvcl.db (none: the built-in list), then on a server.
  void Start(const std::string* listFile = nullptr) {
    if (listFile != nullptr) h.dir.Write("qv/qvcl.db", *listFile);
    h.Start();
    h.Join();
    master.SetNonce(h.client.masters.nonce.c_str());
    h.game.ClearRecords();
  }
  // A '1' packet from the master, drained and handled; the masters are asked first.
  void SendList(const std::string& text) {
    ASSERT_TRUE(h.AskMasters());
    h.game.ClearRecords();
    h.Packet(Bytes(master.ListPacket(text)));
    h.RunFor(200);
  }
  std::string ListFile() const { return h.dir.Read("qv/qvcl.db"); }
  const MasterList& List() const { return h.client.masters.list; }

  ClientHarness h;
  SimMaster master;
};

TEST_F(MasterListTest, BuiltInListWithoutLookups) {
  Start();
  ASSERT_EQ(List().count, 4);
  for (int i = 0; i < 4; ++i) {
    const AddressBlock& main = List().entries[i].main;
    EXPECT_EQ(main.number, 2 + i);
    EXPECT_EQ(std::string(main.host), "QVMASTER" + std::to_string(1 + i));
    EXPECT_STREQ(main.address, "127.0.0.1");
    EXPECT_EQ(main.port, 24305);
    EXPECT_EQ(main.requestCount, 0);
    for (const ModuleTable& table : List().entries[i].tables) EXPECT_EQ(table.count, 0);
  }
  EXPECT_EQ(h.platform.LookupCount(), 0) << "hosts without a dot are never looked up";
  EXPECT_EQ(ListFile(), kBuiltInFile) << "a missing file is written from the built-in list";
}

TEST_F(MasterListTest, FileReplacesTheBuiltInListAndStaysAsItWas) {
  // Lower-case markers and letters, a second 'S' line for a held slot, a digest one digit short,
  // a slot-0 entry, mirrors, hosts with a dot (kept as text: nothing is looked up at start-up).
  const std::string file =
      "junk before the first marker\r\n"
      "<p> s 7 master.example.net 24400 3\r\n"
      "<p> m mirror.example.net 24401\r\n"
      "<p> f a w 5 1a2b " +
      Digest('a') + " " + Digest('b', 31) +
      "\r\n"
      "<p> f a w 6 10 " +
      Digest('c') + " " + Digest('d') +
      "\r\n"
      "<p>\tS 7 other.host 1 1\r\n"
      "<p> F C W 1034 2000 " +
      Digest('1') + " " + Digest('2') +
      "\r\n"
      "<p> F X W 1 1 " +
      Digest('1') + " " + Digest('2') +
      "\r\n"
      "<p> S 0\r\n"
      "<p> S 9 qvlocal 24305 0";
  h.platform.AddHost("MASTER.EXAMPLE.NET", "10.1.2.3");
  h.platform.AddHost("MIRROR.EXAMPLE.NET", "10.1.2.4");
  Start(&file);

  ASSERT_EQ(List().count, 3);
  const MasterEntry& first = List().entries[0];
  EXPECT_EQ(first.main.number, 7);
  EXPECT_STREQ(first.main.host, "MASTER.EXAMPLE.NET") << "host names come out upper-cased";
  EXPECT_STREQ(first.main.address, "") << "looked up when the master is contacted";
  EXPECT_EQ(first.main.port, 24400) << "the second 'S' line of slot 7 changes nothing";
  EXPECT_EQ(first.main.requestCount, 3);
  ASSERT_EQ(first.mirrorCount, 1);
  EXPECT_STREQ(first.mirrors[0].address, "MIRROR.EXAMPLE.NET") << "mirrors are never looked up";
  EXPECT_EQ(h.platform.LookupCount() + h.platform.StartedLookups(), 0);
  EXPECT_EQ(first.mirrors[0].number, 24401);

  const ModuleTable& agents = first.tables[ModuleTableIndex('A', 'W')];
  ASSERT_EQ(agents.count, 1) << "the record with a 31-digit digest is parsed but not counted";
  EXPECT_EQ(agents.records[0].version, 6) << "the next valid record takes its place";
  EXPECT_EQ(agents.records[0].size, 0x10u);
  EXPECT_EQ(first.tables[ModuleTableIndex('C', 'W')].count, 1) << "records after a repeated 'S' join its entry";

  EXPECT_EQ(List().entries[1].main.number, 0);
  EXPECT_STREQ(List().entries[1].main.host, "");
  EXPECT_STREQ(List().entries[2].main.address, "127.0.0.1");

  EXPECT_EQ(ListFile(), file) << "a file that loads is not rewritten";
  ASSERT_NE(FindModuleRecord(List(), 'C', 'W', 1034), nullptr);
  EXPECT_EQ(FindModuleRecord(List(), 'C', 'W', 1034)->size, 0x2000u);
  EXPECT_EQ(FindModuleRecord(List(), 'A', 'W', 5), nullptr);
  EXPECT_EQ(FindModuleRecord(List(), 'A', 'L', 6), nullptr);

  // The first rewrite (a request count reset by an update) writes back only counted records and
  // the slot-0 line with an empty host.
  SendList(SimMaster::MasterLine(7, "x", 1, 0));
  EXPECT_EQ(ListFile(), kHeader +
                            "<p> S 7 MASTER.EXAMPLE.NET 24400 0\r\n"
                            "<p> M MIRROR.EXAMPLE.NET 24401\r\n"
                            "<p> F A W 6 10 " +
                            Digest('C') + " " + Digest('D') +
                            "\r\n"
                            "<p> F C W 1034 2000 " +
                            Digest('1') + " " + Digest('2') +
                            "\r\n"
                            "<p> S 0  0 0\r\n"
                            "<p> S 9 QVLOCAL 24305 0\r\n");
}

TEST_F(MasterListTest, AFileWithAnEmbeddedNulKeepsTheBuiltInListAndIsRewritten) {
  const std::string file = std::string("<p> S 7 one 1 0\r\n") + '\0' + "<p> S 8 two 2 0\r\n";
  Start(&file);
  EXPECT_EQ(List().count, 4);
  EXPECT_EQ(ListFile(), kBuiltInFile);
}

TEST_F(MasterListTest, AnEmptyFileGivesAnEmptyList) {
  const std::string file;
  Start(&file);
  EXPECT_EQ(List().count, 0);
  EXPECT_EQ(ListFile(), "");
}

TEST_F(MasterListTest, UpdatesMergeByTheirRules) {
  Start();
  const std::string agent5 = Record('A', 'W', 5, 0x100, 'A', 'B');

  // New record: merged, written, announced.
  SendList(SimMaster::MasterLine(2, "ignored", 1, 0) + agent5);
  EXPECT_EQ(List().entries[0].tables[ModuleTableIndex('A', 'W')].count, 1);
  EXPECT_NE(ListFile().find("<p> F A W 5 100 " + Digest('A')), std::string::npos);
  EXPECT_TRUE(h.game.Printed("Master List Updated"));

  // The same record again: result 0, the file is not rewritten.
  h.dir.Write("qv/qvcl.db", "marker");
  SendList(SimMaster::MasterLine(2, "ignored", 1, 0) + "<p> f a w 5 100 " + Digest('a') + " " + Digest('b'));
  EXPECT_EQ(ListFile(), "marker") << "letter case of digests does not count";

  // A held version with another digestA: a discrepancy, nothing changes — not even the new
  // entry that came before it in the same update.
  h.game.ClearRecords();
  h.client.masters.list.entries[1].main.requestCount = 4;
  SendList(SimMaster::MasterLine(8, "new.master", 1, 0) + Record('C', 'W', 1, 1, '1', '1') +
           SimMaster::MasterLine(2, "x", 1, 0) + Record('A', 'W', 5, 0x100, 'C', 'B'));
  EXPECT_TRUE(h.game.Printed("Security Discrepancy in Master file"));
  EXPECT_FALSE(h.game.Printed("Master List Updated")) << "a refused update is not announced";
  EXPECT_EQ(List().count, 4);
  EXPECT_EQ(List().entries[1].main.requestCount, 4);
  EXPECT_EQ(ListFile(), "marker");

  // A request count above 0 makes a repeat count as a change: reset and written.
  SendList(SimMaster::MasterLine(3, "x", 1, 0));
  EXPECT_EQ(List().entries[1].main.requestCount, 0);
  EXPECT_NE(ListFile().find("<p> S 3 QVMASTER2 24305 0\r\n"), std::string::npos);

  // A new slot is appended while the list has room, and its records come with it.
  h.client.masters.list.count = 3;
  SendList(SimMaster::MasterLine(11, "qvnew", 24305, 0) + Record('C', 'W', 1040, 0x10, '3', '4'));
  ASSERT_EQ(List().count, 4);
  EXPECT_EQ(List().entries[3].main.number, 11);
  EXPECT_STREQ(List().entries[3].main.address, "127.0.0.1");
  EXPECT_NE(FindModuleRecord(List(), 'C', 'W', 1040), nullptr);
  // A full list takes no further slot.
  SendList(SimMaster::MasterLine(12, "qvnewer", 24305, 0) + Record('C', 'W', 1041, 0x10, '3', '4'));
  EXPECT_EQ(List().count, 4);
  EXPECT_EQ(FindModuleRecord(List(), 'C', 'W', 1041), nullptr);
}

// The notice's spacing counts from the last notice, and there is none before the first: the
// first update is announced at any tick, also in the seconds around the counter's wraps (where
// the tick 0 lies within 10 s), and the next one only 10 s after it.
TEST(MasterListNoticeTest, TheFirstUpdateIsAnnouncedAtAnyTick) {
  for (const std::uint32_t start : {0x80000000u + 3000u, 0xFFFFFFFFu - 2000u, 3000u, 1060000u}) {
    SCOPED_TRACE("start tick " + std::to_string(start));
    ClientHarness h;
    SimMaster master;
    h.Start();
    h.Join();
    master.SetNonce(h.client.masters.nonce.c_str());
    h.platform.SetTick(start);
    ASSERT_TRUE(h.AskMasters());
    h.game.ClearRecords();
    auto send = [&](int version) {
      h.Packet(Bytes(
          master.ListPacket(SimMaster::MasterLine(2, "ignored", 1, 0) + Record('A', 'W', version, 0x100, 'A', 'B'))));
      h.RunFor(200);
    };
    send(5);
    EXPECT_EQ(h.game.CountPrinted("Master List Updated"), 1) << "the first update";
    h.RunFor(4000);
    send(6);
    EXPECT_EQ(h.game.CountPrinted("Master List Updated"), 1) << "another within 10 s";
    h.RunFor(7000);
    send(7);
    EXPECT_EQ(h.game.CountPrinted("Master List Updated"), 2) << "another 11 s after the first";
  }
}

TEST_F(MasterListTest, AFullTableGivesUpItsLowestVersion) {
  std::string file = SimMaster::MasterLine(2, "qvmaster1", 24305, 0);
  for (int v : {14, 11, 17, 12, 13, 15, 16, 18}) file += Record('A', 'W', v, 1, 'A', 'A');
  Start(&file);
  ASSERT_EQ(List().entries[0].tables[ModuleTableIndex('A', 'W')].count, 8);
  SendList(SimMaster::MasterLine(2, "qvmaster1", 24305, 0) + Record('A', 'W', 20, 1, 'B', 'B'));
  const ModuleTable& table = List().entries[0].tables[ModuleTableIndex('A', 'W')];
  EXPECT_EQ(table.count, 8);
  EXPECT_EQ(table.records[1].version, 20) << "version 11, the lowest, was replaced in its place";
  EXPECT_EQ(FindModuleRecord(List(), 'A', 'W', 11), nullptr);
}

// Forged lists, one new version each, cannot push out the record of the agent that runs: a full
// table gives up its lowest version that nothing uses.
TEST_F(MasterListTest, AFullTableKeepsTheRecordOfTheRunningAgent) {
  testing::InstallTestAgent(h.dir, "qv\\qvag.dll", 100);
  std::string file = SimMaster::MasterLine(2, "qvmaster1", 24305, 0) +
                     SimMaster::ModuleRecordLine('A', 'W', 100, testing::TestAgentBytes(100));
  for (int v = 101; v <= 107; ++v) file += Record('A', 'W', v, 1, 'A', 'A');
  Start(&file);
  ASSERT_EQ(h.client.modules.agentVersion, 100);
  for (int v = 108; v <= 116; ++v) {
    SCOPED_TRACE(v);
    SendList(SimMaster::MasterLine(2, "qvmaster1", 24305, 0) + Record('A', 'W', v, 1, 'B', 'B'));
    EXPECT_NE(FindModuleRecord(List(), 'A', 'W', v), nullptr);
    EXPECT_NE(FindModuleRecord(List(), 'A', 'W', 100), nullptr) << "the running agent's record stays";
    EXPECT_EQ(FindModuleRecord(List(), 'A', 'W', v - 7), nullptr) << "the lowest one in no use went";
  }
  EXPECT_NE(ListFile().find("<p> F A W 100 "), std::string::npos);
  // A hello that requires agent 112: the client gives up agent 100 to install it, and the record
  // the installation needs stays while the others make room.
  sim::SimServer server;
  sim::SimServer::Hello hello;
  hello.requiredAgent = 112;
  h.ServerMessage(server.HelloMessage(hello));
  h.RunFor(200);
  ASSERT_EQ(h.client.modules.requiredAgent, 112);
  for (int v = 117; v <= 120; ++v) {
    SCOPED_TRACE(v);
    SendList(SimMaster::MasterLine(2, "qvmaster1", 24305, 0) + Record('A', 'W', v, 1, 'B', 'B'));
    EXPECT_NE(FindModuleRecord(List(), 'A', 'W', v), nullptr);
    EXPECT_NE(FindModuleRecord(List(), 'A', 'W', 112), nullptr) << "the required agent's record stays";
  }
  for (int gone : {100, 110, 111, 113}) EXPECT_EQ(FindModuleRecord(List(), 'A', 'W', gone), nullptr) << gone;
  EXPECT_FALSE(h.game.Printed("Security Discrepancy in Master file"));

  // A table whose every record is in use cannot make room: the update is refused whole.
  VersionsInUse inUse;
  MasterList held{};
  held.count = 1;
  for (int v = 1; v <= 8; ++v) {
    ModuleTable& table = held.entries[0].tables[ModuleTableIndex('A', 'W')];
    table.records[table.count++] = ModuleRecord{v, 1, "", ""};
    if (v <= 4) inUse.Add('A', 'W', v);
    if (v > 4) inUse.Add('C', 'W', v);  // other tables' uses do not count for this one
  }
  MasterList update = held;
  ModuleTable& offered = update.entries[0].tables[ModuleTableIndex('A', 'W')];
  offered.count = 1;
  offered.records[0] = ModuleRecord{9, 1, "", ""};
  MasterList list = held;
  EXPECT_EQ(MergeMasterLists(update, &list, inUse), 1);
  EXPECT_EQ(FindModuleRecord(list, 'A', 'W', 5), nullptr) << "the lowest version not in use";
  for (int v = 5; v <= 8; ++v) inUse.uses[v - 1].table = ModuleTableIndex('A', 'W');
  list = held;
  EXPECT_EQ(MergeMasterLists(update, &list, inUse), -1);
  EXPECT_EQ(std::memcmp(&list, &held, sizeof list), 0);
}

// A record for a version far above what the client knows of its table (held records, the
// versions in use) refuses the whole update on each path, with that path's message, so that a
// forged list cannot take the versions a master will publish next; the master's own list then
// still merges.
TEST_F(MasterListTest, AVersionFarAheadOfTheKnownOnesRefusesTheUpdate) {
  const std::string file = SimMaster::MasterLine(2, "qvmaster1", 24305, 0) + Record('A', 'W', 100, 1, 'A', 'A');
  Start(&file);
  struct Case {
    char kind;
    char platform;
    int version;
    bool refused;
  };
  for (const Case& c : {Case{'A', 'W', 101 + kMaxVersionLead, true}, Case{'A', 'W', 100 + kMaxVersionLead, false},
                        Case{'C', 'W', kClientVersion + kMaxVersionLead + 1, true},
                        Case{'C', 'W', kClientVersion + kMaxVersionLead, false},  // the client's own is known
                        Case{'A', 'M', 999999, false}}) {                         // a table the client knows nothing of
    SCOPED_TRACE(std::string(1, c.kind) + c.platform + std::to_string(c.version));
    h.game.ClearRecords();
    SendList(SimMaster::MasterLine(2, "qvmaster1", 24305, 0) + "<p> M new.mirror 1\r\n" +
             Record(c.kind, c.platform, c.version, 1, 'C', 'C'));
    EXPECT_EQ(h.game.Printed("Security Discrepancy in Master file"), c.refused);
    EXPECT_EQ(FindModuleRecord(List(), c.kind, c.platform, c.version) == nullptr, c.refused);
    EXPECT_EQ(List().entries[0].mirrorCount, c.refused ? 0 : 1) << "nothing of a refused list is merged";
    h.client.masters.list.entries[0].mirrorCount = 0;
  }

  // The master transfer and the update file refuse it with their own messages.
  SimMaster::Transfer t;
  t.id = 5;
  t.name = "qvmaster.lst";
  t.content = SimMaster::MasterLine(2, "qvmaster1", 24305, 0) + Record('A', 'W', 999, 1, 'D', 'D');
  h.game.ClearRecords();
  for (const std::string& p : master.TransferPackets(t)) h.Packet(Bytes(p));
  h.RunFor(300);
  EXPECT_TRUE(h.game.Printed("Security Discrepancy in Master Transfer")) << h.game.Transcript();
  EXPECT_EQ(FindModuleRecord(List(), 'A', 'W', 999), nullptr);

  ClientHarness run;
  run.dir.Write("qv/qvcl.db", file);
  run.dir.Write("qv/qvmlupd.dat", SimMaster::MasterLine(2, "x", 1, 0) + Record('A', 'W', 999, 1, 'D', 'D'));
  run.Start();
  run.Join();
  run.RunFor(300);
  EXPECT_TRUE(run.game.Printed("Security Discrepancy in Master Update File"));
  EXPECT_EQ(FindModuleRecord(run.client.masters.list, 'A', 'W', 999), nullptr);

  // Nothing was held for the versions ahead: the master's list publishing its next one merges.
  h.game.ClearRecords();
  SendList(SimMaster::MasterLine(2, "qvmaster1", 24305, 0) + Record('A', 'W', 101, 1, 'E', 'E'));
  EXPECT_NE(FindModuleRecord(List(), 'A', 'W', 101), nullptr);
  EXPECT_FALSE(h.game.Printed("Security Discrepancy in Master file"));
}

TEST_F(MasterListTest, OnlyTheFirst1400BytesOfAListPacketCount) {
  Start();
  std::string text = SimMaster::MasterLine(2, "x", 1, 0);
  text += Record('C', 'W', 1, 1, 'A', 'A');
  const std::string inside = Record('A', 'W', 2, 1, 'B', 'B');
  text += std::string(1390 - inside.size() - text.size(), ' ');
  text += inside;                            // ends at byte 1390
  text += Record('A', 'L', 3, 1, 'C', 'C');  // its digests lie past byte 1400
  SendList(text);
  EXPECT_NE(FindModuleRecord(List(), 'A', 'W', 2), nullptr);
  EXPECT_NE(FindModuleRecord(List(), 'C', 'W', 1), nullptr);
  EXPECT_EQ(FindModuleRecord(List(), 'A', 'L', 3), nullptr);
  EXPECT_EQ(h.client.scans.masterListPackets, 1u) << "the integrity scans' status marker";
}

TEST_F(MasterListTest, AFailedWriteKeepsTheOldListFile) {
  Start();
  // The safe save cannot create its temporary file where a directory of that name stands.
  h.dir.Write("qv/qvcl.db.tmp/blocker", "");
  SendList(SimMaster::MasterLine(2, "x", 1, 0) + Record('A', 'W', 5, 1, 'A', 'A'));
  EXPECT_NE(FindModuleRecord(List(), 'A', 'W', 5), nullptr);
  EXPECT_EQ(ListFile(), kBuiltInFile);
}

TEST_F(MasterListTest, TheUpdateFileIsMergedOnceAndDeleted) {
  struct Case {
    const char* file;  // where the update file lies
    bool lan;
    bool merged;
  };
  for (const Case& c : {Case{"qv/qvmlupd.dat", false, true}, Case{"qv/qvmlupd.da", false, true},
                        Case{"qv/htm/qvmlupd.dat", false, true}, Case{"qv/qvmlupd.dat", true, false},
                        Case{"qv/other.dat", false, false}}) {
    SCOPED_TRACE(c.file);
    ClientHarness run;
    run.dir.Write(c.file, SimMaster::MasterLine(3, "x", 1, 0) + Record('C', 'W', 1035, 0x40, 'E', 'F'));
    run.Start();
    if (c.lan) run.Type("QV_LAN 1");
    run.Join();
    run.RunFor(300);
    EXPECT_EQ(FindModuleRecord(run.client.masters.list, 'C', 'W', 1035) != nullptr, c.merged);
    EXPECT_EQ(run.dir.Exists(c.file), !c.merged);
    EXPECT_EQ(run.game.Printed("Master List Updated"), c.merged);
    EXPECT_EQ(run.dir.Read("qv/qvcl.db").find("1035") != std::string::npos, c.merged);
    if (c.lan) {
      // Taken as soon as LAN mode ends.
      run.Type("QV_LAN 0");
      run.RunFor(300);
      EXPECT_NE(FindModuleRecord(run.client.masters.list, 'C', 'W', 1035), nullptr);
    }
  }
  // A discrepancy in the file has its own message.
  ClientHarness run;
  run.dir.Write("qv/qvcl.db", SimMaster::MasterLine(2, "x", 1, 0) + Record('A', 'W', 1, 1, 'A', 'A'));
  run.dir.Write("qv/qvmlupd.dat", SimMaster::MasterLine(2, "x", 1, 0) + Record('A', 'W', 1, 2, 'A', 'A'));
  run.Start();
  run.Join();
  run.RunFor(300);
  EXPECT_TRUE(run.game.Printed("Security Discrepancy in Master Update File"));
  EXPECT_FALSE(run.dir.Exists("qv/qvmlupd.dat"));
}

}  // namespace
}  // namespace qv
