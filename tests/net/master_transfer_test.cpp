// Master requests and master file transfers, driven as the game drives the client: the periodic
// contact's datagrams through SendTo, 'C' packets through cb 13 (scrambled with the nonce by the
// reference master), completed files in the client directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/master_link.h"
#include "sim/sim_master.h"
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
    master.SetNonce(h.client.life.masterNonce.c_str());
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
    t.name = "htm\\notes.txt";
    t.content = content;
    t.order = order;
    Send(t);
    EXPECT_EQ(h.dir.Read("qv/htm/notes.txt"), content);
    EXPECT_EQ(h.game.printed.size(), 0u);
    EXPECT_EQ(Receiving(), 0) << "the record is reset for the next transfer";
    h.dir.Write("qv/htm/notes.txt", "");
  }
  EXPECT_EQ(h.client.masters.transfers.Count(), 1) << "records are reused";
}

TEST_F(MasterTransferTest, ACompressedFileIsUnpackedAndAStoredOneWrittenAsSent) {
  SimMaster::Transfer t;
  t.id = 9;
  t.name = "readme.txt";
  t.content = std::string(5000, 'q') + "end";
  t.compressed = true;
  ASSERT_LT(SimMaster::StoredBytes(t).size(), t.content.size());
  Send(t);
  EXPECT_EQ(h.dir.Read("qv/readme.txt"), t.content);

  // Stored data that merely looks compressed is written as it came when the sizes are equal.
  t.id = 10;
  t.name = "raw.bin";
  t.content = SimMaster::StoredBytes(t);
  t.compressed = false;
  Send(t);
  EXPECT_EQ(h.dir.Read("qv/raw.bin"), t.content);
}

TEST_F(MasterTransferTest, ALargeTransferIsCompletedInStepsAcrossPasses) {
  SimMaster::Transfer t;
  t.id = 12;
  t.name = "big.bin";
  t.compressed = true;
  std::uint32_t x = 7;
  for (int i = 0; i < 300000; ++i) {
    x = x * 1103515245u + 12345u;
    t.content += static_cast<char>('a' + ((x >> 16) % 16));  // packs to about half
  }
  std::vector<std::string> packets = master.TransferPackets(t);
  for (const std::string& p : packets) h.Packet(Bytes(p));
  // Every reading of the fine clock is 600 us on: the budget of 1 ms allows one step per pass.
  h.platform.SetMicrosecondsStep(600);
  int passes = 0;
  while (!h.dir.Exists("qv/big.bin") && passes < 200) {
    h.RunFor(128);  // one drain and one periodic pass
    ++passes;
    // A block arriving while the completion runs leaves its data alone.
    if (passes == 3) h.Packet(Bytes(master.BlockPacket(12, 0, std::string(1024, 'X'))));
  }
  h.RunFor(2000);
  EXPECT_GT(passes, 5) << "digest, unpacking and writing went in steps";
  EXPECT_EQ(h.dir.Read("qv/big.bin"), t.content);
  EXPECT_EQ(h.game.printed.size(), 0u);
  EXPECT_EQ(Receiving(), 0);
}

TEST_F(MasterTransferTest, ARepeatedBlockCompletesATransferThatThenFailsItsDigest) {
  SimMaster::Transfer t;
  t.id = 3;
  t.name = "x.txt";
  t.content = Pattern(2049);
  t.order = {0, 0, 2};  // block 1 missing, block 0 twice
  Send(t);
  EXPECT_TRUE(h.game.Printed(ErrorLine("MD5 Digest Mismatch", "x.txt")));
  EXPECT_FALSE(h.dir.Exists("qv/x.txt"));

  h.game.ClearRecords();
  t.id = 4;
  t.order = {};
  t.compressed = true;
  t.announceUnpacked = 100;  // not what the data unpacks to
  Send(t);
  EXPECT_TRUE(h.game.Printed(ErrorLine("Uncompress Failure", "x.txt")));
  EXPECT_FALSE(h.dir.Exists("qv/x.txt"));
}

