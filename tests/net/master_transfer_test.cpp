// Master requests and master file transfers, driven as the game drives the client: the periodic
// contact's datagrams through SendTo, 'C' packets through cb 13 (scrambled with the nonce by the
// reference master), completed files in the client directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/distress.h"
#include "net/master_link.h"
#include "sim/sim_master.h"
#include "testing/big_transfer.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using sim::SimMaster;
using testing::Bytes;
using testing::ClientHarness;

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 1024) & 0xFF);
  return s;
}

class MasterTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.Start();
    h.Join();
    master.SetNonce(h.client.masters.nonce.c_str());
    ASSERT_TRUE(h.AskMasters());
    h.game.ClearRecords();
  }
  void Send(const std::vector<std::string>& packets) {
    for (const std::string& p : packets) h.Packet(Bytes(p));
    h.RunFor(300);
  }
  void Send(const SimMaster::Transfer& transfer) { Send(master.TransferPackets(transfer)); }
  std::string ErrorLine(const std::string& error, const std::string& name) const {
    return "Master Transfer Error: " + error + " (" + name + ")";
  }
  int Receiving() const {
    int n = 0;
    for (std::int32_t i = 0; i < h.client.masters.transfers.Count(); ++i)
      if (h.client.masters.transfers.At(i)->id != 0) ++n;
    return n;
  }

  ClientHarness h;
  SimMaster master;
};

TEST_F(MasterTransferTest, BlocksInAnyOrderMakeTheFile) {
  const std::string content = Pattern(2049);
  for (const std::vector<std::uint32_t>& order :
       {std::vector<std::uint32_t>{0, 1, 2}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}}) {
    SCOPED_TRACE(order[0] * 100 + order[1] * 10 + order[2]);
    SimMaster::Transfer t;
    t.id = 7;
    t.name = "htm\\wa000201.htm";
    t.content = content;
    t.order = order;
    Send(t);
    EXPECT_EQ(h.dir.Read("qv/htm/wa000201.htm"), content);
    EXPECT_EQ(h.game.printed.size(), 0u);
    EXPECT_EQ(Receiving(), 0) << "the record is reset for the next transfer";
    h.dir.Write("qv/htm/wa000201.htm", "");
  }
  EXPECT_EQ(h.client.masters.transfers.Count(), 1) << "records are reused";
}

TEST_F(MasterTransferTest, ACompressedFileIsUnpackedAndAStoredOneWrittenAsSent) {
  SimMaster::Transfer t;
  t.id = 9;
  t.name = "htm\\wc001035.htm";
  t.content = std::string(5000, 'q') + "end";
  t.compressed = true;
  ASSERT_LT(SimMaster::StoredBytes(t).size(), t.content.size());
  Send(t);
  EXPECT_EQ(h.dir.Read("qv/htm/wc001035.htm"), t.content);

  // Stored data that merely looks compressed is written as it came when the sizes are equal.
  t.id = 10;
  t.name = "htm\\qvmlupd.dat";
  t.content = SimMaster::StoredBytes(t);
  t.compressed = false;
  Send(t);
  EXPECT_EQ(h.dir.Read("qv/htm/qvmlupd.dat"), t.content);
}

TEST_F(MasterTransferTest, ALargeTransferIsCompletedInStepsAcrossPasses) {
  const SimMaster::Transfer t = testing::BigTransfer(12, "htm\\wa000203.htm");
  std::vector<std::string> packets = master.TransferPackets(t);
  for (const std::string& p : packets) h.Packet(Bytes(p));
  // Every reading of the fine clock is 600 us on: the budget of 1 ms allows one step per pass.
  h.platform.SetMicrosecondsStep(600);
  int passes = 0;
  while (!h.dir.Exists("qv/htm/wa000203.htm") && passes < 200) {
    h.RunFor(128);  // one drain and one periodic pass
    ++passes;
    // A block arriving while the completion runs leaves its data alone.
    if (passes == 3) h.Packet(Bytes(master.BlockPacket(12, 0, std::string(1024, 'X'))));
  }
  h.RunFor(2000);
  EXPECT_GT(passes, 5) << "digest, unpacking and writing went in steps";
  EXPECT_EQ(h.dir.Read("qv/htm/wa000203.htm"), t.content);
  EXPECT_EQ(h.game.printed.size(), 0u);
  EXPECT_EQ(Receiving(), 0);
}