TEST_F(MasterTransferTest, ASecondHeaderIsIgnoredUntilTheTransferIsReset) {
  SimMaster::Transfer first;
  first.id = 5;
  first.name = "first.txt";
  first.content = Pattern(1500);
  std::vector<std::string> a = master.TransferPackets(first);
  SimMaster::Transfer second = first;
  second.name = "second.txt";
  second.content = Pattern(300);
  std::vector<std::string> b = master.TransferPackets(second);

  // first's header, second's header (ignored), first's blocks.
  Send({a[0], b[0], a[1], a[2]});
  EXPECT_EQ(h.dir.Read("qv/first.txt"), first.content);
  EXPECT_FALSE(h.dir.Exists("qv/second.txt"));
  // Now the id is free again.
  Send(b);
  EXPECT_EQ(h.dir.Read("qv/second.txt"), second.content);
}

TEST_F(MasterTransferTest, IncompleteTransfersAreDroppedAfter120Seconds) {
  SimMaster::Transfer t;
  t.id = 6;
  t.name = "late.txt";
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
  EXPECT_FALSE(h.dir.Exists("qv/late.txt"));
  EXPECT_EQ(h.game.printed.size(), 0u) << "a dropped transfer is silent";
}

TEST_F(MasterTransferTest, BlocksOutsideTheFileAndBadSizesAreIgnored) {
  std::uint8_t digest[16] = {};
  const std::size_t blocksBefore = h.platform.LiveBlocks();
  // Sizes whose + 1 overflows, or beyond the bound, or a stored size of 0: no record at all.
  for (const auto& [unpacked, stored] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {10, 0xFFFFFFFFu}, {0xFFFFFFFFu, 10}, {10, kMaxMasterFileSize + 1}, {kMaxMasterFileSize + 1, 10}, {5, 0}}) {
    Send({master.HeaderPacket(20, unpacked, stored, digest, "big.txt"), master.BlockPacket(20, 0, "abc")});
    EXPECT_EQ(Receiving(), 0) << unpacked << " " << stored;
  }
  EXPECT_EQ(h.platform.LiveBlocks(), blocksBefore);

  // A block past the end, one of more than 1024 bytes, one for no transfer, an unknown tag.
  Send({master.HeaderPacket(21, 2000, 2000, digest, "b.txt"), master.BlockPacket(21, 2, "x"),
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
  a.name = "a.txt";
  a.content = Pattern(1200);
  SimMaster::Transfer b = a;
  b.id = 31;
  b.name = "b.txt";
  std::vector<std::string> pa = master.TransferPackets(a);
  std::vector<std::string> pb = master.TransferPackets(b);
  Send({pa[0], pb[0]});
  h.platform.FailAllocationAfter(0);
  Send({pa[1]});  // its data block cannot be had
  h.platform.AllowAllocations();
  Send({pa[2], pb[1], pb[2]});
  EXPECT_FALSE(h.dir.Exists("qv/a.txt"));
  EXPECT_EQ(h.dir.Read("qv/b.txt"), b.content);
}

TEST_F(MasterTransferTest, EveryBlockOfACompressedTransferCanFail) {
  // The packets are queued (their copies made) first; the frames then take them, and each block
  // they allocate, zlib's own among them, fails in turn.
  auto transfer = [&](std::uint32_t id) {
    SimMaster::Transfer t;
    t.id = id;
    t.name = "packed" + std::to_string(id) + ".txt";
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

TEST_F(MasterTransferTest, NamesThatLeaveTheDirectoryOrNameTrustedFilesAreRefused) {
  h.dir.Write("qv/qvag.dll", "agent");
  std::uint32_t id = 100;
  for (const char* name :
       {"", "\\abs.txt", "/abs.txt", "c:\\x.txt", "C:x.txt", "x.txt:stream", "..\\up.txt", "htm\\..\\..\\up.txt",
        "htm/../../up.txt", "htm\\\\x.txt", "htm\\", "con", "NUL.txt", "com1.log", "Lpt9", "aux .txt", "x.txt.",
        "x.txt ", "qvag.dll", "QVAG.DLL", "qvclnew.dll", "dll\\wa000007.htm", "DLL/x.txt", "other.dll", "game.exe",
        "qvcl.cfg", "qvsys.cfg", "qvcllog.cfg", "qvcl.db", "qvmlupd.dat", "htm\\qvmlupd.dat", "qvmlupd.da",
        "regname.dat", "regname1.dat", "bad\x01name"}) {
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
  EXPECT_EQ(h.dir.Read("qv/qvcl.db").find("payload"), std::string::npos);

  // The registered-names file is whatever qv_RegNameFn names.
  h.Type("qv_RegNameFn names.dat");
  h.game.ClearRecords();
  SimMaster::Transfer t;
  t.id = id++;
  t.name = "names.dat";
  t.content = "payload";
  Send(t);
  EXPECT_TRUE(h.game.Printed(ErrorLine("Cannot Create File", "names.dat")));

  // Folders inside the client directory are fine; a missing one cannot be created.
  for (const char* name : {"htm\\wa000007.htm", "scrnshot/shot.txt", "regname.dat.bak", "my.dll.txt"}) {
    SCOPED_TRACE(name);
    h.game.ClearRecords();
    t.id = id++;
    t.name = name;
    Send(t);
    EXPECT_EQ(h.game.printed.size(), 0u);
  }
  EXPECT_EQ(h.dir.Read("qv/htm/wa000007.htm"), "payload");
  t.id = id++;
  t.name = "nofolder\\x.txt";
  Send(t);
  EXPECT_TRUE(h.game.Printed(ErrorLine("Cannot Create File", "nofolder\\x.txt")));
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
  const std::string request = "QVMASTER \"" + std::string(h.client.life.masterNonce.c_str()) + "\" C" + '\0';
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
      EXPECT_EQ(master.Nonce(), h.client.life.masterNonce.c_str());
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
  master.SetNonce(h.client.life.masterNonce.c_str());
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

TEST_F(MasterContactTest, RequestsCountTowardsTheDrain) {
  Start(SimMaster::MasterLine(2, "qvmaster1", 24305, 0) + SimMaster::MasterLine(3, "qvmaster2", 24305, 0));
  h.client.scheduler.sentThisDrain = 0;
  SendMasterRequest(h.client, h.Context(), h.client.masters.list.entries[1], 'C');
  EXPECT_EQ(h.client.scheduler.sentThisDrain, 1);
  ASSERT_EQ(h.game.datagrams.size(), 1u);
  EXPECT_EQ(h.game.datagrams[0].bytes.size(), 10 + h.client.life.masterNonce.Length() + 4);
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
  master.SetNonce(h.client.life.masterNonce.c_str());
  std::uint32_t version = 5;
  // A list publishing a new agent version: true when it was merged.
  const auto list = [&] {
    const std::string record = SimMaster::RecordLine('A', 'W', static_cast<int>(++version), 0x100,
                                                     std::string(32, 'A'), std::string(32, 'B'));
    h.Packet(Bytes(master.ListPacket(SimMaster::MasterLine(2, "QVMASTER1", 24305, 0) + record)));
    h.RunFor(200);
    return h.dir.Read("qv/qvcl.db").find(record) != std::string::npos;
  };
  SimMaster::Transfer file;
  file.name = "htm\\news.txt";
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
  EXPECT_EQ(h.dir.Read("qv/htm/news.txt"), file.content);

  // Past the window: neither a list nor a new transfer, nor once the tick has wrapped round to
  // the request's time again.
  h.dir.Write("qv/htm/news.txt", "");
  EXPECT_FALSE(list());
  file.id = 8;
  for (const std::string& p : master.TransferPackets(file)) h.Packet(Bytes(p));
  h.RunFor(300);
  EXPECT_EQ(h.dir.Read("qv/htm/news.txt"), "");
  h.platform.AdvanceTick(static_cast<std::uint32_t>((std::uint64_t{1} << 32) - kMasterReplyWindow - 10000));
  EXPECT_FALSE(list()) << "the tick's wrap does not open the window again";

  // The next request opens it again.
  ASSERT_TRUE(h.AskMasters());
  EXPECT_TRUE(list());
}

}  // namespace
}  // namespace qv