TEST_F(MasterTransferTest, ARepeatedBlockCompletesATransferThatThenFailsItsDigest) {
  SimMaster::Transfer t;
  t.id = 3;
  t.name = "htm\\wa000204.htm";
  t.content = Pattern(2049);
  t.order = {0, 0, 2};  // block 1 missing, block 0 twice
  Send(t);
  EXPECT_TRUE(h.game.Printed(ErrorLine("MD5 Digest Mismatch", "htm\\wa000204.htm")));
  EXPECT_FALSE(h.dir.Exists("qv/htm/wa000204.htm"));

  h.game.ClearRecords();
  t.id = 4;
  t.order = {};
  t.compressed = true;
  t.announceUnpacked = 100;  // not what the data unpacks to
  Send(t);
  EXPECT_TRUE(h.game.Printed(ErrorLine("Uncompress Failure", "htm\\wa000204.htm")));
  EXPECT_FALSE(h.dir.Exists("qv/htm/wa000204.htm"));
}

TEST_F(MasterTransferTest, ASecondHeaderIsIgnoredUntilTheTransferIsReset) {
  SimMaster::Transfer first;
  first.id = 5;
  first.name = "htm\\wa000205.htm";
  first.content = Pattern(1500);
  std::vector<std::string> a = master.TransferPackets(first);
  SimMaster::Transfer second = first;
  second.name = "htm\\wa000206.htm";
  second.content = Pattern(300);
  std::vector<std::string> b = master.TransferPackets(second);

  // first's header, second's header (ignored), first's blocks.
  Send({a[0], b[0], a[1], a[2]});
  EXPECT_EQ(h.dir.Read("qv/htm/wa000205.htm"), first.content);
  EXPECT_FALSE(h.dir.Exists("qv/htm/wa000206.htm"));
  // Now the id is free again.
  Send(b);
  EXPECT_EQ(h.dir.Read("qv/htm/wa000206.htm"), second.content);
}

TEST_F(MasterTransferTest, IncompleteTransfersAreDroppedAfter120Seconds) {
  SimMaster::Transfer t;
  t.id = 6;
  t.name = "htm\\wa000207.htm";
  t.content = Pattern(2049);
  std::vector<std::string> p = master.TransferPackets(t);
  Send({p[0], p[3], p[1]});  // the last block came; block 1 is missing
  EXPECT_EQ(Receiving(), 1);
  h.platform.AdvanceTick(100000);
  h.RunFor(300);
  EXPECT_EQ(Receiving(), 1) << "still waiting within 120 s of the header";
  h.platform.AdvanceTick(20000);
  h.RunFor(300);
  EXPECT_EQ(Receiving(), 0);
  Send({p[2]});  // too late: no record has the id
  EXPECT_FALSE(h.dir.Exists("qv/htm/wa000207.htm"));
  EXPECT_EQ(h.game.printed.size(), 0u) << "a dropped transfer is silent";
}

TEST_F(MasterTransferTest, BlocksOutsideTheFileAndBadSizesAreIgnored) {
  std::uint8_t digest[16] = {};
  const std::size_t blocksBefore = h.platform.LiveBlocks();
  // Sizes whose + 1 overflows, or beyond the bound, or a stored size of 0: no record at all.
  for (const auto& [unpacked, stored] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {10, 0xFFFFFFFFu}, {0xFFFFFFFFu, 10}, {10, kMaxMasterFileSize + 1}, {kMaxMasterFileSize + 1, 10}, {5, 0}}) {
    Send({master.HeaderPacket(20, unpacked, stored, digest, "htm\\wa000210.htm"), master.BlockPacket(20, 0, "abc")});
    EXPECT_EQ(Receiving(), 0) << unpacked << " " << stored;
  }
  EXPECT_EQ(h.platform.LiveBlocks(), blocksBefore);

  // A block past the end, one of more than 1024 bytes, one for no transfer, an unknown tag.
  Send({master.HeaderPacket(21, 2000, 2000, digest, "htm\\wa000209.htm"), master.BlockPacket(21, 2, "x"),
        master.BlockPacket(21, 0x3FFFFF, "x"), master.BlockPacket(21, 0xFFFFFFFFu, "x"),
        master.BlockPacket(21, 0, std::string(1025, 'y')), master.BlockPacket(22, 0, "x")});
  ASSERT_EQ(Receiving(), 1);
  const MasterTransfer* record = h.client.masters.transfers.At(0);
  EXPECT_EQ(record->blocksReceived, 0u);
  EXPECT_EQ(record->data, nullptr);
  std::string odd = master.BlockPacket(21, 1, "abc");
  odd[8] ^= 1;  // the tag is no longer "KRFB"
  Send({odd});
  EXPECT_EQ(record->blocksReceived, 0u);
  // The last block is cut to the file: 976 bytes of 1024 count.
  Send({master.BlockPacket(21, 1, std::string(1024, 'z'))});
  EXPECT_EQ(record->blocksReceived, 1u);
}

TEST_F(MasterTransferTest, AFailedAllocationDropsOnlyThatTransfer) {
  SimMaster::Transfer a;
  a.id = 30;
  a.name = "htm\\wa000208.htm";
  a.content = Pattern(1200);
  SimMaster::Transfer b = a;
  b.id = 31;
  b.name = "htm\\wa000209.htm";
  std::vector<std::string> pa = master.TransferPackets(a);
  std::vector<std::string> pb = master.TransferPackets(b);
  Send({pa[0], pb[0]});
  h.platform.FailAllocationAfter(0);
  Send({pa[1]});  // its data block cannot be had
  h.platform.AllowAllocations();
  Send({pa[2], pb[1], pb[2]});
  EXPECT_FALSE(h.dir.Exists("qv/htm/wa000208.htm"));
  EXPECT_EQ(h.dir.Read("qv/htm/wa000209.htm"), b.content);
}

TEST_F(MasterTransferTest, EveryBlockOfACompressedTransferCanFail) {
  // The packets are queued (their copies made) first; the frames then take them, and each block
  // they allocate, zlib's own among them, fails in turn.
  auto transfer = [&](std::uint32_t id) {
    SimMaster::Transfer t;
    t.id = id;
    t.name = "htm/wa000" + std::to_string(100 + id) + ".htm";
    t.content = Pattern(3000);
    t.compressed = true;
    for (const std::string& p : master.TransferPackets(t)) h.Packet(Bytes(p));
    return t;
  };
  const SimMaster::Transfer first = transfer(40);  // makes the table of transfer records
  h.RunFor(300);
  ASSERT_EQ(h.dir.Read("qv/" + first.name), first.content);
  const std::size_t live = h.platform.LiveBlocks();
  const SimMaster::Transfer second = transfer(41);
  const std::size_t queued = h.platform.AllocationCount();
  h.RunFor(300);
  ASSERT_EQ(h.dir.Read("qv/" + second.name), second.content);
  const std::size_t blocks = h.platform.AllocationCount() - queued;
  EXPECT_GE(blocks, 4u) << "the data, the unpacked file, the stream and zlib's state";
  EXPECT_EQ(h.platform.LiveBlocks(), live);

  for (std::size_t k = 0; k < blocks; ++k) {
    SCOPED_TRACE(k);
    const SimMaster::Transfer t = transfer(static_cast<std::uint32_t>(50 + k));
    h.game.ClearRecords();
    h.platform.FailAllocationAfter(k);
    h.RunFor(300);
    h.platform.AllowAllocations();
    EXPECT_FALSE(h.dir.Exists("qv/" + t.name));
    // The data block's failure drops the block and leaves the transfer waiting; any later one
    // ends it with the unpack error. Either way nothing more is held than before.
    if (k > 0) {
      EXPECT_TRUE(h.game.Printed(ErrorLine("Uncompress Failure", t.name))) << h.game.Transcript();
    }
    EXPECT_EQ(h.platform.LiveBlocks(), live);
  }
  const SimMaster::Transfer last = transfer(90);
  h.RunFor(300);
  EXPECT_EQ(h.dir.Read("qv/" + last.name), last.content);
}

TEST_F(MasterTransferTest, OnlyContainersAndTheUpdateFileMayBeStored) {
  h.dir.Write("qv/qvag.dll", "agent");
  std::uint32_t id = 100;
  // Names that leave the directory, that Windows would take for another file or a device, that
  // name code, trust or settings, or anything else the client never reads back.
  for (const char* name : {"",
                           "\\abs.txt",
                           "/abs.txt",
                           "c:\\x.txt",
                           "C:x.txt",
                           "x.txt:stream",
                           "..\\up.txt",
                           "htm\\..\\..\\up.txt",
                           "htm/../../up.txt",
                           "htm\\\\x.txt",
                           "htm\\",
                           "con",
                           "NUL.txt",
                           "com1.log",
                           "Lpt9",
                           "aux .txt",
                           "x.txt.",
                           "x.txt ",
                           "qvag.dll",
                           "QVAG.DLL",
                           "qvclnew.dll",
                           "dll\\wa000007.htm",
                           "DLL/x.txt",
                           "other.dll",
                           "game.exe",
                           "qvcl.cfg",
                           "qvsys.cfg",
                           "qvcllog.cfg",
                           "qvcl.db",
                           "qvmlupd.da",
                           "regname.dat",
                           "regname1.dat",
                           "bad\x01name",
                           "x.bat",
                           "x.scr",
                           "x.cpl",
                           "x.lnk",
                           "x.url",
                           "desktop.ini",
                           "qvag.dll.tmp",
                           "qvcl.db.tmp",
                           "qvcl.log",
                           "crptfile.dat",
                           "scrnshot\\0101_000.png",
                           "COM\xB9.txt",
                           "LPT\xB3.txt",
                           "qvsslog.htm",
                           "readme.txt",
                           "wa000123.htm",
                           "htm\\wa000123.htm.",
                           "htm\\wa000123.htm ",
                           "htm\\wa000123.htm:x",
                           "htm\\wa00123.htm",
                           "htm\\wa0001234.htm",
                           "htm\\ws000123.htm",
                           "htm\\la000123.htm",
                           "htm\\wa00012x.htm",
                           "htm\\WA0001~1.HTM",
                           "htm\\sub\\wa000123.htm",
                           "htm\\qvmlupd.dat.",
                           "scrnshot\\qvmlupd.dat"}) {
    SCOPED_TRACE(name);
    h.game.ClearRecords();
    SimMaster::Transfer t;
    t.id = id++;
    t.name = name;
    t.content = "payload";
    Send(t);
    EXPECT_TRUE(h.game.Printed(ErrorLine("Cannot Create File", name)));
  }
  EXPECT_EQ(h.dir.Read("qv/qvag.dll"), "agent");
  EXPECT_FALSE(h.dir.Exists("up.txt"));
  EXPECT_FALSE(h.dir.Exists("qv/qvcl.cfg"));
  EXPECT_FALSE(h.dir.Exists("qv/x.bat"));
  EXPECT_EQ(h.dir.Read("qv/qvcl.db").find("payload"), std::string::npos);

  // What the client reads back: containers of either kind and the update file, in any letter
  // case and with either separator.
  SimMaster::Transfer t;
  t.content = "payload";
  for (const char* name :
       {"htm\\wa000123.htm", "htm/wc001035.htm", "HTM\\WA000124.HTM", "qvmlupd.dat", "htm\\qvmlupd.dat"}) {
    SCOPED_TRACE(name);
    h.game.ClearRecords();
    t.id = id++;
    t.name = name;
    Send(t);
    EXPECT_EQ(h.game.printed.size(), 0u) << h.game.Transcript();
  }
  EXPECT_EQ(h.dir.Read("qv/htm/wa000123.htm"), "payload");
  EXPECT_EQ(h.dir.Read("qv/htm/wc001035.htm"), "payload");
  EXPECT_EQ(h.dir.Read("qv/qvmlupd.dat"), "payload");
  EXPECT_EQ(h.dir.Read("qv/htm/qvmlupd.dat"), "payload");

  // The registered-names file is whatever qv_RegNameFn names, even one of these.
  h.Type("qv_RegNameFn htm\\wa000125.htm");
  h.game.ClearRecords();
  t.id = id++;
  t.name = "htm\\wa000125.htm";
  Send(t);
  EXPECT_TRUE(h.game.Printed(ErrorLine("Cannot Create File", "htm\\wa000125.htm")));
}

TEST_F(MasterTransferTest, AMasterListTransferIsMergedAndNotStored) {
  const std::string module = "MZ a stand-in agent module";
  SimMaster::Transfer t;
  t.id = 40;
  t.name = "qvmaster.lst";
  t.content = SimMaster::MasterLine(3, "qvmaster2", 24305, 0) + SimMaster::ModuleRecordLine('A', 'W', 8, module);
  t.compressed = true;
  Send(t);
  const ModuleRecord* record = FindModuleRecord(h.client.masters.list, 'A', 'W', 8);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->size, module.size());
  EXPECT_NE(h.dir.Read("qv/qvcl.db").find("<p> F A W 8 1A "), std::string::npos);
  EXPECT_FALSE(h.dir.Exists("qv/qvmaster.lst"));
  EXPECT_TRUE(h.game.Printed("Master List Updated"));

  // A contradicting list: its own message, nothing merged.
  h.game.ClearRecords();
  t.id = 41;
  t.name = "QVMASTER.new";
  t.content = SimMaster::MasterLine(3, "qvmaster2", 24305, 0) + SimMaster::ModuleRecordLine('A', 'W', 8, "other") +
              SimMaster::ModuleRecordLine('A', 'L', 8, "other");
  Send(t);
  EXPECT_TRUE(h.game.Printed("Security Discrepancy in Master Transfer"));
  EXPECT_EQ(FindModuleRecord(h.client.masters.list, 'A', 'L', 8), nullptr);

  // A list with an embedded NUL fails to parse; a qvnull file is dropped silently.
  h.game.ClearRecords();
  t.id = 42;
  t.name = "qvmaster.bad";
  t.content = std::string("<p> S 3 x 1 0\r\n") + '\0' + "tail";
  Send(t);
  EXPECT_TRUE(h.game.Printed(ErrorLine("Master List Parse Failure", "qvmaster.bad")));
  h.game.ClearRecords();
  t.id = 43;
  t.name = "qvnull.dat";
  t.content = "nothing";
  Send(t);
  EXPECT_EQ(h.game.printed.size(), 0u);
  EXPECT_FALSE(h.dir.Exists("qv/qvnull.dat"));
}

// ---- the master contact ----

class MasterContactTest : public ::testing::Test {
 protected:
  void Start(const std::string& listFile) {
    h.dir.Write("qv/qvcl.db", listFile);
    h.Start();
    h.Join();
    h.game.ClearRecords();
  }
  // The next 30-minute turn.
  void NextTurn() {
    h.platform.AdvanceTick(kMasterContactInterval);
    h.RunFor(200);
  }
  ClientHarness h;
};

TEST_F(MasterContactTest, EachMasterInTurnWithSlotsZeroAndOne) {
  Start(SimMaster::MasterLine(2, "qvmaster1", 24305, 0) + SimMaster::MasterLine(1, "never", 24305, 0) +
        SimMaster::MasterLine(3, "qvmaster2", 24306, 5) + "<p> S 0\r\n");
  const std::int32_t startIndex = h.client.masters.contactIndex;
  const std::string request = "QVMASTER \"" + std::string(h.client.masters.nonce.c_str()) + "\" C" + '\0';
  ASSERT_LT(h.platform.TickCount(), kMasterContactInterval) << "no contact while the tick is below 30 minutes";
  EXPECT_TRUE(h.game.datagrams.empty());

  SimMaster master;
  std::vector<int> slots;
  for (int turn = 0; turn < 8; ++turn) {
    const std::size_t datagrams = h.game.datagrams.size();
    const std::size_t executed = h.game.executed.size();
    NextTurn();
    const std::int32_t index = (startIndex + 1 + turn) % 4;
    const int slot = h.client.masters.list.entries[index].main.number;
    slots.push_back(slot);
    if (slot == 2 || slot == 3) {
      ASSERT_EQ(h.game.datagrams.size(), datagrams + 1);
      const sim::Datagram& d = h.game.datagrams.back();
      EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), request);
      EXPECT_EQ(d.address, "127.0.0.1");
      EXPECT_EQ(d.port, slot == 2 ? 24305 : 24306);
      EXPECT_TRUE(master.Receive(d.address, d.port, d.bytes));
      EXPECT_EQ(master.Nonce(), h.client.masters.nonce.c_str());
      const std::string host = slot == 2 ? "QVMASTER1" : "QVMASTER2";
      EXPECT_TRUE(h.game.Printed("Contacting Master Server " + host + " [127.0.0.1]"));
    } else {
      EXPECT_EQ(h.game.datagrams.size(), datagrams) << "slot " << slot << " sends nothing";
    }
    if (slot == 0) {
      ASSERT_EQ(h.game.executed.size(), executed + 1);
      EXPECT_EQ(h.game.executed.back().name, "qvmaster");
      EXPECT_EQ(h.game.executed.back().arguments, "refresh");
    }
  }
  // Every master once per 2 hours, in list order from the random start.
  EXPECT_EQ(std::vector<int>(slots.begin(), slots.begin() + 4), std::vector<int>(slots.begin() + 4, slots.end()));
  // Two requests each, counted in the list file.
  EXPECT_EQ(h.client.masters.list.entries[0].main.requestCount, 2);
  EXPECT_EQ(h.client.masters.list.entries[2].main.requestCount, 7);
  const std::string file = h.dir.Read("qv/qvcl.db");
  EXPECT_NE(file.find("<p> S 2 QVMASTER1 24305 2\r\n"), std::string::npos);
  EXPECT_NE(file.find("<p> S 3 QVMASTER2 24306 7\r\n"), std::string::npos);
  EXPECT_NE(file.find("<p> S 0  0 0\r\n"), std::string::npos);

  // An update from the master resets its count.
  master.SetNonce(h.client.masters.nonce.c_str());
  ASSERT_TRUE(h.AskMasters());
  h.Packet(Bytes(master.ListPacket(SimMaster::MasterLine(2, "qvmaster1", 24305, 0))));
  h.RunFor(200);
  EXPECT_EQ(h.client.masters.list.entries[0].main.requestCount, 0);
}

TEST_F(MasterContactTest, TheFirstConnectedPassContactsAtOnceOnceTheTickIsPast30Minutes) {
  h.platform.SetTick(kMasterContactInterval + 5000);
  h.Start();
  EXPECT_TRUE(h.game.datagrams.empty()) << "not connected yet";
  h.Join();
  h.RunFor(200);
  EXPECT_EQ(h.game.datagrams.size(), 1u);
}

TEST_F(MasterContactTest, LanModeAndTheNextMasterKeyword) {
  Start(SimMaster::MasterLine(2, "qvmaster1", 24305, 0));
  h.client.masters.contactIndex = 3;  // the next turn is entry 0
  h.Type("QV_LAN 1");
  NextTurn();
  EXPECT_TRUE(h.game.datagrams.empty()) << "no contact in LAN mode";
  h.Type("QV_LAN 0");
  h.RunFor(200);
  ASSERT_EQ(h.game.datagrams.size(), 1u);
  h.client.masters.contactIndex = 3;
  h.Type("qv_nextmaster");
  h.RunFor(200);
  EXPECT_EQ(h.game.datagrams.size(), 2u) << "QV_NEXTMASTER makes the contact due at once";
}

// Host names are looked up only when a master is contacted, and off the game's thread: the
// blocking resolver is never called (it would sleep 500 ms a name here), the request waits for
// the look-up's answer, and an answer that does not come in time gives way to the host text.
TEST_F(MasterContactTest, HostsAreLookedUpOnlyWhenContactedAndNeverOnTheGamesThread) {
  h.platform.SetLookupSleep(500);
  h.platform.SetLookupDelay(800);
  h.platform.AddHost("MASTER.EXAMPLE.NET", "10.1.2.3");
  h.platform.AddHost("MIRROR.EXAMPLE.NET", "10.1.2.4");
  std::string mirrors;
  for (int i = 0; i < 12; ++i) mirrors += "<p> M mirror" + std::to_string(i) + ".example.net 24305\r\n";
  Start(SimMaster::MasterLine(2, "master.example.net", 24305, 0) + mirrors +
        SimMaster::MasterLine(3, "slow.example.net", 24306, 0) + SimMaster::MasterLine(4, "qvmaster3", 24307, 0) +
        SimMaster::MasterLine(5, "10.9.8.7", 24308, 0));
  SimMaster master;
  master.SetNonce(h.client.masters.nonce.c_str());
  h.Packet(Bytes(master.ListPacket(SimMaster::MasterLine(2, "x", 1, 0) + mirrors)));
  h.RunFor(200);
  EXPECT_EQ(h.platform.StartedLookups(), 0) << "parsing, loading and merging look nothing up";

  // Entry 0's turn: its look-up starts, and the request goes out once the answer is there.
  h.client.masters.contactIndex = 3;
  NextTurn();
  EXPECT_EQ(h.platform.StartedLookups(), 1);
  EXPECT_EQ(h.platform.LastLookup(), "MASTER.EXAMPLE.NET");
  EXPECT_TRUE(h.game.datagrams.empty()) << "the request waits for the address";
  EXPECT_EQ(h.client.masters.list.entries[0].main.requestCount, 0);
  h.RunFor(1000);
  ASSERT_EQ(h.game.datagrams.size(), 1u);
  EXPECT_EQ(h.game.datagrams[0].address, "10.1.2.3");
  EXPECT_TRUE(h.game.Printed("Contacting Master Server MASTER.EXAMPLE.NET [10.1.2.3]"));
  EXPECT_EQ(h.client.masters.list.entries[0].main.requestCount, 1);
  EXPECT_NE(h.dir.Read("qv/qvcl.db").find("<p> S 2 MASTER.EXAMPLE.NET 24305 1\r\n"), std::string::npos)
      << "the file keeps the host, never the address";

  // A look-up that does not answer in time: the host text stands in, as after a failed one.
  h.platform.SetLookupDelay(kMasterLookupWait * 2);
  NextTurn();
  EXPECT_TRUE(h.game.datagrams.size() == 1u);
  h.platform.AdvanceTick(kMasterLookupWait);
  h.RunFor(200);
  ASSERT_EQ(h.game.datagrams.size(), 2u);
  EXPECT_EQ(h.game.datagrams[1].address, "SLOW.EXAMPLE.NET");
  EXPECT_EQ(h.platform.LiveLookups(), 0) << "the late look-up was given back";

  // Distress: at once to the masters whose addresses are known (entry 0 now, the loopback one,
  // the dotted one), the others once their look-ups have answered.
  h.platform.SetLookupDelay(800);
  h.platform.AddHost("SLOW.EXAMPLE.NET", "10.1.2.5");
  h.game.ClearRecords();
  ReportDistress(h.client, h.Context(), "test");
  std::vector<std::string> sent;
  for (const sim::Datagram& d : h.game.datagrams) sent.push_back(d.address + ":" + std::to_string(d.port));
  EXPECT_EQ(sent, (std::vector<std::string>{"10.1.2.3:24305", "127.0.0.1:24307", "10.9.8.7:24308"}));
  h.RunFor(1000);
  ASSERT_EQ(h.game.datagrams.size(), 4u);
  EXPECT_EQ(h.game.datagrams[3].address, "10.1.2.5");
  EXPECT_EQ(h.client.masters.list.entries[1].main.requestCount, 1) << "distress requests are not counted";
  EXPECT_EQ(h.platform.LookupCount(), 0) << "the blocking resolver was never called";
  EXPECT_EQ(h.platform.LiveLookups(), 0);
}

TEST_F(MasterContactTest, RequestsCountTowardsTheDrain) {
  Start(SimMaster::MasterLine(2, "qvmaster1", 24305, 0) + SimMaster::MasterLine(3, "qvmaster2", 24305, 0));
  h.client.scheduler.sentThisDrain = 0;
  SendMasterRequest(h.client, h.Context(), h.client.masters.list.entries[1], 'C');
  EXPECT_EQ(h.client.scheduler.sentThisDrain, 1);
  ASSERT_EQ(h.game.datagrams.size(), 1u);
  EXPECT_EQ(h.game.datagrams[0].bytes.size(), 10 + h.client.masters.nonce.Length() + 4);
}

// ---- the reply window ----

// A master's replies count only as answers to a request: whoever hands the client packets, a
// game server among them, gets nothing else read as a master's, even with the right nonce.
TEST(MasterReplyWindow, RepliesAreTakenOnlyWithinAMinuteOfARequest) {
  ClientHarness h;
  h.Start();
  h.Join();
  h.Type("QV_LAN 1");  // no periodic contact opens the window behind the test's back
  SimMaster master;
  master.SetNonce(h.client.masters.nonce.c_str());
  std::uint32_t version = 5;
  // A list publishing a new agent version: true when it was merged.
  const auto list = [&] {
    const std::string record =
        SimMaster::RecordLine('A', 'W', static_cast<int>(++version), 0x100, std::string(32, 'A'), std::string(32, 'B'));
    h.Packet(Bytes(master.ListPacket(SimMaster::MasterLine(2, "QVMASTER1", 24305, 0) + record)));
    h.RunFor(200);
    return h.dir.Read("qv/qvcl.db").find(record) != std::string::npos;
  };
  SimMaster::Transfer file;
  file.name = "htm\\wa000777.htm";
  file.content = std::string(3000, 'n');

  EXPECT_FALSE(list()) << "no request has left yet";
  ASSERT_TRUE(h.AskMasters());
  EXPECT_TRUE(list());
  h.platform.AdvanceTick(kMasterReplyWindow - 1000);
  EXPECT_TRUE(list()) << "still within the window";

  // A transfer whose header came in the window is completed by blocks that come after it.
  file.id = 7;
  std::vector<std::string> packets = master.TransferPackets(file);
  h.Packet(Bytes(packets[0]));
  h.RunFor(200);
  h.platform.AdvanceTick(5000);
  for (std::size_t i = 1; i < packets.size(); ++i) h.Packet(Bytes(packets[i]));
  h.RunFor(300);
  EXPECT_EQ(h.dir.Read("qv/htm/wa000777.htm"), file.content);

  // Past the window: neither a list nor a new transfer, nor once the tick has wrapped round to
  // the request's time again.
  h.dir.Write("qv/htm/wa000777.htm", "");
  EXPECT_FALSE(list());
  file.id = 8;
  for (const std::string& p : master.TransferPackets(file)) h.Packet(Bytes(p));
  h.RunFor(300);
  EXPECT_EQ(h.dir.Read("qv/htm/wa000777.htm"), "");
  h.platform.AdvanceTick(static_cast<std::uint32_t>((std::uint64_t{1} << 32) - kMasterReplyWindow - 10000));
  EXPECT_FALSE(list()) << "the tick's wrap does not open the window again";

  // The next request opens it again.
  ASSERT_TRUE(h.AskMasters());
  EXPECT_TRUE(list());
}

}  // namespace
}  // namespace qv
